#include <gtest/gtest.h>

#include "app/PluginEditor.h"
#include "app/PluginProcessor.h"
#include "app/SoundVariation.h"
#include "app/UserSounds.h"

namespace juce
{
    // The framework's own message dispatch, declared where its header leaves it out.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    std::vector<juce::String> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<juce::String> found;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().subMenu == nullptr)
                found.push_back (it.getItem().text);
        return found;
    }
} // namespace

TEST (SoundStrip, StepsThroughTheSoundsAndShowsTheNameAndTheEditedMark)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    auto& strip = editor.getSoundStrip();
    const auto& sounds = proc.getFactorySounds();
    const auto count = (int)sounds.size();

    EXPECT_EQ (strip.shownLabel().name, "Init");
    EXPECT_FALSE (strip.showsEdited());

    // Next and previous load the neighbouring sounds and wrap round the bank's ends.
    strip.nextButton().triggerClick();
    for (int m = 0; m < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++m)
    {
    }
    EXPECT_EQ (proc.getLoadedProgram(), 1);
    EXPECT_EQ (strip.shownLabel(), sounds[1].label());

    strip.step (-1);
    strip.step (-1);
    EXPECT_EQ (proc.getLoadedProgram(), count - 1);
    EXPECT_EQ (strip.shownLabel().name, sounds.back().name);
    strip.step (1);
    EXPECT_EQ (proc.getLoadedProgram(), 0);

    // A moved control shows the mark; moving it back clears it.
    auto* cutoff = proc.parameters.getParameter (ParamId::fltCut);
    const auto was = cutoff->getValue();
    cutoff->setValueNotifyingHost (0.2f);
    strip.refresh();
    EXPECT_TRUE (strip.showsEdited());
    cutoff->setValueNotifyingHost (was);
    strip.refresh();
    EXPECT_FALSE (strip.showsEdited());

    // A program change from MIDI reaches the window and the controls once the editor catches up.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 2), 0);
    juce::AudioBuffer<float> block (2, 64);
    proc.prepareToPlay (48000.0, 64);
    proc.processBlock (block, midi);
    strip.refresh();
    EXPECT_EQ (strip.shownLabel(), sounds[2].label());
}

TEST (SoundStrip, MenuListsEverySoundOnceByCategoryWithTheLoadedOneTicked)
{
    const std::vector<SoundLabel> sounds{{"Init", "Init", "plain"},
                                         {"Ray Gun", "Weapons", "a"},
                                         {"Red Alert", "Alarms and UI", "b"},
                                         {"Death Ray", "Weapons", "c"}};
    const auto menu = SoundStrip::makeMenu (sounds, 3);

    std::vector<juce::String> topLevel;
    int ticked = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        topLevel.push_back (it.getItem().text);
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().subMenu == nullptr && it.getItem().isTicked)
        {
            ++ticked;
            EXPECT_EQ (it.getItem().itemID, 4);
            EXPECT_EQ (it.getItem().text, "Death Ray");
        }

    EXPECT_EQ (topLevel, (std::vector<juce::String>{"Init", "Weapons", "Alarms and UI"}));
    EXPECT_EQ (itemsOf (menu), (std::vector<juce::String>{"Init", "Ray Gun", "Death Ray", "Red Alert"}));
    EXPECT_EQ (ticked, 1);
}

//==============================================================================
TEST (SoundHistory, OneStepPerGestureBurstAndLoadWithTheKeysOfThePanel)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    auto& strip = editor.getSoundStrip();
    auto* cutoff = proc.parameters.getParameter (ParamId::fltCut);
    auto* decay = proc.parameters.getParameter (ParamId::ampDec);
    const auto cutoffAtStart = cutoff->get();

    const auto gesture = [] (InstrumentParameter* p, float normalised)
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised * 0.5f);
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    };
    const auto undoKey = juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z');
    const auto redoKey = juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'z');

    // A drag is one step: Ctrl+Z puts the value back and clears the edited mark; Ctrl+Shift+Z redoes.
    gesture (cutoff, 0.2f);
    strip.refresh();
    EXPECT_TRUE (strip.showsEdited());
    EXPECT_TRUE (editor.keyPressed (undoKey));
    EXPECT_EQ (cutoff->get(), cutoffAtStart);
    EXPECT_FALSE (strip.showsEdited());
    EXPECT_TRUE (editor.keyPressed (redoKey));
    EXPECT_NEAR (cutoff->getValue(), 0.2f, 1.0e-6f);

    // Wheel notches in a burst on one control are one step; another control starts a step of its own.
    const auto decayAtStart = decay->get();
    for (const auto v : {0.30f, 0.32f, 0.34f, 0.36f})
        gesture (decay, v);
    gesture (cutoff, 0.7f);
    proc.history.undo();
    EXPECT_NEAR (cutoff->getValue(), 0.2f, 1.0e-6f);
    EXPECT_NEAR (decay->getValue(), 0.36f, 1.0e-6f);
    proc.history.undo();
    EXPECT_EQ (decay->get(), decayAtStart);

    // Loading a sound is one step; undoing it brings back the edited sound before it, mark and all.
    strip.step (1);
    EXPECT_EQ (proc.getLoadedProgram(), 1);
    EXPECT_FALSE (proc.isSoundEdited());
    proc.history.undo();
    EXPECT_EQ (proc.getLoadedProgram(), 0);
    EXPECT_NEAR (cutoff->getValue(), 0.2f, 1.0e-6f);
    EXPECT_TRUE (proc.isSoundEdited());
    proc.history.redo();
    EXPECT_EQ (proc.getLoadedProgram(), 1);
    EXPECT_EQ (proc.getSoundLabel(), proc.getFactorySounds()[1].label());
}

//==============================================================================
TEST (UserSounds, ASavedSoundIsListedAfterTheFactorySoundsAndLoadsBackNamed)
{
    const juce::TemporaryFile home;
    ASSERT_TRUE (home.getFile().createDirectory().wasOk());
    const auto oldDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    setenv ("XDG_DATA_HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    EXPECT_EQ (UserSounds::folder(), home.getFile().getChildFile ("Brakvoll Quorbit/Sounds"));
    EXPECT_EQ (UserSounds::fileFor ("Zap/Gun: 2").getFileName(), "ZapGun 2.quorbit");

    {
        QuorbitProcessor proc;
        proc.setCurrentProgram (3);
        auto* cutoff = proc.parameters.getParameter (ParamId::fltCut);
        cutoff->setValueNotifyingHost (0.42f);
        const SoundLabel mine{"Bright Zap", "Weapons", "my own"};
        ASSERT_TRUE (UserSounds::save (proc, mine, UserSounds::fileFor (mine.name)).wasOk());
        EXPECT_FALSE (proc.isSoundEdited());

        // A stray file that is no state of the instrument is not listed.
        UserSounds::folder().getChildFile ("junk.quorbit").replaceWithText ("not a sound");
    }

    // Reopened: the menu lists it after the factory sounds, under the player's heading, and choosing
    // it loads it with its name and its values.
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    const auto factory = (int)proc.getFactorySounds().size();
    const auto mine = UserSounds::list (proc);
    ASSERT_EQ (mine.size(), 1u);
    EXPECT_EQ (mine.front().label.name, "Bright Zap");

    auto& strip = editor.getSoundStrip();
    strip.step (-1); // from Init, wrapping round to the last sound: the player's own
    EXPECT_EQ (proc.getSoundLabel().name, "Bright Zap");
    EXPECT_EQ (proc.getSoundLabel().category, "Weapons");
    EXPECT_NEAR (proc.parameters.getParameter (ParamId::fltCut)->getValue(), 0.42f, 1.0e-6f);
    EXPECT_EQ (proc.getLoadedProgram(), -1);
    EXPECT_FALSE (proc.isSoundEdited());
    strip.step (1);
    EXPECT_EQ (proc.getLoadedProgram(), 0);

    std::vector<SoundLabel> labels;
    for (const auto& sound : proc.getFactorySounds())
        labels.push_back (sound.label());
    labels.push_back ({"Bright Zap", QuorbitEditor::userCategory, "my own"});
    const auto menu = SoundStrip::makeMenu (labels, factory);
    EXPECT_EQ (itemsOf (menu).back(), "Bright Zap");

    setenv ("XDG_DATA_HOME", oldDataHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}

//==============================================================================
TEST (SoundStrip, VaryMakesSeededTakesOfOneSourceEachAStepOfTheHistory)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    proc.setCurrentProgram (1);
    const auto source = SoundVariation::read (proc.parameters);
    const auto sourceName = proc.getSoundLabel().name;

    // The values a host holds, as near as their normalised form carries them.
    const auto near = [] (const SoundVariation::Values& a, const SoundVariation::Values& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-5f * (1.0f + std::abs (b[i])))
                return false;
        return a.size() == b.size();
    };

    // Two presses: the seeds 1 and 2 of the same source, at the amount the menu set, named by seed.
    editor.getSoundStrip().varyButton().triggerClick();
    for (int m = 0; m < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++m)
    {
    }
    EXPECT_TRUE (near (SoundVariation::read (proc.parameters), SoundVariation (proc.parameters).vary (source, 0.2f, 1)));
    EXPECT_EQ (proc.getSoundLabel().name, SoundVariation::nameOf (sourceName, 1));
    EXPECT_FALSE (proc.isSoundEdited());

    editor.makeVariation();
    const auto second = SoundVariation::read (proc.parameters);
    EXPECT_TRUE (near (second, SoundVariation (proc.parameters).vary (source, 0.2f, 2)));
    EXPECT_EQ (editor.getSoundStrip().shownLabel().name, SoundVariation::nameOf (sourceName, 2));

    // Undo goes back one take, then to the source itself, named as before.
    proc.history.undo();
    EXPECT_TRUE (near (SoundVariation::read (proc.parameters), SoundVariation (proc.parameters).vary (source, 0.2f, 1)));
    proc.history.undo();
    EXPECT_EQ (SoundVariation::read (proc.parameters), source);
    EXPECT_EQ (proc.getSoundLabel().name, sourceName);
    EXPECT_EQ (proc.getLoadedProgram(), 1);
}
