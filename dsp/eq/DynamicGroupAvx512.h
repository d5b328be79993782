// Dynamic groups on 512-bit registers (AVX-512F and DQ): two pairs of a group as one pipeline (quad)
// and two such pipelines in a row (oct), run without per-step checks and redone with them.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

#if CADRA_HAS_AVX_PATH
namespace cadra
{
namespace
{
// Two pairs of a dynamic group in one 512-bit register (the group's 256-bit rows of pair q and q + 1 side
// by side), see dynamicQuadAvx512.
#include "dsp/core/WideIntrinsicsBegin.h"
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d joinPairs (const double* first, const double* second) noexcept
{
    return _mm512_insertf64x4 (_mm512_zextpd256_pd512 (_mm256_load_pd (first)), _mm256_load_pd (second), 1);
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void splitPairs (double* first, double* second, __m512d v) noexcept
{
    _mm256_store_pd (first, _mm512_extractf64x4_pd (v, 0));
    _mm256_store_pd (second, _mm512_extractf64x4_pd (v, 1));
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d loadQuadRows (const double* a, const double* b, const double* c,
                                                                               const double* d) noexcept
{
    const auto low = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    const auto high = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (c)), _mm_loadu_pd (d), 1);
    return _mm512_insertf64x4 (_mm512_zextpd256_pd512 (low), high, 1);
}

struct RawTickWide
{
    __m512d y, n1, n2;
};

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline RawTickWide tickRawWide (__m512d x, const __m512d* c, __m512d s1, __m512d s2) noexcept
{
    const auto y = _mm512_add_pd (_mm512_mul_pd (c[0], x), s1);
    const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (c[1], x), _mm512_mul_pd (c[3], y)), s2);
    const auto n2 = _mm512_sub_pd (_mm512_mul_pd (c[2], x), _mm512_mul_pd (c[4], y));
    return { y, n1, n2 };
}

// tickHeld() on eight lanes.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d tickHeldWide (__m512d x, const __m512d* c, __m512d& s1, __m512d& s2) noexcept
{
    const auto r = tickRawWide (x, c, s1, s2);
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto m1 = _mm512_abs_pd (r.n1);
    const auto m2 = _mm512_abs_pd (r.n2);
    const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
    s1 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), r.n1);
    s2 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), r.n2);
    return _mm512_maskz_mov_pd (finite, r.y);
}

// tickHeldWide() where only the lanes in active take their new states.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d tickHeldWideMasked (__m512d x, const __m512d* c, __m512d& s1, __m512d& s2,
                                                                                     __mmask8 active) noexcept
{
    auto n1 = s1, n2 = s2;
    const auto y = tickHeldWide (x, c, n1, n2);
    s1 = _mm512_mask_mov_pd (s1, active, n1);
    s2 = _mm512_mask_mov_pd (s2, active, n2);
    return y;
}

// The registers of two pairs of a dynamic group running as one pipeline (see dynamicQuadAvx512).
template <int Kind>
struct QuadPipe
{
    __m512d coeff[5], detector[Kind][5], d1[Kind], d2[Kind], s1, s2, fade, level, reference, attack, release, carry;
    bool fadeMoving, plain, silentClear;
};

template <bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d keepActive (__mmask8 active, __m512d old, __m512d next) noexcept
{
    if constexpr (Masked)
        return _mm512_mask_mov_pd (old, active, next);
    return next;
}

// One step s of the pipeline. Masked (where it fills or drains), only the bands in active have a sample:
// the other lanes keep every state, and the envelope only moves for the bands with a sample.
template <int Kind, bool Revised, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStep (QuadPipe<Kind>& p, DynamicGroup& dg, int q,
                                                                         double (*xs)[DspEngine::maxChannels],
                                                                         double (*ps)[DspEngine::maxChannels], int s, int last,
                                                                         const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm512_set1_pd (t.c5), one = _mm512_set1_pd (1.0);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);

    // Bands firstBand to lastBand have a sample at this step.
    const auto firstBand = Masked ? std::max (0, s - last) : 0, lastBand = Masked ? std::min (s, 3) : 3;
    const auto active = Masked ? (__mmask8) (((1u << (2 * lastBand + 2)) - 1u) & ~((1u << (2 * firstBand)) - 1u)) : (__mmask8) 0xff;
    const auto row = [s, last] (int g) noexcept { return Masked ? std::clamp (s - g, 0, last) : s - g; };

    const auto in = _mm512_permutex2var_pd (p.carry, enter, _mm512_castpd128_pd512 (_mm_loadu_pd (xs[row (0)])));
    auto z = in;
    if constexpr (Revised)
        z = loadQuadRows (ps[row (0)], ps[row (1)], ps[row (2)], ps[row (3)]);
    if (p.fadeMoving)
    {
        const auto next = _mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (one, p.fade), c5));
        p.fade = Masked ? _mm512_mask_mov_pd (p.fade, active, next) : next;
    }

    // The least magnitude of two values (vrangepd: a selection, the sign cleared), and the larger.
    constexpr int leastMagnitude = 0x0a, largestMagnitude = 0x0b;
    RawTickWide dt[Kind];
    dt[0] = tickRawWide (z, p.detector[0], p.d1[0], p.d2[0]);
    auto sum = _mm512_add_pd (dt[0].n1, dt[0].n2);
    auto smallest = _mm512_range_pd (dt[0].n1, dt[0].n2, leastMagnitude);
    auto dOut = dt[0].y;
    if constexpr (Kind == 2)
    {
        dt[1] = tickRawWide (dOut, p.detector[1], p.d1[1], p.d2[1]);
        sum = _mm512_add_pd (sum, _mm512_add_pd (dt[1].n1, dt[1].n2));
        smallest = _mm512_min_pd (smallest, _mm512_range_pd (dt[1].n1, dt[1].n2, leastMagnitude));
        dOut = dt[1].y;
    }
    // The larger magnitude of each band's two channels.
    const auto g = _mm512_range_pd (dOut, _mm512_permute_pd (dOut, 0x55), largestMagnitude);
    const auto ft = tickRawWide (in, p.coeff, p.s1, p.s2);
    sum = _mm512_add_pd (sum, _mm512_add_pd (ft.n1, ft.n2));
    smallest = _mm512_min_pd (smallest, _mm512_range_pd (ft.n1, ft.n2, leastMagnitude));

    // Every new state finite and at least 1e-25 in magnitude, every level audible: the checks and the
    // envelope's branches would keep every value as it is. The sum of the new states is finite only if
    // each of them is (a NaN or infinite class fails); the least magnitude is exact then.
    constexpr int notFinite = 0x01 | 0x08 | 0x10 | 0x80; // quiet NaN, +inf, -inf, signalling NaN
    const auto finite = (__mmask8) (active & ~_mm512_fpclass_pd_mask (sum, notFinite));
    const auto ok = _mm512_mask_cmp_pd_mask (_mm512_mask_cmp_pd_mask (finite, smallest, tiny, _CMP_GE_OQ), g, _mm512_set1_pd (1e-10),
                                             _CMP_GT_OQ);
    if (p.plain && ok == active)
    {
        for (int f = 0; f < Kind; ++f)
        {
            p.d1[f] = keepActive<Masked> (active, p.d1[f], dt[f].n1);
            p.d2[f] = keepActive<Masked> (active, p.d2[f], dt[f].n2);
        }
        p.s1 = keepActive<Masked> (active, p.s1, ft.n1);
        p.s2 = keepActive<Masked> (active, p.s2, ft.n2);
        p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (ft.y, in), p.fade));
        const auto rising = _mm512_cmp_pd_mask (g, p.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, p.release, p.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (p.level, g), k));
        p.reference = keepActive<Masked> (active, p.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (p.reference, level), _mm512_set1_pd (t.r400))));
        p.level = keepActive<Masked> (active, p.level, level);
        if (! p.silentClear)
        {
            for (int band = firstBand; band <= lastBand; ++band)
                dg.silent[2 * q + band] = 0;
            p.silentClear = true;
            for (int m = 0; m < 4; ++m)
                p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
        }
    }
    else
    {
        // Again with every check, from the states before the step, and the envelope in its scalar form.
        auto dc = tickHeldWideMasked (z, p.detector[0], p.d1[0], p.d2[0], active);
        if constexpr (Kind == 2)
            dc = tickHeldWideMasked (dc, p.detector[1], p.d1[1], p.d2[1], active);
        const auto mc = _mm512_abs_pd (dc);
        const auto y = tickHeldWideMasked (in, p.coeff, p.s1, p.s2, active);
        p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (y, in), p.fade));
        alignas (64) double gs[8];
        _mm512_store_pd (gs, _mm512_max_pd (mc, _mm512_permute_pd (mc, 0x55)));
        _mm512_storeu_pd (dg.level[q], p.level);
        _mm512_storeu_pd (dg.reference[q], p.reference);
        for (int band = firstBand; band <= lastBand; ++band)
        {
            const auto k = q + band / 2, lane = 2 * (band & 1), member = 2 * q + band;
            envelopeStep (gs[2 * band], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member], dg.ready[member],
                          dg.attack[k][lane], dg.release[k][lane], t);
            dg.level[k][lane + 1] = dg.level[k][lane];
            dg.reference[k][lane + 1] = dg.reference[k][lane];
        }
        p.level = _mm512_loadu_pd (dg.level[q]);
        p.reference = _mm512_loadu_pd (dg.reference[q]);
        p.plain = true;
        p.silentClear = true;
        for (int m = 0; m < 4; ++m)
        {
            p.plain = p.plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
            p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
        }
    }

    if (! Masked || s >= 3)
        _mm_storeu_pd (xs[s - 3], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (p.carry), 3)));
}

// The least magnitude of two new states (vrangepd: a selection, the sign cleared) into least.
template <bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void gatherLeast (__m512d& least, __mmask8 active, __m512d n1, __m512d n2) noexcept
{
    const auto m = _mm512_range_pd (n1, n2, 0x0a);
    least = Masked ? _mm512_mask_min_pd (least, active, least, m) : _mm512_min_pd (least, m);
}

// The envelopes of two pipelines (pairs q to q + 3) in one register, one lane per band: the bands of the
// first pipeline in the even lanes, those of the second in the odd ones, so band k of either sits in lanes
// 2k and 2k + 1 as band k of one pipeline does.
struct JointEnvelope
{
    __m512d level, reference, attack, release;
};

// How a step without checks treats the envelope: its own pipeline's (ownEnvelope), none, handing the
// detector's output on to the second pipeline (handOn), or both pipelines' (jointEnvelope).
constexpr int ownEnvelope = 0, handOn = 1, jointEnvelope = 2;

// One step of the pipeline without the checks (see quadSpeculate): the arithmetic of quadStep's
// usual branch, taken for granted, while least and quietest gather what would have decided it.
// The envelope times come in registers: the row stores could otherwise alias them.
template <int Kind, bool Revised, int Env, bool FadeMoving, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStepRaw (QuadPipe<Kind>& p, __m512d& least, __m512d& quietest,
                                                                            double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                            double (*xs)[DspEngine::maxChannels],
                                                                            double (*ps)[DspEngine::maxChannels], int s, int last,
                                                                            __m512d c5, __m512d r400) noexcept
{
    const auto one = _mm512_set1_pd (1.0);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);

    const auto firstBand = Masked ? std::max (0, s - last) : 0, lastBand = Masked ? std::min (s, 3) : 3;
    const auto active = Masked ? (__mmask8) (((1u << (2 * lastBand + 2)) - 1u) & ~((1u << (2 * firstBand)) - 1u)) : (__mmask8) 0xff;
    const auto row = [s, last] (int g) noexcept { return Masked ? std::clamp (s - g, 0, last) : s - g; };

    const auto x = _mm_loadu_pd (xs[row (0)]);
    if (Env != jointEnvelope && (! Masked || s <= last))
        _mm_store_pd (saved[s], x);
    const auto in = _mm512_permutex2var_pd (p.carry, enter, _mm512_castpd128_pd512 (x));
    auto z = in;
    if constexpr (Revised)
        z = loadQuadRows (ps[row (0)], ps[row (1)], ps[row (2)], ps[row (3)]);
    if constexpr (FadeMoving)
    {
        const auto next = _mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (one, p.fade), c5));
        p.fade = Masked ? _mm512_mask_mov_pd (p.fade, active, next) : next;
    }

    constexpr int largestMagnitude = 0x0b;
    auto dOut = z;
    for (int f = 0; f < Kind; ++f)
    {
        const auto dt = tickRawWide (dOut, p.detector[f], p.d1[f], p.d2[f]);
        gatherLeast<Masked> (least, active, dt.n1, dt.n2);
        p.d1[f] = keepActive<Masked> (active, p.d1[f], dt.n1);
        p.d2[f] = keepActive<Masked> (active, p.d2[f], dt.n2);
        dOut = dt.y;
    }
    __m512d g;
    if constexpr (Env == ownEnvelope)
        g = _mm512_range_pd (dOut, _mm512_permute_pd (dOut, 0x55), largestMagnitude);
    else if constexpr (Env == handOn)
        _mm512_store_pd (handed[s], dOut);
    else
    {
        // The same selections as above, channel 0 against channel 1 of each band.
        const auto first = _mm512_load_pd (handed[s]);
        g = _mm512_range_pd (_mm512_unpacklo_pd (first, dOut), _mm512_unpackhi_pd (first, dOut), largestMagnitude);
    }
    if constexpr (Env != handOn)
        quietest = Masked ? _mm512_mask_min_pd (quietest, active, quietest, g) : _mm512_min_pd (quietest, g);

    const auto ft = tickRawWide (in, p.coeff, p.s1, p.s2);
    gatherLeast<Masked> (least, active, ft.n1, ft.n2);
    p.s1 = keepActive<Masked> (active, p.s1, ft.n1);
    p.s2 = keepActive<Masked> (active, p.s2, ft.n2);
    p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (ft.y, in), p.fade));

    if constexpr (Env == ownEnvelope)
    {
        const auto rising = _mm512_cmp_pd_mask (g, p.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, p.release, p.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (p.level, g), k));
        p.reference = keepActive<Masked> (active, p.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (p.reference, level), r400)));
        p.level = keepActive<Masked> (active, p.level, level);
    }
    else if constexpr (Env == jointEnvelope)
    {
        const auto rising = _mm512_cmp_pd_mask (g, je.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, je.release, je.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (je.level, g), k));
        je.reference = keepActive<Masked> (active, je.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (je.reference, level), r400)));
        je.level = keepActive<Masked> (active, je.level, level);
    }

    if (! Masked || s >= 3)
        _mm_storeu_pd (xs[s - 3], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (p.carry), 3)));
}

template <int Kind, bool Revised, int Env, bool FadeMoving>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStepsRaw (QuadPipe<Kind>& w, __m512d& least, __m512d& quietest,
                                                                             double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                             double (*xs)[DspEngine::maxChannels],
                                                                             double (*ps)[DspEngine::maxChannels], int length,
                                                                             const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm512_set1_pd (t.c5), r400 = _mm512_set1_pd (t.r400);
    const auto last = length - 1, steps = length + 3;
    const auto fillTo = std::min (3, length);
    int s = 0;
    for (; s < fillTo; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, true> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
    for (; s < length; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, false> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
    for (; s < steps; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, true> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
}

template <int Kind, bool Revised, int Env>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void runRaw (QuadPipe<Kind>& w, __m512d& least, __m512d& quietest,
                                                                       double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                       double (*xs)[DspEngine::maxChannels],
                                                                       double (*ps)[DspEngine::maxChannels], int length,
                                                                       const EnvelopeTimes& t) noexcept
{
    if (w.fadeMoving)
        quadStepsRaw<Kind, Revised, Env, true> (w, least, quietest, saved, handed, je, xs, ps, length, t);
    else
        quadStepsRaw<Kind, Revised, Env, false> (w, least, quietest, saved, handed, je, xs, ps, length, t);
}

// Whether a period without checks may be kept: no state non-finite at its end, every new state at least
// 1e-25 in magnitude, every level above 1e-10 (see quadSpeculate).
template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __mmask8 brokenLanes (const QuadPipe<Kind>& w) noexcept
{
    constexpr int notFinite = 0x01 | 0x08 | 0x10 | 0x80; // quiet NaN, +inf, -inf, signalling NaN
    auto broken = (__mmask8) (_mm512_fpclass_pd_mask (w.s1, notFinite) | _mm512_fpclass_pd_mask (w.s2, notFinite));
    for (int f = 0; f < Kind; ++f)
        broken = (__mmask8) (broken | _mm512_fpclass_pd_mask (w.d1[f], notFinite) | _mm512_fpclass_pd_mask (w.d2[f], notFinite));
    return broken;
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline bool keptLanes (__m512d least, __m512d quietest) noexcept
{
    return _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (least, _mm512_set1_pd (1e-25), _CMP_GE_OQ), quietest, _mm512_set1_pd (1e-10),
                                    _CMP_GT_OQ)
        == 0xff;
}

// Every step of pairs q and q + 1 over one period as one pipeline in a 512-bit register: bands A, B, C, D
// (two lanes each) work on samples s, s - 1, s - 2, s - 3 at step s, so the four recursions are independent
// within a step. Band A takes its sample from the row, bands B to D the output the band before made at the
// previous step, passed on in the register; band D's output goes back to the rows. In the first and last
// three steps some bands have no sample: their lanes keep every state. Every lane performs exactly the
// per-sample arithmetic of the 256-bit pair kernels; a fade on its fixed point stays there under the step,
// so all lanes take it while any lane of the four bands still moves.
template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void loadQuad (QuadPipe<Kind>& p, const DynamicGroup& dg, int q,
                                                                         const EnvelopeTimes& t) noexcept
{
    static_assert (Kind > 0);
    for (int m = 0; m < 5; ++m)
    {
        p.coeff[m] = joinPairs (dg.coeff[q][0][m], dg.coeff[q + 1][0][m]);
        for (int f = 0; f < Kind; ++f)
            p.detector[f][m] = joinPairs (dg.detector[q][f][m], dg.detector[q + 1][f][m]);
    }
    for (int f = 0; f < Kind; ++f)
    {
        p.d1[f] = joinPairs (dg.detectorState[q][f][0], dg.detectorState[q + 1][f][0]);
        p.d2[f] = joinPairs (dg.detectorState[q][f][1], dg.detectorState[q + 1][f][1]);
    }
    p.s1 = joinPairs (dg.state[q][0][0], dg.state[q + 1][0][0]);
    p.s2 = joinPairs (dg.state[q][0][1], dg.state[q + 1][0][1]);
    // Pair q + 1 follows pair q in the per-pair rows.
    p.fade = _mm512_loadu_pd (dg.fade[q]);
    p.level = _mm512_loadu_pd (dg.level[q]);
    p.reference = _mm512_loadu_pd (dg.reference[q]);
    p.attack = _mm512_loadu_pd (dg.attack[q]);
    p.release = _mm512_loadu_pd (dg.release[q]);
    p.carry = _mm512_setzero_pd();
    p.fadeMoving = _mm512_cmp_pd_mask (_mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (_mm512_set1_pd (1.0), p.fade), _mm512_set1_pd (t.c5))),
                                       p.fade, _CMP_NEQ_UQ)
                != 0;
    p.plain = true;
    p.silentClear = true;
    for (int m = 0; m < 4; ++m)
    {
        p.plain = p.plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
        p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
    }
}

template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void storeQuad (const QuadPipe<Kind>& p, DynamicGroup& dg, int q) noexcept
{
    for (int f = 0; f < Kind; ++f)
    {
        splitPairs (dg.detectorState[q][f][0], dg.detectorState[q + 1][f][0], p.d1[f]);
        splitPairs (dg.detectorState[q][f][1], dg.detectorState[q + 1][f][1], p.d2[f]);
    }
    splitPairs (dg.state[q][0][0], dg.state[q + 1][0][0], p.s1);
    splitPairs (dg.state[q][0][1], dg.state[q + 1][0][1], p.s2);
    _mm512_storeu_pd (dg.fade[q], p.fade);
    _mm512_storeu_pd (dg.level[q], p.level);
    _mm512_storeu_pd (dg.reference[q], p.reference);
}

// The whole period without the per-step checks, for a pipeline whose envelopes start plain (every band
// ready, no hold). It keeps exactly what quadStep keeps when every step takes its usual branch: every new
// state finite and at least 1e-25 in magnitude, every level above 1e-10. Whether that held is known at the
// end: the least magnitude of the new states and the least level are gathered as the steps go, and a
// state that ever turned non-finite leaves a non-finite state at the end (a non-finite s1 or s2 makes the
// output and so the next s1 non-finite, whatever the coefficients, and a lane keeps its states once its
// band has no sample). When any of it failed, the rows get their samples back and the group is untouched:
// the caller runs the period again with the checks. Otherwise the pipeline goes back to the group.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) bool quadSpeculate (DynamicGroup& dg, int q,
                                                                double (*xs)[DspEngine::maxChannels],
                                                                double (*ps)[DspEngine::maxChannels], int length,
                                                                const EnvelopeTimes& t) noexcept
{
    QuadPipe<Kind> p;
    loadQuad (p, dg, q, t);
    alignas (16) double saved[DspEngine::controlInterval][2];
    const auto infinite = _mm512_set1_pd (std::numeric_limits<double>::infinity());
    auto least = infinite, quietest = infinite;

    JointEnvelope unused;
    runRaw<Kind, Revised, ownEnvelope> (p, least, quietest, saved, nullptr, unused, xs, ps, length, t);

    if (brokenLanes (p) != 0 || ! keptLanes (least, quietest))
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (lanes::quadPeriodsRedone);
        return false;
    }

    for (int m = 0; m < 4; ++m)
        dg.silent[2 * q + m] = 0;
    storeQuad (p, dg, q);
    lanes::countPeriod (lanes::quadPeriodsKept);
    return true;
}

// Whether the bands of pairs q on start the period ready, with no hold: the envelope's usual branch.
inline bool plainEnvelopes (const DynamicGroup& dg, int q, int bands) noexcept
{
    for (int m = 2 * q; m < 2 * q + bands; ++m)
        if (! dg.ready[m] || dg.hold[m] != 0)
            return false;
    return true;
}

// The period with every check, step by step.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void quadChecked (QuadPipe<Kind>& p, DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                              double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    const auto last = length - 1, steps = length + 3;
    const auto fillTo = std::min (3, length); // steps before every band has a sample
    int s = 0;
    for (; s < fillTo; ++s)
        quadStep<Kind, Revised, true> (p, dg, q, xs, ps, s, last, t);
    for (; s < length; ++s)
        quadStep<Kind, Revised, false> (p, dg, q, xs, ps, s, last, t);
    for (; s < steps; ++s)
        quadStep<Kind, Revised, true> (p, dg, q, xs, ps, s, last, t);
}

template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void dynamicQuadAvx512 (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                           double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (plainEnvelopes (dg, q, 4) && quadSpeculate<Kind, Revised> (dg, q, xs, ps, length, t))
        return;
    QuadPipe<Kind> p;
    loadQuad (p, dg, q, t);
    quadChecked<Kind, Revised> (p, dg, q, xs, ps, length, t);
    storeQuad (p, dg, q);
}

// Two pipelines in a row (pairs q, q + 1 and then q + 2, q + 3), as quadSpeculate, sharing one envelope
// register: the first hands its detector's output on to the second, which runs every band's envelope.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) bool octSpeculate (DynamicGroup& dg, int q,
                                                               double (*xs)[DspEngine::maxChannels],
                                                               double (*ps)[DspEngine::maxChannels], int length,
                                                               const EnvelopeTimes& t) noexcept
{
    QuadPipe<Kind> px, py;
    loadQuad (px, dg, q, t);
    loadQuad (py, dg, q + 2, t);
    alignas (16) double saved[DspEngine::controlInterval][2];
    alignas (64) double handed[DspEngine::controlInterval + 3][8];
    JointEnvelope je { _mm512_unpacklo_pd (px.level, py.level), _mm512_unpacklo_pd (px.reference, py.reference),
                       _mm512_unpacklo_pd (px.attack, py.attack), _mm512_unpacklo_pd (px.release, py.release) };
    const auto infinite = _mm512_set1_pd (std::numeric_limits<double>::infinity());
    auto least = infinite, quietest = infinite;

    runRaw<Kind, Revised, handOn> (px, least, quietest, saved, handed, je, xs, ps, length, t);
    runRaw<Kind, Revised, jointEnvelope> (py, least, quietest, nullptr, handed, je, xs, ps, length, t);

    if ((brokenLanes (px) | brokenLanes (py)) != 0 || ! keptLanes (least, quietest))
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (lanes::octPeriodsRedone);
        return false;
    }

    px.level = _mm512_permute_pd (je.level, 0x00);
    py.level = _mm512_permute_pd (je.level, 0xff);
    px.reference = _mm512_permute_pd (je.reference, 0x00);
    py.reference = _mm512_permute_pd (je.reference, 0xff);
    for (int m = 0; m < 8; ++m)
        dg.silent[2 * q + m] = 0;
    storeQuad (px, dg, q);
    storeQuad (py, dg, q + 2);
    lanes::countPeriod (lanes::octPeriodsKept);
    return true;
}

template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void dynamicOctAvx512 (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                          double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (plainEnvelopes (dg, q, 8) && octSpeculate<Kind, Revised> (dg, q, xs, ps, length, t))
        return;
    for (const auto first : { q, q + 2 })
    {
        QuadPipe<Kind> p;
        loadQuad (p, dg, first, t);
        quadChecked<Kind, Revised> (p, dg, first, xs, ps, length, t);
        storeQuad (p, dg, first);
    }
}
#include "dsp/core/WideIntrinsicsEnd.h"
} // namespace
} // namespace cadra
#endif
