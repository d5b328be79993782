// The crossover split of two channels in eight 256-bit registers (AVX), with its tiers (bit test,
// exact least-magnitude test, flush: splitTiered) and the bank's coefficients packed for it.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CrossoverSplitAvx512.h"
#include "dsp/compressor/CrossoverSplitWide.h"

#if CADRA_COMPRESSOR_AVX
namespace cadra
{
namespace
{
// The AVX form of the same pipeline: eight 256-bit registers of two sections of both channels each,
// skewed by depth so that a step's registers depend only on the step before. Sections pass their
// outputs on whole 128-bit halves (one section, both channels), so a step needs three lane moves.
namespace skewed
{
constexpr int slotSection[8][2] = { { lp0a, hp0a }, { lp0b, hp0b }, { ap1b0, lp1a }, { hp1a, ap2b0 },
                                    { lp1b, hp1b }, { ap2b1, lp2a }, { hp2a, lp2b }, { hp2b, widest::dummy } };
constexpr int slotLag[8][2] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 2, 3 }, { 3, 3 }, { 4, 4 }, { 4, 5 }, { 5, 1000 } };
// Registers whose sections are all low-pass or high-pass (b2 = b0), with Even their b2 x is b0 x.
constexpr bool evenRegister[8] = { true, true, false, false, true, false, true, true };

// The edge lanes as in the 512-bit pipeline, for this layout.
struct Layout
{
    static constexpr int slots = 2, all = 0xf;
    static constexpr int section (int g, int slot) noexcept { return slotSection[g][slot]; }
    static constexpr int lag (int g, int slot) noexcept { return slotLag[g][slot]; }
};
template <int T, bool Last>
using EdgeLanes = widest::EdgeLanesOf<Layout, T, Last>;
using AllLanes = widest::AllLanesOf<Layout>;
using widest::SomeLanes;

// How a pass treats states that fall below 1e-30. The flush changes nothing while no state does, so the
// first two tiers keep the new states as they are and only tell the block's end whether one did: bits
// folds the AND of the states' bits (with the sign cleared no larger than any of their magnitudes, as
// non-negative doubles order like their bits), one operation per state, which states on both sides of 2
// make fail; least folds their exact smallest magnitude. flush is the checked form of every step.
enum Tier
{
    bits,
    least,
    flush
};

// One step of register G: Lanes 0xf moves every lane, -1 the lanes in active, other values the lanes
// whose bits are set. Below the flush tier the moved states are folded into least, one register for all
// the registers of a pass (the block's end only asks whether any state fell below 1e-30). The spare slot
// of the last register holds states of 1 that its steps keep, so it never fails a test.
template <int Lanes, bool Even, int Level, int G>
__attribute__ ((target ("avx"), always_inline)) inline Quad step (const Quad (&c)[5], Quad& s1, Quad& s2, Quad& least, Quad x,
                                                                 Quad active) noexcept
{
    const Quad b0x = c[0] * x;
    const Quad y = b0x + s1;
    const Quad n1 = c[1] * x - c[3] * y + s2;
    Quad n2;
    if constexpr (Even && evenRegister[G])
        n2 = b0x - c[4] * y;
    else
        n2 = c[2] * x - c[4] * y;
    if constexpr (Level != Tier::flush)
    {
        // What the tier folds of the new states, and the value that leaves its fold as it is for lanes
        // that do not move (they keep states this block has not made, which may be flushed zeros): the
        // AND of their bits and all ones, or their smallest magnitude and infinity (a NaN drops out of the
        // minimum; it leaves a non-finite state, which the block's end catches).
        __m256d folded, neutral;
        if constexpr (Level == Tier::bits)
        {
            folded = _mm256_and_pd ((__m256d) n1, (__m256d) n2);
            neutral = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        }
        else
        {
            const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
            folded = _mm256_min_pd (_mm256_and_pd ((__m256d) n1, magnitude), _mm256_and_pd ((__m256d) n2, magnitude));
            neutral = _mm256_set1_pd (std::numeric_limits<double>::infinity());
        }
        if constexpr (Lanes == -1)
        {
            // active never holds a spare lane (their skew lies beyond every step).
            folded = _mm256_blendv_pd (neutral, folded, (__m256d) active);
            s1 = (Quad) _mm256_blendv_pd ((__m256d) s1, (__m256d) n1, (__m256d) active);
            s2 = (Quad) _mm256_blendv_pd ((__m256d) s2, (__m256d) n2, (__m256d) active);
        }
        else
        {
            (void) active;
            constexpr int moved = Lanes & 0xf;
            if constexpr (moved != 0xf)
                folded = _mm256_blend_pd (neutral, folded, moved);
            s1 = moved == 0xf ? n1 : (Quad) _mm256_blend_pd ((__m256d) s1, (__m256d) n1, moved);
            s2 = moved == 0xf ? n2 : (Quad) _mm256_blend_pd ((__m256d) s2, (__m256d) n2, moved);
        }
        if constexpr (Level == Tier::bits)
            least = (Quad) _mm256_and_pd (folded, (__m256d) least);
        else
            least = (Quad) _mm256_min_pd (folded, (__m256d) least);
    }
    else if constexpr (Lanes == 0xf)
    {
        (void) active;
        (void) least;
        s1 = flushTinyQuad (n1);
        s2 = flushTinyQuad (n2);
    }
    else if constexpr (Lanes == -1)
    {
        (void) least;
        s1 = (Quad) _mm256_blendv_pd ((__m256d) s1, (__m256d) flushTinyQuad (n1), (__m256d) active);
        s2 = (Quad) _mm256_blendv_pd ((__m256d) s2, (__m256d) flushTinyQuad (n2), (__m256d) active);
    }
    else
    {
        (void) active;
        (void) least;
        s1 = (Quad) _mm256_blend_pd ((__m256d) s1, (__m256d) flushTinyQuad (n1), Lanes);
        s2 = (Quad) _mm256_blend_pd ((__m256d) s2, (__m256d) flushTinyQuad (n2), Lanes);
    }
    return y;
}

// The registers run in two passes over the block, the first four (up to the all-pass of band 0) and then
// the last four, so that each pass keeps its eight states in registers across the steps (all sixteen
// states and the outputs carried between steps would not fit in the sixteen AVX registers, and a state
// that lives in memory adds a store and a load to its recurrence). The first pass leaves, per step, what
// the second needs of it (the inputs of register 4 and band 0); each register runs the same steps with
// the same inputs as in one pass, so the bits are the same. (One pass with the second states or the
// carried outputs in memory measured slower than two.) Within a step a pass runs its registers from the
// last to the first: each reads the output of the one before it from the step before, so a new output
// can take the place of the input just read, with no register copies.
struct Links
{
    // At t + 1: registers 2 and 3 after step t, side by side so that the input of register 4 (the upper
    // half of the first and the lower half of the second) is one load rather than a lane move and a store
    // in the first pass; band 0 is in the second's upper half.
    alignas (64) Quad pair[blockSamples + widest::depth + 1][2];

    const double* in4 (int t) const noexcept { return reinterpret_cast<const double*> (&pair[t][0]) + 2; }
};

// Whether lanes L move register G at all.
template <typename L, int G>
constexpr bool moves = L::of (G) != 0;

template <int First, typename L>
__attribute__ ((target ("avx"), always_inline)) inline void activeLanes (const Quad (&lags)[8], const Quad (&ends)[8], int t,
                                                                        Quad (&active)[4]) noexcept
{
    if constexpr (L::of (First) == -1)
    {
        const Quad now = Quad {} + (double) t;
        for (int g = 0; g < 4; ++g)
            active[g] = (Quad) _mm256_and_pd (_mm256_cmp_pd ((__m256d) lags[First + g], (__m256d) now, _CMP_LE_OQ),
                                              _mm256_cmp_pd ((__m256d) now, (__m256d) ends[First + g], _CMP_LT_OQ));
    }
    else
    {
        (void) lags;
        (void) ends;
        (void) t;
    }
}

// The coefficients as a step reads them: from memory, as operands of its products. Without the opaque
// pointer the compiler hoists them into registers that the states need, and spills states instead.
__attribute__ ((always_inline)) inline const Quad (&coefficientsOf (const Quad (&c)[8][5]) noexcept)[8][5]
{
    auto* p = &c;
    asm ("" : "+r"(p));
    return *p;
}

// Runs the edges and the steady steps of one pass: run (lanes, t) for every step of the block.
template <typename Run>
__attribute__ ((target ("avx"), always_inline)) inline void skewedSteps (int count, Run&& run) noexcept
{
    if (count >= widest::depth)
    {
        // The edges with their lanes known at compile time: the pipeline fills, runs, then drains.
        run (EdgeLanes<0, false> {}, 0);
        run (EdgeLanes<1, false> {}, 1);
        run (EdgeLanes<2, false> {}, 2);
        run (EdgeLanes<3, false> {}, 3);
        run (EdgeLanes<4, false> {}, 4);
        for (int t = widest::depth; t < count; ++t)
            run (AllLanes {}, t);
        run (EdgeLanes<0, true> {}, count);
        run (EdgeLanes<1, true> {}, count + 1);
        run (EdgeLanes<2, true> {}, count + 2);
        run (EdgeLanes<3, true> {}, count + 3);
        run (EdgeLanes<4, true> {}, count + 4);
    }
    else
    {
        for (int t = 0; t < count + widest::depth; ++t)
            run (SomeLanes {}, t);
    }
}

// What a pass folds its new states into starts from the value that fails no test.
template <int Level>
__attribute__ ((target ("avx"), always_inline)) inline Quad leastStart() noexcept
{
    if constexpr (Level == Tier::bits)
        return (Quad) _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    else
        return Quad {} + std::numeric_limits<double>::infinity();
}

// The first pass: registers 0 to 3. Returns its new states' fold (below the flush tier).
template <bool Even, int Level>
__attribute__ ((target ("avx"), noinline)) Quad skewedFirst (const Quad (&coefficients)[8][5], Quad (&s1)[8], Quad (&s2)[8], const Quad (&lags)[8],
                                                            const Quad (&ends)[8], const double* xl, const double* xr, int count,
                                                            Links& links) noexcept
{
    Quad a1[4] = { s1[0], s1[1], s1[2], s1[3] }, a2[4] = { s2[0], s2[1], s2[2], s2[3] };
    Quad least = leastStart<Level>();
    Quad o0 = {}, o1 = {}, o2 = {}, o3 = {};
    links.pair[0][0] = links.pair[0][1] = Quad {};

    skewedSteps (count, [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx")
    {
        using L = decltype (lanes);
        Quad active[4] = {};
        activeLanes<0, L> (lags, ends, t, active);
        const auto& c = coefficientsOf (coefficients);
        Quad x = {};
        if (moves<L, 0> && t < count)
            x = Quad { xl[t], xr[t], xl[t], xr[t] };
        const Quad in3 = (Quad) _mm256_permute2f128_pd ((__m256d) o1, (__m256d) o2, 0x21);
        const Quad in1 = o0, in2 = o1;
        if constexpr (moves<L, 3>)
            o3 = step<L::of (3), Even, Level, 3> (c[3], a1[3], a2[3], least, in3, active[3]);
        if constexpr (moves<L, 2>)
            o2 = step<L::of (2), Even, Level, 2> (c[2], a1[2], a2[2], least, in2, active[2]);
        if constexpr (moves<L, 1>)
            o1 = step<L::of (1), Even, Level, 1> (c[1], a1[1], a2[1], least, in1, active[1]);
        if constexpr (moves<L, 0>)
            o0 = step<L::of (0), Even, Level, 0> (c[0], a1[0], a2[0], least, x, active[0]);
        links.pair[t + 1][0] = o2;
        links.pair[t + 1][1] = o3;
    });

    for (int g = 0; g < 4; ++g)
    {
        s1[g] = a1[g];
        s2[g] = a2[g];
    }
    return least;
}

// The band signals of a block from the second pass's per-sample registers ({ band A left, right, band B
// left, right } in staged[i][h]): four samples at a time turned into one register per band and channel,
// rather than eight single stores per sample inside the pass. The values are only moved.
__attribute__ ((target ("avx"), always_inline)) inline void spreadBands (const double (*staged)[2][4], double (*outA)[blockSamples],
                                                                        double (*outB)[blockSamples], int ch, int count, int h) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto r0 = _mm256_load_pd (staged[i][h]), r1 = _mm256_load_pd (staged[i + 1][h]);
        const auto r2 = _mm256_load_pd (staged[i + 2][h]), r3 = _mm256_load_pd (staged[i + 3][h]);
        const auto lefts01 = _mm256_unpacklo_pd (r0, r1), rights01 = _mm256_unpackhi_pd (r0, r1); // { A 0, A 1, B 0, B 1 }
        const auto lefts23 = _mm256_unpacklo_pd (r2, r3), rights23 = _mm256_unpackhi_pd (r2, r3); // { A 2, A 3, B 2, B 3 }
        _mm256_storeu_pd (outA[ch] + i, _mm256_permute2f128_pd (lefts01, lefts23, 0x20));
        _mm256_storeu_pd (outA[ch + 1] + i, _mm256_permute2f128_pd (rights01, rights23, 0x20));
        _mm256_storeu_pd (outB[ch] + i, _mm256_permute2f128_pd (lefts01, lefts23, 0x31));
        _mm256_storeu_pd (outB[ch + 1] + i, _mm256_permute2f128_pd (rights01, rights23, 0x31));
    }
    for (; i < count; ++i)
    {
        const double* r = staged[i][h];
        outA[ch][i] = r[0];
        outA[ch + 1][i] = r[1];
        outB[ch][i] = r[2];
        outB[ch + 1][i] = r[3];
    }
}

// The second pass: registers 4 to 7, fed by the first, with the band signals of each sample (staged, for
// the bands or the detectors or both).
template <bool Bands, bool Maxima, bool Even, int Level>
__attribute__ ((target ("avx"), noinline)) Quad skewedSecond (const Quad (&coefficients)[8][5], Quad (&s1)[8], Quad (&s2)[8], const Quad (&lags)[8],
                                                             const Quad (&ends)[8], const Links& links, double (*out0)[blockSamples],
                                                             double (*out1)[blockSamples], double (*out2)[blockSamples],
                                                             double (*out3)[blockSamples], int ch, int count, double (*staged)[2][4]) noexcept
{
    Quad a1[4] = { s1[4], s1[5], s1[6], s1[7] }, a2[4] = { s2[4], s2[5], s2[6], s2[7] };
    Quad least = leastStart<Level>();
    Quad o4 = {}, o5 = {}, o6 = {}, o7 = {};

    skewedSteps (count, [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx")
    {
        using L = decltype (lanes);
        Quad active[4] = {};
        activeLanes<4, L> (lags, ends, t, active);
        const auto& c = coefficientsOf (coefficients);
        const Quad in4 = (Quad) _mm256_loadu_pd (links.in4 (t));
        const Quad in6 = (Quad) _mm256_permute2f128_pd ((__m256d) o4, (__m256d) o5, 0x31);
        const Quad band1Old = o5;
        const Quad in5 = o4, in7 = o6;
        if constexpr (moves<L, 7>)
            o7 = step<L::of (7), Even, Level, 7> (c[7], a1[3], a2[3], least, in7, active[3]);
        if constexpr (moves<L, 6>)
            o6 = step<L::of (6), Even, Level, 6> (c[6], a1[2], a2[2], least, in6, active[2]);
        if constexpr (moves<L, 5>)
            o5 = step<L::of (5), Even, Level, 5> (c[5], a1[1], a2[1], least, in5, active[1]);
        if constexpr (moves<L, 4>)
            o4 = step<L::of (4), Even, Level, 4> (c[4], a1[0], a2[0], least, in4, active[0]);
        if (t < widest::depth)
            return;

        // Band 0 left its all-pass two steps before, band 1 one step before, bands 2 and 3 at this step.
        const int i = t - widest::depth;
        const auto low = _mm256_permute2f128_pd ((__m256d) links.pair[t - 1][1], (__m256d) band1Old, 0x21); // { b0 L, b0 R, b1 L, b1 R }
        const auto high = _mm256_permute2f128_pd ((__m256d) o6, (__m256d) o7, 0x21);                      // { b2 L, b2 R, b3 L, b3 R }
        if constexpr (Bands || Maxima)
        {
            // Kept whole here: spread into the bands after the pass (see spreadBands), and regrouped into
            // the band maxima by the detectors' level step (see pairMaxima), whose loop waits on its
            // recurrences and has room for the lane moves that this pass has not.
            _mm256_store_pd (staged[i][0], low);
            _mm256_store_pd (staged[i][1], high);
        }
    });

    if constexpr (Bands)
    {
        spreadBands (staged, out0, out1, ch, count, 0);
        spreadBands (staged, out2, out3, ch, count, 1);
    }
    for (int g = 0; g < 4; ++g)
    {
        s1[4 + g] = a1[g];
        s2[4 + g] = a2[g];
    }
    return least;
}

// The coefficients of a bank's sections in the registers' layout: { A, A, B, B } for the two sections of a
// register (A and B each shared by both channels).
void packSkewed (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3], Quad (&c)[8][5]) noexcept
{
    const Biquad* filters[numSections] = { &lp[0], &lp[0], &hp[0], &hp[0], &ap[1], &lp[1], &lp[1], &hp[1],
                                           &hp[1], &ap[2], &ap[2], &lp[2], &lp[2], &hp[2], &hp[2] };
    for (int g = 0; g < 8; ++g)
    {
        double v[2][5] = {};
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
            {
                // The spare slot: y = s1, s1 takes s2 and s2 takes y, so states of 1 stay 1 and fail no test;
                // nothing reads what it passes on.
                v[slot][4] = -1.0;
                continue;
            }
            const auto& f = *filters[k];
            const double coefficients[5] = { f.b0, f.b1, f.b2, f.a1, f.a2 };
            for (int j = 0; j < 5; ++j)
                v[slot][j] = coefficients[j];
        }
        for (int j = 0; j < 5; ++j)
            c[g][j] = Quad { v[0][j], v[0][j], v[1][j], v[1][j] };
    }
}

// A lane has a sample from the step of its skew on (the spare lanes never do).
constexpr Quad laneLags[8] = {
    { slotLag[0][0], slotLag[0][0], slotLag[0][1], slotLag[0][1] }, { slotLag[1][0], slotLag[1][0], slotLag[1][1], slotLag[1][1] },
    { slotLag[2][0], slotLag[2][0], slotLag[2][1], slotLag[2][1] }, { slotLag[3][0], slotLag[3][0], slotLag[3][1], slotLag[3][1] },
    { slotLag[4][0], slotLag[4][0], slotLag[4][1], slotLag[4][1] }, { slotLag[5][0], slotLag[5][0], slotLag[5][1], slotLag[5][1] },
    { slotLag[6][0], slotLag[6][0], slotLag[6][1], slotLag[6][1] }, { slotLag[7][0], slotLag[7][0], slotLag[7][1], slotLag[7][1] }
};
} // namespace skewed

// c holds the bank's coefficients as packSkewed lays them out. With Maxima the band signals of each sample are
// left in pairs as the second pass stages them (pairMaxima turns them into the band maxima).
template <bool Bands, bool Maxima, bool Even, int Level>
__attribute__ ((target ("avx"))) Split splitSkewed (const Quad (&c)[8][5],
                                                  BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections],
                                                  const double* xl, const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples],
                                                  double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count, double (*pairs)[2][4]) noexcept
{
    using namespace skewed;
    Quad s1[8], s2[8], ends[8];
    const auto& lags = laneLags;
    for (int g = 0; g < 8; ++g)
    {
        double t1[2][2] = {}, t2[2][2] = {};
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
            {
                // The spare slot's states of 1 stay 1 and fail no test.
                t1[slot][0] = t1[slot][1] = t2[slot][0] = t2[slot][1] = 1.0;
                continue;
            }
            t1[slot][0] = left[k]->s1;
            t1[slot][1] = right[k]->s1;
            t2[slot][0] = left[k]->s2;
            t2[slot][1] = right[k]->s2;
        }
        s1[g] = Quad { t1[0][0], t1[0][1], t1[1][0], t1[1][1] };
        s2[g] = Quad { t2[0][0], t2[0][1], t2[1][0], t2[1][1] };
        // For count steps.
        ends[g] = lags[g] + (double) count;
    }

    Links links;
    const auto firstLeast = skewedFirst<Even, Level> (c, s1, s2, lags, ends, xl, xr, count, links);
    // The band signals of each sample on their way into the bands (a single spare entry when only pairs
    // takes them, or nothing does).
    alignas (32) double local[Bands && ! Maxima ? blockSamples : 1][2][4];
    double (*staged)[2][4] = Maxima ? pairs : local;
    const auto secondLeast = skewedSecond<Bands, Maxima, Even, Level> (c, s1, s2, lags, ends, links, out0, out1, out2, out3, ch, count, staged);

    if constexpr (Level != Tier::flush)
    {
        auto least = _mm256_min_pd ((__m256d) firstLeast, (__m256d) secondLeast);
        if constexpr (Level == Tier::bits)
            least = _mm256_and_pd (_mm256_and_pd ((__m256d) firstLeast, (__m256d) secondLeast),
                                   _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
        // A NaN's bits (from the AND of non-finite states) fail the test too.
        if (_mm256_movemask_pd (_mm256_cmp_pd (least, _mm256_set1_pd (kTiny), _CMP_GE_OQ)) != 0xf)
            return Split::tiny;
    }

    for (int g = 0; g < 8; ++g)
        if (! allFiniteQuad (s1[g]) || ! allFiniteQuad (s2[g]))
            return Split::nonFinite;

    for (int g = 0; g < 8; ++g)
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
                continue;
            left[k]->s1 = s1[g][2 * slot];
            right[k]->s1 = s1[g][2 * slot + 1];
            left[k]->s2 = s2[g][2 * slot];
            right[k]->s2 = s2[g][2 * slot + 1];
        }
    return Split::done;
}

// Blocks that start at the exact least-magnitude test after the bit test failed: states beyond 2 (loud
// material) keep failing it for a while.
constexpr int leastHoldBlocks = 16;

// The AVX pipeline's tiers: the bit test, where that fails the exact least-magnitude test, where that
// fails too the flush (each redo starts from the states the block started with, which are only written
// back at the end); leastHold and flushHold count the blocks that start at the later tiers after a failure.
template <bool Bands, bool Maxima, bool Even>
bool splitTiered (const Quad (&packed)[8][5], BiquadState* const (&left)[numSections],
                  BiquadState* const (&right)[numSections], const double* xl, const double* xr, double (*out0)[blockSamples],
                  double (*out1)[blockSamples], double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count,
                  double (*pairs)[2][4], int& flushHold, int& leastHold, int (&kept)[3]) noexcept
{
    const auto split = [&] (auto level) noexcept
    {
        return splitSkewed<Bands, Maxima, Even, decltype (level)::value> (packed, left, right, xl, xr, out0, out1, out2, out3, ch,
                                                                          count, pairs);
    };
    using Bits = std::integral_constant<int, skewed::Tier::bits>;
    using Least = std::integral_constant<int, skewed::Tier::least>;
    using Flush = std::integral_constant<int, skewed::Tier::flush>;
    // Runs the block at a tier unless a recent failure holds the tier back; false when the block must
    // go on to the next tier (a state fell below 1e-30, which holds the tier back for holdBlocks).
    bool done = false;
    const auto attempt = [&] (auto level, int& hold, int holdBlocks) noexcept
    {
        if (hold > 0)
        {
            --hold;
            return false;
        }
        const auto result = split (level);
        if (result == Split::tiny)
        {
            hold = holdBlocks;
            return false;
        }
        ++kept[decltype (level)::value];
        done = result == Split::done;
        return true;
    };
    if (flushHold == 0)
    {
        if (attempt (Bits {}, leastHold, leastHoldBlocks) || attempt (Least {}, flushHold, flushHoldBlocks))
            return done;
    }
    else
    {
        --flushHold;
    }
    ++kept[2];
    return split (Flush {}) == Split::done;
}

template <bool Bands, bool Maxima>
bool splitWideFor (bool even, const Quad (&packed)[8][5],
                   BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                   const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples],
                   double (*out3)[blockSamples], int ch, int count, double (*pairs)[2][4], int& flushHold, int& leastHold,
                   int (&kept)[3]) noexcept
{
    return even ? splitTiered<Bands, Maxima, true> (packed, left, right, xl, xr, out0, out1, out2, out3, ch, count, pairs, flushHold, leastHold, kept)
                : splitTiered<Bands, Maxima, false> (packed, left, right, xl, xr, out0, out1, out2, out3, ch, count, pairs, flushHold, leastHold, kept);
}
} // namespace
} // namespace cadra
#endif
