// Dynamic groups as two pairs in two 256-bit registers (twin pipelines) and the lone band of a pair,
// run without per-step checks and redone with them.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

#if CADRA_HAS_AVX_PATH
namespace cadra
{
namespace
{
// Pairs q and q + 1 of a dynamic group over one period as one pipeline in two 256-bit registers: the first
// holds bands A and B (samples s and s - 1 at step s), the second C and D (s - 2 and s - 3), so the four
// recursions are independent within a step. Band A takes its sample from the row, bands B to D the output
// the band before made at the previous step, passed on in the registers; band D's output goes back to the
// rows. In the first and last three steps some bands have no sample: their lanes keep every state. Every
// lane performs exactly the per-sample arithmetic of dynamicAlone() and heldStep() (a fade on its fixed
// point stays there under the step, so both registers take it while any lane still moves).
template <int Kind>
struct TwinPipe
{
    // The group's coefficients, read in place as operands of the products (see pairsOf).
    const __m256d* coeff[2];
    const __m256d* detector[2][Kind];
    __m256d s1[2], s2[2], d1[2][Kind], d2[2][Kind], fade[2], carry[2];
    // Bands A, C, B, D; swing is the XOR of the attack and release coefficients' bits.
    __m256d level, reference, swing, release;
};

// A group's coefficients as the unchecked steps read them: from memory, as operands of the products, with no
// copy. Without the opaque pointer the compiler may hoist them into registers that the states need.
__attribute__ ((always_inline)) inline const __m256d* pairsOf (const double (*c)[4]) noexcept
{
    const auto* p = reinterpret_cast<const __m256d*> (c);
    asm ("" : "+r"(p));
    return p;
}

__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRawHeld (__m256d x, const __m256d* c, __m256d s1, __m256d s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (c[0], x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (c[1], x), _mm256_mul_pd (c[3], y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (c[2], x), _mm256_mul_pd (c[4], y));
    return { y, n1, n2 };
}

// The same tick for a band-pass detector (b1 exactly 0, b2 exactly -b0) on negated states e1 = -s1 and
// e2 = -s2: y = b0 x - e1 is b0 x + s1; -(a1 y + e2) is 0 x - a1 y + s2 and -(b0 x + a2 y) is -b0 x - a2 y
// (negation is exact and rounding symmetric). The two forms can differ only in the sign of a new state of
// zero, which the caller's least magnitude rejects, and a non-finite x leaves non-finite states in both.
// Three products and three sums where the plain form takes five and four; n1 and n2 return the new
// negated states.
__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRawBand (__m256d x, const __m256d* c, __m256d e1, __m256d e2) noexcept
{
    const auto bx = _mm256_mul_pd (c[0], x);
    const auto y = _mm256_sub_pd (bx, e1);
    return { y, _mm256_add_pd (_mm256_mul_pd (c[3], y), e2), _mm256_add_pd (bx, _mm256_mul_pd (c[4], y)) };
}

// Which bands have a sample at a step: bit g for band g (A to D). Every step in the middle of a period
// has all four; the first three and the last three only some, known when the code is made. The lanes of
// the bands with a sample, as blend masks: the first register (A, A, B, B), the second (C, C, D, D) and
// the envelope's order (A, C, B, D).
constexpr int allBands = 0xf;
constexpr int pairLanes (int active, int r) noexcept
{
    return (((active >> (2 * r)) & 1) != 0 ? 0x3 : 0) | (((active >> (2 * r + 1)) & 1) != 0 ? 0xc : 0);
}
constexpr int envelopeLanes (int active) noexcept
{
    return (active & 1) | ((active >> 2) & 1) << 1 | ((active >> 1) & 1) << 2 | ((active >> 3) & 1) << 3;
}

// next in the lanes of Lanes, old in the others.
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline __m256d keepOn (__m256d old, __m256d next) noexcept
{
    if constexpr (Lanes == 0xf)
        return next;
    else if constexpr (Lanes == 0)
        return old;
    else
        return _mm256_blend_pd (old, next, Lanes);
}

// |x| in every lane.
__attribute__ ((target ("avx"), always_inline)) inline __m256d magnitudeOf (__m256d x) noexcept
{
    return _mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
}

// Folds a tick's new states into the least magnitude (see twinStepRaw).
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline void foldLeast (__m256d& least, __m256d n1, __m256d n2) noexcept
{
    least = keepOn<Lanes> (least, _mm256_min_pd (least, _mm256_min_pd (magnitudeOf (n1), magnitudeOf (n2))));
}

// keepOn() and foldLeast() for register r of the pipeline at a step where the bands in Active have a sample.
template <int Active>
__attribute__ ((target ("avx"), always_inline)) inline __m256d keepPair (int r, __m256d old, __m256d next) noexcept
{
    return r == 0 ? keepOn<pairLanes (Active, 0)> (old, next) : keepOn<pairLanes (Active, 1)> (old, next);
}

// Folds a tick's new states into the AND of their bits, which with the sign cleared bounds every magnitude
// from below (see SteadyChecks::bits).
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline void foldBits (__m256d& bits, __m256d n1, __m256d n2) noexcept
{
    bits = keepOn<Lanes> (bits, _mm256_and_pd (bits, _mm256_and_pd (n1, n2)));
}

template <int Active, SteadyChecks Checks = SteadyChecks::least>
__attribute__ ((target ("avx"), always_inline)) inline void foldPair (int r, __m256d& least, __m256d n1, __m256d n2) noexcept
{
    if constexpr (Checks == SteadyChecks::bits)
    {
        if (r == 0)
            foldBits<pairLanes (Active, 0)> (least, n1, n2);
        else
            foldBits<pairLanes (Active, 1)> (least, n1, n2);
    }
    else if (r == 0)
        foldLeast<pairLanes (Active, 0)> (least, n1, n2);
    else
        foldLeast<pairLanes (Active, 1)> (least, n1, n2);
}

// One step s of the pipeline without the checks: the arithmetic of heldStep()'s usual branch taken for
// granted, while least gathers (over the lanes with a sample) what decides whether it may be kept: with
// Checks least, the least magnitude of the new states and of the levels scaled by 2^-50; with bits, the
// AND of the bits of the new states and of the levels scaled by 2^-30 (see twinSpeculate). Active: the bands
// with a sample.
template <int Kind, bool Revised, bool FadeMoving, bool Band, SteadyChecks Checks, int Active>
__attribute__ ((target ("avx"), always_inline)) inline void twinStepRaw (TwinPipe<Kind>& p, __m256d& least, double (*saved)[2],
                                                                        double (*xs)[DspEngine::maxChannels],
                                                                        double (*ps)[DspEngine::maxChannels], int s,
                                                                        __m256d c5, __m256d r400) noexcept
{
    constexpr int envelope = envelopeLanes (Active);
    // Band g's row, or nothing for a band without a sample (its lanes' values are never kept).
    const auto rowOf = [s] (const double (*rows)[DspEngine::maxChannels], int g) noexcept {
        return ((Active >> g) & 1) != 0 ? _mm_loadu_pd (rows[s - g]) : _mm_setzero_pd();
    };

    const auto x = rowOf (xs, 0);
    if constexpr ((Active & 1) != 0)
        _mm_store_pd (saved[s], x);
    __m256d in[2], z[2];
    in[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), _mm256_castpd256_pd128 (p.carry[0]), 1);
    in[1] = _mm256_permute2f128_pd (p.carry[0], p.carry[1], 0x21);
    z[0] = in[0];
    z[1] = in[1];
    if constexpr (Revised)
    {
        z[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (rowOf (ps, 0)), rowOf (ps, 1), 1);
        z[1] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (rowOf (ps, 2)), rowOf (ps, 3), 1);
    }

    // The filters first: their outputs go on to the next bands at the next step, the longest chain.
    for (int r = 0; r < 2; ++r)
    {
        if constexpr (FadeMoving)
            p.fade[r] = keepPair<Active> (r, p.fade[r], _mm256_add_pd (p.fade[r], _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), p.fade[r]), c5)));
        const auto ft = tickRawHeld (in[r], p.coeff[r], p.s1[r], p.s2[r]);
        foldPair<Active, Checks> (r, least, ft.n1, ft.n2);
        p.s1[r] = keepPair<Active> (r, p.s1[r], ft.n1);
        p.s2[r] = keepPair<Active> (r, p.s2[r], ft.n2);
        p.carry[r] = _mm256_add_pd (in[r], _mm256_mul_pd (_mm256_sub_pd (ft.y, in[r]), p.fade[r]));
    }

    __m256d g[2];
    for (int r = 0; r < 2; ++r)
    {
        auto d = z[r];
        for (int f = 0; f < Kind; ++f)
        {
            const auto dt = Band ? tickRawBand (d, p.detector[r][f], p.d1[r][f], p.d2[r][f])
                                 : tickRawHeld (d, p.detector[r][f], p.d1[r][f], p.d2[r][f]);
            foldPair<Active, Checks> (r, least, dt.n1, dt.n2);
            p.d1[r][f] = keepPair<Active> (r, p.d1[r][f], dt.n1);
            p.d2[r][f] = keepPair<Active> (r, p.d2[r][f], dt.n2);
            d = dt.y;
        }
        g[r] = d;
    }
    // The larger of each band's two channels, in the envelope's order (A, C, B, D).
    const auto level = _mm256_max_pd (magnitudeOf (_mm256_unpacklo_pd (g[0], g[1])), magnitudeOf (_mm256_unpackhi_pd (g[0], g[1])));
    // Every level above 1e-10 (the envelope's usual branch) shares least's register: scaled by 2^-50
    // (exact), a level passes the least-magnitude test there only if it is at least 1.13e-10; scaled by
    // 2^-30, the bit test's bound of 2^-63 only if it is at least 1.16e-10.
    if constexpr (Checks == SteadyChecks::bits)
        least = keepOn<envelope> (least, _mm256_and_pd (least, _mm256_mul_pd (level, _mm256_set1_pd (0x1p-30))));
    else
        least = keepOn<envelope> (least, _mm256_min_pd (least, _mm256_mul_pd (level, _mm256_set1_pd (0x1p-50))));

    const auto rising = _mm256_cmp_pd (level, p.level, _CMP_GT_OQ);
    // The attack coefficient where rising, else the release one: release ^ (attack ^ release) is attack.
    const auto coeff = _mm256_xor_pd (p.release, _mm256_and_pd (rising, p.swing));
    const auto next = _mm256_add_pd (level, _mm256_mul_pd (_mm256_sub_pd (p.level, level), coeff));
    const auto reference = _mm256_add_pd (next, _mm256_mul_pd (_mm256_sub_pd (p.reference, next), r400));
    p.level = keepOn<envelope> (p.level, next);
    p.reference = keepOn<envelope> (p.reference, reference);

    if constexpr ((Active & 8) != 0)
        _mm_storeu_pd (xs[s - 3], _mm256_extractf128_pd (p.carry[1], 1));
}

template <int Kind, bool Revised, bool FadeMoving, bool Band, SteadyChecks Checks>
__attribute__ ((target ("avx"), always_inline)) inline void twinStepsRaw (TwinPipe<Kind>& p, __m256d& least, double (*saved)[2],
                                                                         double (*xs)[DspEngine::maxChannels],
                                                                         double (*ps)[DspEngine::maxChannels], int length,
                                                                         const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm256_set1_pd (t.c5), r400 = _mm256_set1_pd (t.r400);
    const auto last = length - 1;
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x1> (p, least, saved, xs, ps, 0, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x3> (p, least, saved, xs, ps, 1, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x7> (p, least, saved, xs, ps, 2, c5, r400);
#pragma GCC unroll 2
    for (int s = 3; s <= last; ++s)
        twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, allBands> (p, least, saved, xs, ps, s, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0xe> (p, least, saved, xs, ps, last + 1, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0xc> (p, least, saved, xs, ps, last + 2, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x8> (p, least, saved, xs, ps, last + 3, c5, r400);
}

// The whole period of pairs q and q + 1 (length >= 4) without the per-step checks, for bands whose
// envelopes start plain (every band ready, no hold; see plainEnvelopes). It keeps exactly what the checked
// kernels keep when every step takes its usual branch: every new state finite and at least 1e-25 in
// magnitude, every level above 1e-10. A state that ever turned non-finite leaves a non-finite state at the
// end (a non-finite s1 or s2 makes the output and so the next s1 non-finite, whatever the coefficients, and
// a lane keeps its states once its band has no sample), so the sum of the final states is finite only if
// none did. With Checks least the steps gather the exact least magnitude; with bits, the AND of the bits
// (one operation per state where the least magnitude takes two), which with the sign cleared is no larger
// than any magnitude folded into it: kept only if it is at least 2^-63, every state is above 1e-25 and every
// level (scaled by 2^-30) at least 2^-33, above 1e-10. It is so whenever every value folded lies in
// [2^-63, 2), where their exponent fields share their upper bits. When any of it failed, the rows
// get their samples back and the group is untouched: the caller runs the period again (with the exact
// least magnitude, or with every check), and false says so.
template <int Kind, bool Revised, SteadyChecks Checks>
__attribute__ ((target ("avx"))) bool twinSpeculate (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                   double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    static_assert (Kind > 0);
    TwinPipe<Kind> p;
    auto fadeMoving = false;
    for (int r = 0; r < 2; ++r)
    {
        const auto k = q + r;
        p.coeff[r] = pairsOf (dg.coeff[k][0]);
        for (int f = 0; f < Kind; ++f)
            p.detector[r][f] = pairsOf (dg.detector[k][f]);
        p.s1[r] = _mm256_load_pd (dg.state[k][0][0]);
        p.s2[r] = _mm256_load_pd (dg.state[k][0][1]);
        for (int f = 0; f < Kind; ++f)
        {
            p.d1[r][f] = _mm256_load_pd (dg.detectorState[k][f][0]);
            p.d2[r][f] = _mm256_load_pd (dg.detectorState[k][f][1]);
        }
        p.fade[r] = _mm256_load_pd (dg.fade[k]);
        p.carry[r] = _mm256_setzero_pd();
        const auto next = _mm256_add_pd (p.fade[r], _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), p.fade[r]), _mm256_set1_pd (t.c5)));
        fadeMoving = fadeMoving || _mm256_movemask_pd (_mm256_cmp_pd (next, p.fade[r], _CMP_NEQ_UQ)) != 0;
    }
    p.level = gatherEnvelope (q, dg.level);
    p.reference = gatherEnvelope (q, dg.reference);
    p.release = gatherEnvelope (q, dg.release);
    p.swing = _mm256_xor_pd (gatherEnvelope (q, dg.attack), p.release);

    // Band-pass detectors (every lane's b1 exactly 0 and b2 exactly -b0) run on negated states (see tickRawBand).
    const auto sign = _mm256_set1_pd (-0.0);
    auto band = Kind == 1;
    for (int r = 0; r < 2 && band; ++r)
    {
        const auto* c = dg.detector[q + r][0];
        const auto zero = _mm256_cmp_pd (_mm256_load_pd (c[1]), _mm256_setzero_pd(), _CMP_EQ_OQ);
        const auto opposite = _mm256_cmp_pd (_mm256_load_pd (c[2]), _mm256_xor_pd (_mm256_load_pd (c[0]), sign), _CMP_EQ_OQ);
        band = _mm256_movemask_pd (_mm256_and_pd (zero, opposite)) == 0xf;
    }
    // Their coefficients as copies: the rows' stores cannot alias them.
    __m256d bandPass[2][5];
    if (band)
        for (int r = 0; r < 2; ++r)
        {
            p.d1[r][0] = _mm256_xor_pd (p.d1[r][0], sign);
            p.d2[r][0] = _mm256_xor_pd (p.d2[r][0], sign);
            for (int m = 0; m < 5; ++m)
                bandPass[r][m] = _mm256_load_pd (dg.detector[q + r][0][m]);
            p.detector[r][0] = bandPass[r];
        }

    alignas (16) double saved[DspEngine::controlInterval][2];
    constexpr auto bits = Checks == SteadyChecks::bits;
    auto least = bits ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) : _mm256_set1_pd (std::numeric_limits<double>::infinity());
    if (band)
    {
        if (fadeMoving)
            twinStepsRaw<Kind, Revised, true, Kind == 1, Checks> (p, least, saved, xs, ps, length, t);
        else
            twinStepsRaw<Kind, Revised, false, Kind == 1, Checks> (p, least, saved, xs, ps, length, t);
        for (int r = 0; r < 2; ++r)
        {
            p.d1[r][0] = _mm256_xor_pd (p.d1[r][0], sign);
            p.d2[r][0] = _mm256_xor_pd (p.d2[r][0], sign);
        }
    }
    else if (fadeMoving)
        twinStepsRaw<Kind, Revised, true, false, Checks> (p, least, saved, xs, ps, length, t);
    else
        twinStepsRaw<Kind, Revised, false, false, Checks> (p, least, saved, xs, ps, length, t);

    auto sum = _mm256_add_pd (_mm256_add_pd (p.s1[0], p.s2[0]), _mm256_add_pd (p.s1[1], p.s2[1]));
    for (int f = 0; f < Kind; ++f)
        sum = _mm256_add_pd (sum, _mm256_add_pd (_mm256_add_pd (p.d1[0][f], p.d2[0][f]), _mm256_add_pd (p.d1[1][f], p.d2[1][f])));
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto bound = bits ? _mm256_and_pd (least, mask) : least;
    const auto kept = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                                     _mm256_cmp_pd (bound, _mm256_set1_pd (bits ? 0x1p-63 : 1e-25), _CMP_GE_OQ));
    if (_mm256_movemask_pd (kept) != 0xf)
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (bits ? lanes::twinBitPeriodsRedone : lanes::twinPeriodsRedone);
        return false;
    }

    for (int r = 0; r < 2; ++r)
    {
        const auto k = q + r;
        _mm256_store_pd (dg.state[k][0][0], p.s1[r]);
        _mm256_store_pd (dg.state[k][0][1], p.s2[r]);
        for (int f = 0; f < Kind; ++f)
        {
            _mm256_store_pd (dg.detectorState[k][f][0], p.d1[r][f]);
            _mm256_store_pd (dg.detectorState[k][f][1], p.d2[r][f]);
        }
        _mm256_store_pd (dg.fade[k], p.fade[r]);
    }
    scatterEnvelope (q, dg.level, p.level);
    scatterEnvelope (q, dg.reference, p.reference);
    for (int m = 0; m < 4; ++m)
        dg.silent[2 * q + m] = 0;
    lanes::countPeriod (lanes::twinPeriodsKept);
    if constexpr (bits)
        lanes::countPeriod (lanes::twinBitPeriodsKept);
    return true;
}

// Pairs q and q + 1 over one period without the per-step checks where their envelopes start plain: with
// the bit test first, and with the exact least magnitude where that fails (large states, whispers or
// quiet detectors), after which the group's next periods start there for a while (dg.bitsDoubt counts
// them). Returns whether a period was kept; otherwise the caller runs it with every check.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) bool twinUnchecked (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                   double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (! plainEnvelopes (dg, q, 4))
        return false;
    if (dg.bitsDoubt > 0)
        --dg.bitsDoubt;
    else
    {
        if (twinSpeculate<Kind, Revised, SteadyChecks::bits> (dg, q, xs, ps, length, t))
            return true;
        dg.bitsDoubt = 48;
    }
    return twinSpeculate<Kind, Revised, SteadyChecks::least> (dg, q, xs, ps, length, t);
}

// One band of pair q alone (h = 0: band A at the start of the period, h = 2: band B at its end), in the
// per-sample arithmetic of the engine's stereo pair step. VEX-encoded like its callers.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicAlone (DynamicGroup& dg, int q, int h, int count, double* x, const double* p,
                                                  const EnvelopeTimes& t) noexcept
{
    auto& fade = dg.fade[q][h];
    fade += (1.0 - fade) * t.c5;
    dg.fade[q][h + 1] = fade;

    const auto in = Lanes::load (x);
    auto g = 0.0;
    if constexpr (Kind > 0)
    {
        const auto z = Revised ? Lanes::load (p) : in;
        auto d = Lanes::tick<4> (z, &dg.detector[q][0][0][h], &dg.detectorState[q][0][0][h], &dg.detectorState[q][0][1][h]);
        if constexpr (Kind == 2)
            d = Lanes::tick<4> (d, &dg.detector[q][1][0][h], &dg.detectorState[q][1][0][h], &dg.detectorState[q][1][1][h]);
        g = std::max (std::max (0.0, std::abs (Lanes::first (d))), std::abs (Lanes::second (d)));
    }

    auto y = in;
    for (int j = 0; j < count; ++j)
        y = Lanes::tick<4> (y, &dg.coeff[q][j][0][h], &dg.state[q][j][0][h], &dg.state[q][j][1][h]);
    Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));

    const auto member = 2 * q + h / 2;
    envelopeStep (g, dg.level[q][h], dg.reference[q][h], dg.hold[member], dg.silent[member], dg.ready[member], dg.attack[q][h],
                  dg.release[q][h], t);
    dg.level[q][h + 1] = dg.level[q][h];
    dg.reference[q][h + 1] = dg.reference[q][h];
}
} // namespace
} // namespace cadra
#endif
