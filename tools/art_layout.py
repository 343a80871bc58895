"""Where everything sits on the panel (logical pixels): the sprite rows, the dials, levers, buttons,
lamps, plates and nameplate, the rows the panel's code names, the knob sweep and the meters' scale.
The one place the panel's geometry is written: tools/art_pack.py copies what the C++ needs into
Assets/UiAssets.cpp.
"""

import os


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "Assets")

PANEL_W, PANEL_H = 1280, 1000
SCALE = 2          # stored art is twice the logical size
SMALL_SCALE = 1    # the small set, for the panel shown at less than 0.8 of its size, is at the logical size
SS = 2             # sprites are drawn at SS times the stored size and resampled down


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
    (640, 38, 232, 17, 38),    # 8 readout caption strip
    (637, 54, 68, 84, 33),     # 9..12 digit tubes
    (677, 54, 68, 84, 33),
    (717, 54, 68, 84, 33),
    (757, 54, 68, 84, 33),
    (816, 54, 60, 84, 6),      # 13 unit tube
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
    (500, 872, 80, 80, 2),       # 48 toggle sweepDir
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
    ("bendRange", 100, 910, 86, 0, 2, 0),
    ("vibRate", 210, 910, 86, 0, 2, 0),
    ("hold", 320, 910, 86, 0, 2, 0),
    ("velSweep", 430, 910, 86, 0, 2, 0),
]

# Toggles: id, frameZeroValue, pivot, sprite row, (label shown by frame 0, label of frame 1), name.
TOGGLES = [
    ("subOn", 1, 262, 753, 41, ("ON", "OFF"), "-1 OCT"),
    ("sub2On", 1, 310, 753, 42, ("ON", "OFF"), "-2 OCT"),
    ("fltType", 0, 518, 614, 43, ("LOW PASS", "BAND PASS"), None),
    ("modMode", 0, 864, 274, 44, ("CHORUS", "FLANGER"), None),
    ("dlySync", 1, 864, 461, 45, ("SYNC", "FREE"), None),
    ("sweepDir", 1, 540, 912, 48, ("UP", "DOWN"), "SWEEP"),
]

# Half the width and half the height of a toggle's escutcheon plate, round its pivot.
TOGGLE_PLATE = (13.0, 21.0)

# Display names of the dials as the caption strip prints them (dial order).
# Each is the dial's printed legend, led by its section's printed word where the legend alone would
# not say which part of the instrument it sets.
CAPTIONS = ["WAVEFORM", "PITCH", "PITCH SWEEP", "SWEEP TIME", "PITCH CURVE", "ATTACK", "DECAY", "DRIVE",
            "ZAP", "ZAP TONE", "SUB LEVEL", "COMB FREQ", "COMB RESONANCE", "COMB DAMP", "COMB MIX",
            "COMB TRACK", "CUTOFF", "RESONANCE", "KEY TRACK", "MOD RATE", "MOD DEPTH", "MOD MIX",
            "ECHO DIVISION", "ECHO TIME", "ECHO FEEDBACK", "ECHO COLOR", "ECHO WOW", "ECHO MIX",
            "REVERB MIX", "REVERB SIZE", "REVERB DECAY", "REVERB METAL", "OUTPUT", "BEND RANGE",
            "VIBRATO", "HOLD", "VEL SWEEP"]

# What the caption strip prints besides the dials' names, in the frames after theirs: the standalone's
# own tempo, which the readout shows while it is set there.
READOUT_CAPTIONS = CAPTIONS + ["TEMPO"]
TEMPO_CAPTION_FRAME = READOUT_CAPTIONS.index("TEMPO")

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
    "bendRange": "BEND RANGE", "vibRate": "VIBRATO", "hold": "HOLD", "velSweep": "VEL SWEEP",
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
    ("PLAYING", (40, 846, 626, 976)),
    ("SOUND", (640, 846, 1252, 976)),
    (None, (334, 26, 628, 152)),
    (None, (634, 26, 886, 152)),
    (None, (894, 26, 1252, 152)),
]

NAMEPLATE = (62, 34, 264, 116)

# The sound's name window (x, y, w, h), whose text the panel writes, and the small buttons beside it
# that step to the previous and the next sound.
SOUND_WINDOW = (704, 878, 376, 66)
STEP_BUTTONS = ((656, 889, 40, 44), (1088, 889, 40, 44))
# The button that makes a variation of the sound, at the strip's right end.
VARY_BUTTON = (1148, 889, 80, 44)

KNOB_START, KNOB_END = -135.0, 135.0     # sweep, degrees clockwise from 12 o'clock
# The output level runs from -24 to +12 dB on a linear dial: 0 dB sits two thirds of the way round.
OUT_UNITY_ANGLE = KNOB_START + (KNOB_END - KNOB_START) * 24.0 / 36.0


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


# Geometry of the digit tubes (logical, relative to the tube's rectangle).
TUBE_GLASS_HW = 16.5
TUBE_GLASS_TOP = 9.0
TUBE_GLASS_BOT = 80.0
DIGIT_BOX = (-9.5, 26.0, 9.5, 62.0)   # x from centre, y from rectangle top: the glyph cell


PANEL_SCREWS = ((14, 14), (PANEL_W - 14, 14), (14, PANEL_H - 14), (PANEL_W - 14, PANEL_H - 14),
                (640, 14), (14, 430), (PANEL_W - 14, 430))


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
