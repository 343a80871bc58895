#pragma once

// Branch-free kernels for the functions the sound leans on (tanh, sine, 2^x, log2), written in the
// vector vocabulary of Simd.h.
//
// Every kernel is a template that works on a plain float or double and on the eight-lane vectors of Simd,
// so one source line serves a scalar loop and a loop across eight voices or eight reverb lines. There
// are two families:
//
//   - float kernels (tanhFast, sinFast, exp2Fast), good to a few 1e-7 relative. They sit where their
//     error lands straight on the signal, far below anything audible or measurable in the output.
//   - double kernels (exp2Precise, log2Precise, sinPrecise), good to about 1e-13. They sit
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

#include "Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

} // namespace FastMath
