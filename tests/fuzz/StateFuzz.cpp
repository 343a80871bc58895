// Feeds arbitrary bytes to the processor's state loading, the way a damaged or hostile project file
// would reach it, and checks after every input what must hold for any block:
//  - nothing crashes and no sanitizer reports anything;
//  - a block that is not usable changes nothing: every parameter and the editor scale are as before,
//    and the next save gives the same bytes;
//  - every parameter ends within its range;
//  - after a usable block, saving, loading that save (into the same processor and into a fresh one)
//    and saving again gives the same state and the same bytes.
// Each input is tried on a fresh processor and on one that has a scale and moved parameters already.

#include "app/PluginProcessor.h"
#include "state/StateBlock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace juce
{
    // The framework's own step of its message loop: lets the parameter tree's timer run now and then.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    void require (bool condition, const char* what)
    {
        if (!condition)
        {
            std::fprintf (stderr, "state invariant broken: %s\n", what);
            std::abort();
        }
    }

    struct Snapshot
    {
        std::vector<float> values;
        double scale = 0.0;

        bool operator== (const Snapshot& other) const
        {
            return values == other.values && scale == other.scale;
        }
    };

    Snapshot snapshot (QuorbitProcessor& proc)
    {
        Snapshot s;
        for (auto* p : proc.getParameters())
            s.values.push_back (p->getValue());
        s.scale = proc.getUiScale();
        return s;
    }

    juce::MemoryBlock save (QuorbitProcessor& proc)
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block;
    }

    void load (QuorbitProcessor& proc, const juce::MemoryBlock& block)
    {
        proc.setStateInformation (block.getData(), (int)block.getSize());
    }

    std::vector<std::string> idsOf (QuorbitProcessor& proc)
    {
        std::vector<std::string> ids;
        for (auto* p : proc.getParameters())
            ids.push_back (dynamic_cast<juce::RangedAudioParameter*> (p)->paramID.toStdString());
        return ids;
    }

    void check (QuorbitProcessor& proc, const uint8_t* data, size_t size, bool usable)
    {
        const auto before = snapshot (proc);
        const auto savedBefore = save (proc);

        proc.setStateInformation (data, (int)size);
        const auto after = snapshot (proc);

        if (!usable)
        {
            require (after == before, "an unusable block changed the state");
            require (save (proc) == savedBefore, "an unusable block changed the saved bytes");
        }

        require (std::isfinite (after.scale) && after.scale >= 0.0, "scale");
        require (before.scale <= 0.0 || after.scale == before.scale,
                 "a loaded scale replaced one already set");

        for (auto* parameter : proc.getParameters())
        {
            const auto& p = *dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto real = p.convertFrom0to1 (p.getValue());
            const auto range = p.getNormalisableRange();
            require (std::isfinite (p.getValue()) && real >= range.start && real <= range.end,
                     "parameter out of range");
        }

        // The fixed point holds for every state a load has made; a state that came from elsewhere (the
        // defaults, a host's automation) is settled by the first load of its own save.
        if (!usable)
            return;

        const auto saved = save (proc);
        load (proc, saved);
        require (snapshot (proc) == after,
                 "reloading the saved block into the same processor moved the state");
        require (save (proc) == saved, "reloading the saved block into the same processor changed the bytes");

        QuorbitProcessor fresh;
        load (fresh, saved);
        require (snapshot (fresh) == after,
                 "loading the saved block into a fresh processor gave another state");
        require (save (fresh) == saved, "loading the saved block into a fresh processor saved other bytes");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t)std::numeric_limits<int>::max())
        return 0;

    static const auto ids = []
    {
        QuorbitProcessor proc;
        return idsOf (proc);
    }();

    // Reading is pure, so it tells on its own whether the block is usable.
    const auto usable = StateBlock::read (data, size, ids).has_value();

    {
        QuorbitProcessor fresh;
        check (fresh, data, size, usable);
    }

    {
        QuorbitProcessor used;
        used.setUiScale (1.25);
        for (auto* p : used.getParameters())
            p->setValueNotifyingHost (p->getValue() < 0.5f ? 0.8f : 0.2f);
        check (used, data, size, usable);
    }

    juce::dispatchNextMessageOnSystemQueue (true);
    return 0;
}
