// Two channels in one register (LanePair) and the switches for the wide kernels (lanes::wideLanes,
// lanes::widestLanes) that every engine with wide kernels reads and the tests turn off.
#pragma once

// Two channels that share one band's coefficients, processed side by side. The SSE2 form and the
// portable scalar form perform the same IEEE operations in the same order (no fused multiply-add), so
// their results are bit-identical; the engine picks the SSE2 form where the target has it.

#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #define CADRA_HAS_SSE2 1
 #include <emmintrin.h>
#else
 #define CADRA_HAS_SSE2 0
#endif

namespace cadra::lanes
{
// Whether the engine may use the 256-bit (AVX) kernel; set at load time from the processor's features.
// Results are the same bit for bit either way (tests switch it off to compare).
extern bool wideLanes;
// Whether it may also use the 512-bit (AVX-512F and DQ) kernels, only while wideLanes is set; the same bits again.
extern bool widestLanes;
// Control periods the 512-bit dynamic kernel ran without its per-step checks and kept, or ran again with
// them, for one pipeline of four bands (quad) or two sharing their envelopes (oct); tests read these to
// see every way taken. Counted only while countPeriods is set (by tests: instances on several cores would
// otherwise share the counters' cache line), without a read-modify-write (no lock prefix).
extern bool countPeriods;
extern std::atomic<unsigned> quadPeriodsKept, quadPeriodsRedone, octPeriodsKept, octPeriodsRedone;
// The same for the 256-bit pipeline of two pairs (twin); of those kept, the ones the bit test passed, and
// the periods that failed it (and ran again with the exact least magnitude).
extern std::atomic<unsigned> twinPeriodsKept, twinPeriodsRedone, twinBitPeriodsKept, twinBitPeriodsRedone;
// Stretches of the steady pipelines (512-bit, and the 256-bit one of single-section groups) run without
// their per-step checks and kept, or run again with them (counted the same way).
extern std::atomic<unsigned> stretchesKept, stretchesRedone;
// Runs of the 256-bit pipeline whose bands all hold a fade of exactly 1 (counted the same way).
extern std::atomic<unsigned> unitFadePipelines;
inline void countPeriod (std::atomic<unsigned>& c) noexcept
{
    if (countPeriods)
        c.store (c.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

struct ScalarPair
{
    struct V
    {
        double lane[2];
    };

    static V load (const double* p) noexcept { return { { p[0], p[1] } }; }
    static void store (double* p, V v) noexcept
    {
        p[0] = v.lane[0];
        p[1] = v.lane[1];
    }
    static V set (double a, double b) noexcept { return { { a, b } }; }
    static V splat (double a) noexcept { return { { a, a } }; }
    static double first (V v) noexcept { return v.lane[0]; }
    static double second (V v) noexcept { return v.lane[1]; }
    static V add (V a, V b) noexcept { return { { a.lane[0] + b.lane[0], a.lane[1] + b.lane[1] } }; }
    static V sub (V a, V b) noexcept { return { { a.lane[0] - b.lane[0], a.lane[1] - b.lane[1] } }; }
    static V mul (V a, V b) noexcept { return { { a.lane[0] * b.lane[0], a.lane[1] * b.lane[1] } }; }

    // One transposed direct form II step per lane; c holds b0, b1, b2, a1, a2, each for both lanes.
    static V tick (V x, const double (*c)[2], double* s1, double* s2) noexcept { return tick<2> (x, c[0], s1, s2); }

    // The same with the five coefficient pairs Stride doubles apart.
    template <int Stride>
    static V tick (V x, const double* c, double* s1, double* s2) noexcept
    {
        V y;
        for (int k = 0; k < 2; ++k)
        {
            const auto in = x.lane[k];
            const auto out = c[0 * Stride + k] * in + s1[k];
            const auto n1 = c[1 * Stride + k] * in - c[3 * Stride + k] * out + s2[k];
            const auto n2 = c[2 * Stride + k] * in - c[4 * Stride + k] * out;

            if (! std::isfinite (out) || ! std::isfinite (n1) || ! std::isfinite (n2))
            {
                s1[k] = s2[k] = 0.0;
                y.lane[k] = 0.0;
                continue;
            }
            s1[k] = std::abs (n1) < 1e-25 ? 0.0 : n1;
            s2[k] = std::abs (n2) < 1e-25 ? 0.0 : n2;
            y.lane[k] = out;
        }
        return y;
    }
};

#if CADRA_HAS_SSE2
struct Sse2Pair
{
    using V = __m128d;

    static V load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm_storeu_pd (p, v); }
    static V set (double a, double b) noexcept { return _mm_set_pd (b, a); }
    static V splat (double a) noexcept { return _mm_set1_pd (a); }
    static double first (V v) noexcept { return _mm_cvtsd_f64 (v); }
    static double second (V v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    static V add (V a, V b) noexcept { return _mm_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_pd (a, b); }

    static V absMask() noexcept { return _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)); }

    // s1 and s2 must be 16-byte aligned, c too. The finiteness test only looks at the new states: a
    // non-finite output always makes the new s1 non-finite as well (a1 x inf or a1 x NaN is never finite).
    static V tick (V x, const double (*c)[2], double* s1, double* s2) noexcept { return tick<2> (x, c[0], s1, s2); }

    template <int Stride>
    static V tick (V x, const double* c, double* s1, double* s2) noexcept
    {
        const auto y = _mm_add_pd (_mm_mul_pd (_mm_load_pd (c), x), _mm_load_pd (s1));
        const auto n1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_load_pd (c + Stride), x), _mm_mul_pd (_mm_load_pd (c + 3 * Stride), y)),
                                    _mm_load_pd (s2));
        const auto n2 = _mm_sub_pd (_mm_mul_pd (_mm_load_pd (c + 2 * Stride), x), _mm_mul_pd (_mm_load_pd (c + 4 * Stride), y));

        const auto mask = absMask();
        const auto m1 = _mm_and_pd (n1, mask);
        const auto m2 = _mm_and_pd (n2, mask);
        const auto largest = _mm_set1_pd (1.7976931348623157e308);
        const auto tiny = _mm_set1_pd (1e-25);
        const auto finite = _mm_and_pd (_mm_cmple_pd (m1, largest), _mm_cmple_pd (m2, largest));

        _mm_store_pd (s1, _mm_and_pd (n1, _mm_and_pd (finite, _mm_cmpge_pd (m1, tiny))));
        _mm_store_pd (s2, _mm_and_pd (n2, _mm_and_pd (finite, _mm_cmpge_pd (m2, tiny))));
        return _mm_and_pd (y, finite);
    }
};
using Pair = Sse2Pair;
#else
using Pair = ScalarPair;
#endif
} // namespace cadra::lanes
