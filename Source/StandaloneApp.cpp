// The standalone application. Built into the standalone program only (never into the plug-ins, whose
// hosts keep their own look): it is the framework's standalone application in every respect, with the
// instrument's look-and-feel as the default for everything the application draws around the panel.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "PanelLookAndFeel.h"

namespace
{
    class QuorbitStandaloneApp : public juce::JUCEApplication
    {
    public:
        QuorbitStandaloneApp()
        {
            // The same settings file as the framework's own standalone application.
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
           #if JUCE_LINUX || JUCE_BSD
            options.folderName = "~/.config";
           #else
            options.folderName = "";
           #endif
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            // Everything the application makes from here on (window, title bar, options button and
            // menu, settings dialog) takes the panel's look.
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                appProperties.getUserSettings(), false, juce::String(), nullptr,
                juce::Array<juce::StandalonePluginHolder::PluginInOuts>());

            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        PanelLookAndFeel lookAndFeel;
        juce::ApplicationProperties appProperties;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

START_JUCE_APPLICATION (QuorbitStandaloneApp)
