"""Drawing helpers for the Quorbit panel art: signed distances, soft coverage, blurs,
one fixed light, text masks, colour bleeding and the exact image encodings the atlas uses.

Everything here is plain numpy + Pillow and deterministic (no clocks, no hash order, all
noise from seeded generators passed in by the caller)."""

import io
import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

# One light for the whole instrument: from the top left, fairly high.
LIGHT = np.array([-0.48, -0.58, 0.66], dtype=np.float32)
LIGHT /= np.linalg.norm(LIGHT)
HALF = LIGHT + np.array([0.0, 0.0, 1.0], dtype=np.float32)
HALF /= np.linalg.norm(HALF)
LIGHT2D = LIGHT[:2] / np.linalg.norm(LIGHT[:2])  # towards the light, in the panel plane

FONT_DIR_DEJAVU = "/usr/share/fonts/truetype/dejavu/"
FONT_DIR_URW = "/usr/share/fonts/opentype/urw-base35/"
FONT_LABEL = FONT_DIR_URW + "NimbusSansNarrow-Bold.otf"
FONT_LABEL_REG = FONT_DIR_URW + "NimbusSansNarrow-Regular.otf"
FONT_WIDE = FONT_DIR_URW + "NimbusSans-Bold.otf"
FONT_GOTHIC = FONT_DIR_URW + "URWGothic-Demi.otf"
FONT_THIN = FONT_DIR_DEJAVU + "DejaVuSans-ExtraLight.ttf"
FONT_COND = FONT_DIR_DEJAVU + "DejaVuSansCondensed-Bold.ttf"
# The printed legends: a bold condensed face that stays open and even at small sizes.
FONT_LEGEND = "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf"


def col(r, g, b):
    return np.array([r, g, b], dtype=np.float32) / 255.0


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def coverage(d, px):
    """Anti-aliased coverage of the inside (d < 0) of a signed distance, px = pixel size."""
    return np.clip(0.5 - d / px, 0.0, 1.0).astype(np.float32)


def sd_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def sd_rrect(X, Y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hw, hh = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r
    qx = np.abs(X - cx) - hw
    qy = np.abs(Y - cy) - hh
    out = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return out + np.minimum(np.maximum(qx, qy), 0) - r


def sd_segment(X, Y, ax, ay, bx, by, r):
    px, py = X - ax, Y - ay
    dx, dy = bx - ax, by - ay
    t = np.clip((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.hypot(px - dx * t, py - dy * t) - r


def sd_tapered(X, Y, ax, ay, ra, bx, by, rb):
    """Distance to a capsule whose radius runs from ra at a to rb at b (approximate)."""
    px, py = X - ax, Y - ay
    dx, dy = bx - ax, by - ay
    t = np.clip((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.hypot(px - dx * t, py - dy * t) - (ra + (rb - ra) * t)


def sd_hexagon(X, Y, cx, cy, r):
    """Regular hexagon with flats top and bottom, r = inner radius."""
    px, py = np.abs(X - cx), np.abs(Y - cy)
    k = (-0.8660254, 0.5, 0.57735)
    # Rotate so a vertex points along x: use the standard formulation with swapped axes.
    qx, qy = py, px
    dot = np.minimum(k[0] * qx + k[1] * qy, 0.0)
    qx = qx - 2.0 * dot * k[0]
    qy = qy - 2.0 * dot * k[1]
    qx = qx - np.clip(qx, -k[2] * r, k[2] * r)
    qy = qy - r
    return np.hypot(qx, qy) * np.sign(qy)


def _box1(a, r, axis):
    if r <= 0:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def blur(a, sigma, axes=(0, 1)):
    """Near-gaussian blur (three box passes), sigma in pixels."""
    if sigma <= 0.3:
        return a.astype(np.float32)
    w = np.sqrt(4.0 * sigma * sigma + 1.0)
    r = max(1, int(round((w - 1) / 2)))
    out = a.astype(np.float32)
    for _ in range(3):
        for ax in axes:
            out = _box1(out, r, ax)
    return out


def shift(a, dx, dy):
    """Shift an image by whole pixels, filling with edge values."""
    out = np.roll(a, (dy, dx), axis=(0, 1))
    if dy > 0:
        out[:dy] = a[:1]
    elif dy < 0:
        out[dy:] = a[-1:]
    if dx > 0:
        out[:, :dx] = a[:, :1]
    elif dx < 0:
        out[:, dx:] = a[:, -1:]
    return out


def normals_from_height(h, px):
    gy, gx = np.gradient(h.astype(np.float32), px)
    n = np.stack([-gx, -gy, np.ones_like(gx)], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    return n


def lambert(n):
    return np.clip(n @ LIGHT, 0.0, 1.0)


def specular(n, power):
    return np.clip(n @ HALF, 0.0, 1.0) ** power


def upsampled_noise(rng, w, h, cell, amp=1.0):
    """Smooth value noise: a small random field scaled up bicubically."""
    sw, sh = max(2, int(w / cell) + 3), max(2, int(h / cell) + 3)
    small = rng.standard_normal((sh, sw)).astype(np.float32)
    im = Image.fromarray(small, mode="F").resize((int(sw * cell), int(sh * cell)), Image.BICUBIC)
    a = np.asarray(im, dtype=np.float32)[:h, :w]
    return a * amp


def lerp(a, b, t):
    return a + (b - a) * t


def over(dst, colour, alpha):
    """Composite a colour (3,) or image (h,w,3) with coverage alpha (h,w) over dst in place."""
    a = alpha[..., None]
    dst *= 1.0 - a
    dst += np.asarray(colour, dtype=np.float32) * a
    return dst


# ---------------------------------------------------------------------------------------------
# Text


_font_cache = {}


def font(path, size):
    key = (path, size)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(path, size)
    return _font_cache[key]


_cap_cache = {}


def em_for_cap(path, cap):
    """The em size at which a face's capital H is 'cap' pixels tall."""
    if path not in _cap_cache:
        f = ImageFont.truetype(path, 400)
        bb = f.getbbox("H")
        _cap_cache[path] = (bb[3] - bb[1]) / 400.0
    return cap / _cap_cache[path]


def text_mask(text, path, size, tracking=0.0, sx=1.0, oversample=2, stroke=0.0):
    """Render text to a float coverage mask at 'size' pixels (em), returning (mask, ox, oy):
    the mask's offset of the text's centre point (horizontal centre, middle of the caps).
    tracking is extra letter spacing in em; sx squeezes or widens horizontally; stroke thickens
    every stroke by that many pixels on each side (rounded to the oversampled grid)."""
    s = size * oversample
    weight = int(round(stroke * oversample))
    f = font(path, int(round(s)))
    advs = [f.getlength(c) for c in text]
    track = tracking * s
    width = sum(advs) + track * max(0, len(text) - 1)
    asc, desc = f.getmetrics()
    pad = int(s * 0.5) + 4
    W = int(width + 2 * pad)
    H = int(asc + desc + 2 * pad)
    im = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(im)
    x = pad
    for c, a in zip(text, advs):
        d.text((x, pad), c, font=f, fill=255, stroke_width=weight, stroke_fill=255)
        x += a + track
    # Cap height of the face for vertical centring.
    bb = f.getbbox("H")
    cap_mid = pad + (bb[1] + bb[3]) / 2.0
    newW = max(1, int(round(W * sx / oversample)))
    newH = max(1, int(round(H / oversample)))
    im = im.resize((newW, newH), Image.LANCZOS)
    m = np.asarray(im, dtype=np.float32) / 255.0
    ox = (pad + width / 2.0) * sx / oversample
    oy = cap_mid / oversample
    return np.clip(m, 0, 1), ox, oy


def stamp(dst_alpha, mask, ox, oy, cx, cy):
    """Accumulate (max) a mask into dst_alpha so that its (ox, oy) point lands at (cx, cy) pixels.
    Sub-pixel placement is done by resampling the mask."""
    fx, fy = cx - ox, cy - oy
    ix, iy = int(np.floor(fx)), int(np.floor(fy))
    rx, ry = fx - ix, fy - iy
    if rx > 1e-3 or ry > 1e-3:
        m = np.pad(mask, ((1, 1), (1, 1)))
        m = (m[1:, 1:] * (1 - rx) * (1 - ry) + m[1:, :-1] * rx * (1 - ry)
             + m[:-1, 1:] * (1 - rx) * ry + m[:-1, :-1] * rx * ry)
        ix, iy = ix - 1 + 1, iy - 1 + 1
        mask = m
    h, w = mask.shape
    H, W = dst_alpha.shape
    x0, y0 = max(ix, 0), max(iy, 0)
    x1, y1 = min(ix + w, W), min(iy + h, H)
    if x1 <= x0 or y1 <= y0:
        return dst_alpha
    sub = mask[y0 - iy:y1 - iy, x0 - ix:x1 - ix]
    np.maximum(dst_alpha[y0:y1, x0:x1], sub, out=dst_alpha[y0:y1, x0:x1])
    return dst_alpha


# ---------------------------------------------------------------------------------------------
# Sprites


def downsample(a, factor=2):
    """Resample a float image (h, w) or (h, w, c) down by an integer factor with Lanczos."""
    if a.ndim == 2:
        h, w = a.shape
        im = Image.fromarray(a.astype(np.float32), mode="F")
        return np.asarray(im.resize((w // factor, h // factor), Image.LANCZOS), dtype=np.float32)
    return np.stack([downsample(a[..., i], factor) for i in range(a.shape[2])], axis=-1)


def bleed(rgb, alpha, threshold=0.02):
    """Push-pull fill: replace colour where alpha is small by the colour of nearby covered
    pixels, so that soft mask edges never show black or foreign colour."""
    w8 = np.clip(alpha, 0, 1).astype(np.float32)
    levels = []
    c = rgb * w8[..., None]
    wt = w8
    while min(wt.shape) > 2:
        levels.append((c, wt))
        h, w = wt.shape
        h2, w2 = h - h % 2, w - w % 2
        c = c[:h2, :w2].reshape(h2 // 2, 2, w2 // 2, 2, 3).sum(axis=(1, 3))
        wt = wt[:h2, :w2].reshape(h2 // 2, 2, w2 // 2, 2).sum(axis=(1, 3))
    # Coarsest: average.
    tot = max(float(wt.sum()), 1e-6)
    fill = (c.reshape(-1, 3).sum(axis=0) / tot).astype(np.float32)
    est = np.broadcast_to(fill, c.shape).copy()
    for c, wt in reversed(levels):
        h, w = wt.shape
        up = np.repeat(np.repeat(est, 2, axis=0), 2, axis=1)
        up = np.pad(up, ((0, max(0, h - up.shape[0])), (0, max(0, w - up.shape[1])), (0, 0)), mode="edge")
        up = up[:h, :w]
        up = blur(up, 0.8)
        k = np.clip(wt, 0, 1)[..., None]
        own = c / np.maximum(wt, 1e-6)[..., None]
        est = own * k + up * (1 - k)
    keep = (alpha >= 0.999)[..., None]
    out = np.where(keep, rgb, est)
    return out.astype(np.float32)


def to_u8(a):
    return np.clip(np.round(np.asarray(a, dtype=np.float32) * 255.0), 0, 255).astype(np.uint8)


def encode_jpeg(rgb01, quality):
    """Baseline JFIF, 4:4:4, standard IJG tables at 'quality', no restart markers."""
    im = Image.fromarray(to_u8(rgb01), mode="RGB")
    buf = io.BytesIO()
    im.save(buf, format="JPEG", quality=quality, subsampling=0, optimize=False, progressive=False)
    return buf.getvalue()


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def encode_png_gray(alpha01):
    """8-bit greyscale PNG with only IHDR, IDAT and IEND."""
    a = to_u8(alpha01)
    h, w = a.shape
    raw = b"".join(b"\x00" + a[y].tobytes() for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", zlib.compress(raw, 9))
            + _chunk(b"IEND", b""))


def jpeg_markers(data):
    """List the marker codes of a JPEG up to the start of scan (for the format self-check)."""
    out = []
    i = 2
    while i < len(data):
        if data[i] != 0xFF:
            raise ValueError("bad marker stream")
        m = data[i + 1]
        out.append(m)
        if m == 0xDA:
            break
        ln = struct.unpack(">H", data[i + 2:i + 4])[0]
        if m == 0xC0:
            out.append(("sof", data[i + 4:i + 4 + ln - 2]))
        i += 2 + ln
    return out


def png_chunks(data):
    out = []
    i = 8
    while i < len(data):
        ln = struct.unpack(">I", data[i:i + 4])[0]
        out.append(data[i + 4:i + 8])
        i += 12 + ln
    return out
