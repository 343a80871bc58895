#include "DefaultBrowser.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool openInDefaultBrowser (const juce::URL& page)
{
    auto address = page.toString (true);

    if (address.containsChar ('@') && !address.containsChar (':'))
        address = "mailto:" + address;

    const auto quoted = address.trim().quoted();
    juce::StringArray commands;

    for (const auto* browser : {"xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                "google-chrome", "chromium-browser", "opera", "konqueror"})
        commands.add (juce::String (browser) + " " + quoted);

    // Everything the children need is prepared before forking: after fork, only async-signal-safe
    // calls are allowed in a process that has other threads.
    const auto command = commands.joinIntoString (" || ");
    const char* const argv[] = {"/bin/sh", "-c", command.toRawUTF8(), nullptr};

    const auto child = fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The child only starts the browser's shell in a grandchild of its own and leaves at once.
        // The grandchild is then adopted by the system, which collects it when it ends, whether a
        // browser is found or not; the child itself is collected below, straight away.
        if (fork() == 0)
        {
            setsid();
            execve (argv[0], const_cast<char* const*> (argv), environ);
            _exit (127);
        }

        _exit (0);
    }

    while (waitpid (child, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    return true;
}

#else

bool openInDefaultBrowser (const juce::URL& page)
{
    return page.launchInDefaultBrowser();
}

#endif
