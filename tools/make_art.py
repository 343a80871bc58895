#!/usr/bin/python3
"""Brakvoll Quorbit panel art generator.

Draws every picture of the instrument's panel and writes
    Assets/bg.jpg             the static panel (2560 x 2000, twice the 1280 x 1000 logical panel)
    Assets/sprites.bin        the sprite atlas: "QRBT sprites v1\\n" then every frame (JPEG) and
                              every row mask (greyscale PNG) back to back
    Assets/bg_small.jpg       the small set, for the panel shown at less than 0.8 of its size: the
    Assets/sprites_small.bin  background and the atlas at the logical size, filtered down from
                              the full set's drawings, with heavier and wider-set marks and
                              broader knurling
    Assets/UiAssets.cpp       the index tables of both atlases and the panel layout tables

Run from the repository root with Debian's interpreter:
    /usr/bin/python3 tools/make_art.py

Needs the Debian packages python3-numpy, python3-pil, fonts-urw-base35 (Nimbus Sans Narrow,
Nimbus Sans, URW Gothic), fonts-dejavu-core / fonts-dejavu-extra (DejaVu Sans ExtraLight,
DejaVu Sans Condensed) and fonts-roboto-unhinted (Roboto Condensed Bold, the printed legends).
Single process; output is byte-for-byte deterministic.

The drawing is split by what it draws: tools/art_layout.py (where everything sits), art_paint.py
(colours, canvas, legends), art_background.py (the static panel), art_knobs.py (knobs, selectors,
levers), art_indicators.py (lamps, glows, buttons, tubes, meters) and art_pack.py (the atlas and the
generated tables); this file runs them in order and writes the files.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artlib as A  # noqa: E402
from art_background import draw_background  # noqa: E402
from art_layout import ASSETS, PANEL_H, PANEL_W, SCALE, SMALL_SCALE  # noqa: E402
from art_pack import BG_QUALITY, check_image, pack_atlas, reduce_to_small, write_cpp  # noqa: E402
from art_paint import drawing_with, SMALL_DETAIL  # noqa: E402


def main():
    t0 = time.time()
    bg = draw_background(np.random.default_rng(0x51AB))
    bg_bytes = A.encode_jpeg(bg, BG_QUALITY)
    check_image(bg_bytes, "jpeg", PANEL_W * SCALE, PANEL_H * SCALE)
    print("background: %d bytes (%.1fs)" % (len(bg_bytes), time.time() - t0), flush=True)
    # The small set's background: the same panel (the same noise) with the small set's marks, drawn at
    # the full set's size and filtered down.
    with drawing_with(SMALL_DETAIL):
        bg_small = draw_background(np.random.default_rng(0x51AB))
    bg_small_bytes = A.encode_jpeg(reduce_to_small(bg_small), BG_QUALITY)
    check_image(bg_small_bytes, "jpeg", PANEL_W * SMALL_SCALE, PANEL_H * SMALL_SCALE)
    print("small background: %d bytes (%.1fs)" % (len(bg_small_bytes), time.time() - t0), flush=True)

    full, small, rows_tbl = pack_atlas(bg, bg_small, t0)

    os.makedirs(ASSETS, exist_ok=True)
    for name, data in (("bg.jpg", bg_bytes), ("sprites.bin", full.blob), ("bg_small.jpg", bg_small_bytes),
                       ("sprites_small.bin", small.blob)):
        with open(os.path.join(ASSETS, name), "wb") as f:
            f.write(bytes(data))
    write_cpp(os.path.join(ASSETS, "UiAssets.cpp"), rows_tbl, full.entries, small.entries)
    print("sprites.bin: %d bytes, bg.jpg: %d bytes, sprites_small.bin: %d bytes, bg_small.jpg: %d bytes, %.1fs"
          % (len(full.blob), len(bg_bytes), len(small.blob), len(bg_small_bytes), time.time() - t0))


if __name__ == "__main__":
    main()
