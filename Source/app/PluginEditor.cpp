#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "SoundVariation.h"
#include "UserSounds.h"

#include <cmath>

//==============================================================================
std::function<int()> QuorbitEditor::primaryUserAreaHeight = []
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();

    return -1;
};

double QuorbitEditor::defaultScaleFor (int userAreaHeight)
{
    if (userAreaHeight < 0)
        return 1.0;

    return juce::jlimit (0.6, 1.0, (double)userAreaHeight * 0.85 / (double)BunkerPanel::panelHeight);
}

QuorbitEditor::QuorbitEditor (QuorbitProcessor& owner)
    : AudioProcessorEditor (owner), proc (owner), panel (owner.panelFeed, *art), soundStrip (soundSource()),
      programChangesSeen (owner.getMidiProgramChangeCount())
{
    setLookAndFeel (&panelLookAndFeel);
    addAndMakeVisible (panel);
    panel.addAndMakeVisible (soundStrip);

    // The readout sets the instrument's own tempo, which only the standalone has. The tempo is not the
    // sound's, so neither the edited mark nor the undo history hears of it.
    panel.tempo.get = [this] { return proc.getOwnTempo(); };
    panel.tempo.set = [this] (double bpm) { proc.setOwnTempo (bpm); };

    // Hovering anywhere over the editor, its parts included, brings the tooltips.
    addMouseListener (&hoverWatch, true);

    // A stored scale that is missing, not a number, infinite or not positive means "choose one".
    auto scale = proc.getUiScale();

    if (!(std::isfinite (scale) && scale > 0.0))
        scale = defaultScaleFor (primaryUserAreaHeight != nullptr ? primaryUserAreaHeight() : -1);

    setResizable (true, true);

    // Half to twice the panel's size, in its proportions.
    constexpr auto w = BunkerPanel::panelWidth, h = BunkerPanel::panelHeight;
    screenFit.setSizeLimits (w / 2, h / 2, w * 2, h * 2);
    screenFit.setFixedAspectRatio ((double)w / (double)h);
    setConstrainer (&screenFit);
    scale = juce::jlimit (0.5, 2.0, scale);

    // Nor larger than the screen: a scale stored on a larger display, or chosen there, shrinks to fit.
    scale = juce::jmin (scale, (double)screenFit.largestFittingSize().getHeight() / (double)h);
    persistScale = true;

    const auto width = juce::roundToInt ((double)w * scale);
    const auto height = juce::roundToInt ((double)h * scale);

    // An editor that already has the size (set before, or by a host) is not resized by setSize; store
    // the scale anyway so that a limited value is written back.
    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize (width, height);

    // The panel takes the keyboard focus when clicked, for undo and redo (and in the standalone, to
    // play from the computer keyboard).
    setWantsKeyboardFocus (true);

    if (proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        keyboard = std::make_unique<WindowKeyboard> (*this, proc.keyboardNotes);
}

SoundStrip::Source QuorbitEditor::soundSource()
{
    SoundStrip::Source source;
    source.label = [this] { return proc.getSoundLabel(); };
    source.edited = [this] { return proc.isSoundEdited(); };
    source.sounds = [this] { return browsingList(); };
    source.current = [this]
    {
        if (const auto program = proc.getLoadedProgram(); program >= 0)
            return program;

        // One of the player's own sounds, found by its name.
        const auto name = proc.getSoundLabel().name;
        const auto mine = UserSounds::list (proc);
        for (size_t i = 0; i < mine.size(); ++i)
            if (mine[i].label.name == name)
                return (int)(proc.getFactorySounds().size() + i);
        return -1;
    };
    source.choose = [this] (int index)
    {
        const auto& sounds = proc.getFactorySounds();
        if (juce::isPositiveAndBelow (index, (int)sounds.size()))
        {
            proc.history.changeWholeSound (sounds[(size_t)index].name, [this, index] { proc.setCurrentProgram (index); });
            return;
        }

        const auto mine = UserSounds::list (proc);
        const auto i = index - (int)sounds.size();
        if (!juce::isPositiveAndBelow (i, (int)mine.size()))
            return;

        auto result = juce::Result::ok();
        const auto file = mine[(size_t)i].file;
        proc.history.changeWholeSound (mine[(size_t)i].label.name, [&] { result = UserSounds::load (proc, file); });
        if (result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "The sound was not loaded",
                                                    result.getErrorMessage(), {}, this);
    };
    source.save = [this] { askToSaveSound(); };
    source.vary = [this] { vary(); };
    source.varyAmount = [this] { return varyAmount; };
    source.setVaryAmount = [this] (float amount) { varyAmount = amount; };
    source.undoName = [this] { return proc.history.undoDescription(); };
    source.redoName = [this] { return proc.history.redoDescription(); };
    source.undo = [this] { proc.history.undo(); };
    source.redo = [this] { proc.history.redo(); };
    source.catchUp = [this] { catchUpWithMidiProgramChanges(); };
    return source;
}

std::vector<SoundLabel> QuorbitEditor::browsingList() const
{
    // The factory sounds, then the player's own, all of these under one heading in the menu.
    std::vector<SoundLabel> labels;
    for (const auto& sound : proc.getFactorySounds())
        labels.push_back (sound.label());
    for (const auto& sound : UserSounds::list (proc))
        labels.push_back ({sound.label.name, userCategory, sound.label.about});
    return labels;
}

void QuorbitEditor::askToSaveSound()
{
    const auto current = proc.getSoundLabel();
    saveWindow = std::make_unique<juce::AlertWindow> (
        "Save sound", "The sound goes into " + UserSounds::folder().getFullPathName() + ".",
        juce::MessageBoxIconType::NoIcon, this);
    saveWindow->addTextEditor ("name", current.name.isNotEmpty() ? current.name : juce::String ("My Sound"), "Name:");

    juce::StringArray categories;
    for (const auto& sound : proc.getFactorySounds())
        if (sound.category != sound.name)
            categories.addIfNotAlreadyThere (sound.category);
    saveWindow->addComboBox ("category", categories, "Category:");
    if (auto* box = saveWindow->getComboBoxComponent ("category"))
        box->setSelectedItemIndex (juce::jmax (0, categories.indexOf (current.category)), juce::dontSendNotification);

    saveWindow->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<QuorbitEditor> self (this);
    saveWindow->enterModalState (true, juce::ModalCallbackFunction::create ([self] (int button)
    {
        if (self == nullptr || self->saveWindow == nullptr)
            return;

        auto& window = *self->saveWindow;
        const SoundLabel label{window.getTextEditorContents ("name").trim(),
                               window.getComboBoxComponent ("category")->getText(), self->proc.getSoundLabel().about};
        self->saveWindow.reset();

        if (button != 1 || label.name.isEmpty())
            return;

        const auto file = UserSounds::fileFor (label.name);
        if (!file.existsAsFile())
        {
            self->saveSound (label, file);
            return;
        }

        // A sound of that name is there already: ask before replacing it.
        juce::AlertWindow::showOkCancelBox (
            juce::MessageBoxIconType::QuestionIcon, "Replace \"" + label.name + "\"?",
            "A sound of that name is saved already. Replace it with this one?", "Replace", "Cancel", self,
            juce::ModalCallbackFunction::create ([self, label, file] (int replace)
            {
                if (self != nullptr && replace == 1)
                    self->saveSound (label, file);
            }));
    }), false);

    if (auto* name = saveWindow->getTextEditor ("name"))
    {
        name->grabKeyboardFocus();
        name->selectAll();
    }
}

void QuorbitEditor::saveSound (const SoundLabel& label, const juce::File& file)
{
    const auto saved = UserSounds::save (proc, label, file);
    if (saved.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "The sound was not saved",
                                                saved.getErrorMessage(), {}, this);
    soundStrip.refresh();
}

void QuorbitEditor::vary()
{
    // Presses in a row vary the same source with the seeds 1, 2, 3...; a sound loaded or edited since
    // the last variation becomes the new source. Each variation is one step of the undo history.
    const auto label = proc.getSoundLabel();
    if (varySource.empty() || label != lastVariation || proc.isSoundEdited())
    {
        varySource = SoundVariation::read (proc.parameters);
        varySourceLabel = label.name.isNotEmpty() ? label : SoundLabel{"Untitled", {}, {}};
        varySeed = 0;
    }

    const auto seed = ++varySeed;
    const auto values = SoundVariation (proc.parameters).vary (varySource, varyAmount, seed);
    lastVariation = {SoundVariation::nameOf (varySourceLabel.name, seed), varySourceLabel.category,
                     varySourceLabel.about};

    proc.history.changeWholeSound (lastVariation.name,
                                   [this, &values]
                                   {
                                       SoundVariation::apply (proc.parameters, values);
                                       proc.setSoundLabel (lastVariation);
                                   });
    soundStrip.refresh();
}

void QuorbitEditor::catchUpWithMidiProgramChanges()
{
    // A program change from MIDI set the parameters on the audio thread without telling anyone; tell
    // the panel's controls and the host now, from the message thread.
    const auto count = proc.getMidiProgramChangeCount();
    if (count == programChangesSeen)
        return;

    programChangesSeen = count;
    for (auto* parameter : proc.parameters.all())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

QuorbitEditor::~QuorbitEditor()
{
    keyboard = nullptr;
    removeMouseListener (&hoverWatch);
    tooltipWindow = nullptr;
    setLookAndFeel (nullptr);
}

void QuorbitEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void QuorbitEditor::resized()
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto pw = (float)BunkerPanel::panelWidth;
    const auto ph = (float)BunkerPanel::panelHeight;
    const auto s = juce::jmin (w / pw, h / ph);

    panel.setTransform (
        juce::AffineTransform::scale (s).translated ((w - pw * s) / 2.0f, (h - ph * s) / 2.0f));

    if (persistScale)
        proc.setUiScale ((double)s);
}

bool QuorbitEditor::keyPressed (const juce::KeyPress& key)
{
    // Undo and redo come before the computer keyboard's notes: Z and Y are note keys there.
    const auto command = key.getModifiers().isCommandDown();
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar)key.getKeyCode());

    if (command && code == 'Z')
    {
        if (key.getModifiers().isShiftDown())
            proc.history.redo();
        else
            proc.history.undo();
        soundStrip.refresh();
        return true;
    }

    if (command && code == 'Y')
    {
        proc.history.redo();
        soundStrip.refresh();
        return true;
    }

    return keyboard != nullptr && keyboard->keyPressed (key);
}

bool QuorbitEditor::keyStateChanged (bool isKeyDown)
{
    return keyboard != nullptr && keyboard->keyStateChanged (isKeyDown);
}

void QuorbitEditor::focusLost (FocusChangeType)
{
    if (keyboard != nullptr)
        keyboard->focusLost();
}

void QuorbitEditor::visibilityChanged()
{
    if (keyboard != nullptr)
        keyboard->grabFocus();
}

void QuorbitEditor::parentHierarchyChanged()
{
    // In a window, its title bar and borders count too: shrink if the whole no longer fits the screen.
    const auto fit = screenFit.largestFittingSize();

    if (getWidth() > fit.getWidth() || getHeight() > fit.getHeight())
        setBoundsConstrained (getBounds());

    if (keyboard != nullptr)
        keyboard->windowChanged();
}

void QuorbitEditor::mouseEnter (const juce::MouseEvent&)
{
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
}

void QuorbitEditor::mouseExit (const juce::MouseEvent& e)
{
    if (tooltipWindow == nullptr || getScreenBounds().contains (e.getScreenPosition()))
        return;

    // Leaving from the tip itself: drop the window once its own mouse event is over.
    if (e.eventComponent == tooltipWindow.get())
    {
        juce::Component::SafePointer<QuorbitEditor> safe (this);
        juce::MessageManager::callAsync (
            [safe]
            {
                if (safe != nullptr && !safe->isMouseOver (true))
                    safe->tooltipWindow = nullptr;
            });

        return;
    }

    tooltipWindow = nullptr;
}
