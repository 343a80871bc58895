#!/usr/bin/python3
"""Preview of the Quorbit panel art, decoded the way the instrument draws it.

Reads Assets/bg.jpg, Assets/sprites.bin and the tables in Assets/UiAssets.cpp, composites the
background with every sprite (frame colour with the row mask as alpha, premultiplied like the
renderer does, placed at half scale at the row's panel position), and writes PNGs outside the
repository:

    /usr/bin/python3 tools/preview_art.py [outdir]      (default /tmp)

    art-preview.png      the whole panel at 1:1 (1280 x 860), lit overlays at full opacity
    art-preview-2x.png   the same at stored resolution
    art-unlit.png        the background alone at 1:1
    art-crop-*.png       1:1 crops of a few areas, magnified 2x for inspection
"""

import io
import os
import re
import sys

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_tables(path):
    src = open(path, encoding="utf-8").read()

    def block(name):
        m = re.search(r"\b%s\[[^\]]*\]\s*=\s*\{(.*?)\n    \};" % name, src, re.S)
        return m.group(1)

    sprites = []
    for m in re.finditer(r"\{\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,\s*(\d+),\s*(\d+),\s*(\d+)\s*\}",
                         block("sprites")):
        x, y, w, h = (float(m.group(i)) for i in range(1, 5))
        sprites.append((x, y, w, h, int(m.group(5)), int(m.group(6)), int(m.group(7))))
    entries = [(int(a), int(b)) for a, b in re.findall(r"\{\s*(\d+),\s*(\d+)\s*\}", block("entries"))]
    dials = []
    for m in re.finditer(r'\{\s*"(\w+)",\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,\s*(\d),\s*(\d+),\s*([-\d.]+)f\s*\}',
                         block("dials")):
        dials.append((m.group(1), float(m.group(2)), float(m.group(3)), int(m.group(6)), int(m.group(5))))
    toggles = []
    for m in re.finditer(r'\{\s*"(\w+)",\s*(\d),\s*([-\d.]+)f,\s*([-\d.]+)f,\s*(\d+)\s*\}', block("toggles")):
        toggles.append((m.group(1), int(m.group(2)), int(m.group(5))))
    return sprites, entries, dials, toggles


class Atlas:
    def __init__(self):
        self.blob = open(os.path.join(ROOT, "Assets", "sprites.bin"), "rb").read()
        self.sprites, self.entries, self.dials, self.toggles = parse_tables(os.path.join(ROOT, "Assets", "UiAssets.cpp"))
        assert len(self.sprites) == 49 and len(self.entries) == 1468

    def image(self, i):
        off, size = self.entries[i]
        return Image.open(io.BytesIO(self.blob[off:off + size]))

    def frame(self, row, k):
        x, y, w, h, first, n, mask = self.sprites[row]
        k = max(0, min(n - 1, k))
        rgb = np.asarray(self.image(first + k).convert("RGB"), dtype=np.int32)
        m = np.asarray(self.image(mask), dtype=np.int32)
        assert rgb.shape[:2] == m.shape == (int(2 * h), int(2 * w)), (row, rgb.shape, m.shape)
        prem = np.where(m[..., None] == 255, rgb, (rgb * m[..., None] + 127) >> 8)
        return prem, m


def draw(canvas, atlas, row, k, x, y, opacity=1.0):
    prem, m = atlas.frame(row, k)
    px, py = int(round(x * 2)), int(round(y * 2))
    h, w = m.shape
    sub = canvas[py:py + h, px:px + w]
    a = (m[..., None] / 255.0) * opacity
    sub[:] = sub * (1 - a) + prem[: sub.shape[0], : sub.shape[1]] * opacity


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp"
    atlas = Atlas()
    bg = np.asarray(Image.open(os.path.join(ROOT, "Assets", "bg.jpg")).convert("RGB"), dtype=np.float64)
    assert bg.shape == (1720, 2560, 3)
    Image.fromarray(bg.astype(np.uint8)).resize((1280, 860), Image.LANCZOS).save(os.path.join(out, "art-unlit.png"))
    c = bg.copy()
    S = atlas.sprites
    # Readout: caption of the cutoff and 3170 Hz; a point on the second tube for a test.
    draw(c, atlas, 8, 16, S[8][0], S[8][1])
    for t, k in enumerate((6, 3, 14, 0)):
        draw(c, atlas, 9 + t, k, S[9 + t][0], S[9 + t][1])
    draw(c, atlas, 13, 0, S[13][0], S[13][1])
    draw(c, atlas, 14, 58, S[14][0], S[14][1])
    draw(c, atlas, 15, 30, S[15][0], S[15][1])
    for j in range(4):
        draw(c, atlas, 33 + j, 0, S[33 + j][0], S[33 + j][1])
    for lamp in range(1, 18):
        row = 15 + lamp
        draw(c, atlas, row, 0, S[row][0], S[row][1], 1.0 if lamp % 3 else 0.6)
    # Children: toggles, lit buttons, selectors, knobs.
    for i, (tid, fzv, row) in enumerate(atlas.toggles):
        draw(c, atlas, row, i % 2, S[row][0], S[row][1])
    for row in (37, 38, 39, 40):
        draw(c, atlas, row, 0, S[row][0], S[row][1])
    for i, (did, cx, cy, row, sel) in enumerate(atlas.dials):
        if sel:
            draw(c, atlas, row, 1 if did == "wave" else 4, S[row][0], S[row][1])
    for i, (did, cx, cy, row, sel) in enumerate(atlas.dials):
        if not sel:
            k = (i * 37) % 128
            if did in ("pitch", "outGain"):
                k = 64
            draw(c, atlas, row, k, cx + S[row][0], cy + S[row][1])
    img2 = Image.fromarray(np.clip(np.round(c), 0, 255).astype(np.uint8))
    img2.save(os.path.join(out, "art-preview-2x.png"))
    img1 = img2.resize((1280, 860), Image.LANCZOS)
    img1.save(os.path.join(out, "art-preview.png"))
    crops = {"top": (0, 0, 640, 180), "topright": (620, 0, 1280, 180), "left": (30, 160, 450, 520),
             "mid": (430, 150, 800, 520), "right": (790, 150, 1280, 520), "bottom": (30, 500, 650, 860),
             "bottomright": (640, 500, 1280, 860)}
    for name, box in crops.items():
        img1.crop(box).resize(((box[2] - box[0]) * 2, (box[3] - box[1]) * 2), Image.LANCZOS) \
            .save(os.path.join(out, "art-crop-%s.png" % name))
    # A sheet of frames on a grey card: every digit tube glyph, every unit, some captions,
    # meter needles and both toggle positions, each as the renderer composites it.
    sheet = np.full((900, 1500, 3), 90.0)
    x = y = 10
    rowh = 0

    def put(row, k):
        nonlocal x, y, rowh
        prem, m = atlas.frame(row, k)
        h, w = m.shape
        if x + w > sheet.shape[1] - 10:
            x, y, rowh = 10, y + rowh + 8, 0
        if y + h > sheet.shape[0]:
            return
        sub = sheet[y:y + h, x:x + w]
        sub[:] = sub * (1 - m[..., None] / 255.0) + prem
        x += w + 6
        rowh = max(rowh, h)

    for k in range(22):
        put(9, k)
    for k in range(5):
        put(13, k)
    for k in (0, 16, 22, 24, 32, 37):
        put(8, k)
    for k in (0, 16, 42, 58, 84):
        put(14, k)
    for row in (41, 43):
        for k in range(2):
            put(row, k)
    for k in (0, 4, 8):
        put(47, k)
    Image.fromarray(np.clip(np.round(sheet), 0, 255).astype(np.uint8)).save(os.path.join(out, "art-sheet.png"))
    print("wrote previews to", out)


if __name__ == "__main__":
    main()
