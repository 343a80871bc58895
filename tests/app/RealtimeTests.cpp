#include <gtest/gtest.h>

#include "dsp/simd/InstructionSet.h"
#include "TestHelpers.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORBIT_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORBIT_UNDER_SANITIZER 1
#endif

#if QUORBIT_UNDER_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
    thread_local bool watching = false;
    bool trapOnAllocation = std::getenv ("QUORBIT_TRAP") != nullptr;
    std::atomic<int> allocationsSeen{0};

    inline void noteAllocation()
    {
        if (watching)
        {
            allocationsSeen.fetch_add (1, std::memory_order_relaxed);
            if (trapOnAllocation)
                __builtin_trap();
        }
    }
} // namespace

#if QUORBIT_UNDER_SANITIZER
// A sanitizer owns the allocator and reports every allocation of the process to these hooks, whether it
// comes from new, from the framework's containers or from malloc.
namespace
{
    void onMalloc (const volatile void*, size_t)
    {
        noteAllocation();
    }
    void onFree (const volatile void*) {}

    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
// Every heap allocation of the process passes through these, so the audio call can be watched for
// any allocation at all, whether it comes from new, from the framework's containers or from malloc.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* old, size_t size)
    {
        noteAllocation();
        return __libc_realloc (old, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12;
    }

    void free (void* block)
    {
        __libc_free (block);
    }
}
#endif

using namespace testing_helpers;

namespace
{
    /** Counts the allocations made by one audio call. */
    int allocationsDuring (QuorbitProcessor& proc, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        allocationsSeen = 0;
        watching = true;
        proc.processBlock (buffer, midi);
        watching = false;
        return allocationsSeen.load();
    }
} // namespace

TEST (Realtime, TheWatchSeesAnAllocation)
{
    allocationsSeen = 0;
    watching = true;
    auto* p = ::operator new (16);
    watching = false;
    ::operator delete (p);
    EXPECT_GE (allocationsSeen.load(), 1);
}

class RealtimeOnEveryCopy : public ::testing::TestWithParam<FastMath::InstructionSet>
{
protected:
    void SetUp() override { FastMath::chooseInstructionSet (GetParam()); }
    void TearDown() override { FastMath::chooseInstructionSet (FastMath::InstructionSet::avx2); }
};

INSTANTIATE_TEST_SUITE_P (Realtime, RealtimeOnEveryCopy,
                          ::testing::Values (FastMath::InstructionSet::baseline,
                                             FastMath::InstructionSet::avx2),
                          [] (const auto& instructionSet)
                          { return instructionSet.param == FastMath::InstructionSet::avx2 ? "avx2" : "baseline"; });

TEST_P (RealtimeOnEveryCopy, AudioCallsAllocateNothing)
{
    QuorbitProcessor proc;
    prepare (proc, 48000.0, 512);
    FakePlayHead playHead;
    playHead.bpm = 133.0;
    playHead.ppq = 4.0;
    playHead.playing = true;
    proc.setPlayHead (&playHead);

    juce::MemoryBlock savedState;
    proc.getStateInformation (savedState);

    juce::AudioBuffer<float> stereo (2, 512), mono (1, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    const char* const switches[] = {"combOn",  "modOn",  "dlyOn",   "rvbOn",
                                    "dlySync", "sub2On", "fltType", "modMode"};
    int block = 0;

    for (int combination = 0; combination < 256; ++combination)
    {
        for (int s = 0; s < 8; ++s)
            setParam (proc, switches[s], (combination >> s) & 1 ? 1.0f : 0.0f);
        setParam (proc, "wave", (float)(combination % 3));
        setParam (proc, "dlyFb", (combination & 3) == 3 ? 1.25f : 0.45f);

        // Load a state between blocks now and then, as a host restoring a preset would.
        if (combination % 16 == 5)
            proc.setStateInformation (savedState.getData(), (int)savedState.getSize());

        // The computer keyboard of the standalone feeds notes in between blocks too.
        if (combination % 8 == 2)
        {
            proc.keyboardNotes.push (60 + combination % 12, 100);
            proc.keyboardNotes.push (48 + combination % 12, 0);
        }

        for (int repeat = 0; repeat < 4; ++repeat, ++block)
        {
            midi.clear();
            // Chords beyond the eight voices make the synthesiser steal; note-offs end others.
            for (int n = 0; n < 3; ++n)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (block * 7 + n * 5) % 60, 0.9f), n * 100);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (block * 3) % 60), 400);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 2 ? 127 : 0), 450);

            auto& buffer = (block % 5 == 0) ? mono : stereo;
            const int sizes[] = {512, 1, 37, 0, 256};
            buffer.setSize (buffer.getNumChannels(), sizes[block % 5], false, false, true);

            ASSERT_EQ (allocationsDuring (proc, buffer, midi), 0)
                << "block " << block << ", switches " << combination << ", " << buffer.getNumSamples()
                << " samples";
        }
    }

    // A flood of host MIDI in the same block as keyboard notes: the notes wait rather than the merge growing.
    midi.ensureSize (32768);
    midi.clear();
    for (int i = 0; i < 1500; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), i % 512);
    proc.keyboardNotes.push (72, 100);
    stereo.setSize (2, 512, false, false, true);
    EXPECT_EQ (allocationsDuring (proc, stereo, midi), 0);
    EXPECT_FALSE (proc.keyboardNotes.isEmpty());

    midi.clear();
    EXPECT_EQ (allocationsDuring (proc, stereo, midi), 0);
    EXPECT_TRUE (proc.keyboardNotes.isEmpty());

    // Long silence with every effect on: the stages die away and skip their blocks, then a note
    // wakes them again.
    for (const auto* id : {"modOn", "dlyOn", "rvbOn"})
        setParam (proc, id, 1.0f);
    setParam (proc, "dlyFb", 0.0f);
    setParam (proc, "rvbDecay", 0.0f);

    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ (allocationsDuring (proc, stereo, midi), 0) << "silent block " << i;

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 10);
    EXPECT_EQ (allocationsDuring (proc, stereo, midi), 0);
    midi.clear();
    EXPECT_EQ (allocationsDuring (proc, mono, midi), 0);

    proc.setPlayHead (nullptr);
}
