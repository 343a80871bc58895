#pragma once

#include "SoundVariation.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** A sound rendered away from any audio device, by a fresh instance of the instrument's own processor:
    what the command-line renderer writes, what the standalone's "Export sound to WAV..." writes, and how a
    variation's loudness is brought back to its source's. The same sound and take always give the same
    samples. */
namespace OfflineRender
{
    /** One note to render. */
    struct Take
    {
        int note = 60;        // MIDI note number, 0 to 127
        int velocity = 100;   // MIDI velocity, 1 to 127
        double seconds = 1.0; // how long the key is held; the tail that follows is kept until it dies
        double sampleRate = 48000.0;
        double bpm = 120.0; // the host tempo the synchronised echo follows
    };

    /** The longest tail kept after the key comes up, for sounds whose echo never dies away. */
    inline constexpr double maxTailSeconds = 30.0;

    /** Level below which the tail is cut, and the fade that ends it. */
    inline constexpr float silenceDb = -90.0f;
    inline constexpr double fadeSeconds = 0.01;

    /** Renders the note of the sound (one value per parameter, see SoundVariation) in stereo: the key held
        for the take's seconds, then the tail until it stays below silenceDb, cut there with a short fade. */
    juce::AudioBuffer<float> renderNote (const SoundVariation::Values& sound, const Take& take);

    /** The integrated loudness (EBU R128, LUFS) of the stereo buffer; minus infinity for silence. */
    double loudnessOf (const juce::AudioBuffer<float>& audio, double sampleRate);

    /** The take a sound's loudness is compared on when no other is named: middle C at velocity 100, held
        for a second. */
    Take loudnessTake();

    /** The integrated loudness (LUFS) of the sound's render of the take. */
    double loudnessOf (const SoundVariation::Values& sound, const Take& take);

    /** The variation with its output level set so that its loudness on the take is `targetLufs` within a
        fraction of a LU, where the output level's range allows: a few renders of it. A silent variation,
        or a target that is not a number, leaves it as it is. */
    SoundVariation::Values matchLoudness (double targetLufs, SoundVariation::Values varied,
                                          const QuorbitParameters& parameters, const Take& take);

    /** The variation at the loudness its source has on the take (by default loudnessTake()). */
    SoundVariation::Values matchLoudness (const SoundVariation::Values& source, SoundVariation::Values varied,
                                          const QuorbitParameters& parameters,
                                          const Take& take = loudnessTake());

    /** The note of a variation at the loudness `targetLufs`: its output level matched (matchLoudness), and
        where the output level's range falls short, its samples scaled the rest of the way, as far as a peak
        of `maxPeakDb` allows. What the renderer writes for a variation. */
    juce::AudioBuffer<float> renderAtLoudness (double targetLufs, const SoundVariation::Values& varied,
                                               const QuorbitParameters& parameters, const Take& take,
                                               float maxPeakDb = -1.0f);

    /** Scales the buffer so that its peak is at `peakDb` dBFS (a silent buffer stays silent). */
    void normalise (juce::AudioBuffer<float>& audio, float peakDb);

    /** The sample formats a file can take. */
    enum class Format
    {
        wav16,
        wav24,
        wavFloat,
    };

    /** Writes the buffer as a WAV file at `file`, replacing it, with no metadata, so that the same samples
        always give the same bytes. */
    juce::Result writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, Format format,
                           const juce::File& file);
} // namespace OfflineRender
