// The framework's X11 declarations are left out of its header unless asked for; only this unit needs
// them, to reach the framework's display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DetectableAutoRepeat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD

namespace
{
    /** The framework loads libX11 at run time rather than linking it; so does this. */
    struct XkbCalls
    {
        using SetDetectable = Bool (*) (Display*, Bool, Bool*);
        using GetDetectable = Bool (*) (Display*, Bool*);

        juce::DynamicLibrary x11{"libX11.so.6"};
        SetDetectable set = (SetDetectable)x11.getFunction ("XkbSetDetectableAutoRepeat");
        GetDetectable get = (GetDetectable)x11.getFunction ("XkbGetDetectableAutoRepeat");
    };

    XkbCalls& xkb()
    {
        static XkbCalls calls;
        return calls;
    }

    ::Display* framesDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay()
                                                                         : nullptr;
    }
} // namespace

bool requestDetectableAutoRepeat()
{
    auto* display = framesDisplay();

    if (display == nullptr || xkb().set == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    return xkb().set (display, True, &supported) == True && supported == True;
}

bool isDetectableAutoRepeatOn()
{
    auto* display = framesDisplay();

    if (display == nullptr || xkb().get == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    return xkb().get (display, &supported) == True && supported == True;
}

#else

bool requestDetectableAutoRepeat()
{
    return false;
}

bool isDetectableAutoRepeatOn()
{
    return false;
}

#endif
