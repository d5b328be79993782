// Dynamic groups on 256-bit registers (AVX): pairs of dynamic bands held in registers over a period,
// with their checks.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

#if CADRA_HAS_AVX_PATH
namespace cadra
{
namespace
{
// tick() on four lanes with the states held in registers and every mask applied.
__attribute__ ((target ("avx"), always_inline)) inline __m256d tickHeld (__m256d x, const double (*c)[4], __m256d& s1, __m256d& s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto m1 = _mm256_and_pd (n1, mask);
    const auto m2 = _mm256_and_pd (n2, mask);
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));

    s1 = _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ)));
    s2 = _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ)));
    return _mm256_and_pd (y, finite);
}

// One transposed direct form II step without its checks: the output and both new states.
struct RawTick
{
    __m256d y, n1, n2;
};

__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRaw (__m256d x, const double (*c)[4], __m256d s1, __m256d s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
    return { y, n1, n2 };
}

// Folds a tick's new states into the check of a step: sum adds them all (it is finite only if every one
// of them is), smallest keeps the least magnitude (exact once every state is finite). When every lane
// passes, the checks of tickHeld() keep every value as it is; an overflowing sum only takes the exact path.
__attribute__ ((target ("avx"), always_inline)) inline void foldCheck (const RawTick& r, __m256d& sum, __m256d& smallest) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    sum = _mm256_add_pd (sum, _mm256_add_pd (r.n1, r.n2));
    smallest = _mm256_min_pd (smallest, _mm256_min_pd (_mm256_and_pd (r.n1, mask), _mm256_and_pd (r.n2, mask)));
}

// The state of one pair of a dynamic group while it runs in registers.
struct HeldPair
{
    __m256d s1, s2, d1[2], d2[2], fade, level, reference;
    bool plain;
    bool fadeMoving;  // false once the fade sits on its fixed point in every lane
    bool silentClear; // both bands' silence counters are 0
};

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void loadHeld (HeldPair& h, const DynamicGroup& dg, int k, double c5) noexcept
{
    h.s1 = _mm256_load_pd (dg.state[k][0][0]);
    h.s2 = _mm256_load_pd (dg.state[k][0][1]);
    for (int f = 0; f < Kind; ++f)
    {
        h.d1[f] = _mm256_load_pd (dg.detectorState[k][f][0]);
        h.d2[f] = _mm256_load_pd (dg.detectorState[k][f][1]);
    }
    h.fade = _mm256_load_pd (dg.fade[k]);
    h.level = _mm256_load_pd (dg.level[k]);
    h.reference = _mm256_load_pd (dg.reference[k]);
    h.plain = dg.ready[2 * k] && dg.ready[2 * k + 1] && dg.hold[2 * k] == 0 && dg.hold[2 * k + 1] == 0;
    h.silentClear = dg.silent[2 * k] == 0 && dg.silent[2 * k + 1] == 0;
    const auto next = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (c5)));
    h.fadeMoving = _mm256_movemask_pd (_mm256_cmp_pd (next, h.fade, _CMP_NEQ_UQ)) != 0;
}

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void storeHeld (const HeldPair& h, DynamicGroup& dg, int k) noexcept
{
    _mm256_store_pd (dg.state[k][0][0], h.s1);
    _mm256_store_pd (dg.state[k][0][1], h.s2);
    for (int f = 0; f < Kind; ++f)
    {
        _mm256_store_pd (dg.detectorState[k][f][0], h.d1[f]);
        _mm256_store_pd (dg.detectorState[k][f][1], h.d2[f]);
    }
    _mm256_store_pd (dg.fade[k], h.fade);
    _mm256_store_pd (dg.level[k], h.level);
    _mm256_store_pd (dg.reference[k], h.reference);
}

// One step of pair k held in registers: band A at row a, band B at row b (single-section bands). It
// first runs without the checks of tickHeld() and the envelope's branches; when a check would change
// anything, the step runs again with them from the same states.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void heldStep (HeldPair& h, DynamicGroup& dg, int k, double* a, double* b,
                                                                     const double* pa, const double* pb, const EnvelopeTimes& t) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    if (h.fadeMoving)
        h.fade = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (t.c5)));

    __m256d z = in;
    if constexpr (Revised)
        z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);

    auto sum = _mm256_setzero_pd();
    auto smallest = _mm256_set1_pd (std::numeric_limits<double>::infinity());
    RawTick dt[2];
    auto g = _mm256_setzero_pd();
    if constexpr (Kind > 0)
    {
        dt[0] = tickRaw (z, dg.detector[k][0], h.d1[0], h.d2[0]);
        foldCheck (dt[0], sum, smallest);
        auto d = dt[0].y;
        if constexpr (Kind == 2)
        {
            dt[1] = tickRaw (d, dg.detector[k][1], h.d1[1], h.d2[1]);
            foldCheck (dt[1], sum, smallest);
            d = dt[1].y;
        }
        const auto m = _mm256_and_pd (d, mask);
        g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5)); // the larger of the pair's two channels, per band
    }
    const auto ft = tickRaw (in, dg.coeff[k][0], h.s1, h.s2);
    foldCheck (ft, sum, smallest);
    auto low = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                              _mm256_cmp_pd (smallest, _mm256_set1_pd (1e-25), _CMP_GE_OQ));
    if constexpr (Kind > 0)
        low = _mm256_and_pd (low, _mm256_cmp_pd (g, _mm256_set1_pd (1e-10), _CMP_GT_OQ));

    if (h.plain && _mm256_movemask_pd (low) == 0xf)
    {
        for (int f = 0; f < Kind; ++f)
        {
            h.d1[f] = dt[f].n1;
            h.d2[f] = dt[f].n2;
        }
        h.s1 = ft.n1;
        h.s2 = ft.n2;
        const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (ft.y, in), h.fade));
        _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
        _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));

        if constexpr (Kind > 0)
        {
            // Both references ready, no hold time, both levels audible: one branch-free envelope step.
            const auto rising = _mm256_cmp_pd (g, h.level, _CMP_GT_OQ);
            const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, _mm256_load_pd (dg.attack[k])),
                                             _mm256_andnot_pd (rising, _mm256_load_pd (dg.release[k])));
            h.level = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (h.level, g), coeff));
            h.reference = _mm256_add_pd (h.level, _mm256_mul_pd (_mm256_sub_pd (h.reference, h.level), _mm256_set1_pd (t.r400)));
            if (! h.silentClear)
            {
                dg.silent[2 * k] = dg.silent[2 * k + 1] = 0;
                h.silentClear = true;
            }
            return;
        }
    }
    else
    {
        if constexpr (Kind > 0)
        {
            auto d = tickHeld (z, dg.detector[k][0], h.d1[0], h.d2[0]);
            if constexpr (Kind == 2)
                d = tickHeld (d, dg.detector[k][1], h.d1[1], h.d2[1]);
            const auto m = _mm256_and_pd (d, mask);
            g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
        }
        const auto y = tickHeld (in, dg.coeff[k][0], h.s1, h.s2);
        const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), h.fade));
        _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
        _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
    }

    alignas (32) double gs[4];
    _mm256_store_pd (gs, g);
    _mm256_store_pd (dg.level[k], h.level);
    _mm256_store_pd (dg.reference[k], h.reference);
    for (int half = 0; half < 2; ++half)
    {
        const auto lane = 2 * half, member = 2 * k + half;
        envelopeStep (gs[lane], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member], dg.ready[member],
                      dg.attack[k][lane], dg.release[k][lane], t);
        dg.level[k][lane + 1] = dg.level[k][lane];
        dg.reference[k][lane + 1] = dg.reference[k][lane];
    }
    h.level = _mm256_load_pd (dg.level[k]);
    h.reference = _mm256_load_pd (dg.reference[k]);
    h.plain = dg.ready[2 * k] && dg.ready[2 * k + 1] && dg.hold[2 * k] == 0 && dg.hold[2 * k + 1] == 0;
    h.silentClear = dg.silent[2 * k] == 0 && dg.silent[2 * k + 1] == 0;
}

// The steps s in [from, to) of pair q (band A at sample s, band B at s - 1), held in registers.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicPairHeldAvx (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                        double (*ps)[DspEngine::maxChannels], int from, int to,
                                                        const EnvelopeTimes& t) noexcept
{
    HeldPair h;
    loadHeld<Kind> (h, dg, q, t.c5);
    for (int s = from; s < to; ++s)
        heldStep<Kind, Revised> (h, dg, q, xs[s], xs[s - 1], ps[s], ps[s - 1], t);
    storeHeld<Kind> (h, dg, q);
}

// A pair's step run without checks, kept until the checks of both pairs have been seen.
struct Speculated
{
    __m256d in, z, g;
    RawTick dt[2], ft;
};

template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void speculate (HeldPair& h, const DynamicGroup& dg, int k, const double* a,
                                                                      const double* b, const double* pa, const double* pb,
                                                                      Speculated& sp, __m256d& sum, __m256d& smallest,
                                                                      const EnvelopeTimes& t) noexcept
{
    sp.in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    if (h.fadeMoving)
        h.fade = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (t.c5)));
    sp.z = sp.in;
    if constexpr (Revised)
        sp.z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    sp.dt[0] = tickRaw (sp.z, dg.detector[k][0], h.d1[0], h.d2[0]);
    foldCheck (sp.dt[0], sum, smallest);
    auto d = sp.dt[0].y;
    if constexpr (Kind == 2)
    {
        sp.dt[1] = tickRaw (d, dg.detector[k][1], h.d1[1], h.d2[1]);
        foldCheck (sp.dt[1], sum, smallest);
        d = sp.dt[1].y;
    }
    const auto m = _mm256_and_pd (d, mask);
    sp.g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
    sp.ft = tickRaw (sp.in, dg.coeff[k][0], h.s1, h.s2);
    foldCheck (sp.ft, sum, smallest);
}

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void commit (HeldPair& h, const Speculated& sp, double* a, double* b) noexcept
{
    for (int f = 0; f < Kind; ++f)
    {
        h.d1[f] = sp.dt[f].n1;
        h.d2[f] = sp.dt[f].n2;
    }
    h.s1 = sp.ft.n1;
    h.s2 = sp.ft.n2;
    const auto out = _mm256_add_pd (sp.in, _mm256_mul_pd (_mm256_sub_pd (sp.ft.y, sp.in), h.fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
}

// The step again with every check, from the states before it; returns the detector level.
template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline __m256d runChecked (HeldPair& h, const DynamicGroup& dg, int k,
                                                                          const Speculated& sp, double* a, double* b) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    auto d = tickHeld (sp.z, dg.detector[k][0], h.d1[0], h.d2[0]);
    if constexpr (Kind == 2)
        d = tickHeld (d, dg.detector[k][1], h.d1[1], h.d2[1]);
    const auto m = _mm256_and_pd (d, mask);
    const auto y = tickHeld (sp.in, dg.coeff[k][0], h.s1, h.s2);
    const auto out = _mm256_add_pd (sp.in, _mm256_mul_pd (_mm256_sub_pd (y, sp.in), h.fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
    return _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
}

// Bands A and B of pair q and C and D of pair q + 1 as A, C, B, D in one register, and back.
__attribute__ ((target ("avx"), always_inline)) inline __m256d gatherEnvelope (int q, const double (*v)[4]) noexcept
{
    return _mm256_shuffle_pd (_mm256_load_pd (v[q]), _mm256_load_pd (v[q + 1]), 0x0);
}

__attribute__ ((target ("avx"), always_inline)) inline void scatterEnvelope (int q, double (*v)[4], __m256d x) noexcept
{
    _mm256_store_pd (v[q], _mm256_shuffle_pd (x, x, 0x0));
    _mm256_store_pd (v[q + 1], _mm256_shuffle_pd (x, x, 0xf));
}

// The same for pairs q and q + 1 side by side, the second two samples behind the first. With a
// detector, the four bands' envelopes share one register (bands A, C, B, D of the two pairs).
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicTwoPairsHeldAvx (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                            double (*ps)[DspEngine::maxChannels], int from, int to,
                                                            const EnvelopeTimes& t) noexcept
{
    HeldPair h0, h1;
    loadHeld<Kind> (h0, dg, q, t.c5);
    loadHeld<Kind> (h1, dg, q + 1, t.c5);

    if constexpr (Kind == 0)
    {
        for (int s = from; s < to; ++s)
        {
            heldStep<Kind, Revised> (h0, dg, q, xs[s], xs[s - 1], ps[s], ps[s - 1], t);
            heldStep<Kind, Revised> (h1, dg, q + 1, xs[s - 2], xs[s - 3], ps[s - 2], ps[s - 3], t);
        }
    }
    else
    {
        auto level = gatherEnvelope (q, dg.level), reference = gatherEnvelope (q, dg.reference);
        const auto attack = gatherEnvelope (q, dg.attack), release = gatherEnvelope (q, dg.release);
        const auto r400 = _mm256_set1_pd (t.r400);
        const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
        auto plain = h0.plain && h1.plain;
        auto silentClear = h0.silentClear && h1.silentClear;

        for (int s = from; s < to; ++s)
        {
            auto* a0 = xs[s];
            auto* b0 = xs[s - 1];
            auto* a1 = xs[s - 2];
            auto* b1 = xs[s - 3];
            Speculated sp0, sp1;
            auto sum = _mm256_setzero_pd();
            auto smallest = _mm256_set1_pd (std::numeric_limits<double>::infinity());
            speculate<Kind, Revised> (h0, dg, q, a0, b0, ps[s], ps[s - 1], sp0, sum, smallest, t);
            speculate<Kind, Revised> (h1, dg, q + 1, a1, b1, ps[s - 2], ps[s - 3], sp1, sum, smallest, t);
            const auto g = _mm256_shuffle_pd (sp0.g, sp1.g, 0x0);
            const auto audible = _mm256_set1_pd (1e-10);
            const auto ok = _mm256_and_pd (
                _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                               _mm256_cmp_pd (smallest, _mm256_set1_pd (1e-25), _CMP_GE_OQ)),
                _mm256_cmp_pd (g, audible, _CMP_GT_OQ));

            if (plain && _mm256_movemask_pd (ok) == 0xf)
            {
                commit<Kind> (h0, sp0, a0, b0);
                commit<Kind> (h1, sp1, a1, b1);
                const auto rising = _mm256_cmp_pd (g, level, _CMP_GT_OQ);
                const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, attack), _mm256_andnot_pd (rising, release));
                level = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (level, g), coeff));
                reference = _mm256_add_pd (level, _mm256_mul_pd (_mm256_sub_pd (reference, level), r400));
                if (! silentClear)
                {
                    for (int m = 0; m < 4; ++m)
                        dg.silent[2 * q + m] = 0;
                    silentClear = true;
                }
                continue;
            }

            const auto g0 = runChecked<Kind> (h0, dg, q, sp0, a0, b0);
            const auto g1 = runChecked<Kind> (h1, dg, q + 1, sp1, a1, b1);
            alignas (32) double gs[2][4];
            _mm256_store_pd (gs[0], g0);
            _mm256_store_pd (gs[1], g1);
            scatterEnvelope (q, dg.level, level);
            scatterEnvelope (q, dg.reference, reference);
            for (int p = 0; p < 2; ++p)
                for (int half = 0; half < 2; ++half)
                {
                    const auto k = q + p, lane = 2 * half, member = 2 * k + half;
                    envelopeStep (gs[p][lane], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member],
                                  dg.ready[member], dg.attack[k][lane], dg.release[k][lane], t);
                    dg.level[k][lane + 1] = dg.level[k][lane];
                    dg.reference[k][lane + 1] = dg.reference[k][lane];
                }
            level = gatherEnvelope (q, dg.level);
            reference = gatherEnvelope (q, dg.reference);
            plain = true;
            silentClear = true;
            for (int m = 0; m < 4; ++m)
            {
                plain = plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
                silentClear = silentClear && dg.silent[2 * q + m] == 0;
            }
        }

        scatterEnvelope (q, dg.level, level);
        scatterEnvelope (q, dg.reference, reference);
        h0.level = _mm256_load_pd (dg.level[q]);
        h0.reference = _mm256_load_pd (dg.reference[q]);
        h1.level = _mm256_load_pd (dg.level[q + 1]);
        h1.reference = _mm256_load_pd (dg.reference[q + 1]);
    }

    storeHeld<Kind> (h0, dg, q);
    storeHeld<Kind> (h1, dg, q + 1);
}
} // namespace
} // namespace cadra
#endif
