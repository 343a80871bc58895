#include <gtest/gtest.h>

#include "app/PluginProcessor.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace juce
{
    // The framework's own step of the message loop (juce_linux_Messaging.cpp), as its plug-in wrappers use
    // it.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Hosts create and free instances on threads of their own (scanning, undoing an insert, closing a
// session) while the message thread goes on with its own work. An instance must leave nothing behind
// that the message thread could still run into once it is freed, and must share nothing with the
// message thread that is not synchronised. This thread is the message thread here; under AddressSanitizer
// a callback into a freed instance fails the test, under ThreadSanitizer an unsynchronised access does.
namespace
{
    /** One-shot flags two threads wait on. */
    class Gate
    {
    public:
        void open()
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
            changed.notify_all();
        }

        void wait()
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return isOpen; });
        }

    private:
        std::mutex lock;
        std::condition_variable changed;
        bool isOpen = false;
    };

    /** Runs the message loop on this thread for a while, timers included. */
    void dispatchFor (int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;

        while (juce::Time::getMillisecondCounter() < until)
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** What a host does with a new instance: prepares it, restores values, plays a little, saves. */
    void useAsAHostWould (QuorbitProcessor& processor, uint32_t seed)
    {
        std::mt19937 random (seed);
        processor.prepareToPlay (48000.0, 256);

        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost ((float)(random() % 1000) / 999.0f);

        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
        processor.processBlock (audio, midi);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
    }
} // namespace

TEST (ProcessorLifetime, InstancesFreedOnHostThreadsWhileTheMessageThreadIsHeldLeaveNothingBehind)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    for (int round = 0; round < 4; ++round)
    {
        Gate created[2], release, freed[2];
        std::thread hosts[2];

        for (int h = 0; h < 2; ++h)
        {
            hosts[h] = std::thread (
                [&, h]
                {
                    auto processor = std::make_unique<QuorbitProcessor>();
                    useAsAHostWould (*processor, (uint32_t)(round * 2 + h));
                    created[h].open();

                    // The host frees the instance while the message thread is held inside a message.
                    release.wait();
                    processor.reset();
                    freed[h].open();
                });
        }

        created[0].wait();
        created[1].wait();

        // Everything the new instances may have left for the message thread comes due and runs.
        dispatchFor (300);

        // Held inside a message until both instances are gone, then every message and timer that came
        // due in the meantime runs.
        juce::MessageManager::callAsync (
            [&]
            {
                release.open();
                freed[0].wait();
                freed[1].wait();
            });

        dispatchFor (600);

        for (auto& host : hosts)
            host.join();
    }
}
