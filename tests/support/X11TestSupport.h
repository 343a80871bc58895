#pragma once

namespace X11Test
{
    /** Lets X errors pass, as the framework's standalone application does: on a test's X server
        without a window manager the framework sets and reads window properties whose atoms a window
        manager would have made, and outside an application it leaves the errors to Xlib's default
        handler, which ends the program. */
    void tolerateErrors();
} // namespace X11Test
