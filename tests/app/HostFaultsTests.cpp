#include <gtest/gtest.h>

#include "TestHelpers.h"

#include <limits>

// A host's automation bug must never turn the instrument's state or output into something that is not
// a number. Each way a value enters from a host: a parameter set to NaN or an infinity (as the plug-in
// wrappers pass it on), and a host tempo or position that is not a finite number.
namespace
{
    using namespace testing_helpers;

    constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    std::vector<float> normalisedValues (QuorbitProcessor& proc)
    {
        std::vector<float> values;
        for (auto* p : proc.getParameters())
            values.push_back (p->getValue());
        return values;
    }

    /** Every effect on, so that each parameter reaches the sound. */
    void everythingOn (QuorbitProcessor& proc)
    {
        for (const char* id : {"combOn", "modOn", "dlyOn", "rvbOn", "sub2On"})
            setParam (proc, id, 1.0f);
    }
} // namespace

TEST (HostFaults, ParametersIgnoreValuesThatAreNotNumbers)
{
    for (const auto bad : {(float)notANumber, (float)infinity, (float)-infinity})
    {
        SCOPED_TRACE (bad);
        QuorbitProcessor proc;
        prepare (proc, 48000.0, 256);
        everythingOn (proc);
        const auto before = normalisedValues (proc);

        // The two ways a wrapper hands a value in: with and without telling the listeners.
        for (auto* p : proc.getParameters())
        {
            p->setValueNotifyingHost (bad);
            p->setValue (bad);
        }

        EXPECT_EQ (normalisedValues (proc), before);

        for (auto* p : proc.parameters.all())
            EXPECT_TRUE (std::isfinite (p->get())) << p->paramID;

        const auto out = render (proc, 1.0, 256, 60);
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (peak (out), 0.01f);
        EXPECT_LE (peak (out), 1.0f);

        // The state saved afterwards holds numbers only and loads into a fresh instance as the same sound.
        juce::MemoryBlock state, again;
        proc.getStateInformation (state);
        EXPECT_FALSE (state.toString().containsIgnoreCase ("nan"));
        EXPECT_FALSE (state.toString().containsIgnoreCase ("inf"));
        QuorbitProcessor fresh;
        fresh.setStateInformation (state.getData(), (int)state.getSize());
        fresh.getStateInformation (again);
        EXPECT_EQ (again, state);
    }
}

TEST (HostFaults, TemposAndPositionsThatAreNotNumbersAreNoTempo)
{
    struct Case
    {
        double bpm, ppq;
    };
    const Case cases[] = {{notANumber, 0.0},  {infinity, 1.0},    {-infinity, 2.0}, {0.0, notANumber},
                          {-120.0, infinity}, {1.0e9, -infinity}, {1.0e-9, 0.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " bpm at " << c.ppq);
        QuorbitProcessor proc;
        FakePlayHead head;
        head.bpm = c.bpm;
        head.ppq = c.ppq;
        head.playing = true;
        proc.setPlayHead (&head);
        prepare (proc, 44100.0, 512);
        setParam (proc, "dlyOn", 1.0f);
        setParam (proc, "dlySync", 1.0f);
        setParam (proc, "dlyMix", 1.0f);

        const auto out = render (proc, 1.5, 512, 64);
        EXPECT_TRUE (allFinite (out));
        EXPECT_LE (peak (out), 1.0f);

        // What the panel reads of the host is a number too, and a missing tempo leaves the last usable one.
        EXPECT_TRUE (std::isfinite (proc.panelFeed.reportedBpm.load()));
        EXPECT_TRUE (std::isfinite (proc.panelFeed.ppqPosition.load()));
        EXPECT_TRUE (std::isfinite (proc.panelFeed.effectiveBpm.load()));
        EXPECT_TRUE (std::isfinite (proc.panelFeed.delaySeconds.load()));
        proc.setPlayHead (nullptr);
    }
}
