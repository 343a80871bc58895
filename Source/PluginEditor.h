#pragma once
// temporary editor until the panel lands
#include <juce_audio_processors/juce_audio_processors.h>
class QuorbitProcessor;
class QuorbitEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuorbitEditor (QuorbitProcessor& p);
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};
