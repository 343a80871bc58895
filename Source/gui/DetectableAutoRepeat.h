#pragma once

/** Asks the X server to send this program no key-up before each auto-repeated key-down (XKB's
    detectable auto-repeat), so that a key-up always means a key let go. True when the server
    granted it; false without an X connection or without XKB, and on other systems. */
bool requestDetectableAutoRepeat();

/** True when the X server sends this program no key-ups for auto-repeats. */
bool isDetectableAutoRepeatOn();
