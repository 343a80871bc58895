/*
 * Replaces Xlib's default error handler, which ends the process, with one that carries on.
 */
#include "X11TestSupport.h"

#include <X11/Xlib.h>

void X11Test::tolerateErrors()
{
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}
