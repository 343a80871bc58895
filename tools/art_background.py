"""The static panel (Assets/bg.jpg): the steel, the section plates, screws and rivets, the printed
scales and legends, the bezels and unlit tubes, the nameplate and the wear.
"""

import math

import numpy as np

import artlib as A
from artlib import col
from art_layout import (
    BUTTONS, cap_radius, CAPTION_ROW, CHOICES, DIALS, GLOW_LEGENDS, KNOB_END, KNOB_START, lamp_centre, LAMP_INFO,
    LEGENDS, NAMEPLATE, SOUND_WINDOW, STEP_BUTTONS, VARY_BUTTON, OUT_UNITY_ANGLE, PANEL_H, PANEL_SCREWS, PANEL_W, PLATES, SCALE, SPRITES, TOGGLES,
    TOGGLE_PLATE, TUBE_GLASS_BOT, TUBE_GLASS_HW, TUBE_GLASS_TOP
)
from art_paint import (
    BUTTON_CAP, BUTTON_TRACK, Canvas, DIAL_CAP, digit_glyph_masks, engrave_text, GLOW_COLOURS, ink_width,
    legend_around, LEGEND_CAP, legend_size, MARK_CAP, PAINT, PAINT_DIM, paint_legend, PLATE, PX, STEEL,
    text_alpha, tube_glass_sd
)


# ---------------------------------------------------------------------------------------------
# Background

def draw_steel(canvas, rng):
    img = canvas.img
    H, W = canvas.h, canvas.w
    img[:] = STEEL
    mott = A.upsampled_noise(rng, W, H, 160, 0.025) + A.upsampled_noise(rng, W, H, 40, 0.012)
    grain = A.blur(rng.standard_normal((H, W)).astype(np.float32), 0.7) * 0.035
    speck = rng.standard_normal((H, W)).astype(np.float32) * 0.010
    f = 1.0 + mott + grain + speck
    img *= f[..., None]
    # Slight warm/cool drift of the paint.
    drift = A.upsampled_noise(rng, W, H, 300, 0.012)
    img[..., 0] += drift * 0.5
    img[..., 2] -= drift * 0.5
    # Panel edge: a broad bevel on the outer border.
    sl, X, Y = canvas.region(0, 0, PANEL_W, PANEL_H)
    d = A.sd_rrect(X, Y, 0, 0, PANEL_W, PANEL_H, 6)
    gx = np.where(X < PANEL_W / 2, -1.0, 1.0) * (np.minimum(X, PANEL_W - X) < 7)
    gy = np.where(Y < PANEL_H / 2, -1.0, 1.0) * (np.minimum(Y, PANEL_H - Y) < 7)
    band = A.smoothstep(-7, -1, d)
    light = (gx * A.LIGHT2D[0] + gy * A.LIGHT2D[1])
    canvas.add(sl, col(255, 250, 235), np.clip(light, 0, 1) * band * 0.16)
    canvas.darken(sl, np.clip(-light, 0, 1) * band * 0.45)
    canvas.darken(sl, A.smoothstep(-1.0, 0.5, d) * 0.7)


def draw_plate(canvas, rng, title, rect):
    x0, y0, x1, y1 = rect
    sl, X, Y = canvas.region(x0 - 12, y0 - 12, x1 + 12, y1 + 12)
    r = 9.0
    d = A.sd_rrect(X, Y, x0, y0, x1, y1, r)
    inside = A.coverage(d, PX)
    # Plate tone: a touch darker and greener, own grain.
    h, w = d.shape
    tone = 1.0 + A.blur(rng.standard_normal((h, w)).astype(np.float32), 1.2, axes=(1,)) * 0.02
    sub = canvas.img[sl]
    target = sub * (PLATE / STEEL)[None, None, :] * tone[..., None]
    sub[:] = A.lerp(sub, target, inside[..., None])
    # Bevel of the recess: walls 2.5 px wide.
    bw = 2.6
    gy, gx = np.gradient(d, PX)
    lit = -(gx * A.LIGHT2D[0] + gy * A.LIGHT2D[1])  # inner wall facing the light
    wall = np.clip(1.0 - np.abs(d + bw * 0.5) / (bw * 0.5), 0, 1)
    canvas.add(sl, col(255, 248, 230), np.clip(lit, 0, 1) * wall * 0.22)
    canvas.darken(sl, np.clip(-lit, 0, 1) * wall * 0.55)
    # Shadow cast by the upper-left rim onto the plate floor.
    sh = A.blur(1.0 - inside, 5.0)
    sh = A.shift(sh, 4, 5)
    canvas.darken(sl, np.clip(sh, 0, 1) * inside * 0.55)
    # Outer rim highlight (the steel edge around the recess).
    rim = np.clip(1.0 - np.abs(d - 0.8) / 0.9, 0, 1)
    canvas.add(sl, col(255, 250, 235), np.clip(-lit, 0, 1) * rim * 0.10)
    if title:
        tx = x0 + 14
        tsize = A.em_for_cap(A.FONT_WIDE, LEGEND_CAP)
        tw = ink_width(title, tsize, A.FONT_WIDE, 0.14)
        engrave_text(canvas, title, tx + tw / 2.0, y0 + 13.0, tsize, A.FONT_WIDE, 0.14)
        # Painted rule after the title.
        sl3, X3, Y3 = canvas.region(tx + tw + 6, y0 + 11, x1 - 14, y0 + 14)
        dr = A.sd_segment(X3, Y3, tx + tw + 8, y0 + 12.5, x1 - 16, y0 + 12.5, 0.55)
        canvas.paint(sl3, PAINT_DIM, A.coverage(dr, PX) * 0.55)


def draw_screw(canvas, cx, cy, r, angle, rng, recess=True):
    sl, X, Y = canvas.region(cx - r - 6, cy - r - 6, cx + r + 7, cy + r + 7)
    d = A.sd_circle(X, Y, cx, cy, r)
    # Shadow.
    sh = A.coverage(A.sd_circle(X, Y, cx + 1.0, cy + 1.3, r + 0.6), PX)
    canvas.darken(sl, A.blur(sh, 2.0) * 0.55)
    if recess:
        cs = A.coverage(A.sd_circle(X, Y, cx, cy, r + 1.4), PX) - A.coverage(d, PX)
        canvas.darken(sl, np.clip(cs, 0, 1) * 0.55)
    # Domed head.
    rr = np.hypot(X - cx, Y - cy) / r
    z = np.sqrt(np.clip(1 - rr * rr * 0.8, 0.05, 1))
    nx, ny = (X - cx) / r * 0.9, (Y - cy) / r * 0.9
    n = np.stack([nx, ny, z], -1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    dif = A.lambert(n)
    spec = A.specular(n, 30)
    base = col(120, 122, 116)
    c = base[None, None, :] * (0.35 + 0.8 * dif[..., None]) + spec[..., None] * 0.5
    # Slot.
    ca, sa = math.cos(angle), math.sin(angle)
    ds = A.sd_segment(X, Y, cx - ca * r, cy - sa * r, cx + ca * r, cy + sa * r, r * 0.16)
    slot = A.coverage(ds, PX)
    c = c * (1 - slot[..., None] * 0.8)
    edge = A.coverage(d, PX)
    A.over(canvas.img[sl], c, edge)
    # Wear: a few bright scuffs around the head.
    canvas.add(sl, col(200, 200, 190), np.clip(-np.abs(d - 1.2) + 0.6, 0, 1)
               * (A.upsampled_noise(rng, d.shape[1], d.shape[0], 3, 1.0) > 0.8) * 0.12)


def draw_rivet(canvas, cx, cy, r):
    sl, X, Y = canvas.region(cx - r - 4, cy - r - 4, cx + r + 5, cy + r + 5)
    d = A.sd_circle(X, Y, cx, cy, r)
    sh = A.blur(A.coverage(A.sd_circle(X, Y, cx + 0.7, cy + 0.9, r), PX), 1.0 * SCALE)
    canvas.darken(sl, sh * 0.5)
    rr = np.clip(np.hypot(X - cx, Y - cy) / r, 0, 1)
    n = np.stack([(X - cx) / r * 0.8, (Y - cy) / r * 0.8, np.sqrt(np.clip(1 - (rr * 0.8) ** 2, 0.05, 1))], -1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    g = 0.12 + 0.45 * A.lambert(n) ** 2 + 0.5 * A.specular(n, 24)
    A.over(canvas.img[sl], np.stack([g, g * 0.99, g * 0.95], -1), A.coverage(d, PX))


def draw_knob_scale(canvas, cx, cy, R, rng, big=False, marks=None, unity=None):
    rin, rout, rminor = R + 3.2, R + 7.2, R + 5.4
    ext = rout + 10
    sl, X, Y = canvas.region(cx - ext, cy - ext, cx + ext, cy + ext)
    # Soft contact shadow of the cap and a darker machined seat.
    seat = A.coverage(A.sd_circle(X, Y, cx, cy, R + 1.2), PX)
    canvas.darken(sl, seat * 0.35)
    sh = A.blur(A.coverage(A.sd_circle(X, Y, cx + 2.4, cy + 3.2, R), PX), 3.2 * SCALE)
    canvas.darken(sl, sh * 0.62)
    ticks = np.zeros_like(sh)
    n_major, n_minor = 11, 1
    total = (n_major - 1) * (n_minor + 1)
    for i in range(total + 1):
        a = math.radians(KNOB_START + (KNOB_END - KNOB_START) * i / total)
        s, c = math.sin(a), -math.cos(a)
        major = i % (n_minor + 1) == 0
        r1 = rout if major else rminor
        w = 0.55 if major else 0.38
        if i == 0 or i == total:
            r1 += 1.2
            w = 0.75
        dd = A.sd_segment(X, Y, cx + s * rin, cy + c * rin, cx + s * r1, cy + c * r1, w)
        np.maximum(ticks, A.coverage(dd, PX), out=ticks)
    if unity is not None:
        # The unity position: a longer, heavier tick that the eye finds at once.
        a = math.radians(unity)
        s, c = math.sin(a), -math.cos(a)
        dd = A.sd_segment(X, Y, cx + s * (rin - 0.6), cy + c * (rin - 0.6), cx + s * (rout + 2.4), cy + c * (rout + 2.4), 0.95)
        np.maximum(ticks, A.coverage(dd, PX), out=ticks)
    canvas.darken(sl, A.shift(ticks, 1, 1) * 0.3 * (1 - ticks))
    canvas.paint(sl, PAINT, ticks * 0.92)
    # End marks: small dots beyond both ends of the sweep.
    for a_deg in (KNOB_START - 9, KNOB_END + 9):
        a = math.radians(a_deg)
        dd = A.sd_circle(X, Y, cx + math.sin(a) * (rout - 1.4), cy - math.cos(a) * (rout - 1.4), 1.25)
        canvas.paint(sl, PAINT, A.coverage(dd, PX) * 0.9)
    if marks:
        for a_deg, text in marks:
            tx, ty = legend_around(cx, cy, a_deg, rout + 2.2, text, MARK_CAP, 0.02)
            paint_legend(canvas, text, tx, ty, MARK_CAP, PAINT, 0.02)


def draw_selector_base(canvas, cx, cy, angles, labels, rng, label_clear=56.5):
    # Turned black dial plate under the chicken-head with position dots.
    ext = 80
    sl, X, Y = canvas.region(cx - ext, cy - ext, cx + ext, cy + ext)
    sh = A.blur(A.coverage(A.sd_circle(X, Y, cx + 2, cy + 3, 44), PX), 4 * SCALE)
    canvas.darken(sl, sh * 0.5)
    # Black outer ring with a spun aluminium disc inside.
    d = A.sd_circle(X, Y, cx, cy, 43)
    cov = A.coverage(d, PX)
    rr = np.hypot(X - cx, Y - cy)
    th = np.arctan2(X - cx, -(Y - cy))
    thl = math.atan2(A.LIGHT2D[0], -A.LIGHT2D[1])
    aniso = np.cos(th - thl) ** 2
    gl = ((X - cx) * A.LIGHT2D[0] + (Y - cy) * A.LIGHT2D[1]) / np.maximum(rr, 1e-3)
    ring = 0.07 + 0.05 * np.clip(gl, 0, 1) * np.clip(1.0 - np.abs(d + 1.0) / 1.2, 0, 1) * 4
    c = np.stack([ring, ring, ring * 1.03], -1)
    A.over(canvas.img[sl], c, cov)
    d2 = A.sd_circle(X, Y, cx, cy, 38.5)
    ph = rng.uniform(0, 6.28, 5)
    rings = sum(np.sin(rr * f + p) for f, p in zip((7.1, 13.3, 21.9, 33.1, 47.3), ph)) / 5.0
    g = 0.50 + 0.22 * aniso ** 3 + 0.035 * rings - 0.05 * rr / 40.0
    c2 = np.stack([g * 0.98, g * 0.99, g], -1)
    bev = np.clip(1.0 - np.abs(d2 + 0.8) / 0.9, 0, 1)
    c2 += (np.clip(-gl, 0, 1) * bev * 0.15)[..., None]
    c2 -= (np.clip(gl, 0, 1) * bev * 0.25)[..., None]
    A.over(canvas.img[sl], c2, A.coverage(d2, PX))
    # Position dots and a short radial line for each position.
    dots = np.zeros_like(cov)
    for a_deg in angles:
        a = math.radians(a_deg)
        s, cc = math.sin(a), -math.cos(a)
        dd = A.sd_segment(X, Y, cx + s * 46.5, cy + cc * 46.5, cx + s * 52.5, cy + cc * 52.5, 0.8)
        np.maximum(dots, A.coverage(dd, PX), out=dots)
    canvas.paint(sl, PAINT, dots)
    for a_deg, text in zip(angles, labels):
        lx, ly = legend_around(cx, cy, a_deg, label_clear, text, LEGEND_CAP, 0.03)
        paint_legend(canvas, text, lx, ly, LEGEND_CAP, PAINT, 0.03)


def draw_toggle_base(canvas, cx, cy, labels, name):
    # Chromed escutcheon plate with a threaded bushing hole; the nut and lever are the sprite.
    sl, X, Y = canvas.region(cx - 30, cy - 40, cx + 30, cy + 40)
    pw, ph = TOGGLE_PLATE
    d = A.sd_rrect(X, Y, cx - pw, cy - ph, cx + pw, cy + ph, 3.5)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, cx - 12, cy - 19.5, cx + 14.5, cy + 23.5, 4), PX), 2.5 * SCALE)
    canvas.darken(sl, sh * 0.5)
    cov = A.coverage(d, PX)
    gy = (Y - cy) / 20.0
    trng = np.random.default_rng(int(cx * 1000 + cy))
    streak = A.blur(trng.standard_normal(X.shape).astype(np.float32), 6, axes=(0,)) * 0.9
    brushed = 0.56 - 0.04 * gy + 0.035 * streak
    c = np.stack([brushed * 0.97, brushed, brushed * 1.02], -1)
    edge = np.clip(1.0 - np.abs(d + 0.8) / 0.8, 0, 1)
    gy2, gx2 = np.gradient(d, PX)
    lit = gx2 * A.LIGHT2D[0] + gy2 * A.LIGHT2D[1]
    c += (np.clip(lit, 0, 1) * edge * 0.35)[..., None]
    c -= (np.clip(-lit, 0, 1) * edge * 0.25)[..., None]
    A.over(canvas.img[sl], c, cov)
    # Two tiny screws.
    for sy in (-17.0, 17.0):
        ds = A.sd_circle(X, Y, cx, cy + sy, 1.7)
        canvas.darken(sl, A.coverage(ds, PX) * 0.55)
        ds2 = A.sd_circle(X, Y, cx - 0.4, cy + sy - 0.4, 0.8)
        canvas.add(sl, col(255, 255, 255), A.coverage(ds2, PX) * 0.12)
    up, down = labels
    paint_legend(canvas, up, cx, cy - 35.5, LEGEND_CAP, PAINT, 0.05)
    paint_legend(canvas, down, cx, cy + 35.5, LEGEND_CAP, PAINT, 0.05)
    if name:
        paint_legend(canvas, name, cx, cy + 50.5, LEGEND_CAP, PAINT, 0.05)


def draw_lamp_base(canvas, cx, cy, r_lens, family, rng):
    """Chrome bezel with a dark jewel lens (the unlit pilot lamp)."""
    rb = r_lens + 2.2
    sl, X, Y = canvas.region(cx - rb - 6, cy - rb - 6, cx + rb + 7, cy + rb + 7)
    sh = A.blur(A.coverage(A.sd_circle(X, Y, cx + 1.1, cy + 1.5, rb), PX), 1.8 * SCALE)
    canvas.darken(sl, sh * 0.6)
    d = A.sd_circle(X, Y, cx, cy, rb)
    rr = np.hypot(X - cx, Y - cy)
    ux, uy = (X - cx) / np.maximum(rr, 1e-3), (Y - cy) / np.maximum(rr, 1e-3)
    t = np.clip((rr - r_lens) / (rb - r_lens), 0, 1)
    # Bezel: a rounded torus.
    z = np.sqrt(np.clip(1 - (2 * t - 1) ** 2, 0.02, 1))
    n = np.stack([ux * (2 * t - 1), uy * (2 * t - 1), z], -1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    chrome = 0.18 + 0.55 * A.lambert(n) ** 2 + 0.8 * A.specular(n, 40)
    c = np.stack([chrome, chrome, chrome * 1.02], -1)
    A.over(canvas.img[sl], c, A.coverage(d, PX))
    # Unlit jewel: dark tinted glass, faceted sparkle, a small specular.
    dark = GLOW_COLOURS[family][2]
    lens = A.coverage(A.sd_circle(X, Y, cx, cy, r_lens), PX)
    th = np.arctan2(X - cx, -(Y - cy))
    facet = 0.75 + 0.25 * np.cos(th * 6) * np.clip(rr / r_lens, 0, 1)
    g = np.clip(1.0 - ((X - cx + r_lens * 0.35) ** 2 + (Y - cy + r_lens * 0.35) ** 2) / (r_lens * 0.7) ** 2, 0, 1)
    cl = dark[None, None, :] * facet[..., None] * (0.7 + 0.6 * (1 - rr / r_lens))[..., None]
    cl = cl + g[..., None] * 0.35
    A.over(canvas.img[sl], cl, lens)


def draw_glow_window(canvas, j, rng):
    cx = 374 + 68 * j
    cy = 117
    x0, x1, y0, y1 = cx - 26, cx + 26, cy - 12, cy + 12
    sl, X, Y = canvas.region(x0 - 8, y0 - 8, x1 + 8, y1 + 8)
    # Bezel.
    db = A.sd_rrect(X, Y, x0 - 3, y0 - 3, x1 + 3, y1 + 3, 6)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, x0 - 2, y0 - 1.5, x1 + 5, y1 + 5, 6), PX), 2.0 * SCALE)
    canvas.darken(sl, sh * 0.6)
    gyb, gxb = np.gradient(db, PX)
    lit = gxb * A.LIGHT2D[0] + gyb * A.LIGHT2D[1]
    bez = A.coverage(db, PX)
    shade = 0.16 + 0.10 * np.clip(-db / 3.0, 0, 1)
    cb = np.stack([shade, shade, shade * 1.04], -1) + (np.clip(lit, 0, 1) * np.clip(1 + db / 1.5, 0, 1) * 0.3)[..., None]
    A.over(canvas.img[sl], cb, bez)
    # Glass: dark smoky amber with a horizontal neon tube inside.
    d = A.sd_rrect(X, Y, x0, y0, x1, y1, 4)
    glass = A.coverage(d, PX)
    yy = (Y - cy) / 12.0
    base = col(22, 16, 10)[None, None, :] * (1.0 - 0.3 * yy ** 2)[..., None]
    tube = np.clip(1 - ((Y - cy) / 5.0) ** 2, 0, 1) * A.smoothstep(x0 + 2, x0 + 6, X) * (1 - A.smoothstep(x1 - 6, x1 - 2, X))
    ctube = col(70, 58, 50)[None, None, :] * (0.5 + 0.6 * tube)[..., None] * tube[..., None]
    c = base + ctube
    # Electrode wire along the tube.
    dw = A.sd_segment(X, Y, x0 + 8, cy, x1 - 8, cy, 0.5)
    c = A.lerp(c, col(110, 100, 90), A.coverage(dw, PX)[..., None] * 0.6)
    # Inner shadow from the top of the bezel and a glass reflection streak.
    inner = A.blur(1 - glass, 2.5 * SCALE)
    c *= (1 - np.clip(A.shift(inner, 3, 4), 0, 1) * 0.6)[..., None]
    refl = np.clip(1 - np.abs((Y - (y0 + 4.5))) / 2.0, 0, 1) * A.smoothstep(x0 + 3, x0 + 10, X) * (1 - A.smoothstep(x1 - 14, x1 - 4, X))
    c += refl[..., None] * 0.10
    A.over(canvas.img[sl], c, glass)
    paint_legend(canvas, GLOW_LEGENDS[j], cx, 142.5, LEGEND_CAP, PAINT, 0.10)


def draw_tube(canvas, cx, top, rng, glyph_stack):
    """An unlit nixie tube: dark glass, honeycomb anode, the faint stack of unlit cathodes."""
    sl, X, Y = canvas.region(cx - 24, top + 2, cx + 24, top + TUBE_GLASS_BOT + 8)
    d = tube_glass_sd(X, Y, cx, top)
    glass = A.coverage(d, PX)
    sh = A.blur(A.coverage(tube_glass_sd(X - 1.5, Y - 2.5, cx, top), PX), 2.5 * SCALE)
    canvas.darken(sl, sh * 0.55)
    u = (X - cx) / TUBE_GLASS_HW
    cyl = np.sqrt(np.clip(1 - u * u, 0, 1))
    base = col(16, 13, 11)[None, None, :] * (0.6 + 0.5 * cyl)[..., None]
    # Honeycomb anode mesh behind the cathodes.
    hx = (X - cx) * 1.9
    hy = (Y - top) * 1.9
    mesh = (np.abs(np.sin(hx) * np.sin(hy * 0.58 + 0.5 * np.sign(np.sin(hx * 0.5)))) > 0.93)
    c = base + (mesh * 0.05 * cyl)[..., None] * col(200, 180, 150)[None, None, :]
    # Unlit cathodes: the stacked digits as faint grey wire.
    gl = glyph_stack[sl]
    c = A.lerp(c, col(82, 74, 66), (gl * 0.55 * cyl)[..., None])
    # Glass: cylindrical highlights from the top-left light.
    hl = np.exp(-((u + 0.55) / 0.13) ** 2) * 0.30 + np.exp(-((u - 0.62) / 0.08) ** 2) * 0.06
    topcap = A.smoothstep(top + TUBE_GLASS_TOP + 6, top + TUBE_GLASS_TOP, Y) * 0.12
    c += (hl + topcap)[..., None] * col(230, 225, 215)[None, None, :]
    A.over(canvas.img[sl], c, glass)
    # Thin glass outline.
    rim = np.clip(1 - np.abs(d + 0.4) / 0.6, 0, 1)
    canvas.add(sl, col(160, 150, 140), rim * 0.25)
    # Socket at the bottom.
    ds = A.sd_rrect(X, Y, cx - 14, top + TUBE_GLASS_BOT - 4, cx + 14, top + TUBE_GLASS_BOT + 3, 2)
    sock = A.coverage(ds, PX)
    canvas.paint(sl, col(28, 26, 24), sock)


def draw_caption_strip(canvas):
    x, y, w, h, _ = SPRITES[CAPTION_ROW]
    sl, X, Y = canvas.region(x - 4, y - 4, x + w + 4, y + h + 4)
    dframe = A.sd_rrect(X, Y, x - 2, y - 2, x + w + 2, y + h + 2, 3)
    canvas.paint(sl, col(20, 20, 18), A.coverage(dframe, PX))
    d = A.sd_rrect(X, Y, x, y, x + w, y + h, 2)
    yy = (Y - y) / h
    c = col(24, 20, 15)[None, None, :] * (0.8 + 0.4 * (1 - yy))[..., None] * np.ones_like(X)[..., None]
    A.over(canvas.img[sl], c, A.coverage(d, PX))


def draw_meter_bezel(canvas, x, y, w, h):
    sl, X, Y = canvas.region(x - 10, y - 10, x + w + 10, y + h + 12)
    db = A.sd_rrect(X, Y, x - 5, y - 5, x + w + 5, y + h + 5, 6)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, x - 3, y - 2, x + w + 8, y + h + 9, 6), PX), 2.5 * SCALE)
    canvas.darken(sl, sh * 0.6)
    gyb, gxb = np.gradient(db, PX)
    lit = gxb * A.LIGHT2D[0] + gyb * A.LIGHT2D[1]
    band = np.clip(1 + db / 2.5, 0, 1)
    shade = 0.10 + 0.06 * (1 - (Y - y) / h)
    c = np.stack([shade, shade, shade], -1) + (np.clip(lit, 0, 1) * band * 0.35)[..., None] - (np.clip(-lit, 0, 1) * band * 0.05)[..., None]
    A.over(canvas.img[sl], c, A.coverage(db, PX))
    # The window itself is drawn by the meter sprite; underneath keep it dark.
    canvas.paint(sl, col(30, 28, 24), A.coverage(A.sd_rrect(X, Y, x, y, x + w, y + h, 3), PX))
    for sx in (x - 1.0, x + w + 1.0):
        pass


def draw_button_bezel(canvas, bid, rect, legend, rng):
    bx, by, bw, bh = rect
    fx0, fy0, fx1, fy1 = bx + 20, by + 20, bx + bw - 20, by + bh - 20
    sl, X, Y = canvas.region(fx0 - 10, fy0 - 10, fx1 + 11, fy1 + 11)
    db = A.sd_rrect(X, Y, fx0 - 4, fy0 - 4, fx1 + 4, fy1 + 4, 6.5)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, fx0 - 3, fy0 - 2.5, fx1 + 6.5, fy1 + 7.5, 6.5), PX), 2.6 * SCALE)
    canvas.darken(sl, sh * 0.62)
    # Chrome bezel, rounded.
    t = np.clip(-db / 4.0, 0, 1)
    gyb, gxb = np.gradient(db, PX)
    gn = np.hypot(gxb, gyb) + 1e-6
    bend = (1 - 2 * t)
    n = np.stack([gxb / gn * bend, gyb / gn * bend, np.sqrt(np.clip(1 - bend ** 2, 0.02, 1))], -1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    chrome = 0.16 + 0.45 * A.lambert(n) ** 2 + 0.9 * A.specular(n, 36)
    c = np.stack([chrome, chrome, chrome * 1.02], -1)
    A.over(canvas.img[sl], c, A.coverage(db, PX))
    # Unlit lens.
    fam = {"combOn": "red", "modOn": "green", "dlyOn": "amber", "rvbOn": "white"}[bid]
    dark = GLOW_COLOURS[fam][2]
    d = A.sd_rrect(X, Y, fx0, fy0, fx1, fy1, 3.5)
    lens = A.coverage(d, PX)
    yy = (Y - fy0) / (fy1 - fy0)
    cl = dark[None, None, :] * (1.15 - 0.5 * yy)[..., None] * np.ones_like(X)[..., None]
    inner = A.shift(A.blur(1 - lens, 1.6 * SCALE), 2, 3)
    cl *= (1 - np.clip(inner, 0, 1) * 0.6)[..., None]
    gloss = np.clip(1 - np.abs(Y - (fy0 + 4)) / 2.5, 0, 1) * A.smoothstep(fx0 + 2, fx0 + 8, X) * (1 - A.smoothstep(fx1 - 8, fx1 - 2, X))
    cl += gloss[..., None] * 0.12
    A.over(canvas.img[sl], cl, lens)
    # Legend painted on the lens.
    paint_legend(canvas, legend, (fx0 + fx1) / 2, (fy0 + fy1) / 2 + 0.5, BUTTON_CAP, PAINT, BUTTON_TRACK)


def draw_sound_window(canvas):
    # A backlit window of smoked glass in a dark bezel: the panel writes the sound's name into it.
    x, y, w, h = SOUND_WINDOW
    draw_meter_bezel(canvas, x, y, w, h)
    sl, X, Y = canvas.region(x - 1, y - 1, x + w + 1, y + h + 1)
    d = A.sd_rrect(X, Y, x, y, x + w, y + h, 3)
    yy = (Y - y) / h
    c = col(22, 17, 11)[None, None, :] * (0.75 + 0.5 * (1 - yy))[..., None] * np.ones_like(X)[..., None]
    inner = A.shift(A.blur(1 - A.coverage(d, PX), 2.0 * SCALE), 2, 3)
    c *= (1 - np.clip(inner, 0, 1) * 0.7)[..., None]
    A.over(canvas.img[sl], c, A.coverage(d, PX))


def draw_step_button(canvas, rect, pointing):
    # A small square push button: chrome bezel, dark knurled face, a painted arrow.
    bx, by, bw, bh = rect
    sl, X, Y = canvas.region(bx - 8, by - 8, bx + bw + 10, by + bh + 10)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, bx + 1, by + 2, bx + bw + 5, by + bh + 6, 5), PX), 2.4 * SCALE)
    canvas.darken(sl, sh * 0.6)
    db = A.sd_rrect(X, Y, bx, by, bx + bw, by + bh, 5)
    t = np.clip(-db / 3.5, 0, 1)
    gyb, gxb = np.gradient(db, PX)
    gn = np.hypot(gxb, gyb) + 1e-6
    bend = (1 - 2 * t)
    n = np.stack([gxb / gn * bend, gyb / gn * bend, np.sqrt(np.clip(1 - bend ** 2, 0.02, 1))], -1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    chrome = 0.16 + 0.45 * A.lambert(n) ** 2 + 0.9 * A.specular(n, 36)
    A.over(canvas.img[sl], np.stack([chrome, chrome, chrome * 1.02], -1), A.coverage(db, PX))
    df = A.sd_rrect(X, Y, bx + 4, by + 4, bx + bw - 4, by + bh - 4, 3)
    yy = (Y - by) / bh
    face = col(44, 44, 40)[None, None, :] * (1.2 - 0.45 * yy)[..., None] * np.ones_like(X)[..., None]
    A.over(canvas.img[sl], face, A.coverage(df, PX))
    cx, cy = bx + bw / 2.0, by + bh / 2.0
    if pointing == 0:
        return
    # The arrow: a triangle pointing left (-1) or right (+1), as the intersection of three half-planes.
    s = 7.0
    tip, base = cx + pointing * s * 0.75, cx - pointing * s * 0.65
    u = (X - base) * pointing
    length = (tip - base) * pointing
    half = s * (1 - u / length)
    dtri = np.maximum(np.maximum(-u, u - length), np.abs(Y - cy) - half)
    canvas.paint(sl, PAINT, A.coverage(dtri, PX) * 0.92)


def draw_nameplate(canvas, rng):
    x, y, w, h = NAMEPLATE
    x1, y1 = x + w, y + h
    sl, X, Y = canvas.region(x - 10, y - 10, x1 + 12, y1 + 12)
    d = A.sd_rrect(X, Y, x + 2, y + 2, x1 - 2, y1 - 2, 5)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, x + 4, y + 5, x1 + 2, y1 + 4, 5), PX), 3.0 * SCALE)
    canvas.darken(sl, sh * 0.7)
    hh, ww = d.shape
    # Brushed aluminium: horizontal streaks.
    streak = A.blur(rng.standard_normal((hh, ww)).astype(np.float32), 14, axes=(1,)) * 0.9
    streak += A.blur(rng.standard_normal((hh, ww)).astype(np.float32), 3, axes=(1,)) * 0.35
    g = 0.60 + 0.05 * streak - 0.08 * (Y - y) / h + 0.04 * np.cos((X - x) / w * 3.1) * 0
    c = np.stack([g * 0.98, g * 0.97, g * 0.92], -1)
    # Bevelled edge.
    gy, gx = np.gradient(d, PX)
    lit = gx * A.LIGHT2D[0] + gy * A.LIGHT2D[1]
    band = np.clip(1 + d / 2.0, 0, 1)
    c += (np.clip(lit, 0, 1) * band * 0.25)[..., None]
    c -= (np.clip(-lit, 0, 1) * band * 0.25)[..., None]
    A.over(canvas.img[sl], c, A.coverage(d, PX))
    # Black enamel band behind the name.
    dband = A.sd_rrect(X, Y, x + 16, y + 20, x1 - 16, y + 66, 3)
    bandc = A.coverage(dband, PX)
    canvas.paint(sl, col(22, 24, 21), bandc)
    # Raised letters of the name: bright metal over the enamel.
    cx = x + w / 2
    sl2, a = text_alpha(canvas, "BRAKVOLL", cx, y + 36, 21, A.FONT_GOTHIC, 0.22)
    hi = np.clip(a - A.shift(a, 1, 1), 0, 1)
    lo = np.clip(a - A.shift(a, -1, -1), 0, 1)
    canvas.darken(sl2, A.shift(a, 2, 2) * 0.5 * (1 - a))
    canvas.paint(sl2, col(205, 204, 196), a)
    canvas.add(sl2, col(255, 255, 250), hi * 0.25)
    canvas.darken(sl2, lo * 0.35)
    sl3, a3 = text_alpha(canvas, "QUORBIT", cx, y + 56, 11, A.FONT_WIDE, 0.62)
    canvas.paint(sl3, col(232, 132, 40), a3)
    # The model line, engraved, and the warning in cream on a red enamel strip: both in the legend face
    # and as tall as the panel's small legends, so that they read wherever those do.
    engrave_text(canvas, "LASER / ZAP SYNTHESIS UNIT  \u00b7  MODEL QB-8", cx, y + 79, A.em_for_cap(A.FONT_LEGEND, 7.0),
                 A.FONT_LEGEND, 0.08, col(38, 38, 36))
    dwarn = A.sd_rrect(X, Y, x + 16, y + 90, x1 - 16, y + 106, 2.5)
    warn = A.coverage(dwarn, PX)
    yy = np.clip((Y - (y + 90)) / 16.0, 0, 1)
    enamel = col(158, 38, 26)[None, None, :] * (1.12 - 0.25 * yy)[..., None] * np.ones_like(X)[..., None]
    gy, gx = np.gradient(dwarn, PX)
    edge = np.clip(1 + dwarn / 1.2, 0, 1) * warn
    enamel += (np.clip(gx * A.LIGHT2D[0] + gy * A.LIGHT2D[1], 0, 1) * edge * 0.18)[..., None]
    A.over(canvas.img[sl], enamel, warn)
    engrave_text(canvas, "HIGH VOLTAGE INSIDE  \u00b7  DO NOT OPEN", cx, y + 98, A.em_for_cap(A.FONT_LEGEND, 7.0),
                 A.FONT_LEGEND, 0.10, col(246, 232, 206))
    for sx, sy in ((x + 8, y + 8), (x1 - 8, y + 8), (x + 8, y1 - 8), (x1 - 8, y1 - 8)):
        draw_screw(canvas, sx, sy, 3.2, 0.6 + sx * 0.01, rng, recess=False)


def wear_weight(canvas):
    """How worn the paint is likely to be, 0 to 1: the panel's edges and corners, the rims of the plates,
    around the screws (slipping screwdrivers) and round the knob skirts and switches (fingers)."""
    sl, X, Y = canvas.region(0, 0, PANEL_W, PANEL_H)
    dpan = -A.sd_rrect(X, Y, 0, 0, PANEL_W, PANEL_H, 6)
    wt = np.exp(-dpan / 8.0)
    corner = np.minimum(np.minimum(np.hypot(X, Y), np.hypot(PANEL_W - X, Y)),
                        np.minimum(np.hypot(X, PANEL_H - Y), np.hypot(PANEL_W - X, PANEL_H - Y)))
    np.maximum(wt, np.exp(-corner / 45.0) * 0.9, out=wt)
    for title, (x0, y0, x1, y1) in PLATES:
        d = np.abs(A.sd_rrect(X, Y, x0, y0, x1, y1, 9))
        np.maximum(wt, np.exp(-d / 3.5) * 0.7, out=wt)

    def ring(cx, cy, r, width, amount):
        rs, Xr, Yr = canvas.region(cx - r - 4 * width, cy - r - 4 * width, cx + r + 4 * width, cy + r + 4 * width)
        d = np.hypot(Xr - cx, Yr - cy) - r
        np.maximum(wt[rs], np.exp(-np.abs(d) / width) * amount, out=wt[rs])

    for sx, sy in PANEL_SCREWS:
        ring(sx, sy, 6.5, 4.0, 0.95)
    x, y, w, h = NAMEPLATE
    for sx, sy in ((x + 8, y + 8), (x + w - 8, y + 8), (x + 8, y + h - 8), (x + w - 8, y + h - 8)):
        ring(sx, sy, 4.0, 2.5, 0.6)
    for did, cx, cy, size, sel, row, step in DIALS:
        if sel:
            ring(cx, cy, 47.0, 5.0, 0.55)
        else:
            busy = 0.75 if did in ("pitch", "fltCut", "outGain", "fltRes", "ampDec") else 0.5
            ring(cx, cy, cap_radius(row) + 5.0, 4.5, busy)
    for tid, fzv, px, py, row, labels, name in TOGGLES:
        ring(px, py, 20.0, 5.0, 0.5)
    for bid, row, (bx, by, bw, bh), legend in BUTTONS:
        ring(bx + bw / 2.0, by + bh / 2.0, 30.0, 6.0, 0.35)
    return wt


def draw_wear(canvas, rng):
    """Chipped paint and scuffs where hands and time put them: along edges, round screws, knob skirts
    and switches. The open plates stay almost clean, with a few scattered marks in places."""
    img = canvas.img
    H, W = canvas.h, canvas.w
    wt = wear_weight(canvas)
    field = A.upsampled_noise(rng, W, H, 6, 1.0) + A.upsampled_noise(rng, W, H, 40, 0.8)
    # Patches of the open panel that saw some knocks; most saw none.
    patches = A.smoothstep(0.9, 1.8, A.upsampled_noise(rng, W, H, 220, 1.0))
    drive = field * 0.55 + wt * 2.1 + patches * 0.45 - 2.25
    chip = A.blur(np.clip(drive * 2.5, 0, 1), 0.6)
    # A chip shows bare metal with a darker broken paint edge round it.
    rim = np.clip(A.blur(chip, 1.2) - chip, 0, 1)
    img *= (1.0 - rim * 0.35)[..., None]
    A.over(img, col(150, 150, 140), chip * 0.55)
    # Fine scratches, most of them where the wear is.
    scr = np.zeros((H, W), dtype=np.float32)
    made = 0
    while made < 140:
        x0, y0 = rng.uniform(0, PANEL_W), rng.uniform(0, PANEL_H)
        keep = 0.08 + 0.92 * float(wt[min(H - 1, int(y0 * SCALE)), min(W - 1, int(x0 * SCALE))])
        a = rng.uniform(-0.5, 0.5) + (0 if rng.random() < 0.6 else 1.57)
        ln = rng.uniform(4, 26)
        strength = rng.uniform(0.2, 0.7)
        if rng.random() > keep:
            continue
        made += 1
        x1, y1 = x0 + math.cos(a) * ln, y0 + math.sin(a) * ln
        bx0, by0 = int(max(0, min(x0, x1) * 2 - 3)), int(max(0, min(y0, y1) * 2 - 3))
        bx1, by1 = int(min(W, max(x0, x1) * 2 + 3)), int(min(H, max(y0, y1) * 2 + 3))
        if bx1 <= bx0 or by1 <= by0:
            continue
        Xs = ((np.arange(bx0, bx1) + 0.5) / 2)[None, :]
        Ys = ((np.arange(by0, by1) + 0.5) / 2)[:, None]
        dd = A.sd_segment(Xs, Ys, x0, y0, x1, y1, 0.12)
        np.maximum(scr[by0:by1, bx0:bx1], A.coverage(dd, PX) * strength, out=scr[by0:by1, bx0:bx1])
    # Screwdriver slips: short arcs round the panel screws.
    for sx, sy in PANEL_SCREWS:
        for _ in range(3):
            a0 = rng.uniform(0, 2 * math.pi)
            r = rng.uniform(6.5, 9.5)
            sl, X, Y = canvas.region(sx - 12, sy - 12, sx + 12, sy + 12)
            d = np.abs(np.hypot(X - sx, Y - sy) - r) - 0.14
            ang = np.angle(np.exp(1j * (np.arctan2(Y - sy, X - sx) - a0)))
            arc = A.coverage(d, PX) * A.smoothstep(0.6, 0.3, np.abs(ang))
            np.maximum(scr[sl], arc * rng.uniform(0.4, 0.8), out=scr[sl])
    img += scr[..., None] * 0.10
    # Fingers polish the paint round the knobs a little.
    polish = np.clip(wt - 0.25, 0, 1) * A.smoothstep(-0.5, 1.0, field)
    img *= (1.0 + polish * 0.04)[..., None]
    # Grime: darker in the lower part and in the corners.
    grime = A.upsampled_noise(rng, W, H, 90, 1.0)
    yy = (np.arange(H, dtype=np.float32) / H)[:, None]
    img *= (1.0 - np.clip(grime * 0.04 + yy * 0.05, 0, 0.12))[..., None]


def draw_background(rng):
    canvas = Canvas(PANEL_W, PANEL_H)
    draw_steel(canvas, rng)
    for title, rect in PLATES:
        draw_plate(canvas, rng, title, rect)
    for title, (x0, y0, x1, y1) in PLATES:
        for rx, ry in ((x0 + 6, y0 + 6), (x1 - 6, y0 + 6), (x0 + 6, y1 - 6), (x1 - 6, y1 - 6)):
            draw_rivet(canvas, rx, ry, 1.9)
    # The maker's strip along the bottom edge, engraved in the legend face as tall as the small legends.
    engrave_text(canvas, "BRAKVOLL WORKS  \u00b7  RESEARCH BUNKER 4  \u00b7  SERIAL 0417-66  \u00b7  "
                 "220 V AC  \u00b7  50 Hz  \u00b7  EARTH BEFORE USE", 640, PANEL_H - 12.0, A.em_for_cap(A.FONT_LEGEND, 7.0),
                 A.FONT_LEGEND, 0.14, col(168, 165, 146))
    draw_wear(canvas, rng)
    # Panel screws.
    for sx, sy in PANEL_SCREWS:
        draw_screw(canvas, sx, sy, 5.2, 0.3 + (sx * 7 + sy * 3) % 10 * 0.17, rng)
    draw_nameplate(canvas, rng)
    draw_sound_window(canvas)
    draw_step_button(canvas, STEP_BUTTONS[0], -1)
    draw_step_button(canvas, STEP_BUTTONS[1], 1)
    draw_step_button(canvas, VARY_BUTTON, 0)
    vx, vy, vw, vh = VARY_BUTTON
    paint_legend(canvas, "VARY", vx + vw / 2.0, vy + vh / 2.0 + 0.5, LEGEND_CAP, PAINT, 0.12)

    # Voice lamps and legends.
    vw, _ = legend_size("VOICES", LEGEND_CAP, 0.10)
    paint_legend(canvas, "VOICES", 400.5 - vw / 2.0, 66, LEGEND_CAP, PAINT, 0.10)
    for k in range(1, 9):
        cx, cy = lamp_centre(k)
        draw_lamp_base(canvas, cx, cy, 5.2, "green", rng)
        paint_legend(canvas, str(k), cx, cy + 15.5, LEGEND_CAP, PAINT, 0.0)
    for j in range(4):
        draw_glow_window(canvas, j, rng)

    # Readout: caption strip and tubes.
    draw_caption_strip(canvas)
    stack = np.zeros((canvas.h, canvas.w), dtype=np.float32)
    glyphs = digit_glyph_masks(19, 36, SCALE)
    for k in range(4):
        tx = 637 + 40 * k + 34
        for ch in "0123456789":
            m, ox, oy = glyphs[ch]
            A.stamp(stack, m * 0.35, ox, oy, tx * SCALE, (54 + 44) * SCALE)
    for ch in ("Hz", "ms", "dB"):
        m, ox, oy = A.text_mask(ch, A.FONT_THIN, 19 * SCALE, 0.0, 0.8)
        A.stamp(stack, m * 0.35, ox, oy, 846 * SCALE, 98 * SCALE)
    for k in range(4):
        draw_tube(canvas, 637 + 40 * k + 34, 54, rng, stack)
    draw_tube(canvas, 846, 54, rng, stack)

    # Meters.
    for row, leg in ((14, "LEVEL L"), (15, "LEVEL R")):
        x, y, w, h, _ = SPRITES[row]
        draw_meter_bezel(canvas, x, y, w, h)
        paint_legend(canvas, leg, x + w / 2, y + h + 16, LEGEND_CAP, PAINT, 0.10)

    # Buttons, lamps with legends.
    for bid, row, rect, legend in BUTTONS:
        draw_button_bezel(canvas, bid, rect, legend, rng)
    for lamp in range(9, 18):
        fam, legend, where = LAMP_INFO[lamp]
        cx, cy = lamp_centre(lamp)
        draw_lamp_base(canvas, cx, cy, 4.6, fam, rng)
        if where == "below":
            paint_legend(canvas, legend, cx, cy + 15.0, LEGEND_CAP, PAINT, 0.08)
        elif where == "above":
            paint_legend(canvas, legend, cx, cy - 15.0, LEGEND_CAP, PAINT, 0.08)
        else:
            lw, _ = legend_size(legend, LEGEND_CAP, 0.08)
            paint_legend(canvas, legend, cx + 11 + lw / 2, cy, LEGEND_CAP, PAINT, 0.08)

    # Toggles.
    for tid, fzv, px, py, row, labels, name in TOGGLES:
        draw_toggle_base(canvas, px, py, labels, name)

    # Dials.
    for i, (did, cx, cy, size, sel, row, step) in enumerate(DIALS):
        if sel:
            n = len(CHOICES[did])
            angles = [(k - (n - 1) / 2.0) * step for k in range(n)]
            draw_selector_base(canvas, cx, cy, angles, [c.upper() for c in CHOICES[did]], rng,
                               label_clear=58.0 if did == "wave" else 56.5)
            paint_legend(canvas, LEGENDS[did], cx, cy + (63 if did == "wave" else 69), DIAL_CAP, PAINT, 0.08)
        else:
            R = cap_radius(row)
            marks = None
            if did == "pitch":
                marks = [(KNOB_START, "-24"), (0, "0"), (KNOB_END, "+24")]
            elif did == "fltCut":
                marks = [(KNOB_START, "40"), (KNOB_END, "18k")]
            unity = None
            if did == "outGain":
                unity = OUT_UNITY_ANGLE
                marks = [(KNOB_START, "-24"), (unity, "0"), (KNOB_END, "+12")]
            draw_knob_scale(canvas, cx, cy, R, rng, marks=marks, unity=unity)
            ly = cy + R + 16.5
            if did in ("pitch", "fltCut", "outGain"):
                ly += 4
            paint_legend(canvas, LEGENDS[did], cx, ly, DIAL_CAP, PAINT, 0.08)
    return canvas.img
