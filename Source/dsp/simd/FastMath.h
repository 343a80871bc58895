#pragma once

// Branch-free kernels for the functions the sound leans on (tanh, sine, 2^x, log2, tan) and the small
// vector vocabulary the voice bank and the effects are written in.
//
// Every kernel is a template that works on a plain float or double and on the eight-lane vectors below,
// so one source line serves a scalar loop and a loop across eight voices or eight reverb lines. There
// are two families:
//
//   - float kernels (tanhFast, sinFast, exp2Fast), good to a few 1e-7 relative. They sit where their
//     error lands straight on the signal, far below anything audible or measurable in the output.
//   - double kernels (exp2Precise, log2Precise, sinPrecise, tanPrecise), good to about 1e-13. They sit
//     where a float result steers something that accumulates or is magnified: the pitch sweep (whose
//     phase adds up the frequency of every sample), the filter and comb tuning, and the effects' slow
//     LFOs, which move read positions thousands of samples deep, where one float step of the position
//     is audible as a small jump. Rounded to float they give the nearest float almost always, which is
//     what the platform's own functions give too.
//
// No kernel branches or calls the library, so the compiler keeps them in registers and in vectors.
//
// The kernels are always inlined: the hot loops are compiled once for the baseline instruction set and
// once for AVX2 (see InstructionSet), and each copy must carry its own inlined copy of every kernel.
// Arithmetic is plain IEEE single or double with no fused multiply-add, so both copies (and every
// machine) produce the same samples.

#include <atomic>
#include <cmath>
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
       #if ! defined(__clang__)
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

namespace FastMath
{
    // Per-type vocabulary, so each kernel reads the same for a scalar and for a vector.
    template <typename V> struct Traits;

    template <> struct Traits<float>
    {
        using Int = int32_t;
        using Scalar = float;
        static QUORBIT_INLINE Int toInt (float x) noexcept { return (Int)x; }
        static QUORBIT_INLINE float fromInt (Int x) noexcept { return (float)x; }
    };

    template <> struct Traits<Simd::F8>
    {
        using Int = Simd::I8;
        using Scalar = float;
        static QUORBIT_INLINE Int toInt (Simd::F8 x) noexcept { return __builtin_convertvector(x, Simd::I8); }
        static QUORBIT_INLINE Simd::F8 fromInt (Int x) noexcept
        {
            return __builtin_convertvector(x, Simd::F8);
        }
    };

    template <> struct Traits<double>
    {
        using Int = int64_t;
        using Scalar = double;
    };

    template <> struct Traits<Simd::D8>
    {
        using Int = Simd::L8;
        using Scalar = double;
    };

    template <typename To, typename From> QUORBIT_INLINE To bitCast (From x) noexcept
    {
        return __builtin_bit_cast(To, x);
    }

    /** a where the mask is set, b elsewhere; for scalars the mask is a bool. */
    template <typename M, typename V> QUORBIT_INLINE V select (M mask, V a, V b) noexcept
    {
        return mask ? a : b;
    }

    // The vector selections are written as bit operations: for the baseline instruction set the
    // compiler turns a vector ?: on 32-byte vectors into one lane at a time.
    template <typename Bits, typename V> QUORBIT_INLINE V selectBits (Bits mask, V a, V b) noexcept
    {
        const auto x = bitCast<Bits> (a), y = bitCast<Bits> (b);
        return bitCast<V> ((mask & x) | (~mask & y));
    }

    QUORBIT_INLINE Simd::F8 select (Simd::I8 mask, Simd::F8 a, Simd::F8 b) noexcept
    {
        return selectBits (mask, a, b);
    }
    QUORBIT_INLINE Simd::I8 select (Simd::I8 mask, Simd::I8 a, Simd::I8 b) noexcept
    {
        return selectBits (mask, a, b);
    }
    QUORBIT_INLINE Simd::U8 select (Simd::I8 mask, Simd::U8 a, Simd::U8 b) noexcept
    {
        return selectBits (mask, a, b);
    }

    QUORBIT_INLINE Simd::D8 select (Simd::L8 mask, Simd::D8 a, Simd::D8 b) noexcept
    {
        return {selectBits (mask.lo, a.lo, b.lo), selectBits (mask.hi, a.hi, b.hi)};
    }

    QUORBIT_INLINE Simd::L8 select (Simd::L8 mask, Simd::L8 a, Simd::L8 b) noexcept
    {
        return {selectBits (mask.lo, a.lo, b.lo), selectBits (mask.hi, a.hi, b.hi)};
    }

    /** The smaller of x and hi, or lo when x is below lo (a NaN gives lo), as the scalar clamp does. */
    template <typename V, typename S> QUORBIT_INLINE V clamp (V x, S lo, S hi) noexcept
    {
        const V l = V{} + lo, h = V{} + hi;
        return select (x > l, select (x < h, x, h), l);
    }

    template <typename V> QUORBIT_INLINE V minOf (V a, V b) noexcept
    {
        return select (b < a, b, a);
    }
    template <typename V> QUORBIT_INLINE V maxOf (V a, V b) noexcept
    {
        return select (a < b, b, a);
    }

    //==============================================================================
    // Float kernels

    /** 2^x to about 1e-7 relative, for |x| up to 126. */
    template <typename V> QUORBIT_INLINE V exp2Fast (V x) noexcept
    {
        using Int = typename Traits<V>::Int;
        x = clamp (x, -126.0f, 126.0f);

        // Adding 1.5 x 2^23 rounds to the nearest integer and leaves it in the low bits.
        const V shifted = x + 12582912.0f;
        const V n = shifted - 12582912.0f;
        const V f = x - n; // -0.5..0.5

        // e^(f ln 2), Taylor to the seventh power: 5e-9 at the ends of the interval.
        V p = V{} + 1.5252733804059841e-5f;
        p = p * f + 1.5403530393381610e-4f;
        p = p * f + 1.3333558146428443e-3f;
        p = p * f + 9.6181291076284772e-3f;
        p = p * f + 5.5504108664821580e-2f;
        p = p * f + 2.4022650695910071e-1f;
        p = p * f + 6.9314718055994531e-1f;
        p = p * f + 1.0f;

        const Int exponent = (bitCast<Int> (shifted) - bitCast<Int> (V{} + 12582912.0f) + 127) << 23;
        return p * bitCast<V> (exponent);
    }

    /** tanh (x) to a few 1e-7 relative with one division: a rational fit of tanh (x) / x in x^2 over
        0..9, beyond which tanh is 1 in single precision. Its error wobbles by a few steps of the result
        near full saturation, so it is for signal paths, not for a curve that must keep its order. */
    template <typename V> QUORBIT_INLINE V tanhRational (V x) noexcept
    {
        x = clamp (x, -9.0f, 9.0f);
        const V z = x * x;
        const V z2 = z * z;

        // Both polynomials in pairs of terms (Estrin), so a feedback path through this tanh (the
        // voice filter, the comb) waits on a shorter chain of operations than with Horner's rule.
        const V num =
            (1.0f + 1.3385763764381410e-01f * z) +
            z2 * ((3.5010625142604113e-03f + 2.0692947146017104e-05f * z) + z2 * 1.3459145797867222e-08f);
        const V den =
            (1.0f + 4.6719086170196533e-01f * z) +
            z2 * ((2.5898205116391182e-02f + 3.2943196129053830e-04f * z) + z2 * 7.8218005228336550e-07f);

        return x * num / den;
    }

    /** tanh (x) to about 1.5e-7 relative, rising with x everywhere (so a clipper built on it keeps
        the order of its inputs) and never beyond 1 in magnitude. */
    template <typename V> QUORBIT_INLINE V tanhFast (V x) noexcept
    {
        using Int = typename Traits<V>::Int;
        const Int signBit = bitCast<Int> (x) & (Int{} + (int32_t)0x80000000);
        const V a = bitCast<V> (bitCast<Int> (x) ^ signBit);
        const V z = x * x;

        // Near 0: x + x^3 P(x^2), fitted over 0..0.625 (8e-8 relative).
        V p = V{} + -5.7189627550542355e-3f;
        p = p * z + 2.0653124898672104e-2f;
        p = p * z - 5.3744658827781680e-2f;
        p = p * z + 1.3331513106822968e-1f;
        p = p * z - 3.3333286643028260e-1f;
        const V small = x + x * z * p;

        // Further out: 1 - 2 / (e^(2a) + 1), whose error shrinks as the curve flattens.
        const V large = 1.0f - 2.0f / (exp2Fast (a * 2.8853900817779268f) + 1.0f);
        return select (a < 0.625f, small, bitCast<V> (bitCast<Int> (large) | signBit));
    }

    /** sin (x) to about 1e-7 absolute for |x| up to a few turns (the voice's sub-octaves). */
    template <typename V> QUORBIT_INLINE V sinFast (V x) noexcept
    {
        using Int = typename Traits<V>::Int;

        // x = k pi + r with r in -pi/2..pi/2; pi is split so that k x piHigh is exact.
        const V shifted = x * 0.31830988618379067f + 12582912.0f;
        const V k = shifted - 12582912.0f;
        const V r = (x - k * 3.140625f) - k * 9.6765358979311599e-4f;
        const V r2 = r * r;

        // Odd Taylor series to the 13th power: below 1e-9 on the interval.
        V p = V{} + 1.6059043836821615e-10f;
        p = p * r2 - 2.5052108385441720e-8f;
        p = p * r2 + 2.7557319223985893e-6f;
        p = p * r2 - 1.9841269841269841e-4f;
        p = p * r2 + 8.3333333333333333e-3f;
        p = p * r2 - 1.6666666666666667e-1f;
        const V s = r + r * r2 * p;

        // Odd k flips the sign.
        const Int sign = (bitCast<Int> (shifted) - bitCast<Int> (V{} + 12582912.0f)) << 31;
        return bitCast<V> (bitCast<Int> (s) ^ sign);
    }

    /** sin (x) and cos (x) for x in 0..1.45, whose ratio is tan (x) to a few 1e-7. */
    template <typename V> QUORBIT_INLINE void sinCosFast (V x, V& sine, V& cosine) noexcept
    {
        const V x2 = x * x;

        V s = V{} + 1.6059043836821615e-10f;
        s = s * x2 - 2.5052108385441720e-8f;
        s = s * x2 + 2.7557319223985893e-6f;
        s = s * x2 - 1.9841269841269841e-4f;
        s = s * x2 + 8.3333333333333333e-3f;
        s = s * x2 - 1.6666666666666667e-1f;
        sine = x + x * x2 * s;

        V c = V{} + 1.1470745597729725e-11f;
        c = c * x2 - 2.0876756987868099e-9f;
        c = c * x2 + 2.7557319223985891e-7f;
        c = c * x2 - 2.4801587301587302e-5f;
        c = c * x2 + 1.3888888888888889e-3f;
        c = c * x2 - 4.1666666666666667e-2f;
        c = c * x2 + 0.5f;
        cosine = 1.0f - x2 * c;
    }

    /** tan (x) for x in 0..1.45 (the filter's warped cutoff, at most 0.45 pi), to a few 1e-7. */
    template <typename V> QUORBIT_INLINE V tanFast (V x) noexcept
    {
        V s, c;
        sinCosFast (x, s, c);
        return s / c;
    }

    //==============================================================================
    // Double kernels

    /** 2^x to about 2e-13 relative, for x in -1022..1023. */
    template <typename V> QUORBIT_INLINE V exp2Precise (V x) noexcept
    {
        using Int = typename Traits<V>::Int;
        x = clamp (x, -1022.0, 1023.0);

        const V shifted = x + 6755399441055744.0; // 1.5 x 2^52
        const V n = shifted - 6755399441055744.0;
        const V f = (x - n) * 0.69314718055994531; // -0.35..0.35

        // e^f, Taylor to the 10th power: 2e-13 at the ends of the interval.
        V p = V{} + 2.7557319223985891e-7;
        p = p * f + 2.7557319223985891e-6;
        p = p * f + 2.4801587301587302e-5;
        p = p * f + 1.9841269841269841e-4;
        p = p * f + 1.3888888888888889e-3;
        p = p * f + 8.3333333333333333e-3;
        p = p * f + 4.1666666666666667e-2;
        p = p * f + 1.6666666666666667e-1;
        p = p * f + 0.5;
        p = p * f + 1.0;
        p = p * f + 1.0;

        const Int exponent = (bitCast<Int> (shifted) - bitCast<Int> (V{} + 6755399441055744.0) + 1023) << 52;
        return p * bitCast<V> (exponent);
    }

    /** log2 (x) of a positive, normal float, to about 1e-12, in double precision. */
    QUORBIT_INLINE Simd::D8 log2Precise (Simd::F8 x) noexcept
    {
        using namespace Simd;

        // x = m 2^e with m in sqrt(1/2)..sqrt(2), split exactly in single precision.
        const I8 bitsOfX = FastMath::bitCast<I8> (x);
        I8 e = ((bitsOfX >> 23) & 0xff) - 127;
        F8 m = FastMath::bitCast<F8> ((bitsOfX & 0x007fffff) | 0x3f800000);
        const I8 high = m > 1.41421356f;
        m = select (high, m * 0.5f, m);
        e = e - high; // a set mask lane is -1

        // ln m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| <= 0.1716.
        const D8 md = toDouble (m);
        const D8 s = (md - 1.0) / (md + 1.0);
        const D8 s2 = s * s;
        D8 p = D8{} + 1.0 / 13.0;
        p = p * s2 + 1.0 / 11.0;
        p = p * s2 + 1.0 / 9.0;
        p = p * s2 + 1.0 / 7.0;
        p = p * s2 + 1.0 / 5.0;
        p = p * s2 + 1.0 / 3.0;
        p = p * s2 + 1.0;

        return toDouble (e) + (2.0 * 1.4426950408889634) * s * p;
    }

    /** sin (x) to about 1e-11 for |x| up to a few turns, in double precision. */
    template <typename V> QUORBIT_INLINE V sinPrecise (V x) noexcept
    {
        using Int = typename Traits<V>::Int;

        const V shifted = x * 0.31830988618379067 + 6755399441055744.0;
        const V k = shifted - 6755399441055744.0;
        const V r = (x - k * 3.1415926535897931) - k * 1.2246467991473532e-16;
        const V r2 = r * r;

        // Odd Taylor series to the 15th power: 6e-12 at the ends of the interval.
        V p = V{} + -7.6471637318198165e-13;
        p = p * r2 + 1.6059043836821615e-10;
        p = p * r2 - 2.5052108385441720e-8;
        p = p * r2 + 2.7557319223985893e-6;
        p = p * r2 - 1.9841269841269841e-4;
        p = p * r2 + 8.3333333333333333e-3;
        p = p * r2 - 1.6666666666666667e-1;
        const V s = r + r * r2 * p;

        const Int sign = (bitCast<Int> (shifted) - bitCast<Int> (V{} + 6755399441055744.0)) << 63;
        return bitCast<V> (bitCast<Int> (s) ^ sign);
    }

    /** tan (x) for x in 0..1.45 (the filter's warped cutoff, at most 0.45 pi), to about 1e-11. */
    template <typename V> QUORBIT_INLINE V tanPrecise (V x) noexcept
    {
        const V x2 = x * x;

        V s = V{} + -7.6471637318198165e-13;
        s = s * x2 + 1.6059043836821615e-10;
        s = s * x2 - 2.5052108385441720e-8;
        s = s * x2 + 2.7557319223985893e-6;
        s = s * x2 - 1.9841269841269841e-4;
        s = s * x2 + 8.3333333333333333e-3;
        s = s * x2 - 1.6666666666666667e-1;
        s = x + x * x2 * s;

        V c = V{} + 4.7794773323873853e-14;
        c = c * x2 - 1.1470745597729725e-11;
        c = c * x2 + 2.0876756987868099e-9;
        c = c * x2 - 2.7557319223985891e-7;
        c = c * x2 + 2.4801587301587302e-5;
        c = c * x2 - 1.3888888888888889e-3;
        c = c * x2 + 4.1666666666666667e-2;
        c = c * x2 - 0.5;
        c = c * x2 + 1.0;

        return s / c;
    }

    //==============================================================================
    /** Rounds double-precision results to float the way the platform's own functions round them.

        Those are nearly but not always correctly rounded: where an exact result lies close to the
        half-way point between two floats, they can land on either side. Such lanes ask the
        platform's function, so the fast path lands on the very same float as the platform does
        practically always. `margin` is how far from the half-way point (in steps of the result) a
        result may lie and still be trusted: the platform's 2^x and powers stray no more than 0.002
        steps from the correctly rounded result, so 0.497 catches them (one result in 170 asks); its
        sine strays up to 0.06 steps and needs 0.43 (then about one result in eight asks). That matters where
       a result is added up over many samples (the sweep's pitch) or steers a read position deep in a line
       (the LFOs). */
    template <typename LibraryFunction>
    QUORBIT_INLINE Simd::F8 roundAsLibrary (Simd::D8 exact, Simd::F8 argument, LibraryFunction&& library,
                                            double margin = 0.497) noexcept
    {
        using namespace Simd;
        const F8 rounded = toFloat (exact);
        // One over the float step at the result: a power of two, so the scaling is exact.
        const F8 perStep = bitCast<F8> ((254 << 23) - (bitCast<I8> (rounded) & 0x7f800000)) * 8388608.0f;
        const D8 offset = (exact - toDouble (rounded)) * toDouble (perStep);
        const I8 nearTie = narrowMask ((offset > margin) | (offset < -margin));

        if (!anyLane (nearTie))
            return rounded;

        F8 result = rounded;
        for (int k = 0; k < lanes; ++k)
            if (nearTie[k] != 0)
                result[k] = library (argument[k]);
        return result;
    }

    template <typename LibraryFunction>
    QUORBIT_INLINE float roundAsLibrary (double exact, float argument, LibraryFunction&& library,
                                         double margin = 0.497) noexcept
    {
        const auto rounded = (float)exact;
        const auto step = bitCast<float> (bitCast<int32_t> (rounded) & 0x7f800000) * 1.1920928955078125e-7f;
        const auto offset = (exact - (double)rounded) / (double)step;
        return offset > margin || offset < -margin ? library (argument) : rounded;
    }

    /** sin (x) of a float argument, as the platform's sinf gives it. */
    QUORBIT_INLINE float sinLikeLibrary (float x) noexcept
    {
        return roundAsLibrary (
            sinPrecise ((double)x), x, [] (float v) { return std::sin (v); }, 0.43);
    }

    QUORBIT_INLINE Simd::F8 sinLikeLibrary (Simd::F8 x) noexcept
    {
        return roundAsLibrary (
            sinPrecise (Simd::toDouble (x)), x, [] (float v) { return std::sin (v); }, 0.43);
    }

    /** sin (x) of float arguments, correctly rounded (the platform's sinf differs in about one result
        in a hundred, by one step). */
    QUORBIT_INLINE Simd::F8 sinRounded (Simd::F8 x) noexcept
    {
        return Simd::toFloat (sinPrecise (Simd::toDouble (x)));
    }

    /** Scalar conveniences: the single-precision result of a double kernel. */
    QUORBIT_INLINE float exp2Rounded (float x) noexcept
    {
        return (float)exp2Precise ((double)x);
    }
    QUORBIT_INLINE float tanRounded (float x) noexcept
    {
        return (float)tanPrecise ((double)x);
    }

    //==============================================================================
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
} // namespace FastMath
