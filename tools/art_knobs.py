"""The controls that move: the knob caps, the chicken-head selectors and the toggle levers.
"""

import math

import numpy as np

import artlib as A
from artlib import col
from art_layout import cap_radius, knob_angle, SCALE, SPRITES, SS, TOGGLE_PLATE
from art_paint import composite_on_bg, detail, finish, PAINT, sprite_grid


# ---------------------------------------------------------------------------------------------
# Knob caps

KNOB_STYLES = {
    # skirt colour, top kind, top radius fraction, flutes, ring colour, pointer colour, insert colour
    0: dict(skirt=col(20, 20, 21), top="alu", top_r=0.60, flutes=24, fdepth=0.8, ring=None,
            pointer=col(16, 16, 16), skirt_line=PAINT, insert=None),
    1: dict(skirt=col(150, 152, 150), top="black", top_r=0.64, flutes=0, knurl=72, fdepth=0.55, ring=None,
            pointer=col(238, 120, 30), skirt_line=None, insert=None, metal_skirt=True, dot=col(238, 120, 30)),
    2: dict(skirt=col(22, 22, 23), top="alu", top_r=0.56, flutes=18, fdepth=0.7, ring=None,
            pointer=col(16, 16, 16), skirt_line=PAINT, insert=None),
    3: dict(skirt=col(38, 42, 36), top="alu", top_r=0.58, flutes=20, fdepth=0.75, ring=None,
            pointer=col(16, 16, 16), skirt_line=PAINT, insert=None),
    4: dict(skirt=col(38, 42, 36), top="alu", top_r=0.58, flutes=20, fdepth=0.75, ring=col(170, 36, 26),
            pointer=col(170, 30, 22), skirt_line=col(225, 70, 45), insert=None),
    5: dict(skirt=col(22, 22, 23), top="alu", top_r=0.58, flutes=20, fdepth=0.75, ring=None,
            pointer=col(16, 16, 16), skirt_line=PAINT, insert=None),
    6: dict(skirt=col(22, 22, 23), top="alu", top_r=0.58, flutes=20, fdepth=0.75, ring=col(214, 160, 24),
            pointer=col(16, 16, 16), skirt_line=col(240, 190, 40), insert=None),
    7: dict(skirt=col(165, 166, 162), top="alu", top_r=0.52, flutes=0, knurl=64, fdepth=0.65, ring=col(150, 30, 24),
            pointer=col(16, 16, 16), skirt_line=col(18, 18, 18), insert=col(150, 28, 22), insert_r=0.30,
            metal_skirt=True, dot=None, pointer_w=1.35),
}


class CapBody:
    """The rotation-invariant part of a knob cap, computed once per style."""

    def __init__(self, row):
        x, y, w, h, _ = SPRITES[row]
        self.row = row
        self.st = KNOB_STYLES[row]
        self.X, self.Y, self.px = sprite_grid(w, h, -x, -y)
        X, Y = self.X, self.Y
        self.R = R = cap_radius(row)
        self.r = r = np.hypot(X, Y) + 0 * Y
        self.th = np.arctan2(X, -Y)
        self.alpha = A.coverage(r - R, self.px)
        st = self.st
        self.Rt = Rt = R * st["top_r"]
        # Height profile (logical px): skirt with a rounded lower edge, a chamfer up to the top.
        e = 3.2
        hs = 7.0 * np.sqrt(np.clip(1 - ((np.maximum(r - (R - e), 0)) / e) ** 2, 0.0, 1))
        hs = hs + 1.0 * (1 - r / R)               # slight taper
        ch = A.smoothstep(Rt + 2.2, Rt, r)        # chamfer ring up to the top
        self.h0 = hs + ch * 1.4
        self.top = A.coverage(r - Rt, self.px)
        self.chamfer = np.clip(A.coverage(r - (Rt + 2.2), self.px) - self.top, 0, 1)
        thl = math.atan2(A.LIGHT2D[0], -A.LIGHT2D[1])
        self.aniso = np.cos(self.th - thl) ** 2
        rng = np.random.default_rng(100 + row)
        ph = rng.uniform(0, 6.28, 6)
        self.rings = sum(np.sin(r * f + p) for f, p in zip((11.0, 17.3, 29.1, 41.7, 57.9, 73.3), ph)) / 6.0

    def frame(self, angle_deg):
        st = self.st
        X, Y, r, R, Rt = self.X, self.Y, self.r, self.R, self.Rt
        a = math.radians(angle_deg)
        phi = self.th - a
        h = self.h0.copy()
        skirt_zone = A.smoothstep(Rt + 2.6, Rt + 4.5, r)
        if st.get("flutes"):
            n = st["flutes"]
            f = (0.5 + 0.5 * np.cos(n * phi)) ** 1.6
            h -= st["fdepth"] * f * skirt_zone * A.smoothstep(R + 0.5, R - 2.5, r)
        if st.get("knurl"):
            n = int(round(st["knurl"] * detail().knurl))
            f = np.abs(np.sin(n * phi * 0.5))
            h -= st["fdepth"] * (1 - f) * skirt_zone * A.smoothstep(R + 0.5, R - 1.0, r)
        n_ = A.normals_from_height(h, self.px)
        dif = A.lambert(n_)
        # Skirt material.
        if st.get("metal_skirt"):
            spec = A.specular(n_, 22) * 0.45 + A.specular(n_, 90) * 0.4
            base = st["skirt"][None, None, :] * (0.20 + 0.85 * dif[..., None])
            base = base + spec[..., None] * col(255, 252, 245)
        else:
            spec = A.specular(n_, 40) * 0.32 + A.specular(n_, 10) * 0.07
            base = st["skirt"][None, None, :] * (0.45 + 1.0 * dif[..., None]) + spec[..., None] * col(230, 235, 240)
        # Optional coloured ring on the chamfer.
        if st.get("ring") is not None:
            ring = st["ring"][None, None, :] * (0.4 + 0.9 * dif[..., None]) + spec[..., None] * 0.5
            base = A.lerp(base, ring, self.chamfer[..., None])
        # Top.
        if st["top"] == "alu":
            g = 0.55 + 0.25 * self.aniso ** 3 + 0.05 * self.rings - 0.06 * (r / Rt)
            topc = np.stack([g * 0.985, g * 0.99, g * 1.0], -1)
            if st.get("insert") is not None:
                ins = A.coverage(r - Rt * st["insert_r"], self.px)
                ic = st["insert"][None, None, :] * (0.9 + 0.3 * self.aniso[..., None]) + 0.04 * self.rings[..., None]
                topc = A.lerp(topc, ic, ins[..., None])
        else:
            g = 0.06 + 0.11 * self.aniso ** 4 + 0.015 * self.rings + 0.03 * (r / Rt) ** 4
            topc = np.stack([g, g, g * 1.05], -1)
        # Pointer on the top: a line from near the centre to the top's edge.
        s, c = math.sin(a), -math.cos(a)
        pw = st.get("pointer_w", 1.15)
        pl = A.coverage(A.sd_segment(X, Y, s * Rt * 0.18, c * Rt * 0.18, s * (Rt - 1.2), c * (Rt - 1.2), pw), self.px)
        pl *= self.top
        if st.get("insert") is not None:
            pl *= A.coverage(Rt * st["insert_r"] + 0.8 - r, self.px)    # the line starts at the insert's rim
        if st["top"] == "alu":
            topc = A.lerp(topc, st["pointer"], pl[..., None] * 0.95)
        else:
            glowp = st["pointer"][None, None, :] * (0.85 + 0.3 * self.aniso[..., None])
            topc = A.lerp(topc, glowp, pl[..., None])
        out = A.lerp(base, topc, self.top[..., None])
        # Line across the skirt for the bakelite styles.
        if st.get("skirt_line") is not None:
            sl_ = A.coverage(A.sd_segment(X, Y, s * (Rt + 3.5), c * (Rt + 3.5), s * (R - 1.0), c * (R - 1.0), 0.95), self.px)
            paintc = st["skirt_line"][None, None, :] * (0.55 + 0.6 * dif[..., None])
            out = A.lerp(out, paintc, sl_[..., None])
        elif st["top"] != "alu":
            pass
        # A dot on the metal skirt of the knurled styles.
        if st.get("metal_skirt") and st.get("dot") is not None:
            dd = A.coverage(A.sd_circle(X, Y, s * (Rt + (R - Rt) * 0.5), c * (Rt + (R - Rt) * 0.5), 1.7), self.px)
            out = A.lerp(out, st["dot"] * (0.6 + 0.5 * dif[..., None]), dd[..., None])
        # Ambient occlusion right at the silhouette.
        out *= (0.75 + 0.25 * A.smoothstep(R, R - 1.5, r))[..., None] if False else 1.0
        return out


def render_knob_row(row):
    body = CapBody(row)
    frames = []
    for k in range(128):
        rgb = body.frame(knob_angle(k))
        f, alpha = finish(rgb, body.alpha)
        frames.append(f)
    mask = np.clip(A.downsample(body.alpha, SS), 0, 1)
    return frames, mask


def chicken_layer(w, h, angle_deg, scale_len):
    X, Y, px = sprite_grid(w, h, w / 2.0, h / 2.0)
    a = math.radians(angle_deg)
    s, c = math.sin(a), -math.cos(a)
    # Coordinates along (u) and across (v) the pointer.
    u = X * s + Y * c
    v = X * c - Y * s
    L = scale_len
    # Body: a broad rounded tail behind the shaft, drawn out into a long beak that tapers to a
    # blunt point, over a round skirt.
    tail_u, tail_r = -7.5, 12.0
    tip_u, tip_r = L * 0.45 - 2.4, 2.4
    d_body = A.sd_tapered(u, v, tail_u, 0, tail_r, tip_u, 0, tip_r)
    d_skirt = np.hypot(X, Y) - 17.0
    # Heights: a crest along the middle that is highest over the tail and slopes down to the tip,
    # with rounded flanks.
    along = np.clip((u - tail_u) / (tip_u - tail_u), 0, 1)
    crest = 10.5 - 3.5 * along ** 1.3
    hb = crest * np.sqrt(np.clip(-d_body / 5.0, 0, 1))
    hb += 1.1 * np.exp(-(v / 2.6) ** 2) * A.smoothstep(0.5, -2.5, d_body)
    hsk = 4.5 * np.sqrt(np.clip(-d_skirt / 3.0, 0, 1))
    hgt = np.maximum(hb, hsk)
    n = A.normals_from_height(hgt, px)
    dif = A.lambert(n)
    spec = A.specular(n, 50) * 0.6 + A.specular(n, 12) * 0.12
    albedo = col(17, 17, 18)
    rgb = albedo[None, None, :] * (0.4 + 1.2 * dif[..., None]) + spec[..., None] * col(235, 238, 245)
    # White index line engraved along the beak.
    dl = A.sd_segment(u, v, 5.0, 0, tip_u - 3.0, 0, 1.1)
    line = A.coverage(dl, px) * A.smoothstep(0.5, -1.5, d_body)
    rgb = A.lerp(rgb, PAINT * (0.7 + 0.4 * dif[..., None]), line[..., None])
    alpha = np.maximum(A.coverage(d_body, px), A.coverage(d_skirt, px))
    # Shadow on the dial plate.
    sh = A.blur(np.maximum(A.coverage(d_body, px), A.coverage(d_skirt, px)), 2.6 * SCALE * SS)
    sh = A.shift(sh, int(3.0 * SCALE * SS), int(4.0 * SCALE * SS)) * 0.85
    return rgb, alpha, sh


def render_selector_row(row, bg, did, n, step):
    x, y, w, h, _ = SPRITES[row]
    frames, masks = [], []
    size = 104.0
    for k in range(n):
        ang = (k - (n - 1) / 2.0) * step
        rgb, alpha, sh = chicken_layer(w, h, ang, size)
        # Shadow first (black, soft), then the head.
        tot_a = np.clip(alpha + sh * (1 - alpha), 0, 1)
        prem = rgb * alpha[..., None]                  # shadow colour is black
        rgb_all = prem / np.maximum(tot_a, 1e-4)[..., None]
        rgb_s, a_s = finish(rgb_all, tot_a)
        frames.append(composite_on_bg(bg, x, y, w, h, [(rgb_s, a_s)]))
        masks.append(a_s)
    union = np.max(np.stack(masks), axis=0)
    mask = mask_from_union(union)
    return frames, mask


def mask_from_union(union):
    """Opaque wherever any frame draws something; a soft 2-pixel edge outside."""
    support = (union > 0.004).astype(np.float32)
    grown = A.blur(support, 1.5)
    m = np.clip(grown * 2.2, 0, 1)
    return np.maximum(m, np.clip(union * 4, 0, 1))


def lever_layer(w, h, up):
    X, Y, px = sprite_grid(w, h, w / 2.0, h / 2.0)
    sgn = -1.0 if up else 1.0
    # Hex nut around the bushing.
    d_nut = A.sd_hexagon(X, Y, 0, 0, 8.5)
    h_nut = 3.0 * np.clip(-d_nut / 1.2, 0, 1)
    d_bush = np.hypot(X, Y) - 5.2
    h_bush = 4.5 * np.sqrt(np.clip(-d_bush / 5.2, 0, 1)) + 2.0 * (d_bush < 0)
    # The bat lever: a tapered cylinder leaning towards the top or bottom, ending in a ball.
    tipY = sgn * 21.5
    d_lev = A.sd_tapered(X, Y, 0, 0, 2.8, 0, tipY, 3.9)
    t = np.clip(Y / tipY, 0, 1)
    rl = 2.8 + 1.1 * t
    h_lev = 6.0 + 12.0 * t + np.sqrt(np.clip(rl ** 2 - X ** 2, 0, None))
    h_lev = np.where(d_lev < 0, h_lev, 0)
    d_ball = np.hypot(X, Y - tipY) - 5.2
    h_ball = 18.0 + np.sqrt(np.clip(5.2 ** 2 - X ** 2 - (Y - tipY) ** 2, 0, None)) * 1.2
    h_ball = np.where(d_ball < 0, h_ball, 0)
    hgt = np.maximum.reduce([h_nut, h_bush, h_lev, h_ball])
    n = A.normals_from_height(A.blur(hgt, 0.8), px)
    dif = A.lambert(n)
    refl = n[..., 1] * -0.5 + 0.5
    env = 0.55 + 0.35 * refl
    spec = A.specular(n, 60) * 1.0 + A.specular(n, 10) * 0.25
    chrome = env[..., None] * col(200, 203, 208)[None, None, :] * (0.45 + 0.6 * dif[..., None]) + spec[..., None]
    nut_c = col(150, 150, 146)[None, None, :] * (0.35 + 0.8 * dif[..., None]) + spec[..., None] * 0.5
    is_nut = (np.maximum(h_bush, np.maximum(h_lev, h_ball)) <= h_nut)
    rgb = np.where(is_nut[..., None], nut_c, chrome)
    alpha = np.max(np.stack([A.coverage(d_nut, px), A.coverage(d_bush, px), A.coverage(d_lev, px),
                             A.coverage(d_ball, px)]), axis=0)
    # Lever shadow: falls down-right, longer for the raised ball.
    occ = np.maximum(A.coverage(d_lev, px), A.coverage(d_ball, px))
    sh1 = A.shift(A.blur(occ, 2.2 * SCALE * SS), int(2.5 * SCALE * SS), int(3.5 * SCALE * SS))
    sh2 = A.shift(A.blur(A.coverage(d_nut, px), 1.5 * SCALE * SS), int(1.2 * SCALE * SS), int(1.6 * SCALE * SS))
    sh = np.clip(sh1 * 0.45 + sh2 * 0.5, 0, 0.8)
    return rgb, alpha, sh


def render_toggle_row(row, bg, frame0_up_is_on):
    x, y, w, h, _ = SPRITES[row]
    frames, masks, levers = [], [], []
    for k in range(2):
        up = (k == 0)   # frame 0: lever up = the state named by the upper legend
        rgb, alpha, sh = lever_layer(w, h, up)
        tot_a = np.clip(alpha + sh * (1 - alpha), 0, 1)
        prem = rgb * alpha[..., None]
        rgb_all = prem / np.maximum(tot_a, 1e-4)[..., None]
        rgb_s, a_s = finish(rgb_all, tot_a)
        frames.append(composite_on_bg(bg, x, y, w, h, [(rgb_s, a_s)]))
        masks.append(a_s)
        levers.append(A.downsample(alpha, SS))
    # The plate reads the same whichever way the lever points: the part of it that each frame shows
    # (the lever's shadow included) is as bright in both.
    pw, ph = TOGGLE_PLATE
    plate = (slice(int((h / 2 - ph) * SCALE), int((h / 2 + ph) * SCALE)),
             slice(int((w / 2 - pw) * SCALE), int((w / 2 + pw) * SCALE)))
    up, down = (f[plate].mean(axis=2)[lever[plate] < 0.05].mean() for f, lever in zip(frames, levers))
    assert abs(up - down) < 0.03, ("a toggle's plate is lighter one way than the other", row, up, down)
    return frames, mask_from_union(np.max(np.stack(masks), axis=0))
