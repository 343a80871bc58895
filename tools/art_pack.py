"""The atlas and its tables: every sprite row rendered in order, each image checked, and the index
and layout tables written into Assets/UiAssets.cpp.
"""

import time

import numpy as np

import artlib as A
from art_layout import (
    BUTTONS, CAPTION_ROW, CAPTIONS, DIALS, GLOW_ROWS, LAMP_INFO, LAMP_ROWS, LEGENDS, METER_ROWS, NAMEPLATE,
    READOUT_CAPTIONS, SOUND_WINDOW, STEP_BUTTONS, TEMPO_CAPTION_FRAME, VARY_BUTTON,
    NEEDLE_FRAME0_DEG, PANEL_H, PANEL_W, SCALE, SMALL_SCALE, SPRITES, TOGGLES, TUBE_ROWS, UNIT_ROW, VU_ANG, VU_DB
)
from art_paint import drawing_with, SMALL_DETAIL
from art_knobs import KNOB_STYLES, render_knob_row, render_selector_row, render_toggle_row
from art_indicators import (
    digit_glyph, render_button, render_caption_row, render_glow_tube, render_lamp, render_meter_row,
    render_tube_row, TUBE_LETTERS, unit_glyph, UNITS
)


HEADER = b"QRBT sprites v1\n"
FRAME_QUALITY = 88
BG_QUALITY = 90


# ---------------------------------------------------------------------------------------------
# Atlas, tables and checks

def row_drawings():
    """Every sprite row in order, as (row, draw, detailed, on_bg): draw(bg) renders the row's frames
    and mask over the given background; detailed says whether the row has fine detail of its own
    (printed marks, knurling) that the small set draws differently, on_bg whether its frames carry the
    background under them."""
    jobs = [(row, lambda bg, row=row: render_knob_row(row), "knurl" in KNOB_STYLES[row], False) for row in range(8)]
    jobs.append((CAPTION_ROW, render_caption_row, True, False))
    for row in TUBE_ROWS:
        jobs.append((row, lambda bg, row=row: render_tube_row(row, bg, digit_glyph, 22 + len(TUBE_LETTERS)),
                     False, True))
    jobs.append((UNIT_ROW, lambda bg: render_tube_row(UNIT_ROW, bg, unit_glyph, len(UNITS)), False, True))
    for row in METER_ROWS:
        jobs.append((row, lambda bg, row=row: render_meter_row(row), True, False))
    for lamp, row in enumerate(LAMP_ROWS, start=1):
        family, r_lens = ("green", 5.2) if lamp <= 8 else (LAMP_INFO[lamp][0], 4.6)
        jobs.append((row, lambda bg, row=row, family=family, r_lens=r_lens: render_lamp(row, family, r_lens),
                     False, False))
    for j, row in enumerate(GLOW_ROWS):
        jobs.append((row, lambda bg, j=j: render_glow_tube(j), False, False))
    for bid, row, rect, legend in BUTTONS:
        jobs.append((row, lambda bg, bid=bid, row=row, rect=rect, legend=legend: render_button(bid, row, rect, legend),
                     True, False))
    for tid, fzv, px, py, row, labels, name in TOGGLES:
        jobs.append((row, lambda bg, row=row: render_toggle_row(row, bg, True), False, True))
    jobs.append((46, lambda bg: render_selector_row(46, bg, "wave", 3, 50), False, True))
    jobs.append((47, lambda bg: render_selector_row(47, bg, "dlyDiv", 9, 30), False, True))
    return sorted(jobs, key=lambda job: job[0])


def reduce_to_small(a):
    """An image of the full set brought to the small set's size, filtered (Lanczos)."""
    return np.clip(A.downsample(a, SCALE // SMALL_SCALE), 0, 1)


def small_rows(row, draw, detailed, on_bg, frames, mask, bg, bg_small):
    """The small set's frames and mask of a row, from the full set's unless the row has detail of its
    own or carries a background that the small set draws differently: then drawn again with the small
    set's detail over the small set's background (both still at the full set's size). Filtered down."""
    x, y, w, h, _ = SPRITES[row]
    px0, py0 = int(round(x * SCALE)), int(round(y * SCALE))
    crop = (slice(max(py0, 0), py0 + int(h * SCALE)), slice(max(px0, 0), px0 + int(w * SCALE)))
    if detailed or (on_bg and not np.array_equal(bg[crop], bg_small[crop])):
        with drawing_with(SMALL_DETAIL):
            frames, mask = draw(bg_small)
    return [reduce_to_small(f) for f in frames], reduce_to_small(mask)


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


def write_cpp(path, rows_tbl, entries, small_entries):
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
    L.append("    // Byte range of every image of the small set in BinaryData::sprites_small_bin, header included.")
    L.append("    const Entry smallEntries[numEntries] = {")
    for i in range(0, len(small_entries), 4):
        chunk = small_entries[i:i + 4]
        L.append("        " + " ".join("{ %d, %d }," % e for e in chunk))
    L.append("    };")
    L.append("")
    L.append("    const int32_t panelWidth = %d;" % PANEL_W)
    L.append("    const int32_t panelHeight = %d;" % PANEL_H)
    L.append("")
    L.append("    const int32_t captionSprite = %d;" % CAPTION_ROW)
    L.append("    const int32_t tempoCaptionFrame = %d;" % TEMPO_CAPTION_FRAME)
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
    L.append("    const Rect soundWindow = { %s };" % ", ".join(fmt_f(v) for v in SOUND_WINDOW))
    L.append("    const Rect previousSound = { %s };" % ", ".join(fmt_f(v) for v in STEP_BUTTONS[0]))
    L.append("    const Rect nextSound = { %s };" % ", ".join(fmt_f(v) for v in STEP_BUTTONS[1]))
    L.append("    const Rect varyButton = { %s };" % ", ".join(fmt_f(v) for v in VARY_BUTTON))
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


class Atlas:
    """One set's atlas: the header, then every row's frames (JPEG) and mask (PNG) end to end, each
    image checked as it is added, with the byte range of every image."""

    def __init__(self, scale):
        self.scale = scale
        self.blob = bytearray(HEADER)
        self.entries = []

    def add_row(self, row, frames, mask):
        """Adds a row's images; returns the row's first entry."""
        x, y, w, h, n = SPRITES[row]
        pw, ph = int(w * self.scale), int(h * self.scale)
        assert len(frames) == n, (row, len(frames), n)
        first = len(self.entries)
        for f in frames:
            assert f.shape == (ph, pw, 3), (row, f.shape, ph, pw)
            self.add(A.encode_jpeg(f, FRAME_QUALITY), "jpeg", pw, ph)
        assert mask.shape == (ph, pw), (row, mask.shape)
        self.add(A.encode_png_gray(mask), "png", pw, ph)
        return first

    def add(self, data, kind, w, h):
        check_image(data, kind, w, h)
        self.entries.append((len(self.blob), len(data)))
        self.blob += data

    def check(self):
        """The atlas invariants the panel's renderer relies on."""
        entries = self.entries
        assert len(entries) == 1468
        assert bytes(self.blob[:16]) == HEADER and entries[0][0] == 16
        for i in range(len(entries) - 1):
            assert entries[i + 1][0] == entries[i][0] + entries[i][1]
        assert entries[-1][0] + entries[-1][1] == len(self.blob)


def pack_atlas(bg, bg_small, t0):
    """Render every sprite row against the background, encode and check each image, and lay them end
    to end after the header; the same for the small set (bg_small is its background before it is
    filtered down, at the full set's size). Returns both atlases and the row table they share (x, y,
    w, h, first entry, frame count, mask entry)."""
    full, small = Atlas(SCALE), Atlas(SMALL_SCALE)
    rows_tbl = []
    for expected_row, (row, draw, detailed, on_bg) in enumerate(row_drawings()):
        assert row == expected_row, (row, expected_row)
        x, y, w, h, n = SPRITES[row]
        frames, mask = draw(bg)
        first = full.add_row(row, frames, mask)
        assert small.add_row(row, *small_rows(row, draw, detailed, on_bg, frames, mask, bg, bg_small)) == first
        rows_tbl.append((x, y, w, h, first, n, first + n))
        print("row %2d: %3d frames, %7d + %7d bytes so far (%.1fs)"
              % (row, n, len(full.blob), len(small.blob), time.time() - t0), flush=True)

    full.check()
    small.check()
    assert len(rows_tbl) == 49
    assert sum(r[5] for r in rows_tbl) == 1419
    assert rows_tbl[0][4] == 0 and rows_tbl[48][6] == 1467
    for i, r in enumerate(rows_tbl):
        assert r[6] == r[4] + r[5]
        if i:
            assert r[4] == rows_tbl[i - 1][6] + 1
    assert len(DIALS) == 37 and len(TOGGLES) == 6 and len(CAPTIONS) == 37
    # The caption strip: a frame for every dial, in dial order, then the tempo's.
    assert READOUT_CAPTIONS[:len(CAPTIONS)] == CAPTIONS and TEMPO_CAPTION_FRAME == 37
    assert SPRITES[CAPTION_ROW][4] == len(READOUT_CAPTIONS) == 38
    # The readout names a dial by the words printed under it (led by its section's where needed).
    assert all(CAPTIONS[i].endswith(LEGENDS[d[0]]) for i, d in enumerate(DIALS)), "a caption differs from its legend"
    assert len(BUTTONS) == 4 and len(VU_DB) == len(VU_ANG) == 11 and len(LAMP_ROWS) == 17
    assert SPRITES[METER_ROWS[0]][4] == SPRITES[METER_ROWS[1]][4] == 85
    return full, small, rows_tbl
