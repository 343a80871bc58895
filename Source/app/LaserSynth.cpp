/*
 * Chooses the voice to steal, passes mod wheel moves to the voice banks and renders the voices
 * that share a bank in one call. addLaserVoice fills a table of typed pointers, which
 * handleController and renderVoices read back through getLaserVoice; a voice added any other way
 * is rendered on its own.
 */
#include "LaserSynth.h"
#include "dsp/VoiceBank.h"

#include <array>

juce::SynthesiserVoice* LaserSynth::findVoiceToSteal (juce::SynthesiserSound* sound, int,
                                                      int midiNoteNumber) const
{
    std::array<juce::SynthesiserVoice*, maxVoices> usable{};
    int count = 0;
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (count == maxVoices || !voice->canPlaySound (sound))
            continue;

        // Keep the candidates oldest first.
        int position = count++;
        // Insertion step: with voices started at times 5 and 9 in place, one started at 7 moves 9
        // up a slot and lands between them.
        while (position > 0 && voice->wasStartedBefore (*usable[(size_t)position - 1]))
        {
            usable[(size_t)position] = usable[(size_t)position - 1];
            --position;
        }
        usable[(size_t)position] = voice;

        // Released voices are left out of the search for the lowest and highest notes, so a fading
        // note cannot take the protection from a held one.
        if (!voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With one note held, the lowest note is the one protected.
    if (top == low)
        top = nullptr;

    const auto oldestWhere = [&] (auto&& wanted) -> juce::SynthesiserVoice*
    {
        for (int i = 0; i < count; ++i)
            if (wanted (usable[(size_t)i]))
                return usable[(size_t)i];
        return nullptr;
    };

    const auto unprotected = [&] (juce::SynthesiserVoice* v) { return v != low && v != top; };

    // The same note is taken first even when it is the lowest or highest one held.
    if (auto* found = oldestWhere ([&] (auto* v) { return v->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return found;

    if (auto* found = oldestWhere ([&] (auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return found;

    // What a pedal holds counts as playing but has no key down, so it goes before the keys still
    // pressed.
    if (auto* found = oldestWhere ([&] (auto* v) { return unprotected (v) && !v->isKeyDown(); }))
        return found;

    if (auto* found = oldestWhere (unprotected))
        return found;

    // Nothing but protected voices is left: the top note goes before the bass. The result is null
    // when no voice can play the sound.
    return top != nullptr ? top : low;
}

LaserVoice* LaserSynth::addLaserVoice (LaserVoice* voice)
{
    // Read before addVoice, which appends, so this is the index the new voice gets. Voices from
    // index 32 on still play but stay out of the table.
    const auto index = getNumVoices();
    addVoice (voice);

    if (index < maxVoices)
        lasers[(size_t)index] = voice;

    return voice;
}

void LaserSynth::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    // Controller 1 is the mod wheel, scaled to 0..1 (64 gives about 0.504). Voices that share a
    // bank hand it the same value again.
    if (controllerNumber == 1)
        for (int i = 0; i < voices.size(); ++i)
            if (auto* laser = getLaserVoice (i))
                laser->getBank().setChannelModWheel (midiChannel,
                                                     (float)juce::jlimit (0, 127, controllerValue) / 127.0f);

    juce::Synthesiser::handleController (midiChannel, controllerNumber, controllerValue);
}

void LaserSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (buffer.getNumChannels() < 1 || numSamples <= 0)
        return;

    // Every sounding voice of one bank renders in the same call; the bank is the first voice's.
    std::array<LaserVoice*, VoiceBank::numLanes> byLane{};
    VoiceBank* bank = nullptr;
    uint32_t sounding = 0, released = 0;

    for (int i = 0; i < voices.size(); ++i)
    {
        auto* voice = voices.getUnchecked (i);
        auto* laser = getLaserVoice (i);

        // A voice that is no laser voice, sits on another bank or finds its lane taken cannot join
        // the shared call, so it renders by itself here.
        if (laser == nullptr || (bank != nullptr && &laser->getBank() != bank) ||
            byLane[(size_t)laser->getLane()] != nullptr)
        {
            voice->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        bank = &laser->getBank();
        byLane[(size_t)laser->getLane()] = laser;

        // Idle voices keep their lane but set no bit. Lanes 0 and 3 sounding give the mask 1001 in
        // binary, or 9.
        if (laser->getCurrentlyPlayingNote() >= 0 && laser->getSampleRate() > 0.0)
        {
            sounding |= 1u << laser->getLane();

            if (laser->isReleased())
                released |= 1u << laser->getLane();
        }
    }

    if (bank == nullptr || sounding == 0)
        return;

    auto* left = buffer.getWritePointer (0, startSample);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    const auto ended = bank->render (left, right, numSamples, sounding, released);

    // The bank reports finished lanes as bits, and their voices are freed after the audio is
    // written. The pointer is not checked, so a reported lane must be one that was registered
    // above.
    for (int lane = 0; lane < VoiceBank::numLanes; ++lane)
        if ((ended & (1u << lane)) != 0)
            byLane[(size_t)lane]->noteEnded();
}
