#include <gtest/gtest.h>

#include "app/PluginEditor.h"
#include "app/PluginProcessor.h"

#include <atomic>
#include <thread>

namespace juce
{
    // The framework's own step of its message loop, so the test can let queued updates run.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// A host may save and load the state on a thread of its own while the user resizes the editor on the
// message thread; the two meet only through the parameters' atomics and the stored scale.
TEST (EditorAndHostThreads, SavingAndLoadingWhileTheEditorResizes)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);

    const auto stateWith = [] (const char* scale, const char* cutoff)
    {
        QuorbitProcessor other;
        const juce::String text =
            juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS uiScale=\"") + scale +
            "\"><PARAM id=\"fltCut\" value=\"" + cutoff + "\"/><PARAM id=\"dlyOn\" value=\"1\"/></PARAMS>";
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        other.setStateInformation (block.getData(), (int)block.getSize());
        other.getStateInformation (block);
        return block;
    };

    const juce::MemoryBlock states[] = {stateWith ("0.6", "300"), stateWith ("1.9", "9000")};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};

    std::thread host (
        [&]
        {
            juce::MemoryBlock saved;

            while (!stop.load())
            {
                for (const auto& state : states)
                {
                    proc.setStateInformation (state.getData(), (int)state.getSize());
                    proc.getStateInformation (saved);
                    proc.setStateInformation (saved.getData(), (int)saved.getSize());
                }

                rounds.fetch_add (1);
            }
        });

    const int widths[] = {640, 1280, 1920, 2560, 1024}; // each with a whole number of pixels in height
    int lastWidth = 0;

    for (int i = 0; i < 300 || rounds.load() < 20; ++i)
    {
        lastWidth = widths[i % 5];
        editor.setSize (lastWidth, juce::roundToInt (lastWidth * (double)BunkerPanel::panelHeight / 1280.0));

        // Let the controls take the host's changes and the panel animate, as the message loop would.
        for (int m = 0; m < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++m)
        {
        }
    }

    stop = true;
    host.join();

    // The open editor's size wins over every scale the loaded states carried.
    EXPECT_FLOAT_EQ ((float)proc.getUiScale(), (float)lastWidth / 1280.0f);

    juce::MemoryBlock saved;
    proc.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FLOAT_EQ ((float)xml->getDoubleAttribute ("uiScale"), (float)lastWidth / 1280.0f);
    EXPECT_EQ (xml->getNumChildElements(), 47);
}
