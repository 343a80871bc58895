#pragma once

#include <juce_core/juce_core.h>

/** Opens a web page in the user's default browser, trying the same browsers in the same order as the
    framework's URL::launchInDefaultBrowser, but without leaving a defunct child process behind: the
    framework never collects the shell it starts, so every click on a system without a browser left
    one more zombie in the host. Returns false when no process could be started. */
bool openInDefaultBrowser (const juce::URL& page);
