"""What every drawing of the panel shares: the paint colours, the background canvas, the printed
legends and the helpers that render a sprite at its supersampled size and finish it.
"""

import contextlib
import math
import re

import numpy as np

import artlib as A
from artlib import col
from art_layout import SCALE, SS, TUBE_GLASS_BOT, TUBE_GLASS_HW, TUBE_GLASS_TOP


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


# ---------------------------------------------------------------------------------------------
# How the marks are printed

class Detail:
    """How the art's finest detail is drawn: the printed marks (legends, scale numbers, captions) and
    the knurling of the metal knob skirts. The full set draws them as designed. The small set is shown
    at half to 0.8 of the panel's size, where a stroke of the full set's marks is well under a pixel
    wide, the gap between two figures less than that, and the knurls' ridges closer together than the
    pixels (so that they beat into moiré). Its marks are set heavier and further apart, so that strokes
    and gaps both stay about a pixel wide at half size; its minus signs are true minus signs, as wide
    as a figure, instead of hyphens; its smallest legends, the numbers at the ends of the scales, are
    set at least min_cap tall, and a legend set round a dial keeps a little more clearance from the
    dial's ticks. Its knurled skirts have fewer, broader ridges."""

    def __init__(self, weight=0.0, spacing=0.0, minus="-", min_cap=0.0, clearance=0.0, gap=1.0, knurl=1.0):
        self.weight = weight        # logical pixels added to each side of every stroke
        self.spacing = spacing      # em added to the tracking between letters
        self.minus = minus
        self.min_cap = min_cap      # logical cap height of the smallest printed legend
        self.clearance = clearance  # logical pixels added between a dial's ticks and its legends
        self.gap = gap              # the least logical space between two numbers set side by side
        self.knurl = knurl          # the share of a knurled skirt's ridges that are drawn

    def cap(self, cap):
        """The cap height at which a legend designed cap tall is printed."""
        return max(cap, self.min_cap)

    def text(self, text):
        """The text as it is printed: a hyphen that signs a number (not one inside a word or a serial
        number) is printed as this detail's minus sign."""
        return re.sub(r"(?<!\w)-(?=\d)", self.minus, text) if self.minus != "-" else text

    def stroke(self, pixels_per_unit):
        """The extra stroke weight in pixels of a drawing at the given pixels per logical pixel."""
        return self.weight * pixels_per_unit


FULL_DETAIL = Detail()
SMALL_DETAIL = Detail(weight=0.25, spacing=0.05, minus="\u2212", min_cap=9.0, clearance=1.5, gap=2.0, knurl=0.5)
_detail = [FULL_DETAIL]


def detail():
    """The detail being drawn now."""
    return _detail[-1]


@contextlib.contextmanager
def drawing_with(d):
    """Everything drawn inside the block draws its finest detail as d says."""
    _detail.append(d)
    try:
        yield d
    finally:
        _detail.pop()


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
    mk = detail()
    m, ox, oy = A.text_mask(mk.text(text), path, size * SCALE, tracking + mk.spacing, sx, stroke=mk.stroke(SCALE))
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
    mk = detail()
    m, ox, oy = A.text_mask(mk.text(text), path, size * SCALE, tracking + mk.spacing, stroke=mk.stroke(SCALE))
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
    paint_text(canvas, text, cx, cy, A.em_for_cap(A.FONT_LEGEND, detail().cap(cap)), colour, A.FONT_LEGEND,
               tracking, rng=rng, wear=wear)


def legend_mask(text, cap, tracking, pixels_per_unit, path=A.FONT_LEGEND, grow=True):
    """A legend as coverage for a sprite drawn at pixels_per_unit pixels per logical pixel, printed as
    the current marks print it (at their least cap height unless grow is False): (mask, ox, oy) as
    artlib.text_mask gives them."""
    mk = detail()
    cap = mk.cap(cap) if grow else cap
    return A.text_mask(mk.text(text), path, A.em_for_cap(path, cap) * pixels_per_unit, tracking + mk.spacing,
                       stroke=mk.stroke(pixels_per_unit))


def legend_size(text, cap=LEGEND_CAP, tracking=0.06):
    """Logical width and cap height of a legend's ink."""
    cap = detail().cap(cap)
    return ink_width(text, A.em_for_cap(A.FONT_LEGEND, cap), A.FONT_LEGEND, tracking), cap


def legend_around(cx, cy, angle_deg, clear_r, text, cap=LEGEND_CAP, tracking=0.06):
    """Centre of a legend set on a ray from (cx, cy) so that its box comes no nearer than clear_r."""
    w, h = legend_size(text, cap, tracking)
    a = math.radians(angle_deg)
    ux, uy = math.sin(a), -math.cos(a)
    reach = min((w / 2.0 + 0.5) / max(abs(ux), 1e-6), (h / 2.0 + 0.5) / max(abs(uy), 1e-6))
    r = clear_r + detail().clearance + reach
    return cx + ux * r, cy + uy * r


def engrave_text(canvas, text, cx, cy, size, path=A.FONT_LABEL, tracking=0.12, fill=PAINT):
    """Engraved and paint-filled: the groove's upper-left wall in shadow, lower-right lit."""
    sl, a = text_alpha(canvas, text, cx, cy, size, path, tracking)
    lo = np.clip(a - A.shift(a, 1, 1), 0, 1)        # upper-left lip
    hi = np.clip(a - A.shift(a, -1, -1), 0, 1)      # lower-right lip
    canvas.paint(sl, fill, a * 0.93)
    canvas.darken(sl, lo * 0.45)
    canvas.add(sl, col(255, 255, 240), hi * 0.10)


def tube_glass_sd(X, Y, cx, top):
    # A round-topped cylinder seen from the front.
    return A.sd_rrect(X, Y, cx - TUBE_GLASS_HW, top + TUBE_GLASS_TOP, cx + TUBE_GLASS_HW, top + TUBE_GLASS_BOT, 9)


def digit_glyph_masks(box_w, box_h, scale):
    """Thin-wire glyphs for digits 0..9, minus, and the unit legends, as coverage masks fitted into
    a cell of box_w x box_h logical pixels at 'scale' pixels per logical pixel."""
    out = {}
    for ch in "0123456789":
        m, ox, oy = A.text_mask(ch, A.FONT_THIN, box_h * 1.38 * scale, 0.0, 0.78)
        out[ch] = (m, ox, oy)
    return out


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
# Selectors (chicken-head) and toggles: their frames carry the background under them

def composite_on_bg(bg, x, y, w, h, layers):
    """Composite object layers (rgb, alpha at stored resolution) over the background crop."""
    px0, py0 = int(round(x * SCALE)), int(round(y * SCALE))
    crop = bg[py0:py0 + int(h * SCALE), px0:px0 + int(w * SCALE)].copy()
    for rgb, a in layers:
        A.over(crop, rgb, a)
    return crop
