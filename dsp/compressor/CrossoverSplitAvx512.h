// The crossover split of two channels in four 512-bit registers (AVX-512F and DQ), run first without
// the flush of vanishing states (splitTrying) and chosen by splitWidestFor.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CrossoverSplitWide.h"

#if CADRA_COMPRESSOR_AVX
namespace cadra
{
namespace
{
// The split of two channels with every section of both in four 512-bit registers, each register
// holding four sections of both channels. The sections run as a pipeline skewed by their depth in the
// network: at step t a section takes the sample that its predecessor produced at step t - 1, so the four
// registers of one step depend only on the step before and never on each other. The first and last
// steps of a block leave the sections that have no sample yet (or none left) as they are, so the states
// stand exactly where the two-channel split leaves them. Each lane performs the scalar step's operations
// in its order (b2 x included: it is b0 x or x itself in a designed bank), so the bits are the same.
namespace widest
{
// Lane pairs { left, right } of the four registers: the section in each slot and its skew in samples.
constexpr int dummy = -1;
constexpr int slotSection[4][4] = { { lp0a, hp0a, lp0b, hp0b },
                                    { ap1b0, lp1a, hp1a, ap2b0 },
                                    { lp1b, hp1b, ap2b1, lp2a },
                                    { hp2a, lp2b, hp2b, dummy } };
constexpr int slotLag[4][4] = { { 0, 0, 1, 1 }, { 2, 2, 2, 3 }, { 3, 3, 4, 4 }, { 4, 5, 5, 0 } };
constexpr int depth = 5; // the deepest sections run this many samples behind the input

struct Registers
{
    __m512d c[4][5];
    __m512d s1[4], s2[4];
    // Without the flush: per lane the smallest magnitude a new state took in the block.
    __m512d smallest[4];
};

// The lanes of each register that hold a section (the last register's last slot is spare).
constexpr __mmask8 realLanes[4] = { 0xff, 0xff, 0xff, 0x3f };

// The inputs of a step from the outputs of the step before (and the new input pair x for the first
// register): indices 0-7 take the first operand's lanes, 8-15 the second's.
__attribute__ ((target ("avx512f"), always_inline)) inline void stepInputs (const __m512d (&out)[4], __m512d x, __m512d (&in)[4]) noexcept
{
    in[0] = _mm512_permutex2var_pd (out[0], _mm512_setr_epi64 (8, 9, 8, 9, 0, 1, 2, 3), x);
    in[1] = _mm512_permutex2var_pd (out[0], _mm512_setr_epi64 (4, 5, 6, 7, 6, 7, 8, 9), out[1]);
    in[2] = _mm512_permutex2var_pd (out[1], _mm512_setr_epi64 (2, 3, 4, 5, 8, 9, 10, 11), out[2]);
    in[3] = _mm512_permutex2var_pd (out[2], _mm512_setr_epi64 (2, 3, 6, 7, 8, 9, 14, 15), out[3]);
}

// The flush of a vanishing state: a magnitude below 1e-30 becomes +0; NaN and infinities pass.
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d flush (__m512d n) noexcept
{
    const auto magnitude = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (n), _mm512_set1_epi64 (0x7fffffffffffffffLL)));
    return _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude, _mm512_set1_pd (kTiny), _CMP_NLT_UQ), n);
}

// Registers whose sections are all low-pass or high-pass (b2 = b0), with Even their b2 x is b0 x.
constexpr bool evenRegister[4] = { true, false, false, true };

// The lanes of register g of a skewed pipeline (Layout: each slot's section and lag, and the mask of
// the whole register) that have a sample at edge step t of a block of at least depth samples: the first
// steps (those with a lag up to t) or, with last, the steps after the block's end (those with a lag
// above t). The whole register's mask stands for all its lanes (the spare lanes' steps change nothing).
template <typename Layout>
constexpr int edgeLanes (int g, int t, bool last) noexcept
{
    int lanes = 0, real = 0;
    for (int slot = 0; slot < Layout::slots; ++slot)
    {
        if (Layout::section (g, slot) == dummy)
            continue;
        real |= 3 << (2 * slot);
        if (last ? t < Layout::lag (g, slot) : Layout::lag (g, slot) <= t)
            lanes |= 3 << (2 * slot);
    }
    return lanes == real ? Layout::all : lanes;
}

template <typename Layout, int T, bool Last>
struct EdgeLanesOf
{
    static constexpr int of (int g) noexcept { return edgeLanes<Layout> (g, T, Last); }
};
template <typename Layout>
struct AllLanesOf
{
    static constexpr int of (int) noexcept { return Layout::all; }
};
// Lanes worked out at run time (blocks shorter than the pipeline).
struct SomeLanes
{
    static constexpr int of (int) noexcept { return -1; }
};

struct Layout
{
    static constexpr int slots = 4, all = 0xff;
    static constexpr int section (int g, int slot) noexcept { return slotSection[g][slot]; }
    static constexpr int lag (int g, int slot) noexcept { return slotLag[g][slot]; }
};
template <int T, bool Last>
using EdgeLanes = EdgeLanesOf<Layout, T, Last>;
using AllLanes = AllLanesOf<Layout>;

// One transposed direct form II step of register G: Lanes 0xff moves every lane, -1 the lanes in
// active, other values the lanes whose bits are set. Without Flush the new states are kept as they are
// and only their smallest magnitude is tracked: while no state falls below 1e-30 the flush changes
// nothing, so the block is the same bit for bit; a block where one does is redone with the flush.
template <int Lanes, bool Even, bool Flush, int G>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d step (Registers& r, __m512d x, __mmask8 active) noexcept
{
    const auto* c = r.c[G];
    const auto b0x = _mm512_mul_pd (c[0], x);
    const auto y = _mm512_add_pd (b0x, r.s1[G]);
    const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (c[1], x), _mm512_mul_pd (c[3], y)), r.s2[G]);
    const auto n2 = _mm512_sub_pd (Even && evenRegister[G] ? b0x : _mm512_mul_pd (c[2], x), _mm512_mul_pd (c[4], y));
    if constexpr (! Flush)
    {
        // Range 0x0a: the smaller magnitude, sign cleared (a NaN shows as well: it fails the final test).
        const __mmask8 lanes = Lanes == 0xff ? realLanes[G] : (Lanes == -1 ? active : static_cast<__mmask8> (Lanes)) & realLanes[G];
        r.smallest[G] = _mm512_mask_range_pd (r.smallest[G], lanes, r.smallest[G], _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        if constexpr (Lanes == 0xff)
        {
            (void) active;
            r.s1[G] = n1;
            r.s2[G] = n2;
        }
        else
        {
            const __mmask8 moved = Lanes == -1 ? active : static_cast<__mmask8> (Lanes);
            r.s1[G] = _mm512_mask_mov_pd (r.s1[G], moved, n1);
            r.s2[G] = _mm512_mask_mov_pd (r.s2[G], moved, n2);
        }
    }
    else if constexpr (Lanes == 0xff)
    {
        (void) active;
        r.s1[G] = flush (n1);
        r.s2[G] = flush (n2);
    }
    else
    {
        const __mmask8 lanes = Lanes == -1 ? active : static_cast<__mmask8> (Lanes);
        r.s1[G] = _mm512_mask_mov_pd (r.s1[G], lanes, flush (n1));
        r.s2[G] = _mm512_mask_mov_pd (r.s2[G], lanes, flush (n2));
    }
    return y;
}
} // namespace widest

template <bool Bands, bool Maxima, bool Even, bool Flush>
__attribute__ ((target ("avx512f,avx512dq"))) Split splitWidest (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                                                      BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections],
                                                      const double* xl, const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples],
                                                      double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count, double (*maxima)[4]) noexcept
{
    using namespace widest;
    const Biquad* filters[numSections] = { &lp[0], &lp[0], &hp[0], &hp[0], &ap[1], &lp[1], &lp[1], &hp[1],
                                           &hp[1], &ap[2], &ap[2], &lp[2], &lp[2], &hp[2], &hp[2] };
    Registers r;
    {
        alignas (64) double c[4][5][8] = {};
        alignas (64) double s1[4][8] = {}, s2[4][8] = {};
        for (int g = 0; g < 4; ++g)
            for (int slot = 0; slot < 4; ++slot)
            {
                const auto k = slotSection[g][slot];
                if (k == dummy)
                    continue;
                const auto& f = *filters[k];
                const double v[5] = { f.b0, f.b1, f.b2, f.a1, f.a2 };
                for (int j = 0; j < 5; ++j)
                    c[g][j][2 * slot] = c[g][j][2 * slot + 1] = v[j];
                s1[g][2 * slot] = left[k]->s1;
                s1[g][2 * slot + 1] = right[k]->s1;
                s2[g][2 * slot] = left[k]->s2;
                s2[g][2 * slot + 1] = right[k]->s2;
            }
        for (int g = 0; g < 4; ++g)
        {
            for (int j = 0; j < 5; ++j)
                r.c[g][j] = _mm512_load_pd (c[g][j]);
            r.s1[g] = _mm512_load_pd (s1[g]);
            r.s2[g] = _mm512_load_pd (s2[g]);
            r.smallest[g] = _mm512_set1_pd (std::numeric_limits<double>::infinity());
        }
    }

    // Output lanes regrouped as { b0 L, b2 L, b1 L, b3 L, b0 R, b2 R, b1 R, b3 R } for one sample: band 0
    // left the all-pass two steps before, band 1 one step before, bands 2 and 3 at this step.
    const auto bands01 = _mm512_setr_epi64 (6, 0, 12, 0, 7, 0, 13, 0);
    const auto bands0123 = _mm512_setr_epi64 (0, 10, 2, 12, 4, 11, 6, 13);
    const auto magnitude = _mm512_set1_epi64 (0x7fffffffffffffffLL);
    const auto ceiling = _mm512_set1_pd (1.0e100);
    const auto upperHalf = _mm512_setr_epi64 (4, 5, 6, 7, 4, 5, 6, 7);

    __m512d out[4] = { _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd() };
    __m512d band0Older = out[1], band0Old = out[1], band1Old = out[2];

    // A lane has a sample from the step of its skew on, for count steps (the spare lanes never do).
    __m512i lags[4], ends[4];
    for (int g = 0; g < 4; ++g)
    {
        const auto lag = [g] (int slot) noexcept { return static_cast<long long> (slotSection[g][slot] == dummy ? 1000 : slotLag[g][slot]); };
        lags[g] = _mm512_setr_epi64 (lag (0), lag (0), lag (1), lag (1), lag (2), lag (2), lag (3), lag (3));
        ends[g] = _mm512_add_epi64 (lags[g], _mm512_set1_epi64 (count));
    }

    const auto emit = [&] (int i) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        const auto m = _mm512_permutex2var_pd (_mm512_permutex2var_pd (band0Older, bands01, band1Old), bands0123, out[3]);
        if constexpr (Bands)
        {
            alignas (64) double v[8];
            _mm512_store_pd (v, m);
            out0[ch][i] = v[0];
            out0[ch + 1][i] = v[4];
            out2[ch][i] = v[1];
            out2[ch + 1][i] = v[5];
            out1[ch][i] = v[2];
            out1[ch + 1][i] = v[6];
            out3[ch][i] = v[3];
            out3[ch + 1][i] = v[7];
        }
        if constexpr (Maxima)
        {
            // Every value is finite here (a block with a non-finite state is redone), so max and min
            // return what std::max and std::min return.
            const auto a = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (m), magnitude));
            const auto rights = _mm512_permutex2var_pd (a, upperHalf, a);
            _mm512_mask_storeu_pd (maxima[i], 0x0f, _mm512_maskz_min_pd (0x0f, ceiling, _mm512_maskz_max_pd (0x0f, rights, a)));
        }
    };

    const auto run = [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        using L = decltype (lanes);
        __m512d x = _mm512_setzero_pd();
        if (L::of (0) != 0 && t < count)
            x = _mm512_castpd128_pd512 (_mm_loadh_pd (_mm_load_sd (xl + t), xr + t));
        __mmask8 active[4] = { 0xff, 0xff, 0xff, 0xff };
        if constexpr (L::of (0) == -1)
        {
            const auto now = _mm512_set1_epi64 (t);
            for (int g = 0; g < 4; ++g)
                active[g] = _mm512_cmp_epi64_mask (lags[g], now, _MM_CMPINT_LE) & _mm512_cmp_epi64_mask (now, ends[g], _MM_CMPINT_LT);
        }
        __m512d in[4];
        stepInputs (out, x, in);
        band0Older = band0Old;
        band0Old = out[1];
        band1Old = out[2];
        if constexpr (L::of (0) != 0)
            out[0] = step<L::of (0), Even, Flush, 0> (r, in[0], active[0]);
        if constexpr (L::of (1) != 0)
            out[1] = step<L::of (1), Even, Flush, 1> (r, in[1], active[1]);
        if constexpr (L::of (2) != 0)
            out[2] = step<L::of (2), Even, Flush, 2> (r, in[2], active[2]);
        if constexpr (L::of (3) != 0)
            out[3] = step<L::of (3), Even, Flush, 3> (r, in[3], active[3]);
        if (t >= depth)
            emit (t - depth);
    };

    if (count >= depth)
    {
        // The edges with their lanes known at compile time: the pipeline fills, runs, then drains.
        run (EdgeLanes<0, false> {}, 0);
        run (EdgeLanes<1, false> {}, 1);
        run (EdgeLanes<2, false> {}, 2);
        run (EdgeLanes<3, false> {}, 3);
        run (EdgeLanes<4, false> {}, 4);
        for (int t = depth; t < count; ++t)
            run (AllLanes {}, t);
        run (EdgeLanes<0, true> {}, count);
        run (EdgeLanes<1, true> {}, count + 1);
        run (EdgeLanes<2, true> {}, count + 2);
        run (EdgeLanes<3, true> {}, count + 3);
        run (EdgeLanes<4, true> {}, count + 4);
    }
    else
    {
        for (int t = 0; t < count + depth; ++t)
            run (SomeLanes {}, t);
    }

    if constexpr (! Flush)
        for (int g = 0; g < 4; ++g)
            if ((_mm512_cmp_pd_mask (r.smallest[g], _mm512_set1_pd (kTiny), _CMP_GE_OQ) & realLanes[g]) != realLanes[g])
                return Split::tiny;

    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    alignas (64) double s1[4][8], s2[4][8];
    for (int g = 0; g < 4; ++g)
    {
        const auto abs1 = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (r.s1[g]), magnitude));
        const auto abs2 = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (r.s2[g]), magnitude));
        if ((_mm512_cmp_pd_mask (abs1, largest, _CMP_LE_OQ) & _mm512_cmp_pd_mask (abs2, largest, _CMP_LE_OQ)) != 0xff)
            return Split::nonFinite;
        _mm512_store_pd (s1[g], r.s1[g]);
        _mm512_store_pd (s2[g], r.s2[g]);
    }

    for (int g = 0; g < 4; ++g)
        for (int slot = 0; slot < 4; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == dummy)
                continue;
            left[k]->s1 = s1[g][2 * slot];
            right[k]->s1 = s1[g][2 * slot + 1];
            left[k]->s2 = s2[g][2 * slot];
            right[k]->s2 = s2[g][2 * slot + 1];
        }
    return Split::done;
}

// The 512-bit pipeline first runs without the flush of vanishing states and is redone with it (the states are
// only written back at the end) when a state fell below 1e-30, which signals near silence; flushHold
// counts the blocks that go straight to the flushing form after that.
template <bool Widest, bool Bands, bool Maxima, bool Even>
bool splitTrying (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                  BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                  const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples],
                  double (*out3)[blockSamples], int ch, int count, double (*maxima)[4], int& flushHold) noexcept
{
    const auto split = [&] (auto flush) noexcept
    {
        constexpr bool Flush = decltype (flush)::value;
        static_assert (Widest, "the 256-bit split runs through splitTiered");
        return splitWidest<Bands, Maxima, Even, Flush> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima);
    };
    if (flushHold == 0)
    {
        const auto result = split (std::false_type {});
        if (result != Split::tiny)
            return result == Split::done;
        flushHold = flushHoldBlocks;
    }
    else
    {
        --flushHold;
    }
    return split (std::true_type {}) == Split::done;
}

template <bool Bands, bool Maxima>
bool splitWidestFor (bool even, const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                   BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                   const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples], double (*out3)[blockSamples], int ch,
                   int count, double (*maxima)[4], int& flushHold) noexcept
{
    return even ? splitTrying<true, Bands, Maxima, true> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima, flushHold)
                : splitTrying<true, Bands, Maxima, false> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima, flushHold);
}
} // namespace
} // namespace cadra
#endif
