// The settled detectors of the four bands as the four lanes of one register (AVX2), with the static
// curve of a block's levels on 512-bit registers where the processor has them; the plain per-band
// loop they match bit for bit is in CompressorRender.cpp (settledDetectors).
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CrossoverSplitWide.h"
#include "dsp/compressor/Log10Lanes.h"

#if CADRA_COMPRESSOR_AVX
namespace cadra
{
namespace
{
// Blocks of the four-lane detectors that run with their flushes at once after one needed them.
constexpr int detectorHoldBlocks = 16;

// The detectors' lanes: two channels' band signals regroup most cheaply in this order.
constexpr int laneBand[4] = { 0, 2, 1, 3 };
constexpr int laneOf[4] = { 0, 2, 1, 3 };

// The constants of the four settled bands, one lane each.
struct QuadBands
{
    double threshold[4], slope[4], upper[4], lower[4], kneeScale[4], attack[4], release[4], quietBelow[4], onTimesMaster[4];
};

// The static curve of a block's levels (gains holds them and receives the targets) with two samples of the
// four bands in one 512-bit register, the four-lane loop's operations in its order, on several registers at
// once: each operation is issued for every register before the next, so their long logarithm chains
// overlap. The levels are positive normal finite values (at least 1e-100, at most 1e100), on which the
// exponent and mantissa instructions give exactly what log10Quad takes apart by bits, and a masked product
// or sum leaves a lane exactly where a product by 1 or a sum with 0 does.
//
// It runs in two stages: the first takes up to N registers of levels apart and divides (the divider takes
// a while per register), the second finishes them; a block starts the next registers' divisions before it
// finishes the current ones, so the divider works while the polynomials run.
template <int N>
struct CurveStarted
{
    __m512d f[N], s[N], k[N];
};

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void startCurve (const double (*at)[4], __mmask8 lastLanes,
                                                                                     CurveStarted<N>& st) noexcept
{
    const auto one = _mm512_set1_pd (1.0);
    // x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)]. Spare lanes of a short block take 1 (a level like
    // any other; their targets are not stored).
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto level = r + 1 < N ? _mm512_loadu_pd (at[2 * r]) : _mm512_mask_loadu_pd (one, lastLanes, at[2 * r]);
        const auto m = _mm512_maskz_getmant_pd (0xff, level, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero); // 1 <= m < 2
        const auto high = _mm512_cmp_pd_mask (m, _mm512_set1_pd (1.4142135623730951), _CMP_GT_OQ);
        const auto e = _mm512_maskz_getexp_pd (0xff, level);
        st.f[r] = _mm512_sub_pd (_mm512_mask_mul_pd (m, high, m, _mm512_set1_pd (0.5)), one);
        st.k[r] = _mm512_mask_add_pd (e, high, e, one);
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
        st.s[r] = _mm512_div_pd (st.f[r], _mm512_add_pd (_mm512_set1_pd (2.0), st.f[r]));
}

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void finishCurve (double (*at)[4], __mmask8 lastLanes, const CurveStarted<N>& st,
                                                                                      const __m512d (&constants)[6]) noexcept
{
    const auto& threshold = constants[0];
    const auto& slope = constants[1];
    const auto& upper = constants[2];
    const auto& lower = constants[3];
    const auto& kneeScale = constants[4];
    const auto& quiet = constants[5];

    // a = z, b = w, then the two polynomial halves t2 (a) and t1 (c).
    __m512d a[N], b[N], c[N];
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        a[r] = _mm512_mul_pd (st.s[r], st.s[r]);
        b[r] = _mm512_mul_pd (a[r], a[r]);
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto w = b[r];
        c[r] = _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg2),
                                                _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg4),
                                                                                 _mm512_mul_pd (w, _mm512_set1_pd (log10Terms::lg6))))));
        a[r] = _mm512_mul_pd (
            a[r], _mm512_add_pd (_mm512_set1_pd (log10Terms::lg1),
                                 _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg3),
                                                                  _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg5),
                                                                                                   _mm512_mul_pd (w, _mm512_set1_pd (log10Terms::lg7))))))));
    }
    // a = log(1 + f), then the decimal logarithm, then x = 20 log10 - threshold.
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto f = st.f[r];
        const auto hfsq = _mm512_mul_pd (_mm512_mul_pd (_mm512_set1_pd (0.5), f), f);
        a[r] = _mm512_sub_pd (f, _mm512_sub_pd (hfsq, _mm512_mul_pd (st.s[r], _mm512_add_pd (hfsq, _mm512_add_pd (c[r], a[r])))));
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto k = st.k[r];
        const auto log10 = _mm512_add_pd (_mm512_mul_pd (k, _mm512_set1_pd (log10Terms::log10TwoHigh)),
                                          _mm512_add_pd (_mm512_mul_pd (k, _mm512_set1_pd (log10Terms::log10TwoLow)),
                                                         _mm512_mul_pd (a[r], _mm512_set1_pd (log10Terms::invLn10))));
        a[r] = _mm512_sub_pd (_mm512_mul_pd (_mm512_set1_pd (20.0), log10), threshold);
    }

    // The knee, replaced above it by the slope, and 0 at or below its lower edge and for quiet levels.
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto x = a[r];
        const auto level = r + 1 < N ? _mm512_loadu_pd (at[2 * r]) : _mm512_maskz_loadu_pd (lastLanes, at[2 * r]);
        const auto loud = _mm512_cmp_pd_mask (level, quiet, _CMP_NLT_UQ);
        const auto within = _mm512_mask_cmp_pd_mask (loud, x, lower, _CMP_NLE_UQ);
        const auto above = _mm512_mask_cmp_pd_mask (within, x, upper, _CMP_GE_OQ);
        const auto d = _mm512_add_pd (x, upper);
        const auto knee = _mm512_maskz_mul_pd (within, _mm512_mul_pd (_mm512_mul_pd (slope, d), d), kneeScale);
        const auto target = _mm512_mask_mul_pd (knee, above, slope, x);
        if (r + 1 < N)
            _mm512_storeu_pd (at[2 * r], target);
        else
            _mm512_mask_storeu_pd (at[2 * r], lastLanes, target);
    }
}

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void staticCurveRegisters (double (*at)[4], __mmask8 lastLanes,
                                                                                               const __m512d (&constants)[6]) noexcept
{
    CurveStarted<N> st;
    startCurve<N> (at, lastLanes, st);
    finishCurve<N> (at, lastLanes, st, constants);
}

__attribute__ ((target ("avx512f,avx512dq"))) void staticCurveOcto (double (*gains)[4], int count, const QuadBands& q) noexcept
{
    // Each band's constant in both samples' lanes.
    const auto bothSamples = _mm512_setr_epi64 (0, 1, 2, 3, 0, 1, 2, 3);
    const auto bothOf = [&] (const double* v) CADRA_LAMBDA_TARGET ("avx512f")
    {
        const auto low = _mm512_maskz_loadu_pd (0x0f, v);
        return _mm512_permutex2var_pd (low, bothSamples, low);
    };
    const __m512d constants[6] = { bothOf (q.threshold), bothOf (q.slope), bothOf (q.upper),
                                   bothOf (q.lower),     bothOf (q.kneeScale), bothOf (q.quietBelow) };
    const auto quiet = constants[5];

    // Groups of four registers (eight samples); a group whose levels are all quiet takes its zeros at once.
    const auto loudGroup = [&] (int i) CADRA_LAMBDA_TARGET ("avx512f")
    {
        const auto loudest = _mm512_maskz_max_pd (0xff, _mm512_maskz_max_pd (0xff, _mm512_loadu_pd (gains[i]), _mm512_loadu_pd (gains[i + 2])),
                                                  _mm512_maskz_max_pd (0xff, _mm512_loadu_pd (gains[i + 4]), _mm512_loadu_pd (gains[i + 6])));
        return _mm512_cmp_pd_mask (loudest, quiet, _CMP_NLT_UQ) != 0;
    };
    const auto start = [&] (int i, CurveStarted<4>& st) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        if (loudGroup (i))
        {
            startCurve<4> (gains + i, 0xff, st);
            return true;
        }
        for (int j = 0; j < 8; j += 2)
            _mm512_storeu_pd (gains[i + j], _mm512_setzero_pd());
        return false;
    };

    // The next group's divisions go ahead of the current group's polynomials.
    const int groups = count / 8;
    CurveStarted<4> even, odd;
    bool evenLoud = groups > 0 && start (0, even), oddLoud = false;
    for (int g = 0; g < groups; g += 2)
    {
        if (g + 1 < groups)
            oddLoud = start (8 * (g + 1), odd);
        if (evenLoud)
            finishCurve<4> (gains + 8 * g, 0xff, even, constants);
        if (g + 1 < groups)
        {
            if (g + 2 < groups)
                evenLoud = start (8 * (g + 2), even);
            if (oddLoud)
                finishCurve<4> (gains + 8 * (g + 1), 0xff, odd, constants);
        }
    }

    // The rest: one register per two samples, the last one's second sample spare when the count is odd.
    const int i = 8 * groups;
    const int left = count - i;
    const auto last = static_cast<__mmask8> (left % 2 == 0 ? 0xff : 0x0f);
    switch ((left + 1) / 2)
    {
        case 4: staticCurveRegisters<4> (gains + i, last, constants); break;
        case 3: staticCurveRegisters<3> (gains + i, last, constants); break;
        case 2: staticCurveRegisters<2> (gains + i, last, constants); break;
        case 1: staticCurveRegisters<1> (gains + i, last, constants); break;
        default: break;
    }
}

// The static curve of the loud groups of a part (four samples each, starting at the given indices; gains
// holds twice their levels, y = p + sqrt (ms), and receives their targets): log10Quad of y / 2 and the curve of the four-lane loop in three
// passes, each over every group before the next, four samples per operation (each operation issued for
// the four before the next, so their chains overlap). The passes hand their values on through scratch,
// which changes no bit, and each pass keeps few values live, so nothing spills. Per lane the values are
// the same: the exponent is taken apart as log10Quad does, with its two exact integer sums in one
// (k = e - 2^52 - 1023 + [m > sqrt 2] holds integers far below 2^53, so either order gives the same
// value, and +0 where it is 0). Halving changes only the exponent (y is +0 or normal), so the mantissa
// comes from y and k takes 1024 for 1023; m > sqrt 2 compares the mantissa bits (equal exponents order
// like their bits), and m / 2 for such an m is its mantissa with the exponent of 1/2. A y of +0 (where
// the level had its floor of 1e-100) is quiet: its x lies far below lower either way, and its target +0.
constexpr int curvePart = 32; // samples per part of the four-lane detectors

struct CurveScratch
{
    alignas (32) double f[curvePart][4], k[curvePart][4], s[curvePart][4], t[curvePart][4];
};

__attribute__ ((target ("avx2"), always_inline)) inline void staticCurveStaged (double (*gains)[4], const int* groups, int loudGroups,
                                                                                const QuadBands& q, CurveScratch& scratch) noexcept
{
    constexpr int W = 4; // the samples of a group, side by side in every operation

    // x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)], and s = f / (2 + f).
    const auto mantissaBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL));
    const auto oneBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x3ff0000000000000LL));
    const auto halfBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x3fe0000000000000LL));
    const auto sqrtTwoBits = _mm256_set1_epi64x (0x000fffffffffffffLL & 0x3ff6a09e667f3bcdLL); // 1.4142135623730951
    const auto one = _mm256_set1_pd (1.0);
    for (int g = 0; g < loudGroups; ++g)
    {
        __m256d level[W], m0[W], e[W], high[W], f[W];
        const int j = 4 * g;
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            level[r] = _mm256_load_pd (gains[groups[g] + r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            m0[r] = _mm256_and_pd (level[r], mantissaBits); // the bits of m below its exponent
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            e[r] = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_srli_epi64 (_mm256_castpd_si256 (level[r]), 52),
                                                         _mm256_set1_epi64x (0x4330000000000000LL)));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            high[r] = _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_castpd_si256 (m0[r]), sqrtTwoBits));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            f[r] = _mm256_sub_pd (_mm256_or_pd (m0[r], _mm256_blendv_pd (oneBits, halfBits, high[r])), one);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.k[j + r], _mm256_sub_pd (e[r], _mm256_blendv_pd (_mm256_set1_pd (4503599627370496.0 + 1024.0),
                                                                                       _mm256_set1_pd (4503599627370496.0 + 1023.0), high[r])));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.f[j + r], f[r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.s[j + r], _mm256_div_pd (f[r], _mm256_add_pd (_mm256_set1_pd (2.0), f[r])));
    }

    // The polynomial halves, t = t1 + t2.
    for (int j = 0; j < 4 * loudGroups; j += W)
    {
        __m256d z[W], w[W], a[W], b[W];
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            const auto s = _mm256_load_pd (scratch.s[j + r]);
            z[r] = _mm256_mul_pd (s, s);
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            w[r] = _mm256_mul_pd (z[r], z[r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_set1_pd (log10Terms::lg6));
            b[r] = _mm256_mul_pd (w[r], _mm256_set1_pd (log10Terms::lg7));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg4), a[r]));
            b[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg5), b[r]));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg2), a[r]));
            b[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg3), b[r]));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            b[r] = _mm256_mul_pd (z[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg1), b[r]));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.t[j + r], _mm256_add_pd (a[r], b[r]));
    }

    // log(1 + f), the decimal logarithm, then the static curve: the knee, overridden above it by the slope
    // and below it (and for quiet levels) by 0.
    const auto threshold = _mm256_loadu_pd (q.threshold);
    const auto slope = _mm256_loadu_pd (q.slope);
    const auto upper = _mm256_loadu_pd (q.upper);
    const auto lower = _mm256_loadu_pd (q.lower);
    const auto kneeScale = _mm256_loadu_pd (q.kneeScale);
    for (int g = 0; g < loudGroups; ++g)
    {
        __m256d f[W], hfsq[W], a[W], x[W], target[W];
        const int j = 4 * g;
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            f[r] = _mm256_load_pd (scratch.f[j + r]);
            hfsq[r] = _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f[r]), f[r]);
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            a[r] = _mm256_mul_pd (_mm256_load_pd (scratch.s[j + r]), _mm256_add_pd (hfsq[r], _mm256_load_pd (scratch.t[j + r])));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            a[r] = _mm256_sub_pd (f[r], _mm256_sub_pd (hfsq[r], a[r]));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            const auto k = _mm256_load_pd (scratch.k[j + r]);
            a[r] = _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoHigh)),
                                  _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoLow)),
                                                 _mm256_mul_pd (a[r], _mm256_set1_pd (log10Terms::invLn10))));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            x[r] = _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (20.0), a[r]), threshold);
        __m256d above[W];
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            above[r] = _mm256_cmp_pd (x[r], upper, _CMP_GE_OQ);
        // A group above the knee in every lane takes the slope's targets alone (the knee's would all be
        // replaced by them).
        const auto allAbove = _mm256_and_pd (_mm256_and_pd (above[0], above[1]), _mm256_and_pd (above[2], above[3]));
        if (_mm256_movemask_pd (allAbove) == 0xf)
        {
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
                target[r] = _mm256_mul_pd (slope, x[r]);
        }
        else
        {
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
            {
                const auto d = _mm256_add_pd (x[r], upper);
                target[r] = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (slope, d), d), kneeScale);
            }
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
                target[r] = _mm256_blendv_pd (target[r], _mm256_mul_pd (slope, x[r]), above[r]);
        }
        // A quiet lane needs no mask of its own: its level is below the knee's lower edge by a factor of
        // 1 - 1e-6 (8.7e-6 dB), so its x is at least 8.7e-6 below lower, where the logarithm's rounding
        // (about 1e-13 dB) cannot reach, and this test gives it its +0.
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (gains[groups[g] + r], _mm256_andnot_pd (_mm256_cmp_pd (x[r], lower, _CMP_LE_OQ), target[r]));
    }
}

// The band maxima over both channels of one sample, in the detectors' lane order, from the two registers the
// 256-bit split stages for it ({ b0 L, b0 R, b1 L, b1 R } and { b2 L, b2 R, b3 L, b3 R }): regrouped by
// channel, then one max per band. Every value is finite here (a block with a non-finite state is redone),
// so max returns what std::max returns. The scalar path's ceiling of 1e100 is never reached: the input is
// at most 1e6 in magnitude, every bank's states start at 0 with its coefficients (configureBank and reset
// clear them) and its sections are stable, the slowest (20 Hz at 768 kHz) with pole radius r < 1 - 1.1e-4,
// so a section's impulse response sums to at most (|b0| + |b1| + |b2|) / (1 - r)^2 < 4 x 8e7; a band passes
// at most six sections: below 1e6 x (3.2e8)^6 < 1e58, with room for any rounding.
__attribute__ ((target ("avx"), always_inline)) inline __m256d pairMaxima (const double (&pair)[2][4], __m256d magnitude) noexcept
{
    const auto low = _mm256_load_pd (pair[0]), high = _mm256_load_pd (pair[1]);
    const auto lefts = _mm256_and_pd (_mm256_unpacklo_pd (low, high), magnitude);
    const auto rights = _mm256_and_pd (_mm256_unpackhi_pd (low, high), magnitude);
    return _mm256_max_pd (rights, lefts);
}

// How the four-lane detectors run a block: with the flushes of vanishing values, or without them and
// folding the smallest values of the level detectors (peak and mean square) and of the gain change, each
// only where its start does not already bound it above its floor for the block.
template <bool Checked, bool FoldLevels, bool FoldGain>
struct DetectorWay
{
    static constexpr bool checked = Checked, foldLevels = FoldLevels, foldGain = FoldGain;
};

// The settled detectors of all four bands as the four lanes of one register, sample after sample: the
// per-band operations of the scalar loop in its order, so every lane matches it bit for bit. Writes each
// sample's smoothed gain change to gains and folds the meters into meterMin.
//
// With unchecked, the three recurrences first run without their flushes of vanishing values (a peak
// below 1e-30, a mean square below 1e-60, a gain change of magnitude below 1e-12 become +0), which
// shortens the two longest by their test and mask; each folds its smallest value other than +0 (the
// only value a flush leaves as it is), and while none fell below its floor the flushes changed nothing
// and the block stands as it is. Otherwise the block runs again with them from the same start. Returns
// whether the block ran without them.
__attribute__ ((target ("avx2"))) bool settledDetectorsQuad (const double (*bands)[BandCompressor::maxChannels][blockSamples], int channels,
                                                             int count, double (*maxima)[4], bool maximaFilled,
                                                             const double (*pairs)[2][4], const QuadBands& q,
                                                             double peakDecay, double meanSquareCoefficient, double (&peak)[4],
                                                             double (&meanSquare)[4], double (&gain)[4], double (*gains)[4],
                                                             float (&meterMin)[4], bool widest, bool unchecked, int& folds) noexcept
{
    // Unless the split has left them or its band signals per sample (pairs, when not null), the band maxima
    // over the channels for the whole block (no recurrence: vectorised over samples), transposed to one
    // register of the four lanes per sample. No ceiling of 1e100 as the scalar path has: a band signal never
    // comes near it (see pairMaxima).
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    for (int i = 0; i < count && ! maximaFilled && pairs == nullptr; i += 4)
    {
        __m256d m[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto b = laneBand[lane];
            auto s = _mm256_setzero_pd();
            for (int ch = 0; ch < channels; ++ch)
                s = _mm256_max_pd (_mm256_and_pd (_mm256_loadu_pd (&bands[b][ch][i]), magnitude), s);
            m[lane] = s;
        }
        const auto lo01 = _mm256_unpacklo_pd (m[0], m[1]), hi01 = _mm256_unpackhi_pd (m[0], m[1]);
        const auto lo23 = _mm256_unpacklo_pd (m[2], m[3]), hi23 = _mm256_unpackhi_pd (m[2], m[3]);
        _mm256_store_pd (maxima[i], _mm256_permute2f128_pd (lo01, lo23, 0x20));
        _mm256_store_pd (maxima[i + 1], _mm256_permute2f128_pd (hi01, hi23, 0x20));
        _mm256_store_pd (maxima[i + 2], _mm256_permute2f128_pd (lo01, lo23, 0x31));
        _mm256_store_pd (maxima[i + 3], _mm256_permute2f128_pd (hi01, hi23, 0x31));
    }

    const auto decay = _mm256_set1_pd (peakDecay);
    const auto msCoefficient = _mm256_set1_pd (meanSquareCoefficient);
    const auto peakFloor = _mm256_set1_pd (1.0e-30);
    const auto msFloor = _mm256_set1_pd (1.0e-60);
    const auto gainFloor = _mm256_set1_pd (1.0e-12);
    const auto levelFloor = _mm256_set1_pd (1.0e-100);
    const auto zero = _mm256_setzero_pd();
    const auto threshold = _mm256_loadu_pd (q.threshold);
    const auto slope = _mm256_loadu_pd (q.slope);
    const auto upper = _mm256_loadu_pd (q.upper);
    const auto lower = _mm256_loadu_pd (q.lower);
    const auto kneeScale = _mm256_loadu_pd (q.kneeScale);
    const auto attack = _mm256_loadu_pd (q.attack);
    const auto release = _mm256_loadu_pd (q.release);
    const auto quiet = _mm256_loadu_pd (q.quietBelow);
    const auto twiceQuiet = _mm256_add_pd (quiet, quiet); // exact: the quiet levels are normal
    const auto onTimesMaster = _mm256_loadu_pd (q.onTimesMaster);

    auto p = _mm256_loadu_pd (peak);
    auto ms = _mm256_loadu_pd (meanSquare);
    auto g = _mm256_loadu_pd (gain);
    auto meters = _mm_loadu_ps (meterMin);
    // Without the flushes: per recurrence the smallest of its values' bits less 1, as doubles. Positive
    // doubles order like their bits, and +0 less 1 has every bit set, a NaN, which the minimum passes over
    // (it returns its second operand), so the fold ends below the floor's bits less 1 exactly when a value
    // other than +0 fell below the floor (no value of these recurrences is negative or -0).
    const auto infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
    auto smallestPeak = infinity, smallestMeanSquare = infinity;
    // A gain change is never above 0 (it moves from 0 towards targets of at most 0, each step a rounded
    // convex sum) and never -0, so for it the fold takes the largest of its values' bits less 1 (one step
    // towards 0; +0 less 1 is again a NaN the maximum passes over): it ends above the floor's (-1e-12)
    // bits less 1 exactly when a value other than +0 came nearer 0 than -1e-12.
    auto largestGain = -infinity;
    const auto oneBit = _mm256_set1_epi64x (1);
    const auto belowBits = [oneBit] (__m256d v) CADRA_LAMBDA_TARGET ("avx2")
    {
        return _mm256_castsi256_pd (_mm256_sub_epi64 (_mm256_castpd_si256 (v), oneBit));
    };
    // With every band off or the master at 0, on x u x gain is a zero that never lowers a meter.
    const bool metered = _mm256_movemask_pd (_mm256_cmp_pd (onTimesMaster, zero, _CMP_NEQ_UQ)) != 0;

    // Three stages, so that only the short recurrences wait on each other: the level detectors, then the
    // static curve of every sample (independent of one another), then the gain smoother. The block runs
    // in parts of 32 samples, and the smoother of one part runs alongside the level detectors of the
    // next, so their two recurrences overlap.
    // The levels go to the static curve as y = p + sqrt (ms), twice the level the detectors define (the
    // curve halves it where it takes the logarithm), without its floor of 1e-100; the 512-bit curve takes
    // the levels themselves.
    const auto levels = [&] (int i, auto way, auto wide, auto fromPairs) CADRA_LAMBDA_TARGET ("avx2")
    {
        using Way = decltype (way);
        const auto s = decltype (fromPairs)::value ? pairMaxima (pairs[i], magnitude) : _mm256_load_pd (maxima[i]);

        // std::max (peak x decay, s), then the flush of a vanishing peak.
        p = _mm256_max_pd (s, _mm256_mul_pd (p, decay));
        if constexpr (Way::checked)
            p = _mm256_andnot_pd (_mm256_cmp_pd (p, peakFloor, _CMP_LT_OQ), p);
        else if constexpr (Way::foldLevels)
            smallestPeak = _mm256_min_pd (belowBits (p), smallestPeak);

        // The mean square never goes below +0 (each step adds at most its own magnitude downwards), so
        // it is its own max (ms, 0) and takes its square root as it is.
        ms = _mm256_add_pd (ms, _mm256_mul_pd (_mm256_sub_pd (_mm256_mul_pd (s, s), ms), msCoefficient));
        if constexpr (Way::checked)
            ms = _mm256_andnot_pd (_mm256_cmp_pd (ms, msFloor, _CMP_LT_OQ), ms);
        else if constexpr (Way::foldLevels)
            smallestMeanSquare = _mm256_min_pd (belowBits (ms), smallestMeanSquare);

        const auto y = _mm256_add_pd (p, _mm256_sqrt_pd (ms));
        if constexpr (decltype (wide)::value)
            _mm256_store_pd (gains[i], _mm256_max_pd (levelFloor, _mm256_mul_pd (_mm256_set1_pd (0.5), y)));
        else
            _mm256_store_pd (gains[i], y);
    };

    // A part whose levels stay at or above the quiet level in some lane throughout has no group quiet in
    // every lane of its four samples, so its groups skip that test. The level y = p + sqrt (ms) is at least the peak p, and over
    // a part's at most 32 steps the peak keeps at least the 32nd power of its decay (less the roundings, as
    // the folds' bounds below), so a lane whose peak before the part is at or above the gate qualifies.
    // (A group of quiet lanes that did reach the curve would take its zeros there as well: see
    // staticCurveStaged.)
    static_assert (curvePart == 32);
    auto partDecay = _mm256_mul_pd (decay, _mm256_set1_pd (1.0 - 1.0e-15));
    for (int n = 0; n < 5; ++n) // decay^32
        partDecay = _mm256_mul_pd (partDecay, partDecay);
    const auto loudGate = _mm256_div_pd (_mm256_mul_pd (twiceQuiet, _mm256_set1_pd (1.0 + 1.0e-6)), partDecay);
    const auto loudPart = [&] () CADRA_LAMBDA_TARGET ("avx2") { return _mm256_movemask_pd (_mm256_cmp_pd (p, loudGate, _CMP_GE_OQ)) != 0; };

    CurveScratch scratch;
    const auto curve = [&] (int from, int to, auto wide, bool loudThroughout) CADRA_LAMBDA_TARGET ("avx2")
    {
        if constexpr (decltype (wide)::value)
        {
            (void) loudThroughout;
            staticCurveOcto (gains + from, to - from, q);
            return;
        }

        // Groups of four samples; a group whose levels are all quiet takes its zeros at once.
        constexpr int group = 4;
        int loud[curvePart / group];
        int loudGroups = 0;
        int i = from;
        for (; i + group <= to && loudThroughout; i += group)
            loud[loudGroups++] = i;
        for (; i + group <= to; i += group)
        {
            __m256d quietLanes[group];
            for (int r = 0; r < group; ++r)
                quietLanes[r] = _mm256_cmp_pd (_mm256_load_pd (gains[i + r]), twiceQuiet, _CMP_LT_OQ);
            const auto allQuiet = _mm256_and_pd (_mm256_and_pd (quietLanes[0], quietLanes[1]), _mm256_and_pd (quietLanes[2], quietLanes[3]));
            if (_mm256_movemask_pd (allQuiet) == 0xf)
            {
                for (int r = 0; r < group; ++r)
                    _mm256_store_pd (gains[i + r], zero);
                continue;
            }
            loud[loudGroups++] = i;
        }
        staticCurveStaged (gains, loud, loudGroups, q, scratch);

        for (; i < to; ++i)
        {
            const auto y = _mm256_load_pd (gains[i]);
            const auto quietLanes = _mm256_cmp_pd (y, twiceQuiet, _CMP_LT_OQ);
            if (_mm256_movemask_pd (quietLanes) == 0xf)
            {
                // Every band below its quiet level: the targets are all 0, no logarithm needed.
                _mm256_store_pd (gains[i], zero);
                continue;
            }

            // The static curve: the knee, overridden above it by the slope and below it by 0.
            const auto x = _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (20.0), log10Quad (_mm256_mul_pd (_mm256_set1_pd (0.5), y))), threshold);
            const auto d = _mm256_add_pd (x, upper);
            auto target = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (slope, d), d), kneeScale);
            target = _mm256_blendv_pd (target, _mm256_mul_pd (slope, x), _mm256_cmp_pd (x, upper, _CMP_GE_OQ));
            // (A quiet lane's x is below lower too: see staticCurveStaged.)
            target = _mm256_andnot_pd (_mm256_cmp_pd (x, lower, _CMP_LE_OQ), target);
            _mm256_store_pd (gains[i], target);
        }
    };

    const auto smooth = [&] (int i, auto way) CADRA_LAMBDA_TARGET ("avx2")
    {
        using Way = decltype (way);
        const auto target = _mm256_load_pd (gains[i]);
        const auto k = _mm256_blendv_pd (release, attack, _mm256_cmp_pd (target, g, _CMP_LT_OQ));
        g = _mm256_add_pd (g, _mm256_mul_pd (k, _mm256_sub_pd (target, g)));
        // (A gain change is -0 only from -0, which no step makes: a sum of opposite values is +0.)
        if constexpr (Way::checked)
            g = _mm256_andnot_pd (_mm256_cmp_pd (_mm256_and_pd (g, magnitude), gainFloor, _CMP_LT_OQ), g);
        else if constexpr (Way::foldGain)
            largestGain = _mm256_max_pd (belowBits (g), largestGain);

        _mm256_store_pd (gains[i], g);
        if (metered)
            meters = _mm_min_ps (_mm256_cvtpd_ps (_mm256_mul_pd (onTimesMaster, g)), meters);
    };

    const auto run = [&] (auto way, auto wide, auto fromPairs) CADRA_LAMBDA_TARGET ("avx2")
    {
        constexpr int part = curvePart;
        constexpr bool octo = decltype (wide)::value;
        const int first = std::min (part, count);
        const bool firstLoud = ! octo && loudPart();
        for (int i = 0; i < first; ++i)
            levels (i, way, wide, fromPairs);
        curve (0, first, wide, firstLoud);

        int smoothFrom = 0; // the part whose smoother has not run yet
        for (int start = first; start < count; start += part)
        {
            const int end = std::min (start + part, count);
            const bool loud = ! octo && loudPart();
            int i = start, j = smoothFrom;
            for (; i < end; ++i, ++j)
            {
                levels (i, way, wide, fromPairs);
                smooth (j, way);
            }
            for (; j < start; ++j)
                smooth (j, way);
            curve (start, end, wide, loud);
            smoothFrom = start;
        }
        for (int j = smoothFrom; j < count; ++j)
            smooth (j, way);
    };

    // Over a block (at most 256 steps) each recurrence shrinks by at most a factor per step: the peak by the
    // decay (a step keeps at least the rounded product), the mean square by 1 - c, and the gain change,
    // which shrinks only on release, by 1 - release (a rounded step towards a target between it and 0 keeps
    // at least that share). With 1e-15 taken off for the roundings (on the coefficient and on the factor),
    // a recurrence that starts at or above its floor over the 256th power of its factor (1e-6 above it, for
    // the power's own roundings) stays at or above the floor throughout: its flush changes nothing, so it
    // needs no fold. A factor of 0 or less bounds nothing.
    const auto atLeastAfterBlock = [&] (__m256d perStep, double floor) CADRA_LAMBDA_TARGET ("avx2")
    {
        auto power = _mm256_max_pd (perStep, zero);
        for (int n = 0; n < 8; ++n) // perStep^256
            power = _mm256_mul_pd (power, power);
        return _mm256_div_pd (_mm256_set1_pd (floor * (1.0 + 1.0e-6)), power);
    };
    static_assert (blockSamples == 256);
    const auto lessRounding = _mm256_set1_pd (1.0 - 1.0e-15), moreRounding = _mm256_set1_pd (1.0 + 1.0e-15);
    const auto shrinking = [&] (__m256d coefficient) CADRA_LAMBDA_TARGET ("avx2")
    {
        return _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (coefficient, moreRounding)), lessRounding);
    };
    const auto allLanes = [&] (__m256d mask) CADRA_LAMBDA_TARGET ("avx2") { return _mm256_movemask_pd (mask) == 0xf; };
    const bool levelsBounded
        = allLanes (_mm256_and_pd (_mm256_cmp_pd (p, atLeastAfterBlock (_mm256_mul_pd (decay, lessRounding), 1.0e-30), _CMP_GE_OQ),
                                   _mm256_cmp_pd (ms, atLeastAfterBlock (shrinking (msCoefficient), 1.0e-60), _CMP_GE_OQ)));
    const bool gainBounded
        = allLanes (_mm256_cmp_pd (_mm256_sub_pd (zero, g), atLeastAfterBlock (shrinking (release), 1.0e-12), _CMP_GE_OQ));

    // The 256-bit detectors take the band maxima from the split's pairs where it left them.
    const auto runNarrow = [&] (auto way) CADRA_LAMBDA_TARGET ("avx2")
    {
        if (pairs != nullptr)
            run (way, std::false_type {}, std::true_type {});
        else
            run (way, std::false_type {}, std::false_type {});
    };

    bool kept = false;
    folds = 0;
    if (unchecked && ! widest)
    {
        folds = (levelsBounded ? 0 : 1) + (gainBounded ? 0 : 2);
        switch (folds)
        {
            case 0: runNarrow (DetectorWay<false, false, false> {}); break;
            case 1: runNarrow (DetectorWay<false, true, false> {}); break;
            case 2: runNarrow (DetectorWay<false, false, true> {}); break;
            default: runNarrow (DetectorWay<false, true, true> {}); break;
        }
        const auto floorBits = [&belowBits] (double floor) CADRA_LAMBDA_TARGET ("avx2") { return belowBits (_mm256_set1_pd (floor)); };
        // (A recurrence that was not folded keeps its infinite start, which passes.)
        const auto held = _mm256_and_pd (_mm256_and_pd (_mm256_cmp_pd (smallestPeak, floorBits (1.0e-30), _CMP_GE_OQ),
                                                         _mm256_cmp_pd (smallestMeanSquare, floorBits (1.0e-60), _CMP_GE_OQ)),
                                          _mm256_cmp_pd (largestGain, floorBits (-1.0e-12), _CMP_LE_OQ));
        kept = allLanes (held);
        if (! kept)
        {
            // A flush would have changed a value: again from the block's start, with the flushes.
            p = _mm256_loadu_pd (peak);
            ms = _mm256_loadu_pd (meanSquare);
            g = _mm256_loadu_pd (gain);
            meters = _mm_loadu_ps (meterMin);
        }
    }
    if (! kept && widest)
        run (DetectorWay<true, false, false> {}, std::true_type {}, std::false_type {});
    else if (! kept)
        runNarrow (DetectorWay<true, false, false> {});

    _mm256_storeu_pd (peak, p);
    _mm256_storeu_pd (meanSquare, ms);
    _mm256_storeu_pd (gain, g);
    _mm_storeu_ps (meterMin, meters);
    return kept;
}
} // namespace
} // namespace cadra
#endif
