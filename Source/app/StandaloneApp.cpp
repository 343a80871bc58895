// The standalone application. Built into the standalone program only (never into the plug-ins, whose
// hosts keep their own look): it is the framework's standalone application in every respect, with the
// instrument's look-and-feel as the default for everything the application draws around the panel.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/OfflineRender.h"
#include "app/PluginProcessor.h"
#include "app/UserSounds.h"
#include "gui/PanelLookAndFeel.h"
#include "state/StateFile.h"

namespace
{
    /** The audio and MIDI device settings, as the framework's standalone shows them: the device
        selector, the window as tall as the selector needs. */
    class DeviceSettings : public juce::Component
    {
    public:
        // The selector offers from no channels up to the given maximum each way. MIDI inputs are
        // listed in any case and a MIDI output just when asked for; channels appear as stereo
        // pairs, and the advanced settings are shown without a button to reveal them.
        DeviceSettings (juce::AudioDeviceManager& devices, int maxInputs, int maxOutputs, bool midiOutput)
            : selector (devices, 0, maxInputs, 0, maxOutputs, true, midiOutput, true, false)
        {
            // An opaque component must paint its whole area, which paint() does by filling it with
            // the window background.
            setOpaque (true);
            addAndMakeVisible (selector);
            // The first size gives the selector a width to lay itself out in. Changes of its
            // height during that layout are ignored by childBoundsChanged, so followSelector has
            // to be called once afterwards.
            setSize (500, 550);
            followSelector();
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        }

        void resized() override
        {
            // Setting the selector's bounds calls childBoundsChanged before it returns. The flag
            // keeps that call from resizing this component again in the middle of its own layout.
            const juce::ScopedValueSetter<bool> scope (resizing, true);
            selector.setBounds (getLocalBounds());
        }

        void childBoundsChanged (juce::Component* child) override
        {
            // Reached with the flag clear when the selector changes its own height, for instance
            // because another device type shows more or fewer rows.
            if (!resizing && child == &selector)
                followSelector();
        }

    private:
        // Keeps the width and takes over the selector's height; the resized() this causes then
        // gives the selector the same bounds back.
        void followSelector() { setSize (getWidth(), selector.getHeight()); }

        juce::AudioDeviceSelectorComponent selector;
        bool resizing = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSettings)
    };

    /** What the export dialog offers: the notes of the keyboard's middle octaves, lengths and formats. */
    namespace ExportChoices
    {
        // The note box starts at lowestNote, so an item's index plus 24 is its MIDI note: the
        // default, 60, is item 36 of 0 to 72.
        constexpr int lowestNote = 24, highestNote = 96, defaultNote = 60;
        const double lengths[] = {0.1, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
        // An index into lengths, not a number of seconds: item 3 is 1.0 s.
        constexpr int defaultLength = 3;

        juce::StringArray noteNames()
        {
            juce::StringArray names;
            // Sharps, with the octave number, counting middle C as octave 4: note 60 reads "C4
            // (60)" and note 24 "C1 (24)". The export dialog turns an index back into a note, so
            // the list must stay in order and without gaps.
            for (int note = lowestNote; note <= highestNote; ++note)
                names.add (juce::MidiMessage::getMidiNoteName (note, true, true, 4) + " (" + juce::String (note)
                           + ")");
            return names;
        }

        juce::StringArray lengthNames()
        {
            juce::StringArray names;
            // Same order as lengths, because the chosen item's index is used to look the length up
            // there.
            for (const auto seconds : lengths)
                names.add (juce::String (seconds) + " s");
            return names;
        }
    } // namespace ExportChoices

    /** The framework's standalone window with its own Options menu, except that a state file is checked
        as a whole before it reaches the instrument: a damaged or foreign file is refused with the reason,
        and the sound playing stays as it was; and the settings dialog has the instrument's own title
        bar, with its close button, like the main window (the framework gives it the native one, which
        without a window manager has neither title nor close button). */
    class QuorbitStandaloneWindow : public juce::StandaloneFilterWindow, private juce::ChangeListener
    {
    public:
        using juce::StandaloneFilterWindow::StandaloneFilterWindow;

        ~QuorbitStandaloneWindow() override
        {
            // Has to happen here: the plug-in holder belongs to the base class, whose destructor
            // runs next, and the processor must not be left with a pointer to a window that is
            // half destroyed.
            if (auto* quorbit = instrument())
                quorbit->ownTempoChanged.removeChangeListener (this);
        }

    private:
        // Shared by the save, load and export dialogs. launchAsync returns before the player has
        // chosen, so the chooser must live on in the window; opening another file dialog replaces
        // it.
        std::unique_ptr<juce::FileChooser> chooser;
        // Owned here while it is open, and reset by its own callback once the choices have been
        // read.
        std::unique_ptr<juce::AlertWindow> exportDialog;

        // Null when there is no holder, no processor, or a processor of another type, so callers
        // check the result each time. It is looked up afresh rather than stored, which keeps the
        // window from holding on to a processor that has been replaced.
        QuorbitProcessor* instrument()
        {
            auto* holder = getPluginHolder();
            return holder != nullptr ? dynamic_cast<QuorbitProcessor*> (holder->processor.get()) : nullptr;
        }

        void buttonClicked (juce::Button*) override
        {
            // The number given to each item is what the callback below receives; it has nothing to
            // do with the item's place in the menu. A new item needs a number not yet used, and
            // never 0, which stands for a menu closed without a choice.
            juce::PopupMenu m;
            m.addItem (1, TRANS ("Audio/MIDI Settings..."));
            m.addSeparator();
            m.addItem (2, TRANS ("Save current state..."));
            m.addItem (3, TRANS ("Load a saved state..."));
            m.addSeparator();
            m.addItem (8, TRANS ("Export sound to WAV..."));
            m.addSeparator();
            m.addItem (4, TRANS ("Reset to default state"));

            // The label is made anew each time the menu opens, so it shows the present tempo, for
            // example "Tempo: 120.0 BPM...".
            if (auto* quorbit = instrument())
                m.addItem (7, TRANS ("Tempo") + ": " + juce::String (quorbit->getOwnTempo(), 1) + " BPM...");

            if (auto* quorbit = instrument())
            {
                // The descriptions are the names the history gave its transactions: a control's
                // name, a loaded file's name or "Reset". With nothing to undo or redo the item
                // shows the bare word and is greyed out.
                const auto undoName = quorbit->history.undoDescription();
                const auto redoName = quorbit->history.redoDescription();
                m.addSeparator();
                m.addItem (5, undoName.isEmpty() ? TRANS ("Undo") : TRANS ("Undo") + " " + undoName,
                           quorbit->history.canUndo());
                m.addItem (6, redoName.isEmpty() ? TRANS ("Redo") : TRANS ("Redo") + " " + redoName,
                           quorbit->history.canRedo());
            }

            // The menu returns at once and the choice comes later, when the window may be gone;
            // the safe pointer becomes null in that case.
            m.showMenuAsync (
                juce::PopupMenu::Options(),
                [safe = juce::Component::SafePointer<QuorbitStandaloneWindow> (this)] (int result)
                {
                    if (safe == nullptr || result == 0)
                        return;

                    // Looked up again now, as the menu may have been open for some time.
                    auto* quorbit = safe->instrument();

                    // Choices that need the instrument are taken here just when there is one.
                    // Without it, 4 to 7 fall through to the framework's own handler at the end,
                    // as does any number not named in this chain.
                    if (result == 1)
                        safe->showDeviceSettings();
                    else if (result == 2)
                        safe->askUserToSaveState();
                    else if (result == 3)
                        safe->askUserToLoadState();
                    else if (result == 4 && quorbit != nullptr)
                        // The default state is Init, and a reset is one step of the undo history.
                        quorbit->history.changeWholeSound (TRANS ("Reset"), [quorbit] { quorbit->setCurrentProgram (0); });
                    else if (result == 7 && quorbit != nullptr)
                        safe->askForTempo();
                    else if (result == 5 && quorbit != nullptr)
                        quorbit->history.undo();
                    else if (result == 6 && quorbit != nullptr)
                        quorbit->history.redo();
                    else if (result == 8)
                        safe->askUserToExportSound();
                    else
                        safe->handleMenuResult (result);
                });
        }

    public:
        /** The settings' key of the player's own tempo. */
        static constexpr const char* tempoKey = "tempo";

        /** Gives the instrument the tempo saved with the standalone's settings (120 BPM at first), and
            from then on saves every change of it, wherever it was set (the Tempo dialog or the readout),
            at once: a standalone that is killed or crashes still has it. */
        void applySavedTempo()
        {
            auto* holder = getPluginHolder();
            auto* quorbit = instrument();
            // Returning here also skips the registration below; the destructor may still ask to be
            // removed, since removing a listener that was never added does nothing.
            if (quorbit == nullptr || holder == nullptr)
                return;

            // 120 serves both when the settings hold no tempo yet and when there are no settings
            // at all.
            quorbit->setOwnTempo (holder->settings != nullptr ? holder->settings->getDoubleValue (tempoKey, 120.0) : 120.0);
            quorbit->ownTempoChanged.addChangeListener (this);
        }

    private:
        // Null whenever the Tempo dialog is not in use; the dialog's callback relies on that.
        std::unique_ptr<juce::AlertWindow> tempoWindow;

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            auto* holder = getPluginHolder();
            auto* quorbit = instrument();
            if (quorbit == nullptr || holder == nullptr || holder->settings == nullptr)
                return;

            // The broadcaster carries no value, so the tempo is read back from the instrument.
            // What is saved is therefore what setOwnTempo made of the request, not the text typed.
            holder->settings->setValue (tempoKey, quorbit->getOwnTempo());
            // The holder keeps its settings as a plain PropertySet, which lives in memory; the
            // cast finds out whether there is a file behind it that can be written.
            if (auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get()))
                file->saveIfNeeded();
        }

        /** Asks for the tempo the synchronised echo follows, 30 to 300 BPM, and saves it with the settings. */
        void askForTempo()
        {
            auto* quorbit = instrument();
            if (quorbit == nullptr)
                return;

            tempoWindow = std::make_unique<juce::AlertWindow> (
                TRANS ("Tempo"), TRANS ("The tempo the SYNC echo follows, from 30 to 300 BPM:"), juce::MessageBoxIconType::NoIcon, this);
            tempoWindow->addTextEditor ("bpm", juce::String (quorbit->getOwnTempo(), 1));
            // At most six characters, digits and the point: a minus sign or an exponent can't be
            // typed, though a text such as "1.2.3" can.
            if (auto* editor = tempoWindow->getTextEditor ("bpm"))
                editor->setInputRestrictions (6, "0123456789.");
            tempoWindow->addButton (TRANS ("OK"), 1, juce::KeyPress (juce::KeyPress::returnKey));
            tempoWindow->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));
            // The final false tells JUCE not to delete the dialog when it closes. tempoWindow owns
            // it, and a second delete would follow if this were true.
            tempoWindow->enterModalState (
                true, juce::ModalCallbackFunction::create (
                          [safe = juce::Component::SafePointer<QuorbitStandaloneWindow> (this)] (int button)
                          {
                              if (safe == nullptr || safe->tempoWindow == nullptr)
                                  return;

                              // The text must be copied out before the reset, which destroys the
                              // editor holding it.
                              const auto text = safe->tempoWindow->getTextEditorContents ("bpm");
                              safe->tempoWindow.reset();

                              auto* q = safe->instrument();
                              // Cancel, an empty box and a zero all leave the tempo as it is; text
                              // without a number in it reads as 0.0.
                              if (button != 1 || q == nullptr || text.getDoubleValue() <= 0.0)
                                  return;

                              // The window hears of the change and saves it.
                              q->setOwnTempo (text.getDoubleValue());
                          }),
                false);

            // Done after entering the modal state, because a component can take the keyboard focus
            // only once it is showing. With the old tempo selected, the first key typed replaces
            // it.
            if (auto* editor = tempoWindow->getTextEditor ("bpm"))
            {
                editor->grabKeyboardFocus();
                editor->selectAll();
            }
        }

        void showDeviceSettings()
        {
            auto* holder = getPluginHolder();

            // The dialog needs both the device manager and the processor's bus layout.
            if (holder == nullptr || holder->processor == nullptr)
                return;

            // As many channels as the instrument's main buses have by default.
            auto& processor = *holder->processor;
            // Looks at the first bus in the given direction. If the processor has no such bus the
            // answer is 0, and the selector then has no channels to offer on that side; a stereo
            // bus gives 2.
            const auto channels = [&processor] (bool isInput)
            {
                const auto* bus = processor.getBus (isInput, 0);
                return bus != nullptr ? juce::jmax (0, bus->getDefaultLayout().size()) : 0;
            };

            juce::DialogWindow::LaunchOptions o;
            // setOwned hands the component to the dialog, which deletes it on closing. The device
            // manager is passed by reference and stays with the holder, so changes made in the
            // dialog act on the running device.
            o.content.setOwned (new DeviceSettings (holder->deviceManager, channels (true), channels (false),
                                                    processor.producesMidi()));
            o.dialogTitle = TRANS ("Audio/MIDI Settings");
            // Taken through the content itself, so that the dialog's background matches the colour
            // DeviceSettings paints with.
            o.dialogBackgroundColour =
                o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
            o.componentToCentreAround = this;
            o.escapeKeyTriggersCloseButton = true;
            o.useNativeTitleBar = false;
            o.resizable = false;
            // Returns immediately; the dialog then lives on its own and deletes itself when
            // closed, so no member keeps it.
            o.launchAsync();
        }

        /** Where the load and save dialogs open: the folder last used, or at first the user's sound
            folder (made if need be), always as a folder, so the name box starts empty. */
        juce::File startFolder()
        {
            auto* holder = getPluginHolder();
            // Without settings this is an empty File, which is not a directory, and the code falls
            // through to the user's folder.
            const auto last = holder != nullptr && holder->settings != nullptr
                                  ? juce::File (holder->settings->getValue ("lastStateFolder"))
                                  : juce::File();

            // Also turns down a remembered folder that has since been deleted or sits on a drive
            // no longer attached.
            if (last.isDirectory())
                return last;

            const auto mine = UserSounds::folder();
            // Does nothing if the folder is there already.
            mine.createDirectory();
            return mine;
        }

        void rememberFolder (const juce::File& chosen)
        {
            auto* holder = getPluginHolder();
            // Stores the folder holding the file, not the file: startFolder accepts nothing but a
            // directory. Save and load share this one setting, while the WAV export goes by the
            // holder's last file instead.
            if (holder != nullptr && holder->settings != nullptr)
                holder->settings->setValue ("lastStateFolder", chosen.getParentDirectory().getFullPathName());
        }

        /** Saves the sound to a file the player names; ".quorbit" is added when the name has no extension. */
        void askUserToSaveState()
        {
            chooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), startFolder(),
                                                           "*" + StateFile::extension);
            chooser->launchAsync (
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                    juce::FileBrowserComponent::warnAboutOverwriting,
                [this] (const juce::FileChooser& fc)
                {
                    // A cancelled dialog gives an empty File, which the test below catches.
                    auto file = fc.getResult();
                    auto* quorbit = instrument();

                    if (file == juce::File() || quorbit == nullptr)
                        return;

                    if (!file.hasFileExtension (StateFile::extension))
                        file = file.withFileExtension (StateFile::extension);

                    rememberFolder (file);
                    // A sound that has no name yet is saved under the file's: "zap.quorbit" gives
                    // it the name "zap". An existing name is kept whatever the file is called.
                    auto label = quorbit->getSoundLabel();
                    if (label.name.isEmpty())
                        label.name = file.getFileNameWithoutExtension();

                    if (const auto saved = UserSounds::save (*quorbit, label, file); saved.failed())
                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                TRANS ("Error whilst saving"), saved.getErrorMessage());
                });
        }

        /** Asks for a note, a length and a format, then for the file, and renders the sound playing into
            it through a fresh instrument of its own, exactly as quorbit-render would. */
        void askUserToExportSound()
        {
            exportDialog = std::make_unique<juce::AlertWindow> (
                TRANS ("Export sound to WAV"),
                TRANS ("The current sound plays one note, held for the length chosen; the file runs on until "
                       "its tail has died away."),
                juce::MessageBoxIconType::NoIcon, this);
            // "note", "length" and "format" are the keys by which the callback finds the boxes
            // again, so both places must use the same words.
            exportDialog->addComboBox ("note", ExportChoices::noteNames(), TRANS ("Note"));
            exportDialog->addComboBox ("length", ExportChoices::lengthNames(), TRANS ("Key held for"));
            // The order matters: the callback takes index 1 for 16-bit, 2 for float and anything
            // else for 24-bit.
            exportDialog->addComboBox ("format", {"24-bit", "16-bit", "32-bit float"}, TRANS ("Format"));
            // Item indices count from 0, so note 60 is selected as 60 - 24 = 36.
            exportDialog->getComboBoxComponent ("note")->setSelectedItemIndex (ExportChoices::defaultNote
                                                                               - ExportChoices::lowestNote);
            exportDialog->getComboBoxComponent ("length")->setSelectedItemIndex (ExportChoices::defaultLength);
            exportDialog->getComboBoxComponent ("format")->setSelectedItemIndex (0);
            exportDialog->addButton (TRANS ("Export..."), 1, juce::KeyPress (juce::KeyPress::returnKey));
            exportDialog->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

            // The dialog isn't deleted on closing, as that argument is left at its default of
            // false; exportDialog keeps it, which lets the callback still read its boxes.
            exportDialog->enterModalState (
                true,
                juce::ModalCallbackFunction::create (
                    [safe = juce::Component::SafePointer<QuorbitStandaloneWindow> (this)] (int button)
                    {
                        if (safe == nullptr || safe->exportDialog == nullptr)
                            return;

                        OfflineRender::Take take;
                        // The reverse of the selection above: item 36 gives 24 + 36 = 60.
                        take.note = ExportChoices::lowestNote
                                    + safe->exportDialog->getComboBoxComponent ("note")->getSelectedItemIndex();
                        // A box with nothing selected reports -1. The clamp turns that into the
                        // first length, 0.1 s, rather than reading in front of the array.
                        take.seconds = ExportChoices::lengths[juce::jlimit (
                            0, (int)std::size (ExportChoices::lengths) - 1,
                            safe->exportDialog->getComboBoxComponent ("length")->getSelectedItemIndex())];
                        const auto formatIndex =
                            safe->exportDialog->getComboBoxComponent ("format")->getSelectedItemIndex();
                        const auto format = formatIndex == 1   ? OfflineRender::Format::wav16
                                            : formatIndex == 2 ? OfflineRender::Format::wavFloat
                                                               : OfflineRender::Format::wav24;
                        // All three boxes have been read by now; after this their components no
                        // longer exist.
                        safe->exportDialog.reset();

                        // The synchronised echo follows the standalone's own tempo, as it does when played.
                        if (auto* quorbit = safe->instrument(); quorbit != nullptr && quorbit->getOwnTempo() > 0.0)
                            take.bpm = quorbit->getOwnTempo();

                        // The take is put together whichever button was pressed, but nothing is
                        // asked or rendered on Cancel.
                        if (button == 1)
                            safe->askForExportFile (take, format);
                    }));
        }

        void askForExportFile (const OfflineRender::Take& take, OfflineRender::Format format)
        {
            auto* holder = getPluginHolder();
            if (holder == nullptr)
                return;

            // The last file may be a folder or a file in one; either way the dialog opens in a
            // folder.
            const auto folder = holder->getLastFile().isDirectory() ? holder->getLastFile()
                                                                     : holder->getLastFile().getParentDirectory();
            // The file is named after the sound playing, as quorbit-render names its files.
            auto* quorbit = instrument();
            const auto slug = quorbit != nullptr ? FactorySounds::slug (quorbit->getSoundLabel().name) : juce::String();
            // Proposes a name with the note in it, so takes of one sound at different notes don't
            // collide. A sound without a usable name at note 60 gives "quorbit-60.wav".
            const auto start = folder.getChildFile ((slug.isNotEmpty() ? slug : juce::String ("quorbit")) + "-"
                                                    + juce::String (take.note) + ".wav");

            chooser = std::make_unique<juce::FileChooser> (TRANS ("Save the sound as a WAV file"), start, "*.wav");
            chooser->launchAsync (
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting,
                [this, take, format] (const juce::FileChooser& fc)
                {
                    // Null if the processor is gone or of another type by the time a file is
                    // chosen, and the export is then dropped quietly, as on Cancel.
                    auto* playing = instrument();

                    if (fc.getResult() == juce::File() || playing == nullptr)
                        return;

                    // The parameters are read now, not when the export dialog opened, so a knob
                    // turned while either dialog was up is heard in the file. Take and format were
                    // copied into the callback and stay as chosen.
                    const auto result = exportSound (SoundVariation::read (playing->parameters), take, format,
                                                     fc.getResult().withFileExtension (".wav"));
                    if (result.failed())
                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                TRANS ("Error whilst exporting"),
                                                                result.getErrorMessage());
                });
        }

        /** Renders and writes the file, which appears only once it is whole. */
        static juce::Result exportSound (const SoundVariation::Values& sound, const OfflineRender::Take& take,
                                         OfflineRender::Format format, const juce::File& target)
        {
            // The rendering runs on the message thread and blocks the window until it is done,
            // hence the wait cursor.
            juce::MouseCursor::showWaitCursor();
            const auto audio = OfflineRender::renderNote (sound, take);
            juce::MouseCursor::hideWaitCursor();
            // JUCE places the temporary file beside the target and deletes it when this object
            // goes out of scope. An early return therefore leaves no partial file behind and an
            // existing target untouched.
            juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
            const auto written = OfflineRender::writeWav (audio, take.sampleRate, format, temporary.getFile());

            if (written.failed())
                return written;
            // Puts the finished file in the target's place. This is the first moment at which the
            // target changes, and it can still fail, for example in a folder without write
            // permission.
            if (!temporary.overwriteTargetFileWithTemporary())
                return juce::Result::fail (TRANS ("Cannot write") + " " + target.getFullPathName());
            return juce::Result::ok();
        }

        void askUserToLoadState()
        {
            auto* holder = getPluginHolder();

            if (holder == nullptr)
                return;

            // Replaces any chooser still held from an earlier save, load or export.
            chooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), startFolder(),
                                                           "*" + StateFile::extension);
            chooser->launchAsync (
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                [this] (const juce::FileChooser& fc)
                {
                    // Fetched again rather than captured, since the dialog may have been open for
                    // a while.
                    auto* h = getPluginHolder();

                    if (fc.getResult() == juce::File() || h == nullptr || h->processor == nullptr)
                        return;

                    // Remembered before loading, so the next dialog opens in this folder even when
                    // the file is refused.
                    rememberFolder (fc.getResult());
                    auto result = juce::Result::ok();
                    // changeWholeSound takes a function without a result, so the outcome is passed
                    // out through result. Capturing it and fc by reference works because the
                    // function is run before changeWholeSound returns.
                    const auto load = [&result, &fc, h] { result = StateFile::loadStateFile (fc.getResult(), *h->processor); };

                    // The file's name without its extension names the step: after loading
                    // "zap.quorbit" the menu reads "Undo zap". With a processor of another type
                    // there is no history, and the file is loaded directly.
                    if (auto* quorbit = instrument())
                        quorbit->history.changeWholeSound (fc.getResult().getFileNameWithoutExtension(), load);
                    else
                        load();

                    if (result.failed())
                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                TRANS ("Error whilst loading"),
                                                                result.getErrorMessage());
                });
        }
    };

    class QuorbitStandaloneApp : public juce::JUCEApplication
    {
    public:
        QuorbitStandaloneApp()
        {
            // The same settings file as the framework's own standalone application.
            juce::PropertiesFile::Options options;
            // The name and suffix together make the file name, and osxLibrarySubFolder counts on
            // macOS alone. Changing any of these options makes the program look elsewhere and
            // start without the player's saved settings.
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

        const juce::String getApplicationName() override
        {
            return juce::CharPointer_UTF8 (JucePlugin_Name);
        }
        const juce::String getApplicationVersion() override
        {
            return JucePlugin_VersionString;
        }
        bool moreThanOneInstanceAllowed() override
        {
            // Several copies may run side by side, so there is nothing to do when another one
            // starts.
            return true;
        }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            // Everything the application makes from here on (window, title bar, options button and
            // menu, settings dialog) takes the panel's look.
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

            // The false after the settings says that the window doesn't own them: appProperties
            // does, and they must still exist after the window is gone. The empty name, null setup
            // and empty array leave the device choice and the channel layout to the framework's
            // defaults.
            mainWindow = std::make_unique<QuorbitStandaloneWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                    juce::ResizableWindow::backgroundColourId),
                appProperties.getUserSettings(), false, juce::String(), nullptr,
                juce::Array<juce::StandalonePluginHolder::PluginInOuts>());

            // Needs the finished window, since the tempo goes to the processor that the window's
            // holder has created.
            mainWindow->applySavedTempo();
            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            // The order counts. The window goes first, because it writes to the settings while
            // closing and draws with the look-and-feel; then the settings are saved; last the
            // default is cleared, before the lookAndFeel member it points to is destroyed.
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        void systemRequestedQuit() override
        {
            // Comes before the dialogs are dealt with, so the state is stored even if quitting
            // takes several rounds; each round stores it again.
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            // True if there was a modal component to cancel. Quitting is then put off by 100 ms so
            // that the dialog's callback can run first: with the Tempo dialog open, the first
            // round closes it and a later one finds nothing modal and quits.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100,
                                             []
                                             {
                                                 // The application is looked up anew because it may
                                                 // have ended during the delay.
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
        // Members are destroyed in reverse order, so the look-and-feel and the settings, declared
        // before the window, outlive it even if shutdown() was not reached.
        PanelLookAndFeel lookAndFeel;
        juce::ApplicationProperties appProperties;
        std::unique_ptr<QuorbitStandaloneWindow> mainWindow;
    };
} // namespace

// Expands to the program's entry point, through which JUCE creates the application object and
// calls initialise() and shutdown() on it.
START_JUCE_APPLICATION (QuorbitStandaloneApp)
