"""What lights up or moves to show a value: the lamps, the tube glows, the lit buttons, the readout's
caption strip and nixie tubes, and the level meters.
"""

import math

import numpy as np

import artlib as A
from artlib import col
from art_layout import (
    CAPTION_ROW, DIGIT_BOX, GLOW_ROWS, lamp_centre, NEEDLE_FRAME0_DEG, READOUT_CAPTIONS, SCALE, SPRITES, SS,
    TUBE_GLASS_BOT, TUBE_GLASS_HW, TUBE_GLASS_TOP, vu_angle, VU_DB
)
from art_paint import (
    BUTTON_CAP, BUTTON_TRACK, detail, finish, GLOW_COLOURS, legend_mask, NEON, NEON_CORE, sprite_grid, tube_glass_sd
)


# ---------------------------------------------------------------------------------------------
# Lit overlays: lamps, glow tubes, buttons

def glow_sprite(w, h, core_alpha, core_rgb, glow_colour, halo_alpha):
    """Combine a lit core (colour + coverage) with a coloured halo (coverage only)."""
    alpha = np.clip(core_alpha + halo_alpha * (1 - core_alpha), 0, 1)
    rgb = (core_rgb * core_alpha[..., None] + glow_colour[None, None, :] * (halo_alpha * (1 - core_alpha))[..., None]) \
        / np.maximum(alpha, 1e-4)[..., None]
    return rgb, alpha


def render_lamp(row, family, r_lens):
    """A lit pilot lamp: only the jewel lights up. The chrome bezel around it stays the background's;
    the light that escapes falls on the panel outside the bezel, faintly."""
    x, y, w, h, _ = SPRITES[row]
    X, Y, px = sprite_grid(w, h, w / 2.0, h / 2.0)
    core, glow, dark = GLOW_COLOURS[family]
    rb = r_lens + 2.2                      # outer edge of the bezel, as the background draws it
    rr = np.hypot(X, Y)
    t = np.clip(rr / r_lens, 0, 1)
    lens = A.coverage(rr - (r_lens - 0.2), px)
    th = np.arctan2(X, -Y)
    facet = 0.92 + 0.08 * np.cos(th * 6) * t
    # The filament seen through the domed jewel: a white-hot centre, the colour saturating outwards,
    # the rim darker where the glass is seen edge-on.
    lamp_glow = np.clip(glow * 1.18, 0, 1)
    c = A.lerp(core[None, None, :], lamp_glow[None, None, :], A.smoothstep(0.30, 1.0, t)[..., None])
    c = c * (facet * (1.0 - 0.22 * t ** 4))[..., None]
    # The room's light still catches the dome: a small specular spot towards the top left.
    spec = np.exp(-((X + r_lens * 0.36) ** 2 + (Y + r_lens * 0.40) ** 2) / (r_lens * 0.24) ** 2)
    c = A.lerp(c, col(255, 255, 250)[None, None, :], (spec * 0.75)[..., None])
    # Spill on the panel beyond the bezel: low, soft, and gone before the next lamp.
    dout = rr - rb
    halo = 0.30 * np.exp(-np.maximum(dout, 0) / 3.6) * A.smoothstep(0.1, 1.4, dout) \
        + 0.07 * np.exp(-np.maximum(dout, 0) / 9.0) * A.smoothstep(0.1, 2.0, dout)
    halo *= A.smoothstep(min(w, h) / 2.0, min(w, h) / 2.0 - 6, rr)
    rgb, alpha = glow_sprite(w, h, lens, np.clip(c, 0, 1), lamp_glow, halo)
    f, a = finish(np.clip(rgb, 0, 1), alpha)
    return [f], a


def render_glow_tube(j):
    x, y, w, h, _ = SPRITES[GLOW_ROWS[j]]
    X, Y, px = sprite_grid(w, h, w / 2.0, h / 2.0)
    cy = 0.0
    x0, x1, y0, y1 = -26, 26, -12, 12
    d = A.sd_rrect(X, Y, x0, y0, x1, y1, 4)
    glass = A.coverage(d, px)
    tube = np.clip(1 - (Y / 5.0) ** 2, 0, 1) * A.smoothstep(x0 + 2, x0 + 6, X) * (1 - A.smoothstep(x1 - 6, x1 - 2, X))
    fill = np.exp(-(Y / 9.0) ** 2) * A.smoothstep(x0, x0 + 10, X) * (1 - A.smoothstep(x1 - 10, x1, X))
    hue = NEON if j < 2 else col(255, 84, 24)
    c = col(60, 22, 6)[None, None, :] + hue[None, None, :] * (0.45 * fill + 0.8 * tube)[..., None]
    c += NEON_CORE[None, None, :] * (tube ** 3 * 0.6)[..., None]
    refl = np.clip(1 - np.abs((Y - (y0 + 4.5))) / 2.0, 0, 1) * A.smoothstep(x0 + 3, x0 + 10, X) * (1 - A.smoothstep(x1 - 14, x1 - 4, X))
    c += refl[..., None] * 0.12
    # The bezel stays as it is; light spills around it softly.
    dout = A.sd_rrect(X, Y, x0 - 3, y0 - 3, x1 + 3, y1 + 3, 6)
    halo = 0.34 * np.exp(-np.maximum(dout, 0) / 3.5) * (dout > 0) + 0.10 * (dout <= 0) * (d > 0)
    halo *= A.smoothstep(-h / 2.0, -h / 2.0 + 5, Y) * A.smoothstep(h / 2.0, h / 2.0 - 5, Y) \
        * A.smoothstep(-w / 2.0, -w / 2.0 + 6, X) * A.smoothstep(w / 2.0, w / 2.0 - 6, X)
    rgb, alpha = glow_sprite(w, h, glass, np.clip(c, 0, 1.2), hue, halo)
    f, a = finish(np.clip(rgb, 0, 1), alpha)
    return [f], a


def button_legend_mask(legend, cx, cy, ss):
    """The legend of a lit button as coverage on a sprite grid of ss samples per stored pixel; the same
    letters the background prints on the unlit lens."""
    return legend_mask(legend, BUTTON_CAP, BUTTON_TRACK, SCALE * ss)


def render_button(bid, row, rect, legend):
    """A lit push button: a lamp behind a frosted lens. A hot spot in the middle falls off towards the
    bezel; the printed legend blocks the light and reads dark on the lit lens."""
    x, y, w, h, _ = SPRITES[row]
    X, Y, px = sprite_grid(w, h, 0, 0)
    fx0, fy0, fx1, fy1 = 20, 20, w - 20, h - 20
    fam = {"combOn": "red", "modOn": "green", "dlyOn": "amber", "rvbOn": "white"}[bid]
    core, glow, dark = GLOW_COLOURS[fam]
    d = A.sd_rrect(X, Y, fx0, fy0, fx1, fy1, 3.5)
    face = A.coverage(d, px)
    cxl, cyl = (fx0 + fx1) / 2.0, (fy0 + fy1) / 2.0
    ex = (X - cxl) / ((fx1 - fx0) * 0.5)
    ey = (Y - cyl) / ((fy1 - fy0) * 0.5)
    rad = np.sqrt(ex * ex * 0.85 + ey * ey)
    hot = np.exp(-(rad / 0.62) ** 2)
    fall = A.smoothstep(1.35, 0.15, rad)
    c = glow[None, None, :] * (0.55 + 0.50 * fall)[..., None]
    c = A.lerp(c, core[None, None, :], (hot * 0.92)[..., None])
    # The frosted lens: a fine, even grain that catches the light.
    grng = np.random.default_rng(700 + row)
    grain = A.blur(grng.standard_normal(X.shape).astype(np.float32), 1.0) * 0.05
    c = c * (1.0 + grain)[..., None]
    # The bezel's inner wall shades the lens edge, more at the top left where it stands against the lamp.
    inner = A.shift(A.blur(1 - face, 1.4 * SCALE * SS), int(0.8 * SCALE * SS), int(1.2 * SCALE * SS))
    c = c * (1 - np.clip(inner, 0, 1) * 0.42)[..., None]
    # The legend: dark ink on the lens, with a little light creeping round its edges.
    m, ox, oy = button_legend_mask(legend, cxl, cyl, SS)
    tm = np.zeros(face.shape, dtype=np.float32)
    A.stamp(tm, m, ox, oy, cxl * SCALE * SS, (cyl + 0.5) * SCALE * SS)
    ink = glow * 0.10 + col(14, 10, 8)
    c = A.lerp(c, ink[None, None, :], (np.clip(tm * 1.05, 0, 1) * 0.94)[..., None])
    # The glass in front still shows the room's light along its top.
    gloss = np.clip(1 - np.abs(Y - (fy0 + 3.5)) / 2.2, 0, 1) * A.smoothstep(fx0 + 2, fx0 + 8, X) \
        * (1 - A.smoothstep(fx1 - 8, fx1 - 2, X))
    c = A.lerp(c, col(255, 255, 250)[None, None, :], (gloss * 0.22)[..., None])
    # Light escaping round the chrome bezel, faint; kept off the indicator lamp to the left.
    dout = A.sd_rrect(X, Y, fx0 - 4, fy0 - 4, fx1 + 4, fy1 + 4, 6.5)
    halo = 0.17 * np.exp(-np.maximum(dout, 0) / 5.0) * A.smoothstep(0.2, 1.6, dout)
    halo *= A.smoothstep(0, 6, X) * A.smoothstep(w, w - 6, X) * A.smoothstep(0, 6, Y) * A.smoothstep(h, h - 6, Y)
    lx, ly = [lamp_centre(k) for k in (11, 13, 15, 17)][["combOn", "modOn", "dlyOn", "rvbOn"].index(bid)]
    dl = np.hypot(X - (lx - x), Y - (ly - y))
    halo *= A.smoothstep(8.0, 11.0, dl)
    rgb, alpha = glow_sprite(w, h, face, np.clip(c, 0, 1), glow, halo)
    f, a = finish(np.clip(rgb, 0, 1), alpha)
    return [f], a


# ---------------------------------------------------------------------------------------------
# Readout: caption strip, nixie digits, unit tube


def render_caption_row(bg):
    x, y, w, h, n = SPRITES[CAPTION_ROW]
    X, Y, px = sprite_grid(w, h, 0, 0)
    d = A.sd_rrect(X, Y, 0, 0, w, h, 2)
    mask_ss = A.coverage(d, px)
    yy = Y / h
    xx = X / w
    base = col(120, 66, 20)[None, None, :] * (0.75 + 0.35 * np.exp(-((xx - 0.5) / 0.45) ** 2) * (1.0 - 0.25 * yy))[..., None] \
        * np.ones_like(X)[..., None]
    assert n == len(READOUT_CAPTIONS), (n, len(READOUT_CAPTIONS))
    frames = []
    for k in range(n):
        m, ox, oy = legend_mask(READOUT_CAPTIONS[k], 9.0, 0.12, SCALE * SS)
        tm = np.zeros(mask_ss.shape, dtype=np.float32)
        A.stamp(tm, m, ox, oy, w / 2.0 * SCALE * SS, (h / 2.0 + 0.3) * SCALE * SS)
        bloom = A.blur(tm, 2.2 * SS)
        c = base + bloom[..., None] * col(255, 140, 40)[None, None, :] * 0.55
        c = A.lerp(c, col(255, 236, 196), tm[..., None])
        f, a = finish(np.clip(c, 0, 1), mask_ss)
        frames.append(f)
    mask = np.clip(A.downsample(mask_ss, SS), 0, 1)
    return frames, mask


def neon_glyph_layer(glyph_mask):
    """Orange neon from a thin glyph mask: a white-hot core and a soft orange glow."""
    core = np.clip(glyph_mask * 1.2, 0, 1)
    g1 = A.blur(glyph_mask, 1.2 * SCALE * SS)
    g2 = A.blur(glyph_mask, 4.0 * SCALE * SS)
    light = np.clip(core * 1.0 + g1 * 1.6 + g2 * 0.9, 0, None)
    return core, g1, g2, light


def render_tube_row(row, bg, glyph_fn, n):
    x, y, w, h, _ = SPRITES[row]
    X, Y, px = sprite_grid(w, h, w / 2.0, 0)
    d = tube_glass_sd(X, Y, 0.0, 0.0)
    glass = A.coverage(d, px)
    u = X / TUBE_GLASS_HW
    cyl = np.sqrt(np.clip(1 - u * u, 0, 1))
    # Stored-resolution background crop for the unlit look under the glow.
    px0, py0 = int(round(x * SCALE)), int(round(y * SCALE))
    crop = bg[py0:py0 + int(h * SCALE), px0:px0 + int(w * SCALE)].copy()
    maskd = A.sd_rrect(X, Y, -TUBE_GLASS_HW - 1.6, TUBE_GLASS_TOP - 1.6, TUBE_GLASS_HW + 1.6, TUBE_GLASS_BOT + 1.0, 10)
    mask_ss = A.coverage(maskd + 0.6, px)
    frames = []
    for k in range(n):
        gm = glyph_fn(k, X.shape[1], Y.shape[0])
        core, g1, g2, light = neon_glyph_layer(gm)
        add = NEON[None, None, :] * (g1 * 1.3 + g2 * 0.7)[..., None] + NEON_CORE[None, None, :] * core[..., None]
        # The whole tube fills with a faint orange haze; glass edges catch it.
        haze = 0.10 * glass * (0.5 + 0.5 * cyl)
        add += NEON[None, None, :] * haze[..., None]
        add *= glass[..., None]
        add = A.downsample(add, SS)
        frame = 1.0 - (1.0 - crop) * (1.0 - np.clip(add, 0, 1))     # screen
        frame = np.clip(frame + np.clip(add - 1.0, 0, None) * 0.2, 0, 1)
        frames.append(frame)
    mask = np.clip(A.downsample(mask_ss, SS), 0, 1)
    return frames, mask


_digit_cache = {}

# The letters a tube shows after its digits and minus sign (frames 22 on, no point), enough for the
# short names of the waveforms and the sweep's direction; the panel's code keeps the same string.
TUBE_LETTERS = "ADINPQRSTUW"


def digit_glyph(k, nw, nh):
    """Glyph frame k of a digit tube at supersampled resolution (tube-local coordinates): the digits
    0 to 9 without and with a point, the minus sign without and with, then the letters."""
    key = (k, nw, nh)
    if key in _digit_cache:
        return _digit_cache[key]
    s = SCALE * SS
    cx = nw / 2.0
    out = np.zeros((nh, nw), dtype=np.float32)
    cell_mid = (DIGIT_BOX[1] + DIGIT_BOX[3]) / 2.0 * s
    if k < 20 or k >= 22:
        ch = str(k // 2) if k < 20 else TUBE_LETTERS[k - 22]
        # A letter wider than the digits (W, N...) is narrowed to their width, to stay inside the glass.
        f = A.font(A.FONT_THIN, 200)
        m, ox, oy = A.text_mask(ch, A.FONT_THIN, 36 * 1.38 * s, 0.0,
                                0.78 * min(1.0, f.getlength("0") / f.getlength(ch)))
        A.stamp(out, m, ox, oy, cx, cell_mid)
        point = k < 20 and k % 2 == 1
    else:
        ds_x = (np.arange(nw) + 0.5)[None, :]
        ds_y = (np.arange(nh) + 0.5)[:, None]
        dm = A.sd_segment(ds_x, ds_y, cx - 7.5 * s, cell_mid, cx + 7.5 * s, cell_mid, 0.85 * s)
        np.maximum(out, A.coverage(dm, 1.0), out=out)
        point = k == 21
    if point:
        ds_x = (np.arange(nw) + 0.5)[None, :]
        ds_y = (np.arange(nh) + 0.5)[:, None]
        dp = A.sd_circle(ds_x, ds_y, cx - 13.2 * s, DIGIT_BOX[3] * s - 1.2 * s, 1.6 * s)
        np.maximum(out, A.coverage(dp, 1.0), out=out)
    _digit_cache[key] = out
    return out


UNITS = ["Hz", "kHz", "ms", "%", "dB", "st"]     # st: semitones


def unit_glyph(k, nw, nh):
    s = SCALE * SS
    out = np.zeros((nh, nw), dtype=np.float32)
    txt = UNITS[k]
    size = 19 if len(txt) < 3 else 15
    m, ox, oy = A.text_mask(txt, A.FONT_THIN, size * s, 0.0, 0.8 if len(txt) < 3 else 0.72)
    A.stamp(out, m, ox, oy, nw / 2.0, 44 * s)
    return out


VU_NUMERALS = [(-20, "20"), (-10, "10"), (-5, "5"), (0, "0"), (3, "3")]
VU_NUMERAL_CAP = 7.5
VU_SIGN_DEG = 31.0        # the minus and plus signs, degrees either side of upright
METER_LIT_FRAMES = 5      # the backlight comes up over the first frames off the rest stop


class MeterFace:
    """A moving-coil level meter behind glass. The needle swings from a pivot below the window; the
    card is lit from behind by a warm lamp while there is signal, and by the room alone at rest."""

    def __init__(self, row):
        x, y, w, h, _ = SPRITES[row]
        self.w, self.h = w, h
        self.X, self.Y, self.px = sprite_grid(w, h, 0, 0)
        X, Y, px = self.X, self.Y, self.px
        self.pv = (w / 2.0, h + 8.0)    # needle pivot below the visible card
        pvx, pvy = self.pv
        dx, dy = X - pvx, Y - pvy
        rr = np.hypot(dx, dy)
        th = np.degrees(np.arctan2(dx, -dy))
        self.mask_ss = A.coverage(A.sd_rrect(X, Y, 0, 0, w, h, 3), px)
        xx, yy = X / w, Y / h
        # The card under the room's light: cooler, a little brighter towards the top left.
        amb = 0.80 + 0.10 * (1 - xx) * (1 - yy) + 0.05 * (1 - yy)
        self.card_unlit = col(214, 207, 184)[None, None, :] * amb[..., None]
        # The card lit from behind: a lamp under the lower middle warms it, hottest there.
        hot = np.exp(-(((xx - 0.5) / 0.55) ** 2 + ((yy - 1.05) / 0.75) ** 2))
        self.card_lit = A.lerp(col(246, 222, 160)[None, None, :], col(255, 240, 196)[None, None, :], hot[..., None]) \
            * (0.90 + 0.12 * hot)[..., None]
        R = 47.0
        self.R = R
        ink = np.zeros(X.shape, dtype=np.float32)
        red = np.zeros_like(ink)
        arc = A.coverage(np.abs(rr - R) - 0.5, px) * ((th >= -40.5) & (th <= 16.0))
        ink = np.maximum(ink, arc)
        red = np.maximum(red, A.coverage(np.abs(rr - R) - 0.5, px) * ((th > 16.0) & (th <= 40.5)))
        red = np.maximum(red, A.coverage(np.abs(rr - (R + 2.0)) - 1.5, px) * ((th >= 16) & (th <= 40.5)))
        # Ticks outward from the arc: long and heavier at the numbered marks, short between them;
        # red above 0 dB.
        minor_db = (-15, -7, -3, -2, -1, 0.5, 1, 1.5, 2, 2.5)
        for levels, length, half_width in ((VU_DB, 5.0, 0.55), (minor_db, 2.8, 0.4)):
            for db in levels:
                a = math.radians(vu_angle(db))
                s, c = math.sin(a), -math.cos(a)
                dd = A.sd_segment(X, Y, pvx + s * R, pvy + c * R,
                                  pvx + s * (R + length), pvy + c * (R + length), half_width)
                if db > 0:
                    red = np.maximum(red, A.coverage(dd, px))
                else:
                    ink = np.maximum(ink, A.coverage(dd, px))
        # Numerals: few and large, set outside the arc; the signs sit once at each end of the scale.
        # They keep their height in every set (the card has no room for taller ones). A numeral that
        # would come nearer than the detail's gap to the numeral before it, or nearer than 3 to the card's
        # edge, moves along the scale, clockwise, until it keeps its distance.
        s_ = SCALE * SS
        mk = detail()
        cap = VU_NUMERAL_CAP
        boxes = []
        for db, lbl in VU_NUMERALS:
            m, ox, oy = legend_mask(lbl, cap, 0.0, s_, grow=False)
            cols = np.nonzero(m.max(axis=0) > 0.05)[0]
            lw = (cols[-1] - cols[0] + 1) / s_
            angle = vu_angle(db)
            while True:
                a = math.radians(angle)
                ux, uy = math.sin(a), -math.cos(a)
                reach = min((lw / 2 + 0.4) / max(abs(ux), 1e-6), (cap / 2 + 0.4) / max(abs(uy), 1e-6))
                r = R + 6.5 + reach
                lx, ly = pvx + ux * r, pvy + uy * r
                box = (lx - lw / 2, ly - cap / 2, lx + lw / 2, ly + cap / 2)
                if not boxes:
                    clear = box[0] >= 3.0
                else:
                    a0, b0, a1, b1 = boxes[-1]
                    clear = box[0] - a1 >= mk.gap or box[1] - b1 >= mk.gap or b0 - box[3] >= mk.gap
                if clear:
                    break
                angle += 0.25
            assert angle - vu_angle(db) <= 4.0, ("a meter numeral strays from its mark", lbl, angle)
            boxes.append(box)
            target = np.zeros_like(ink)
            A.stamp(target, m, ox, oy, lx * s_, ly * s_)
            if db > 0:
                red = np.maximum(red, target)
            else:
                ink = np.maximum(ink, target)
        for (a0, b0, a1, b1), (c0, d0, c1, d1) in zip(boxes, boxes[1:]):
            assert c0 - a1 >= mk.gap or d0 - b1 >= mk.gap or b0 - d1 >= mk.gap, "meter numerals touch"
        assert boxes[0][0] >= 3.0 and boxes[-1][2] <= w - 3.0, "meter numerals leave the card"
        # The signs sit inside the arc towards its ends, clear of the needle at its rest stop and where
        # it pins.
        for angle, plus in ((-VU_SIGN_DEG, False), (VU_SIGN_DEG, True)):
            a = math.radians(angle)
            lx, ly = pvx + math.sin(a) * (R - 7.5), pvy - math.cos(a) * (R - 7.5)
            for stop in (NEEDLE_FRAME0_DEG, NEEDLE_FRAME0_DEG + 84):
                # Distance from the sign's centre to the needle's line, less the sign's half length.
                b = math.radians(stop)
                off = abs((lx - pvx) * math.cos(b) + (ly - pvy) * math.sin(b))
                assert off - 2.4 >= 3.0, "the needle crosses a sign"
            sign = A.coverage(A.sd_segment(X, Y, lx - 2.4, ly, lx + 2.4, ly, 0.62), px)
            if plus:
                sign = np.maximum(sign, A.coverage(A.sd_segment(X, Y, lx, ly - 2.4, lx, ly + 2.4, 0.62), px))
                red = np.maximum(red, sign)
            else:
                ink = np.maximum(ink, sign)
        m, ox, oy = legend_mask("VU", 8.0, 0.08, s_, A.FONT_WIDE)
        A.stamp(ink, m, ox, oy, w / 2.0 * s_, (h - 17) * s_)
        self.ink, self.red = ink, red
        # Static light: the bezel's inner shadow (top and left) and the glass in front.
        inner = A.shift(A.blur(1 - self.mask_ss, 2.6 * SCALE * SS), int(1.6 * SCALE * SS), int(2.4 * SCALE * SS))
        self.inner = np.clip(inner, 0, 1)
        # A broad sheen of the room's light across the upper left of the glass, with a crisp edge where
        # the glass curves, and a thin bright line along the top.
        band = (xx * 0.62 + yy) - 0.50
        sheen = A.smoothstep(0.06, -0.01, band) * (0.30 - 0.22 * xx) * A.smoothstep(0.0, 0.12, yy + xx * 0.3)
        line = np.exp(-((Y - 2.4) / 0.6) ** 2) * A.smoothstep(0.04, 0.2, xx) * A.smoothstep(0.98, 0.7, xx) * 0.30
        # The glare of a window behind the player: a slanting streak across the lower right, sharp on
        # its upper edge and fading below, that washes out the ink and the needle where it lies.
        slant = xx * 0.62 + yy
        glare = A.smoothstep(1.04, 1.07, slant) * A.smoothstep(1.30, 1.10, slant) * 0.20 \
            * A.smoothstep(0.25, 0.55, xx)
        self.glass = np.clip(sheen + line + glare, 0, 1)
        self.bottom = A.smoothstep(0.70, 1.0, yy) * 0.18  # the lower lip of the window shades the card

    def frame(self, angle_deg, lit):
        X, Y, px = self.X, self.Y, self.px
        pvx, pvy = self.pv
        a = math.radians(angle_deg)
        s, c = math.sin(a), -math.cos(a)
        tip = self.R + 4.0
        card = A.lerp(self.card_unlit, self.card_lit, lit)
        ink_c = A.lerp(col(34, 31, 28), col(26, 22, 18), lit)
        red_c = A.lerp(col(178, 44, 32), col(206, 46, 28), lit)
        img = A.lerp(card, ink_c, self.ink[..., None])
        img = A.lerp(img, red_c, self.red[..., None])
        # The needle stands off the card: its shadow falls down and right, soft.
        sh_n = A.coverage(A.sd_tapered(X - 1.8, Y - 2.6, pvx, pvy, 0.9, pvx + s * tip, pvy + c * tip, 0.5), px)
        shadow = A.blur(sh_n, 1.5 * SCALE * SS)
        img = img * (1 - shadow * 0.30)[..., None]
        needle = A.coverage(A.sd_tapered(X, Y, pvx, pvy, 0.75, pvx + s * tip, pvy + c * tip, 0.32), px)
        img = A.lerp(img, col(18, 16, 16), needle[..., None])
        img = img * (1 - self.inner * 0.55 - self.bottom)[..., None]
        img = img + (1 - img) * self.glass[..., None]      # the glass's reflection lies over everything
        return img


def render_meter_row(row):
    mf = MeterFace(row)
    frames = []
    for k in range(85):
        lit = float(A.smoothstep(0.0, METER_LIT_FRAMES, float(k)))
        f, a = finish(mf.frame(k + NEEDLE_FRAME0_DEG, lit), mf.mask_ss)
        frames.append(f)
    return frames, np.clip(A.downsample(mf.mask_ss, SS), 0, 1)
