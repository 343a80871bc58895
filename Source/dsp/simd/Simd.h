#pragma once

// The small vector vocabulary the voice bank and the effects are written in: eight-lane float, int and
// double vectors (the doubles as two halves), loads, stores, conversions, masks, gathers and the 8 x 8
// turn, with the attributes that keep them inlined into each instruction-set copy of a hot loop.

#include <cstdint>
#include <cstring>

#define QUORBIT_INLINE inline __attribute__ ((always_inline))

/** Inlines a lambda into its caller, so it takes on the caller's instruction set. */
#define QUORBIT_LAMBDA_INLINE __attribute__ ((always_inline))

/** Marks a function to be compiled for AVX2 whatever the rest of the build targets. */
#define QUORBIT_TARGET_AVX2 __attribute__ ((target ("avx2")))

namespace Simd
{
    constexpr int lanes = 8;

    using F8 = float __attribute__ ((vector_size (32)));
    using I8 = int32_t __attribute__ ((vector_size (32)));
    using U8 = uint32_t __attribute__ ((vector_size (32)));
    using F4 = float __attribute__ ((vector_size (16)));
    using I4 = int32_t __attribute__ ((vector_size (16)));
    using D4 = double __attribute__ ((vector_size (32)));
    using L4 = int64_t __attribute__ ((vector_size (32)));

    // Eight doubles are two 32-byte halves: the compiler would split a 64-byte vector itself, but
    // it turns its comparisons and selections into one element at a time.
    struct L8
    {
        L4 lo, hi;
    };

    struct D8
    {
        D4 lo, hi;
    };

#define QUORBIT_HALVES_OP(Type, op)                                                                          \
    QUORBIT_INLINE Type operator op (Type a, Type b) noexcept                                                \
    {                                                                                                        \
        return {a.lo op b.lo, a.hi op b.hi};                                                                 \
    }                                                                                                        \
    template <typename S> QUORBIT_INLINE Type operator op (Type a, S b) noexcept                             \
    {                                                                                                        \
        return {a.lo op b, a.hi op b};                                                                       \
    }                                                                                                        \
    template <typename S> QUORBIT_INLINE Type operator op (S a, Type b) noexcept                             \
    {                                                                                                        \
        return {a op b.lo, a op b.hi};                                                                       \
    }                                                                                                        \
    QUORBIT_INLINE Type& operator op##= (Type& a, Type b) noexcept                                           \
    {                                                                                                        \
        return a = a op b;                                                                                   \
    }                                                                                                        \
    template <typename S> QUORBIT_INLINE Type& operator op##= (Type& a, S b) noexcept                        \
    {                                                                                                        \
        return a = a op b;                                                                                   \
    }

    QUORBIT_HALVES_OP (D8, +)
    QUORBIT_HALVES_OP (D8, -)
    QUORBIT_HALVES_OP (D8, *)
    QUORBIT_HALVES_OP (D8, /)
    QUORBIT_HALVES_OP (L8, +)
    QUORBIT_HALVES_OP (L8, -)
    QUORBIT_HALVES_OP (L8, &)
    QUORBIT_HALVES_OP (L8, |)
    QUORBIT_HALVES_OP (L8, ^)
    QUORBIT_HALVES_OP (L8, <<)

#define QUORBIT_HALVES_COMPARE(op)                                                                           \
    QUORBIT_INLINE L8 operator op (D8 a, D8 b) noexcept                                                      \
    {                                                                                                        \
        return {a.lo op b.lo, a.hi op b.hi};                                                                 \
    }                                                                                                        \
    QUORBIT_INLINE L8 operator op (D8 a, double b) noexcept                                                  \
    {                                                                                                        \
        return {a.lo op b, a.hi op b};                                                                       \
    }                                                                                                        \
    QUORBIT_INLINE L8 operator op (double a, D8 b) noexcept                                                  \
    {                                                                                                        \
        return {a op b.lo, a op b.hi};                                                                       \
    }

    QUORBIT_HALVES_COMPARE (<)
    QUORBIT_HALVES_COMPARE (>)

#undef QUORBIT_HALVES_OP
#undef QUORBIT_HALVES_COMPARE

    QUORBIT_INLINE F8 load (const float* p) noexcept
    {
        F8 v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    QUORBIT_INLINE D8 load (const double* p) noexcept
    {
        D8 v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    QUORBIT_INLINE I8 load (const int32_t* p) noexcept
    {
        I8 v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    QUORBIT_INLINE U8 load (const uint32_t* p) noexcept
    {
        U8 v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    QUORBIT_INLINE void store (float* p, F8 v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }
    QUORBIT_INLINE void store (double* p, D8 v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }
    QUORBIT_INLINE void store (int32_t* p, I8 v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }
    QUORBIT_INLINE void store (uint32_t* p, U8 v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }

    QUORBIT_INLINE F8 splat (float x) noexcept
    {
        return F8{} + x;
    }
    QUORBIT_INLINE D8 splat (double x) noexcept
    {
        return D8{} + x;
    }

    QUORBIT_INLINE D8 toDouble (F8 x) noexcept
    {
        return {__builtin_convertvector(__builtin_shufflevector (x, x, 0, 1, 2, 3), D4),
                __builtin_convertvector(__builtin_shufflevector (x, x, 4, 5, 6, 7), D4)};
    }

    QUORBIT_INLINE D8 toDouble (I8 x) noexcept
    {
        return {__builtin_convertvector(__builtin_shufflevector (x, x, 0, 1, 2, 3), D4),
                __builtin_convertvector(__builtin_shufflevector (x, x, 4, 5, 6, 7), D4)};
    }

    QUORBIT_INLINE F8 toFloat (D8 x) noexcept
    {
        const F4 lo = __builtin_convertvector(x.lo, F4), hi = __builtin_convertvector(x.hi, F4);
        return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }

    QUORBIT_INLINE I8 narrowMask (L8 m) noexcept
    {
        const I4 lo = __builtin_convertvector(m.lo, I4), hi = __builtin_convertvector(m.hi, I4);
        return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }

    QUORBIT_INLINE L8 widenMask (I8 m) noexcept
    {
        return {__builtin_convertvector(__builtin_shufflevector (m, m, 0, 1, 2, 3), L4),
                __builtin_convertvector(__builtin_shufflevector (m, m, 4, 5, 6, 7), L4)};
    }

    /** Eight floats from base[index[k]]. The AVX2 copies of the loops pass true and get the
        processor's gather instruction; the baseline copies load the lanes one by one. */
    template <bool HardwareGather> QUORBIT_INLINE F8 gather (const float* base, I8 index) noexcept
    {
#if !defined(__clang__)
        // clang checks an asm operand against the features of the function that holds it, not of the
        // AVX2 copy it is inlined into, so its builds (the sanitizer builds) take the lane-by-lane loads,
        // which fetch exactly the same values.
        if constexpr (HardwareGather)
        {
            F8 result{};
            I8 mask = ~I8{};
            asm("vgatherdps %1, (%3,%2,4), %0"
                : "+&x"(result), "+&x"(mask)
                : "x"(index), "r"(base)
                : "memory");
            return result;
        }
        else
#endif
        {
            F8 result{};
            for (int k = 0; k < lanes; ++k)
                result[k] = base[index[k]];
            return result;
        }
    }

    /** Turns eight vectors (one sample's lanes each) into eight vectors of one lane's samples, and
        back: row r, lane k lands in column k, lane r. */
    QUORBIT_INLINE void transpose (const F8* rows, F8* columns) noexcept
    {
        F8 t[8], u[8];
        for (int r = 0; r < 8; r += 2)
        {
            t[r] = __builtin_shufflevector (rows[r], rows[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[r + 1] = __builtin_shufflevector (rows[r], rows[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int r = 0; r < 8; r += 4)
        {
            u[r] = __builtin_shufflevector (t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + 1] = __builtin_shufflevector (t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[r + 2] = __builtin_shufflevector (t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + 3] = __builtin_shufflevector (t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int r = 0; r < 4; ++r)
        {
            columns[r] = __builtin_shufflevector (u[r], u[r + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            columns[r + 4] = __builtin_shufflevector (u[r], u[r + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }

    /** True when any lane of the mask is set. */
    QUORBIT_INLINE bool anyLane (I8 m) noexcept
    {
        m |= __builtin_shufflevector (m, m, 4, 5, 6, 7, 0, 1, 2, 3);
        m |= __builtin_shufflevector (m, m, 2, 3, 0, 1, 6, 7, 4, 5);
        m |= __builtin_shufflevector (m, m, 1, 0, 3, 2, 5, 4, 7, 6);
        return m[0] != 0;
    }

    /** Bit i set when lane i of the mask is set. */
    QUORBIT_INLINE uint32_t bits (I8 m) noexcept
    {
        uint32_t b = 0;
        for (int k = 0; k < lanes; ++k)
            b |= (m[k] != 0 ? 1u : 0u) << k;
        return b;
    }

    /** A lane mask from the low eight bits. */
    QUORBIT_INLINE I8 maskFromBits (uint32_t b) noexcept
    {
        const I8 bit{1, 2, 4, 8, 16, 32, 64, 128};
        return ((I8{} + (int32_t)b) & bit) != 0;
    }
} // namespace Simd
