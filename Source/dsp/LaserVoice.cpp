/*
 * Ties a JUCE synthesiser voice to one lane of a VoiceBank. Note, wheel and controller events
 * become plain numbers written to the lane, and rendering asks the bank for that lane alone. A
 * release with tail-off only sets a flag, which the next render passes on as a mask; the note is
 * cleared once the bank reports the lane ended.
 */
#include "LaserVoice.h"
#include "VoiceBank.h"

#include <cmath>

// ownBank is declared before bank, so it is already built when bank takes its pointer.
LaserVoice::LaserVoice (const VoiceParams* sharedParams)
    : ownBank (std::make_unique<VoiceBank> (sharedParams)), bank (ownBank.get())
{
}

LaserVoice::LaserVoice (VoiceBank& sharedBank, int laneInBank) : bank (&sharedBank), lane (laneInBank) {}

// Defined here because unique_ptr needs the complete VoiceBank to delete it.
LaserVoice::~LaserVoice() = default;

bool LaserVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<LaserSound*> (sound) != nullptr;
}

float LaserVoice::wheelPosition (int pitchWheelValue) noexcept
{
    const auto offset = (float)(juce::jlimit (0, 16383, pitchWheelValue) - 8192);
    // 8192 steps lie below the centre but 8191 above, so each side has its own divisor and both
    // ends reach exactly 1 in size.
    return offset >= 0.0f ? offset / 8191.0f : offset / 8192.0f;
}

int LaserVoice::playingChannel() const noexcept
{
    for (int channel = 1; channel <= 16; ++channel)
        if (isPlayingChannel (channel))
            return channel;

    return 0;
}

void LaserVoice::pitchWheelMoved (int newPitchWheelValue)
{
    bank->setPitchWheel (lane, wheelPosition (newPitchWheelValue));
}

void LaserVoice::controllerMoved (int controllerNumber, int newControllerValue)
{
    if (controllerNumber != 1)
        return;

    const auto amount = (float)juce::jlimit (0, 127, newControllerValue) / 127.0f;
    // Kept for the channel too, as startNote reads it back for notes begun with the wheel already
    // up.
    bank->setChannelModWheel (playingChannel(), amount);
    bank->setModWheel (lane, amount);
}

void LaserVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*,
                            int pitchWheelPosition)
{
    noteHz = (float)(440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0));
    // A raw note-on can carry a velocity byte above 127; it plays as 127, never louder.
    velocityGain = 0.25f + 0.75f * juce::jlimit (0.0f, 1.0f, velocity);
    released = false;

    bank->startNote (lane, noteHz, velocityGain, midiNoteNumber, velocity, wheelPosition (pitchWheelPosition),
                     bank->channelModWheel (playingChannel()));
}

void LaserVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        released = true;
        return;
    }

    clearCurrentNote();
    bank->silence (lane);
}

void LaserVoice::setCurrentPlaybackSampleRate (double newRate)
{
    juce::SynthesiserVoice::setCurrentPlaybackSampleRate (newRate);
    // A changed line length clears the comb lines of all lanes, not just this one.
    bank->setSampleRate (lane, newRate);
}

float LaserVoice::getLevel() const noexcept
{
    return bank->envelope (lane) * velocityGain;
}

int LaserVoice::getCombLength() const noexcept
{
    return bank->combLength();
}

void LaserVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (!isVoiceActive() || !((float)getSampleRate() > 0.0f) || output.getNumChannels() < 1)
        return;

    auto* left = output.getWritePointer (0, startSample);
    auto* right = output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;
    const auto mine = 1u << lane;

    // Lane 3 gives the mask 8. The released bit takes away the envelope's hold, so the level
    // decays until the lane ends.
    if (bank->render (left, right, numSamples, mine, released ? mine : 0u) != 0)
        clearCurrentNote();
}
