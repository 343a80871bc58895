#pragma once

// The choice between the two copies of every hot loop, one compiled for the baseline instruction set
// and one for AVX2, made once at run time from what the processor offers.

#include "Simd.h"

#include <atomic>

namespace FastMath
{
    /** Which copy of the hot loops runs. Chosen once from what the processor offers; tests and
        benchmarks may pick the baseline copy to compare the two. */
    enum class InstructionSet
    {
        baseline,
        avx2
    };

    inline bool machineHasAvx2() noexcept
    {
        static const bool has = []
        {
            __builtin_cpu_init(); // harmless if the runtime has already looked, needed if not
            return __builtin_cpu_supports ("avx2") != 0;
        }();
        return has;
    }

    inline std::atomic<int>& instructionSetChoice() noexcept
    {
        static std::atomic<int> choice{machineHasAvx2() ? (int)InstructionSet::avx2
                                                        : (int)InstructionSet::baseline};
        return choice;
    }

    /** True when the AVX2 copies should run. */
    QUORBIT_INLINE bool useAvx2() noexcept
    {
        return instructionSetChoice().load (std::memory_order_relaxed) == (int)InstructionSet::avx2;
    }

    /** Chooses the copy to run; AVX2 is only taken on a machine that has it. Returns the one in use. */
    inline InstructionSet chooseInstructionSet (InstructionSet wanted) noexcept
    {
        const auto chosen = wanted == InstructionSet::avx2 && machineHasAvx2() ? InstructionSet::avx2
                                                                               : InstructionSet::baseline;
        instructionSetChoice().store ((int)chosen, std::memory_order_relaxed);
        return chosen;
    }

    /** Runs a hot loop in the copy for the chosen instruction set. `Kernel` is a type with a static
        `template <bool Avx2> run (const Job&)`, written once with always-inline code: each copy below
        is compiled for its instruction set with the kernel inlined into it. */
    template <typename Kernel, typename Job>
    __attribute__ ((noinline)) auto runBaselineCopy (const Job& job) noexcept
    {
        return Kernel::template run<false> (job);
    }

    template <typename Kernel, typename Job>
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 auto runAvx2Copy (const Job& job) noexcept
    {
        return Kernel::template run<true> (job);
    }

    template <typename Kernel, typename Job> QUORBIT_INLINE auto runHotLoop (const Job& job) noexcept
    {
        return useAvx2() ? runAvx2Copy<Kernel> (job) : runBaselineCopy<Kernel> (job);
    }
} // namespace FastMath
