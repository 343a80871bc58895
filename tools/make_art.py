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
from art_layout import ASSETS, PANEL_H, PANEL_W, SCALE  # noqa: E402
from art_pack import BG_QUALITY, check_image, pack_atlas, write_cpp  # noqa: E402


def main():
    t0 = time.time()
    rng = np.random.default_rng(0x51AB)
    bg = draw_background(rng)
    bg_bytes = A.encode_jpeg(bg, BG_QUALITY)
    check_image(bg_bytes, "jpeg", PANEL_W * SCALE, PANEL_H * SCALE)
    print("background: %d bytes (%.1fs)" % (len(bg_bytes), time.time() - t0), flush=True)

    blob, entries, rows_tbl = pack_atlas(bg, t0)

    os.makedirs(ASSETS, exist_ok=True)
    with open(os.path.join(ASSETS, "bg.jpg"), "wb") as f:
        f.write(bg_bytes)
    with open(os.path.join(ASSETS, "sprites.bin"), "wb") as f:
        f.write(bytes(blob))
    write_cpp(os.path.join(ASSETS, "UiAssets.cpp"), rows_tbl, entries)
    print("sprites.bin: %d bytes, bg.jpg: %d bytes, %.1fs" % (len(blob), len(bg_bytes), time.time() - t0))


if __name__ == "__main__":
    main()
