#!/usr/bin/python3
"""Brakvoll Quorbit panel art generator.

Draws every picture of the instrument's panel and writes
    Assets/bg.jpg        the static panel (2560 x 1720, twice the 1280 x 860 logical panel)
    Assets/sprites.bin   the sprite atlas: "QRBT sprites v1\\n" then every frame (JPEG) and
                         every row mask (greyscale PNG) back to back
    Assets/UiAssets.cpp  the index tables of the atlas and the panel layout tables

Run from the repository root with Debian's interpreter:
    /usr/bin/python3 tools/make_art.py

Needs the Debian packages python3-numpy, python3-pil, fonts-urw-base35 (Nimbus Sans Narrow,
Nimbus Sans, URW Gothic), fonts-dejavu-core / fonts-dejavu-extra (DejaVu Sans ExtraLight,
DejaVu Sans Condensed) and fonts-roboto-unhinted (Roboto Condensed Bold, the printed legends).
Single process; output is byte-for-byte deterministic.
"""

import math
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artlib as A  # noqa: E402
from artlib import col  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "Assets")

PANEL_W, PANEL_H = 1280, 860
SCALE = 2          # stored art is twice the logical size
SS = 2             # sprites are drawn at SS times the stored size and resampled down

HEADER = b"QRBT sprites v1\n"
FRAME_QUALITY = 88
BG_QUALITY = 90

# ---------------------------------------------------------------------------------------------
# Layout of the panel (logical pixels)

# Sprite rows: x, y, w, h, frame count. Rows 0 to 7 are knob caps placed relative to the knob centre.
SPRITES = [
    (-42, -42, 84, 84, 128),   # 0 cap: pitch
    (-43, -43, 86, 86, 128),   # 1 cap: cutoff
    (-35, -35, 69, 69, 128),   # 2 cap: zap and sub level
    (-36, -36, 72, 72, 128),   # 3 cap: modulation, echo, reverb
    (-36, -36, 72, 72, 128),   # 4 cap: echo feedback
    (-37, -37, 73, 73, 128),   # 5 cap: pitch envelope, amp, comb, filter
    (-37, -37, 73, 73, 128),   # 6 cap: drive and comb resonance
    (-38, -38, 76, 76, 128),   # 7 cap: output
    (640, 38, 232, 17, 33),    # 8 readout caption strip
    (637, 54, 68, 84, 22),     # 9..12 digit tubes
    (677, 54, 68, 84, 22),
    (717, 54, 68, 84, 22),
    (757, 54, 68, 84, 22),
    (816, 54, 60, 84, 5),      # 13 unit tube
    (904, 40, 92, 64, 85),     # 14 meter left
    (1012, 40, 92, 64, 85),    # 15 meter right
] + [(384 + 24 * k, 36, 60, 60, 1) for k in range(8)] + [   # 16..23 voice lamps
    (369.5, 178.5, 57, 57, 1),   # 24 note
    (592.5, 229.5, 55, 55, 1),   # 25 comb overload
    (649, 175, 54, 54, 1),       # 26 comb on
    (990.5, 202.5, 55, 55, 1),   # 27 lfo
    (1111, 175, 54, 54, 1),      # 28 mod on
    (1049.5, 379.5, 55, 55, 1),  # 29 echo beat
    (1111, 350, 54, 54, 1),      # 30 echo on
    (840.5, 513.5, 55, 55, 1),   # 31 echo overload
    (1111, 676, 54, 54, 1),      # 32 reverb on
] + [(326 + 68 * j, 90, 96, 54, 1) for j in range(4)] + [     # 33..36 glow tubes
    (672, 168, 102, 68, 1),      # 37 lit button combOn
    (1134, 168, 104, 68, 1),     # 38 modOn
    (1134, 343, 104, 68, 1),     # 39 dlyOn
    (1134, 669, 104, 68, 1),     # 40 rvbOn
    (222, 713, 80, 80, 2),       # 41 toggle subOn
    (270, 713, 80, 80, 2),       # 42 sub2On
    (478, 574, 80, 80, 2),       # 43 fltType
    (824, 234, 80, 80, 2),       # 44 modMode
    (824, 421, 80, 80, 2),       # 45 dlySync
    (76, 233, 156, 156, 3),      # 46 selector wave
    (920, 383, 156, 156, 9),     # 47 selector dlyDiv
]

# What the panel's code finds in the sprite rows (the tables name these rows for it).
CAPTION_ROW = 8
TUBE_ROWS = (9, 10, 11, 12)
UNIT_ROW = 13
METER_ROWS = (14, 15)
LAMP_ROWS = tuple(range(16, 33))       # lamps 1 to 17
GLOW_ROWS = (33, 34, 35, 36)
NEEDLE_FRAME0_DEG = -42.0              # frame k of a meter shows the needle at this angle plus k degrees

# Dials: id, centre, size, isSelector, sprite row, stepDegrees; the row index is the dial index.
DIALS = [
    ("wave", 154, 311, 104, 1, 46, 50),
    ("pitch", 320, 306, 110, 0, 0, 0),
    ("pitchAmt", 119, 458, 92, 0, 5, 0),
    ("pitchTime", 241, 458, 92, 0, 5, 0),
    ("pitchCurve", 363, 458, 92, 0, 5, 0),
    ("ampAtk", 119, 604, 92, 0, 5, 0),
    ("ampDec", 241, 604, 92, 0, 5, 0),
    ("drive", 363, 604, 92, 0, 6, 0),
    ("zapAmt", 97, 750, 86, 0, 2, 0),
    ("zapTone", 193, 750, 86, 0, 2, 0),
    ("subLevel", 380, 750, 86, 0, 2, 0),
    ("combFreq", 514, 308, 92, 0, 5, 0),
    ("combRes", 620, 308, 92, 0, 6, 0),
    ("combDamp", 726, 308, 92, 0, 5, 0),
    ("combMix", 566, 436, 92, 0, 5, 0),
    ("combTrack", 674, 436, 92, 0, 5, 0),
    ("fltCut", 662, 598, 112, 0, 1, 0),
    ("fltRes", 566, 738, 92, 0, 5, 0),
    ("fltTrack", 674, 738, 92, 0, 5, 0),
    ("modRate", 970, 269, 90, 0, 3, 0),
    ("modDepth", 1070, 269, 90, 0, 3, 0),
    ("modMix", 1170, 269, 90, 0, 3, 0),
    ("dlyDiv", 998, 461, 104, 1, 47, 30),
    ("dlyTime", 1142, 453, 90, 0, 3, 0),
    ("dlyFb", 868, 592, 90, 0, 4, 0),
    ("dlyColor", 968, 592, 90, 0, 3, 0),
    ("dlyWow", 1068, 592, 90, 0, 3, 0),
    ("dlyMix", 1168, 592, 90, 0, 3, 0),
    ("rvbMix", 868, 770, 90, 0, 3, 0),
    ("rvbSize", 968, 770, 90, 0, 3, 0),
    ("rvbDecay", 1068, 770, 90, 0, 3, 0),
    ("rvbMetal", 1168, 770, 90, 0, 3, 0),
    ("outGain", 1160, 76, 96, 0, 7, 0),
]

# Toggles: id, frameZeroValue, pivot, sprite row, (label shown by frame 0, label of frame 1), name.
TOGGLES = [
    ("subOn", 1, 262, 753, 41, ("ON", "OFF"), "-1 OCT"),
    ("sub2On", 1, 310, 753, 42, ("ON", "OFF"), "-2 OCT"),
    ("fltType", 0, 518, 614, 43, ("LOW PASS", "BAND PASS"), None),
    ("modMode", 0, 864, 274, 44, ("CHORUS", "FLANGER"), None),
    ("dlySync", 1, 864, 461, 45, ("SYNC", "FREE"), None),
]

# Display names of the dials as the caption strip prints them (dial order).
CAPTIONS = ["WAVE", "PITCH", "PITCH SWEEP", "PITCH TIME", "PITCH CURVE", "ATTACK", "DECAY", "DRIVE",
            "ZAP AMOUNT", "ZAP TONE", "SUB LEVEL", "COMB FREQ", "COMB RES", "COMB DAMP", "COMB MIX",
            "COMB TRACK", "CUTOFF", "RESONANCE", "FILTER TRACK", "MOD RATE", "MOD DEPTH", "MOD MIX",
            "DELAY DIVISION", "DELAY TIME", "DELAY FEEDBACK", "DELAY COLOR", "DELAY WOW", "DELAY MIX",
            "REVERB MIX", "REVERB SIZE", "REVERB DECAY", "REVERB METAL", "OUTPUT"]

# Short panel legends under the dials.
LEGENDS = {
    "wave": "WAVEFORM", "pitch": "PITCH", "pitchAmt": "SWEEP", "pitchTime": "SWEEP TIME",
    "pitchCurve": "CURVE", "ampAtk": "ATTACK", "ampDec": "DECAY", "drive": "DRIVE",
    "zapAmt": "ZAP", "zapTone": "ZAP TONE", "subLevel": "SUB LEVEL", "combFreq": "FREQ",
    "combRes": "RESONANCE", "combDamp": "DAMP", "combMix": "MIX", "combTrack": "TRACK",
    "fltCut": "CUTOFF", "fltRes": "RESONANCE", "fltTrack": "KEY TRACK", "modRate": "RATE",
    "modDepth": "DEPTH", "modMix": "MIX", "dlyDiv": "DIVISION", "dlyTime": "TIME",
    "dlyFb": "FEEDBACK", "dlyColor": "COLOR", "dlyWow": "WOW", "dlyMix": "MIX",
    "rvbMix": "MIX", "rvbSize": "SIZE", "rvbDecay": "DECAY", "rvbMetal": "METAL", "outGain": "OUTPUT",
}

CHOICES = {
    "wave": ["Saw", "Square", "Triangle"],
    "dlyDiv": ["1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2"],
}

# Lit buttons: id, sprite row, bounds, lens legend, lens colour.
BUTTONS = [
    ("combOn", 37, (672, 168, 102, 68), "COMB"),
    ("modOn", 38, (1134, 168, 104, 68), "MOD"),
    ("dlyOn", 39, (1134, 343, 104, 68), "ECHO"),
    ("rvbOn", 40, (1134, 669, 104, 68), "REVERB"),
]

# Lamps 1..17 (sprite rows 16..32): colour family and legend with its placement.
LAMP_INFO = {
    9: ("amber", "NOTE", "below"), 10: ("red", "OVLD", "right"), 11: ("red", "ON", "below"),
    12: ("green", "LFO", "above"), 13: ("green", "ON", "below"), 14: ("amber", "BEAT", "above"),
    15: ("amber", "ON", "below"), 16: ("red", "OVLD", "right"), 17: ("white", "ON", "below"),
}

GLOW_LEGENDS = ["MIDI", "SYNC", "CLIP", "OVLD"]

# Section plates: title, rectangle (x0, y0, x1, y1).
PLATES = [
    ("OSCILLATOR  \u00b7  PITCH", (40, 164, 432, 518)),
    ("AMPLIFIER  \u00b7  DRIVE", (40, 526, 432, 670)),
    ("ZAP  \u00b7  SUB", (40, 678, 432, 836)),
    ("COMB RESONATOR", (446, 160, 792, 500)),
    ("FILTER", (446, 510, 792, 836)),
    ("MODULATION", (806, 160, 1252, 334)),
    ("ECHO", (806, 342, 1252, 660)),
    ("REVERB", (806, 668, 1252, 836)),
    (None, (334, 26, 628, 152)),
    (None, (634, 26, 886, 152)),
    (None, (894, 26, 1252, 152)),
]

NAMEPLATE = (62, 34, 264, 116)

KNOB_START, KNOB_END = -135.0, 135.0     # sweep, degrees clockwise from 12 o'clock
# The output level runs from -24 to +12 dB on a linear dial: 0 dB sits two thirds of the way round.
OUT_UNITY_ANGLE = KNOB_START + (KNOB_END - KNOB_START) * 24.0 / 36.0

PAINT = col(244, 237, 212)       # the cream of the printed legends
PAINT_DIM = col(206, 200, 178)
RED_PAINT = col(196, 62, 40)
STEEL = col(62, 67, 57)
PLATE = col(50, 55, 46)

GLOW_COLOURS = {
    "amber": (col(255, 214, 140), col(255, 150, 40), col(70, 42, 14)),
    "red": (col(255, 170, 140), col(255, 60, 30), col(70, 14, 10)),
    "green": (col(214, 246, 196), col(64, 178, 92), col(16, 44, 22)),
    "white": (col(255, 246, 225), col(255, 220, 160), col(62, 58, 50)),
}
NEON_CORE = col(255, 226, 170)
NEON = col(255, 118, 28)


def knob_angle(k):
    return KNOB_START + (KNOB_END - KNOB_START) * k / 127.0


def sprite_rect(row):
    return SPRITES[row][:4]


def lamp_centre(lamp):
    x, y, w, h, _ = SPRITES[LAMP_ROWS[lamp - 1]]
    return x + w / 2.0, y + h / 2.0


def cap_radius(row):
    x, y, w, h, _ = SPRITES[row]
    return min(-x, w + x, -y, h + y) - 0.6


# ---------------------------------------------------------------------------------------------
# Background canvas


class Canvas:
    """The panel at stored resolution, float RGB 0..1, with helpers in logical coordinates."""

    def __init__(self, w, h):
        self.w, self.h = w * SCALE, h * SCALE
        self.img = np.zeros((self.h, self.w, 3), dtype=np.float32)

    def region(self, x0, y0, x1, y1):
        px0 = max(0, int(math.floor(x0 * SCALE)))
        py0 = max(0, int(math.floor(y0 * SCALE)))
        px1 = min(self.w, int(math.ceil(x1 * SCALE)))
        py1 = min(self.h, int(math.ceil(y1 * SCALE)))
        X = ((np.arange(px0, px1, dtype=np.float32) + 0.5) / SCALE)[None, :]
        Y = ((np.arange(py0, py1, dtype=np.float32) + 0.5) / SCALE)[:, None]
        X, Y = np.broadcast_arrays(X, Y)
        return (slice(py0, py1), slice(px0, px1)), X.copy(), Y.copy()

    def paint(self, sl, colour, alpha):
        A.over(self.img[sl], colour, alpha)

    def darken(self, sl, amount):
        self.img[sl] *= (1.0 - amount)[..., None]

    def add(self, sl, colour, amount):
        self.img[sl] += np.asarray(colour, dtype=np.float32) * amount[..., None]


PX = 1.0 / SCALE   # one stored pixel in logical units


def text_alpha(canvas, text, cx, cy, size, path=A.FONT_LABEL, tracking=0.06, sx=1.0):
    """Coverage of a text centred at logical (cx, cy), as a full-canvas-sized slice + array."""
    m, ox, oy = A.text_mask(text, path, size * SCALE, tracking, sx)
    h, w = m.shape
    pcx, pcy = cx * SCALE, cy * SCALE
    x0 = int(math.floor(pcx - ox)) - 1
    y0 = int(math.floor(pcy - oy)) - 1
    a = np.zeros((h + 2, w + 2), dtype=np.float32)
    A.stamp(a, m, ox, oy, pcx - x0, pcy - y0)
    # Clip to canvas.
    X0, Y0 = max(x0, 0), max(y0, 0)
    X1, Y1 = min(x0 + w + 2, canvas.w), min(y0 + h + 2, canvas.h)
    return (slice(Y0, Y1), slice(X0, X1)), a[Y0 - y0:Y1 - y0, X0 - x0:X1 - x0]


def ink_width(text, size, path, tracking):
    m, ox, oy = A.text_mask(text, path, size * SCALE, tracking)
    cols = np.nonzero(m.max(axis=0) > 0.02)[0]
    return (cols[-1] - cols[0] + 1) / SCALE if len(cols) else 0.0


def paint_text(canvas, text, cx, cy, size, colour=PAINT, path=A.FONT_LABEL, tracking=0.06, sx=1.0,
               rng=None, wear=0.0):
    sl, a = text_alpha(canvas, text, cx, cy, size, path, tracking, sx)
    if rng is not None and wear > 0:
        speck = rng.random(a.shape).astype(np.float32)
        a = a * (1.0 - wear * (speck > 0.82))
    # Paint thickness and contrast: a soft dark surround, heavier down-right (away from the light).
    sh = np.maximum(A.shift(a, 1, 1) * 0.45, A.blur(a, 1.2) * 0.32)
    canvas.darken(sl, np.clip(sh, 0, 1) * (1 - a))
    canvas.paint(sl, colour, a * 0.96)


LEGEND_CAP = 9.0     # cap height of the small printed legends, logical pixels
DIAL_CAP = 10.0      # cap height of the names under the dials
MARK_CAP = 8.0       # cap height of the numbers at the ends of a knob's scale
BUTTON_CAP, BUTTON_TRACK = 9.5, 0.10   # the legend on a lit button's lens


def paint_legend(canvas, text, cx, cy, cap=LEGEND_CAP, colour=PAINT, tracking=0.06, rng=None, wear=0.0):
    """A printed legend in the legend face, sized by its cap height and centred on (cx, cy)."""
    paint_text(canvas, text, cx, cy, A.em_for_cap(A.FONT_LEGEND, cap), colour, A.FONT_LEGEND, tracking,
               rng=rng, wear=wear)


def legend_size(text, cap=LEGEND_CAP, tracking=0.06):
    """Logical width and cap height of a legend's ink."""
    return ink_width(text, A.em_for_cap(A.FONT_LEGEND, cap), A.FONT_LEGEND, tracking), cap


def legend_around(cx, cy, angle_deg, clear_r, text, cap=LEGEND_CAP, tracking=0.06):
    """Centre of a legend set on a ray from (cx, cy) so that its box comes no nearer than clear_r."""
    w, h = legend_size(text, cap, tracking)
    a = math.radians(angle_deg)
    ux, uy = math.sin(a), -math.cos(a)
    reach = min((w / 2.0 + 0.5) / max(abs(ux), 1e-6), (h / 2.0 + 0.5) / max(abs(uy), 1e-6))
    r = clear_r + reach
    return cx + ux * r, cy + uy * r


def engrave_text(canvas, text, cx, cy, size, path=A.FONT_LABEL, tracking=0.12, fill=PAINT):
    """Engraved and paint-filled: the groove's upper-left wall in shadow, lower-right lit."""
    sl, a = text_alpha(canvas, text, cx, cy, size, path, tracking)
    lo = np.clip(a - A.shift(a, 1, 1), 0, 1)        # upper-left lip
    hi = np.clip(a - A.shift(a, -1, -1), 0, 1)      # lower-right lip
    canvas.paint(sl, fill, a * 0.93)
    canvas.darken(sl, lo * 0.45)
    canvas.add(sl, col(255, 255, 240), hi * 0.10)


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
    d = A.sd_rrect(X, Y, cx - 13, cy - 21, cx + 13, cy + 21, 3.5)
    sh = A.blur(A.coverage(A.sd_rrect(X, Y, cx - 12, cy - 19.5, cx + 14.5, cy + 23.5, 4), PX), 2.5 * SCALE)
    canvas.darken(sl, sh * 0.5)
    cov = A.coverage(d, PX)
    gy = (Y - cy) / 20.0
    trng = np.random.default_rng(int(cx * 1000 + cy))
    streak = A.blur(trng.standard_normal(X.shape).astype(np.float32), 6, axes=(0,)) * 0.9
    brushed = 0.56 - 0.10 * gy + 0.035 * streak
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


# Geometry of the digit tubes (logical, relative to the tube's rectangle).
TUBE_GLASS_HW = 16.5
TUBE_GLASS_TOP = 9.0
TUBE_GLASS_BOT = 80.0
DIGIT_BOX = (-9.5, 26.0, 9.5, 62.0)   # x from centre, y from rectangle top: the glyph cell


def tube_glass_sd(X, Y, cx, top):
    # A round-topped cylinder seen from the front.
    return A.sd_rrect(X, Y, cx - TUBE_GLASS_HW, top + TUBE_GLASS_TOP, cx + TUBE_GLASS_HW, top + TUBE_GLASS_BOT, 9)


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


def digit_glyph_masks(box_w, box_h, scale):
    """Thin-wire glyphs for digits 0..9, minus, and the unit legends, as coverage masks fitted into
    a cell of box_w x box_h logical pixels at 'scale' pixels per logical pixel."""
    out = {}
    for ch in "0123456789":
        m, ox, oy = A.text_mask(ch, A.FONT_THIN, box_h * 1.38 * scale, 0.0, 0.78)
        out[ch] = (m, ox, oy)
    return out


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
    # Small engraved lab text.
    engrave_text(canvas, "LASER / ZAP SYNTHESIS UNIT  \u00b7  MODEL QB-8", cx, y + 80, 7.4, A.FONT_LABEL, 0.10,
                 col(40, 40, 38))
    engrave_text(canvas, "SER. No. 0417-66  \u00b7  DIVISION 7  \u00b7  BRAKVOLL WORKS", cx, y + 92, 7.4, A.FONT_LABEL,
                 0.10, col(40, 40, 38))
    engrave_text(canvas, "HIGH VOLTAGE INSIDE  \u00b7  DO NOT OPEN", cx, y + 104, 6.6, A.FONT_LABEL, 0.14,
                 col(150, 40, 28))
    for sx, sy in ((x + 8, y + 8), (x1 - 8, y + 8), (x + 8, y1 - 8), (x1 - 8, y1 - 8)):
        draw_screw(canvas, sx, sy, 3.2, 0.6 + sx * 0.01, rng, recess=False)


PANEL_SCREWS = ((14, 14), (PANEL_W - 14, 14), (14, PANEL_H - 14), (PANEL_W - 14, PANEL_H - 14),
                (640, 14), (14, 430), (PANEL_W - 14, 430))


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
    engrave_text(canvas, "BRAKVOLL WORKS  \u00b7  RESEARCH BUNKER 4  \u00b7  LASER / ZAP SYNTHESIS UNIT QB-8  \u00b7  "
                 "220 V ~ 50 Hz  \u00b7  EARTH BEFORE USE", 640, 848.5, 6.4, A.FONT_LABEL, 0.22, col(150, 148, 132))
    draw_wear(canvas, rng)
    # Panel screws.
    for sx, sy in PANEL_SCREWS:
        draw_screw(canvas, sx, sy, 5.2, 0.3 + (sx * 7 + sy * 3) % 10 * 0.17, rng)
    draw_nameplate(canvas, rng)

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


# ---------------------------------------------------------------------------------------------
# Sprite rendering helpers


def sprite_grid(w_log, h_log, ox=0.0, oy=0.0, ss=SS):
    """Pixel-centre coordinates (logical units, relative to (ox, oy)) of a w x h logical sprite
    drawn at SCALE * ss pixels per logical pixel."""
    s = SCALE * ss
    nw, nh = int(round(w_log * s)), int(round(h_log * s))
    X = ((np.arange(nw, dtype=np.float32) + 0.5) / s - ox)[None, :]
    Y = ((np.arange(nh, dtype=np.float32) + 0.5) / s - oy)[:, None]
    X, Y = np.broadcast_arrays(X, Y)
    return X.copy(), Y.copy(), 1.0 / s


def finish(rgb, alpha, ss=SS):
    """Downsample a supersampled premultiplied-free sprite and bleed its colour."""
    if ss > 1:
        prem = rgb * alpha[..., None]
        prem = A.downsample(prem, ss)
        alpha = np.clip(A.downsample(alpha, ss), 0, 1)
        rgb = prem / np.maximum(alpha, 1e-4)[..., None]
        rgb = np.where(alpha[..., None] > 1e-3, rgb, 0)
    rgb = np.clip(rgb, 0, 1)
    return A.bleed(rgb, alpha), alpha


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
            n = st["knurl"]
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


# ---------------------------------------------------------------------------------------------
# Selectors (chicken-head) and toggles: their frames carry the background under them


def composite_on_bg(bg, x, y, w, h, layers):
    """Composite object layers (rgb, alpha at stored resolution) over the background crop."""
    px0, py0 = int(round(x * SCALE)), int(round(y * SCALE))
    crop = bg[py0:py0 + int(h * SCALE), px0:px0 + int(w * SCALE)].copy()
    for rgb, a in layers:
        A.over(crop, rgb, a)
    return crop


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
    sh1 = A.shift(A.blur(occ, 2.2 * SCALE * SS), int(4 * SCALE * SS), int(5.5 * SCALE * SS))
    sh2 = A.shift(A.blur(A.coverage(d_nut, px), 1.5 * SCALE * SS), int(1.2 * SCALE * SS), int(1.6 * SCALE * SS))
    sh = np.clip(sh1 * 0.55 + sh2 * 0.5, 0, 0.8)
    return rgb, alpha, sh


def render_toggle_row(row, bg, frame0_up_is_on):
    x, y, w, h, _ = SPRITES[row]
    frames, masks = [], []
    for k in range(2):
        up = (k == 0)   # frame 0: lever up = the state named by the upper legend
        rgb, alpha, sh = lever_layer(w, h, up)
        tot_a = np.clip(alpha + sh * (1 - alpha), 0, 1)
        prem = rgb * alpha[..., None]
        rgb_all = prem / np.maximum(tot_a, 1e-4)[..., None]
        rgb_s, a_s = finish(rgb_all, tot_a)
        frames.append(composite_on_bg(bg, x, y, w, h, [(rgb_s, a_s)]))
        masks.append(a_s)
    return frames, mask_from_union(np.max(np.stack(masks), axis=0))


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
    size = A.em_for_cap(A.FONT_LEGEND, BUTTON_CAP)
    return A.text_mask(legend, A.FONT_LEGEND, size * SCALE * ss, BUTTON_TRACK)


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
    frames = []
    for k in range(n):
        m, ox, oy = A.text_mask(CAPTIONS[k], A.FONT_LEGEND, A.em_for_cap(A.FONT_LEGEND, 9.0) * SCALE * SS, 0.12)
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


def digit_glyph(k, nw, nh):
    """Glyph frame k of a digit tube at supersampled resolution (tube-local coordinates)."""
    key = (k, nw, nh)
    if key in _digit_cache:
        return _digit_cache[key]
    s = SCALE * SS
    cx = nw / 2.0
    out = np.zeros((nh, nw), dtype=np.float32)
    cell_mid = (DIGIT_BOX[1] + DIGIT_BOX[3]) / 2.0 * s
    if k < 20:
        ch = str(k // 2)
        m, ox, oy = A.text_mask(ch, A.FONT_THIN, 36 * 1.38 * s, 0.0, 0.78)
        A.stamp(out, m, ox, oy, cx, cell_mid)
        point = k % 2 == 1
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


UNITS = ["Hz", "kHz", "ms", "%", "dB"]


def unit_glyph(k, nw, nh):
    s = SCALE * SS
    out = np.zeros((nh, nw), dtype=np.float32)
    txt = UNITS[k]
    size = 19 if len(txt) < 3 else 15
    m, ox, oy = A.text_mask(txt, A.FONT_THIN, size * s, 0.0, 0.8 if len(txt) < 3 else 0.72)
    A.stamp(out, m, ox, oy, nw / 2.0, 44 * s)
    return out


# ---------------------------------------------------------------------------------------------
# Level meters

VU_DB = [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3]
VU_ANG = [-40, -26, -17, -9, 0, 5, 10, 16, 24, 32, 40]


def vu_angle(db):
    for k in range(1, len(VU_DB)):
        if db <= VU_DB[k]:
            t = (db - VU_DB[k - 1]) / (VU_DB[k] - VU_DB[k - 1])
            return VU_ANG[k - 1] + t * (VU_ANG[k] - VU_ANG[k - 1])
    return VU_ANG[-1]


VU_NUMERALS = [(-20, "20"), (-10, "10"), (-5, "5"), (0, "0"), (3, "3")]
VU_NUMERAL_CAP = 7.5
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
        for db in VU_DB:
            a = math.radians(vu_angle(db))
            s, c = math.sin(a), -math.cos(a)
            dd = A.sd_segment(X, Y, pvx + s * R, pvy + c * R, pvx + s * (R + 5.0), pvy + c * (R + 5.0), 0.55)
            if db > 0:
                red = np.maximum(red, A.coverage(dd, px))
            else:
                ink = np.maximum(ink, A.coverage(dd, px))
        for db in (-15, -7, -3, -2, -1, 0.5, 1, 1.5, 2, 2.5):
            a = math.radians(vu_angle(db))
            s, c = math.sin(a), -math.cos(a)
            dd = A.sd_segment(X, Y, pvx + s * R, pvy + c * R, pvx + s * (R + 2.8), pvy + c * (R + 2.8), 0.4)
            if db > 0:
                red = np.maximum(red, A.coverage(dd, px))
            else:
                ink = np.maximum(ink, A.coverage(dd, px))
        # Numerals: few and large, set outside the arc; the signs sit once at each end of the scale.
        s_ = SCALE * SS
        size = A.em_for_cap(A.FONT_LEGEND, VU_NUMERAL_CAP)
        boxes = []
        for db, lbl in VU_NUMERALS:
            m, ox, oy = A.text_mask(lbl, A.FONT_LEGEND, size * s_, 0.0)
            cols = np.nonzero(m.max(axis=0) > 0.05)[0]
            lw = (cols[-1] - cols[0] + 1) / s_
            a = math.radians(vu_angle(db))
            ux, uy = math.sin(a), -math.cos(a)
            reach = min((lw / 2 + 0.4) / max(abs(ux), 1e-6), (VU_NUMERAL_CAP / 2 + 0.4) / max(abs(uy), 1e-6))
            r = R + 6.5 + reach
            lx, ly = pvx + ux * r, pvy + uy * r
            boxes.append((lx - lw / 2, ly - VU_NUMERAL_CAP / 2, lx + lw / 2, ly + VU_NUMERAL_CAP / 2))
            target = np.zeros_like(ink)
            A.stamp(target, m, ox, oy, lx * s_, ly * s_)
            if db > 0:
                red = np.maximum(red, target)
            else:
                ink = np.maximum(ink, target)
        for (a0, b0, a1, b1), (c0, d0, c1, d1) in zip(boxes, boxes[1:]):
            assert c0 - a1 >= 1.0 or d0 - b1 >= 1.0 or b0 - d1 >= 1.0, "meter numerals touch"
        assert boxes[0][0] >= 3.0 and boxes[-1][2] <= w - 3.0, "meter numerals leave the card"
        for db, plus in ((-20, False), (3, True)):
            a = math.radians(vu_angle(db))
            lx, ly = pvx + math.sin(a) * (R - 7.5), pvy - math.cos(a) * (R - 7.5)
            sign = A.coverage(A.sd_segment(X, Y, lx - 2.4, ly, lx + 2.4, ly, 0.62), px)
            if plus:
                sign = np.maximum(sign, A.coverage(A.sd_segment(X, Y, lx, ly - 2.4, lx, ly + 2.4, 0.62), px))
                red = np.maximum(red, sign)
            else:
                ink = np.maximum(ink, sign)
        m, ox, oy = A.text_mask("VU", A.FONT_WIDE, A.em_for_cap(A.FONT_WIDE, 8.0) * s_, 0.08)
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
        self.glass = np.clip(sheen + line, 0, 1)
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


# ---------------------------------------------------------------------------------------------
# Atlas, tables and checks


def build_rows(bg):
    """Yield (row, frames, mask) for all 48 rows in order."""
    for row in range(8):
        yield row, *render_knob_row(row)
    yield CAPTION_ROW, *render_caption_row(bg)
    for row in TUBE_ROWS:
        yield row, *render_tube_row(row, bg, digit_glyph, 22)
    yield UNIT_ROW, *render_tube_row(UNIT_ROW, bg, unit_glyph, 5)
    for row in METER_ROWS:
        yield row, *render_meter_row(row)
    for lamp, row in enumerate(LAMP_ROWS, start=1):
        if lamp <= 8:
            yield row, *render_lamp(row, "green", 5.2)
        else:
            yield row, *render_lamp(row, LAMP_INFO[lamp][0], 4.6)
    for j, row in enumerate(GLOW_ROWS):
        yield row, *render_glow_tube(j)
    for bid, row, rect, legend in BUTTONS:
        yield row, *render_button(bid, row, rect, legend)
    for tid, fzv, px, py, row, labels, name in TOGGLES:
        yield row, *render_toggle_row(row, bg, True)
    yield 46, *render_selector_row(46, bg, "wave", 3, 50)
    yield 47, *render_selector_row(47, bg, "dlyDiv", 9, 30)


def check_image(data, kind, w, h):
    if kind == "jpeg":
        assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"
        marks = A.jpeg_markers(data)
        codes = [m for m in marks if isinstance(m, int)]
        assert 0xC0 in codes and 0xC2 not in codes and 0xDD not in codes, codes
        sof = [m for m in marks if isinstance(m, tuple)][0][1]
        prec, hh, ww, nc = sof[0], (sof[1] << 8) | sof[2], (sof[3] << 8) | sof[4], sof[5]
        assert (prec, ww, hh, nc) == (8, w, h, 3), (prec, ww, hh, nc, w, h)
        for i in range(3):
            assert sof[6 + 3 * i + 1] == 0x11, "chroma must not be subsampled"
    else:
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        assert A.png_chunks(data) == [b"IHDR", b"IDAT", b"IEND"]
        ww, hh = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
        assert (ww, hh) == (w, h) and data[24] == 8 and data[25] == 0 and data[28] == 0


def fmt_f(v):
    return ("%.1f" % v if float(v).is_integer() else repr(float(v))) + "f"


def write_cpp(path, rows_tbl, entries):
    L = []
    L.append("// Generated by tools/make_art.py \u2014 do not edit; regenerate with: /usr/bin/python3 tools/make_art.py")
    L.append("")
    L.append('#include "UiAssets.h"')
    L.append("")
    L.append("namespace UiAssets")
    L.append("{")
    L.append("    // x, y, w, h (logical; rows 0 to 7 relative to the knob centre), firstEntry, frameCount, maskEntry")
    L.append("    const Sprite sprites[numSprites] = {")
    for i, (x, y, w, h, first, n, mask) in enumerate(rows_tbl):
        L.append("        { %s, %s, %s, %s, %d, %d, %d }, // %d" % (fmt_f(x), fmt_f(y), fmt_f(w), fmt_f(h), first, n, mask, i))
    L.append("    };")
    L.append("")
    L.append("    // Byte range of every image in BinaryData::sprites_bin, header included.")
    L.append("    const Entry entries[numEntries] = {")
    for i in range(0, len(entries), 4):
        chunk = entries[i:i + 4]
        L.append("        " + " ".join("{ %d, %d }," % e for e in chunk))
    L.append("    };")
    L.append("")
    L.append("    const int32_t panelWidth = %d;" % PANEL_W)
    L.append("    const int32_t panelHeight = %d;" % PANEL_H)
    L.append("")
    L.append("    const int32_t captionSprite = %d;" % CAPTION_ROW)
    L.append("    const int32_t tubeSprites[numTubes] = { " + ", ".join(str(r) for r in TUBE_ROWS) + " };")
    L.append("    const int32_t unitSprite = %d;" % UNIT_ROW)
    L.append("    const int32_t glowSprites[numGlows] = { " + ", ".join(str(r) for r in GLOW_ROWS) + " };")
    L.append("")
    L.append("    const int32_t vuSprites[2] = { " + ", ".join(str(r) for r in METER_ROWS) + " };")
    L.append("")
    L.append("    // The meters' scale: VU level in dB and the needle's angle there, degrees clockwise from upright.")
    L.append("    const float vuScaleDb[numVuMarks] = { " + ", ".join(fmt_f(v) for v in VU_DB) + " };")
    L.append("    const float vuScaleDegrees[numVuMarks] = { " + ", ".join(fmt_f(v) for v in VU_ANG) + " };")
    L.append("    const float needleFrameZeroDegrees = %s;" % fmt_f(NEEDLE_FRAME0_DEG))
    L.append("")
    L.append("    const int32_t lampSprites[numLamps] = { -1, " + ", ".join(str(r) for r in LAMP_ROWS) + " };")
    L.append("")
    L.append("    // id, frameZeroValue, pivotX, pivotY, sprite")
    L.append("    const Toggle toggles[numToggles] = {")
    for tid, fzv, px, py, row, labels, name in TOGGLES:
        L.append('        { "%s", %d, %s, %s, %d },' % (tid, fzv, fmt_f(px), fmt_f(py), row))
    L.append("    };")
    L.append("")
    L.append("    // id, sprite, x, y, w, h")
    L.append("    const Button buttons[numButtons] = {")
    for bid, row, (bx, by, bw, bh), legend in BUTTONS:
        L.append('        { "%s", %d, %s, %s, %s, %s },' % (bid, row, fmt_f(bx), fmt_f(by), fmt_f(bw), fmt_f(bh)))
    L.append("    };")
    L.append("")
    L.append("    const Rect nameplate = { %s };" % ", ".join(fmt_f(v) for v in NAMEPLATE))
    L.append("")
    L.append("    // id, centreX, centreY, size, isSelector, sprite, stepDegrees")
    L.append("    const Dial dials[numDials] = {")
    for did, cx, cy, size, sel, row, step in DIALS:
        L.append('        { "%s", %s, %s, %s, %d, %d, %s },' % (did, fmt_f(cx), fmt_f(cy), fmt_f(size), sel, row, fmt_f(step)))
    L.append("    };")
    L.append("}")
    L.append("")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(L))


def main():
    t0 = time.time()
    rng = np.random.default_rng(0x51AB)
    bg = draw_background(rng)
    bg_bytes = A.encode_jpeg(bg, BG_QUALITY)
    check_image(bg_bytes, "jpeg", PANEL_W * SCALE, PANEL_H * SCALE)
    print("background: %d bytes (%.1fs)" % (len(bg_bytes), time.time() - t0), flush=True)

    blob = bytearray(HEADER)
    entries, rows_tbl = [], []
    expected_row = 0
    for row, frames, mask in build_rows(bg):
        assert row == expected_row, (row, expected_row)
        expected_row += 1
        x, y, w, h, n = SPRITES[row]
        pw, ph = int(w * SCALE), int(h * SCALE)
        assert len(frames) == n, (row, len(frames), n)
        first = len(entries)
        for f in frames:
            assert f.shape == (ph, pw, 3), (row, f.shape, ph, pw)
            data = A.encode_jpeg(f, FRAME_QUALITY)
            check_image(data, "jpeg", pw, ph)
            entries.append((len(blob), len(data)))
            blob += data
        assert mask.shape == (ph, pw), (row, mask.shape)
        data = A.encode_png_gray(mask)
        check_image(data, "png", pw, ph)
        entries.append((len(blob), len(data)))
        blob += data
        rows_tbl.append((x, y, w, h, first, n, first + n))
        print("row %2d: %3d frames, %7d bytes so far (%.1fs)" % (row, n, len(blob), time.time() - t0), flush=True)

    # The atlas invariants the panel's renderer relies on.
    assert len(rows_tbl) == 48 and len(entries) == 1415
    assert sum(r[5] for r in rows_tbl) == 1367
    assert bytes(blob[:16]) == HEADER and entries[0][0] == 16
    for i in range(len(entries) - 1):
        assert entries[i + 1][0] == entries[i][0] + entries[i][1]
    assert entries[-1][0] + entries[-1][1] == len(blob)
    assert rows_tbl[0][4] == 0 and rows_tbl[47][6] == 1414
    for i, r in enumerate(rows_tbl):
        assert r[6] == r[4] + r[5]
        if i:
            assert r[4] == rows_tbl[i - 1][6] + 1
    assert len(DIALS) == 33 and len(TOGGLES) == 5 and len(CAPTIONS) == 33
    assert len(BUTTONS) == 4 and len(VU_DB) == len(VU_ANG) == 11 and len(LAMP_ROWS) == 17
    assert SPRITES[METER_ROWS[0]][4] == SPRITES[METER_ROWS[1]][4] == 85

    os.makedirs(ASSETS, exist_ok=True)
    with open(os.path.join(ASSETS, "bg.jpg"), "wb") as f:
        f.write(bg_bytes)
    with open(os.path.join(ASSETS, "sprites.bin"), "wb") as f:
        f.write(bytes(blob))
    write_cpp(os.path.join(ASSETS, "UiAssets.cpp"), rows_tbl, entries)
    print("sprites.bin: %d bytes, bg.jpg: %d bytes, %.1fs" % (len(blob), len(bg_bytes), time.time() - t0))


if __name__ == "__main__":
    main()
