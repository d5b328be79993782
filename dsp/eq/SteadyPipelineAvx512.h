// Runs of steady single-section stereo bands as one pipeline on 512-bit registers (AVX-512F and DQ),
// over stretches without per-step checks.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

#if CADRA_HAS_AVX_PATH
namespace cadra
{
namespace
{
// One register of a wide pipeline at a filling or draining step: the four bands' tick() with every
// check, and the crossfade; only the lanes of bands that have a sample at this step take their new states.
// Nearly always both new states are finite (then so is their sum) and at least 1e-25 in magnitude in
// every lane: then the checks keep them and y as they are, and only the test is paid. Otherwise the
// exact masks clear and flush lane by lane; a cleared section passes on the crossfade of +0, as tick()'s
// output of 0 does.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void widePipelineStep (const SteadyPipelineWide& sp, int v,
                                                                                         __m512d in, __m512d& s1, __m512d& s2,
                                                                                         __m512d& carry, __mmask8 active) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto& c = sp.coeff[v];
    auto y = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (c[0]), in), s1);
    auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[1]), in), _mm512_mul_pd (_mm512_load_pd (c[3]), y)), s2);
    auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[2]), in), _mm512_mul_pd (_mm512_load_pd (c[4]), y));
    const auto sumFinite = _mm512_cmp_pd_mask (_mm512_abs_pd (_mm512_add_pd (n1, n2)), largest, _CMP_LE_OQ);
    // The lesser magnitude of the two (exact; only read where both are finite).
    const auto inRange = _mm512_mask_cmp_pd_mask (sumFinite, _mm512_range_pd (n1, n2, 0x0a), tiny, _CMP_GE_OQ);
    if (__builtin_expect (inRange != 0xff, 0))
    {
        const auto m1 = _mm512_abs_pd (n1);
        const auto m2 = _mm512_abs_pd (n2);
        const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
        n1 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), n1);
        n2 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), n2);
        y = _mm512_maskz_mov_pd (finite, y);
    }
    s1 = _mm512_mask_mov_pd (s1, active, n1);
    s2 = _mm512_mask_mov_pd (s2, active, n2);
    carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (y, in), _mm512_load_pd (sp.fade[v])));
}

// Every register of a wide pipeline at a step where every band has a sample: the same as
// widePipelineStep on each, with the likely test made once for all of them (the sum of every new state
// is finite only if each one is, and the least magnitude among them is exact then).
template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void wideFullStep (const SteadyPipelineWide& sp,
                                                                                     const __m512d (&in)[Vectors],
                                                                                     __m512d (&s1)[Vectors], __m512d (&s2)[Vectors],
                                                                                     __m512d (&carry)[Vectors]) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    __m512d y[Vectors], sum[2], least[2];
    for (int v = 0; v < Vectors; ++v)
    {
        const auto& c = sp.coeff[v];
        y[v] = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (c[0]), in[v]), s1[v]);
        const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[1]), in[v]), _mm512_mul_pd (_mm512_load_pd (c[3]), y[v])),
                                       s2[v]);
        const auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[2]), in[v]), _mm512_mul_pd (_mm512_load_pd (c[4]), y[v]));
        s1[v] = n1;
        s2[v] = n2;
        const auto pairSum = _mm512_add_pd (n1, n2);
        const auto pairLeast = _mm512_range_pd (n1, n2, 0x0a);
        sum[v & 1] = v < 2 ? pairSum : _mm512_add_pd (sum[v & 1], pairSum);
        least[v & 1] = v < 2 ? pairLeast : _mm512_range_pd (least[v & 1], pairLeast, 0x0a);
    }
    if constexpr (Vectors > 1)
    {
        sum[0] = _mm512_add_pd (sum[0], sum[1]);
        least[0] = _mm512_range_pd (least[0], least[1], 0x0a);
    }
    const auto inRange = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (_mm512_abs_pd (sum[0]), largest, _CMP_LE_OQ), least[0], tiny,
                                                  _CMP_GE_OQ);
    if (__builtin_expect (inRange != 0xff, 0))
    {
        for (int v = 0; v < Vectors; ++v)
        {
            const auto m1 = _mm512_abs_pd (s1[v]);
            const auto m2 = _mm512_abs_pd (s2[v]);
            const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
            s1[v] = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), s1[v]);
            s2[v] = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), s2[v]);
            y[v] = _mm512_maskz_mov_pd (finite, y[v]);
        }
    }
    for (int v = 0; v < Vectors; ++v)
        carry[v] = _mm512_add_pd (in[v], _mm512_mul_pd (_mm512_sub_pd (y[v], in[v]), _mm512_load_pd (sp.fade[v])));
}

// Where a wide pipeline takes its samples and leaves its results: the rows, or (Planar) a stereo pair's
// two channels in place, read as readInputs() reads them (non-finite samples as 0) and written as the
// rows would hold them.
struct PipelineIo
{
    double (*rows)[DspEngine::maxChannels] = nullptr;
    double* a = nullptr;
    double* c = nullptr;
    // Room for the inputs of a stretch run without its per-step checks (a stereo pair per sample, as long
    // as the longest stretch), and the stretches still to run with them after one had to run again; with
    // no room every step runs its checks. One flat run of doubles: a planar stretch keeps its two channels
    // one after the other in it.
    double* spare = nullptr;
    int* doubt = nullptr;
};

// The steps in [from, to) of a wide pipeline of Vectors registers, states and passed values in
// registers. Where it fills or drains (Masked), the bands without a sample keep their states (the
// values they pass on are never read); in between every band has a sample.
template <int Vectors, bool Masked, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) void widePipelineSteps (SteadyPipelineWide& sp, int bands, const PipelineIo& io,
                                                           int length, int from, int to) noexcept
{
    auto* const rows = io.rows;
    auto* const a = io.a;
    auto* const c = io.c;
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto shift = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 15, 14);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);
    const auto last = bands - 1;
    const auto outLane = 2 * (last & 3);
    __m512d s1[Vectors], s2[Vectors], carry[Vectors];
    for (int v = 0; v < Vectors; ++v)
    {
        s1[v] = _mm512_load_pd (sp.s1[v]);
        s2[v] = _mm512_load_pd (sp.s2[v]);
        carry[v] = _mm512_load_pd (sp.carry[v]);
    }
    alignas (64) double outRow[8];

    for (int s = from; s < to; ++s)
    {
        // Bands jFirst to jLast have a sample at this step: two lanes each, 48 lanes in all.
        unsigned long long lanes = ~0ull;
        if constexpr (Masked)
        {
            const auto jFirst = std::max (0, s - length + 1), jLast = std::min (s, last);
            lanes = ((1ull << (2 * jLast + 2)) - 1) & ~((1ull << (2 * jFirst)) - 1);
        }
        const auto at = Masked ? std::min (s, length - 1) : s;
        __m128d pair;
        if constexpr (Planar)
        {
            pair = _mm_set_pd (c[at], a[at]);
            pair = _mm_and_pd (pair, _mm_cmple_pd (_mm_and_pd (pair, absMask), finiteLimit));
        }
        else
            pair = _mm_loadu_pd (rows[at]);
        const auto input = _mm512_castpd128_pd512 (pair);
        if constexpr (! Masked)
        {
            __m512d in[Vectors];
            in[0] = _mm512_permutex2var_pd (carry[0], enter, input);
            for (int v = 1; v < Vectors; ++v)
                in[v] = _mm512_permutex2var_pd (carry[v], shift, carry[v - 1]);
            wideFullStep<Vectors> (sp, in, s1, s2, carry);
        }
        else
        {
            for (int v = Vectors - 1; v >= 0; --v)
            {
                const auto active = (__mmask8) (lanes >> (8 * v));
                if (active == 0)
                    continue;
                const auto in = v == 0 ? _mm512_permutex2var_pd (carry[0], enter, input)
                                       : _mm512_permutex2var_pd (carry[v], shift, carry[v - 1]);
                widePipelineStep (sp, v, in, s1[v], s2[v], carry[v], active);
            }
        }
        if (! Masked || s >= last)
        {
            _mm512_store_pd (outRow, carry[Vectors - 1]);
            if constexpr (Planar)
            {
                a[s - last] = outRow[outLane];
                c[s - last] = outRow[outLane + 1];
            }
            else
                std::memcpy (rows[s - last], outRow + outLane, 2 * sizeof (double));
        }
    }

    for (int v = 0; v < Vectors; ++v)
    {
        _mm512_store_pd (sp.s1[v], s1[v]);
        _mm512_store_pd (sp.s2[v], s2[v]);
        _mm512_store_pd (sp.carry[v], carry[v]);
    }
}

// The registers of a wide pipeline run without its per-step checks: the states, the values passed on,
// and the least magnitude of every new state taken so far (two registers, so their chains stay short).
template <int Vectors>
struct UncheckedPipe
{
    __m512d s1[Vectors], s2[Vectors], carry[Vectors], least[2];
};

// A step's input pair (see PipelineIo).
template <bool Planar>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m128d pipelineInput (const PipelineIo& io, int at) noexcept
{
    if constexpr (Planar)
    {
        const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        const auto pair = _mm_set_pd (io.c[at], io.a[at]);
        return _mm_and_pd (pair, _mm_cmple_pd (_mm_and_pd (pair, absMask), _mm_set1_pd (std::numeric_limits<double>::max())));
    }
    else
        return _mm_loadu_pd (io.rows[at]);
}

// The last band's output of step s (sample s - last) into its place.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void pipelineOutput (const PipelineIo& io, __m512d carry, int last,
                                                                                       int s) noexcept
{
    alignas (64) double outRow[8];
    _mm512_store_pd (outRow, carry);
    const auto outLane = 2 * (last & 3);
    if constexpr (Planar)
    {
        io.a[s - last] = outRow[outLane];
        io.c[s - last] = outRow[outLane + 1];
    }
    else
        std::memcpy (io.rows[s - last], outRow + outLane, 2 * sizeof (double));
}

// One step of registers [Lo, Hi) without the checks: the arithmetic of wideFullStep's usual branch. Masked,
// only the lanes in lanes (two per band) take their new states and count towards the least magnitude; the
// others pass on values nothing reads. Registers outside [Lo, Hi) hold no band with a sample.
template <int Vectors, int Lo, int Hi, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedStep (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                      __m128d pair, unsigned long long lanes) noexcept
{
    const auto shift = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 15, 14);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);
    __m512d in[Vectors];
    for (int v = Lo; v < Hi; ++v)
        in[v] = v == 0 ? _mm512_permutex2var_pd (p.carry[0], enter, _mm512_castpd128_pd512 (pair))
                       : _mm512_permutex2var_pd (p.carry[v], shift, p.carry[v - 1]);
    for (int v = Lo; v < Hi; ++v)
    {
        const auto& k = sp.coeff[v];
        const auto y = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (k[0]), in[v]), p.s1[v]);
        const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (k[1]), in[v]), _mm512_mul_pd (_mm512_load_pd (k[3]), y)),
                                       p.s2[v]);
        const auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (k[2]), in[v]), _mm512_mul_pd (_mm512_load_pd (k[4]), y));
        auto& least = p.least[v & 1];
        if constexpr (Masked)
        {
            const auto active = (__mmask8) (lanes >> (8 * v));
            p.s1[v] = _mm512_mask_mov_pd (p.s1[v], active, n1);
            p.s2[v] = _mm512_mask_mov_pd (p.s2[v], active, n2);
            least = _mm512_mask_range_pd (least, active, least, _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        }
        else
        {
            p.s1[v] = n1;
            p.s2[v] = n2;
            least = _mm512_range_pd (least, _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        }
        p.carry[v] = _mm512_add_pd (in[v], _mm512_mul_pd (_mm512_sub_pd (y, in[v]), _mm512_load_pd (sp.fade[v])));
    }
}

template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void loadUnchecked (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p) noexcept
{
    for (int v = 0; v < Vectors; ++v)
    {
        p.s1[v] = _mm512_load_pd (sp.s1[v]);
        p.s2[v] = _mm512_load_pd (sp.s2[v]);
        p.carry[v] = _mm512_load_pd (sp.carry[v]);
    }
    p.least[0] = p.least[1] = _mm512_set1_pd (1.7976931348623157e308);
}

// Whether the steps run without checks kept what the checks would have: every new state at least 1e-25 in
// magnitude, and every state at the end finite (a state that turns non-finite stays so: a non-finite s1 or
// s2 makes the output and so both next states non-finite, whatever the coefficients, and a lane whose band
// has no sample keeps its states). Then the states go back to sp; otherwise sp is left as it was.
template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline bool keepUnchecked (SteadyPipelineWide& sp, const UncheckedPipe<Vectors>& p) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    auto kept = _mm512_cmp_pd_mask (_mm512_range_pd (p.least[0], p.least[1], 0x0a), _mm512_set1_pd (1e-25), _CMP_GE_OQ);
    for (int v = 0; v < Vectors; ++v)
        kept = _mm512_mask_cmp_pd_mask (_mm512_mask_cmp_pd_mask (kept, _mm512_abs_pd (p.s1[v]), largest, _CMP_LE_OQ), _mm512_abs_pd (p.s2[v]),
                                        largest, _CMP_LE_OQ);
    if (kept != 0xff)
        return false;
    for (int v = 0; v < Vectors; ++v)
    {
        _mm512_store_pd (sp.s1[v], p.s1[v]);
        _mm512_store_pd (sp.s2[v], p.s2[v]);
        _mm512_store_pd (sp.carry[v], p.carry[v]);
    }
    return true;
}

// Where the pipeline fills, the steps [4 (A - 1), 4 A) (of those before last) have bands up to register
// A - 1; those within [from, to), for every A from the given one on.
template <int Vectors, bool Planar, int A>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedFill (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                      const PipelineIo& io, int last, int from, int to) noexcept
{
    if constexpr (A <= Vectors)
    {
        for (int s = std::max (from, 4 * (A - 1)); s < std::min ({ 4 * A, last, to }); ++s)
            uncheckedStep<Vectors, 0, A, true> (sp, p, pipelineInput<Planar> (io, s), (1ull << (2 * s + 2)) - 1);
        uncheckedFill<Vectors, Planar, A + 1> (sp, p, io, last, from, to);
    }
}

// Where it drains, the steps whose first band with a sample lies in register B have bands from register B
// on; those within [from, to), for every B from the given one on.
template <int Vectors, bool Planar, int B>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedDrain (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                       const PipelineIo& io, int length, int last, int from,
                                                                                       int to) noexcept
{
    if constexpr (B < Vectors)
    {
        const auto lastLanes = (2ull << (2 * last + 1)) - 1; // lanes of bands 0 to last
        const auto end = std::min ({ length + 4 * B + 3, length + last, to });
        auto s = std::max (from, length - 1 + std::max (1, 4 * B));
        if (s < end)
        {
            const auto input = pipelineInput<Planar> (io, length - 1); // band 0 has no sample here: nothing reads it
            for (; s < end; ++s)
            {
                const auto jFirst = s - length + 1;
                uncheckedStep<Vectors, B, Vectors, true> (sp, p, input, lastLanes & ~((1ull << (2 * jFirst)) - 1));
                pipelineOutput<Vectors, Planar> (io, p.carry[Vectors - 1], last, s);
            }
        }
        uncheckedDrain<Vectors, Planar, B + 1> (sp, p, io, length, last, from, to);
    }
}

// The steps [from, to) of a wide pipeline over a stretch of length samples at least as long as the run
// (its states and carried values in sp), without the per-step checks: where it fills and drains, only the
// registers that hold a band with a sample work.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) bool wideUncheckedRange (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length,
                                                             int from, int to) noexcept
{
    UncheckedPipe<Vectors> p;
    loadUnchecked (sp, p);
    const auto last = bands - 1;
    uncheckedFill<Vectors, Planar, 1> (sp, p, io, last, from, to);
    for (int s = std::max (from, last); s < std::min (to, length); ++s)
    {
        uncheckedStep<Vectors, 0, Vectors, false> (sp, p, pipelineInput<Planar> (io, s), ~0ull);
        pipelineOutput<Vectors, Planar> (io, p.carry[Vectors - 1], last, s);
    }
    uncheckedDrain<Vectors, Planar, 0> (sp, p, io, length, last, from, to);
    return keepUnchecked (sp, p);
}

// Keeps the inputs [from, to) of io in its spare room (the two channels of a stereo pair one after the
// other, the rows' pairs as they are), or gives them back.
template <bool Planar>
void spareInputs (const PipelineIo& io, int from, int to, bool back) noexcept
{
    if (to <= from)
        return;
    const auto count = (size_t) (to - from);
    if constexpr (Planar)
    {
        auto* const a = io.a + from;
        auto* const c = io.c + from;
        auto* const spareA = io.spare;
        auto* const spareC = io.spare + count;
        std::memcpy (back ? a : spareA, back ? spareA : a, count * sizeof (double));
        std::memcpy (back ? c : spareC, back ? spareC : c, count * sizeof (double));
    }
    else
        for (int s = from; s < to; ++s)
        {
            auto* const pair = io.spare + 2 * (s - from);
            std::memcpy (back ? io.rows[s] : pair, back ? pair : io.rows[s], 2 * sizeof (double));
        }
}

// Whether a stretch may run without its per-step checks: io has room for its inputs and no stretch had to
// run again lately (a silence that has flushed the states fails every time).
inline bool mayRunUnchecked (const PipelineIo& io) noexcept
{
    if (io.spare == nullptr)
        return false;
    if (*io.doubt == 0)
        return true;
    --*io.doubt;
    return false;
}

inline void uncheckedFailed (const PipelineIo& io) noexcept
{
    lanes::countPeriod (lanes::stretchesRedone);
    *io.doubt = 64;
}

// The steps [from, to) of a wide pipeline over a stretch at least as long as the run, without the per-step
// checks where it may; returns whether that kept what the checks would have (otherwise the inputs are
// back and sp is as it was: the caller runs the steps again with the checks).
template <int Vectors, bool Planar>
bool uncheckedOrBack (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from, int to) noexcept
{
    if (! (bands - 1 < length && to > from && mayRunUnchecked (io)))
        return false;
    spareInputs<Planar> (io, from, std::min (to, length), false);
    if (wideUncheckedRange<Vectors, Planar> (sp, bands, io, length, from, to))
    {
        lanes::countPeriod (lanes::stretchesKept);
        return true;
    }
    spareInputs<Planar> (io, from, std::min (to, length), true);
    uncheckedFailed (io);
    return false;
}

// A run of steady single-section stereo bands as one pipeline over a stretch of samples: register v
// holds bands 4v to 4v + 3 (both channels each), and band j works on sample s - j at step s, taking
// the output band j - 1 made at step s - 1. Every band of the run advances at every step, so the work
// of a step is as wide as the run and no band waits for the one before it; the values pass from band
// to band by one lane shuffle. Each lane performs exactly tick() with every check and the crossfade.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) void widePipeline (SteadyPipelineWide& sp, int bands, const PipelineIo& io,
                                                      int length) noexcept
{
    for (int v = 0; v < Vectors; ++v)
        _mm512_store_pd (sp.carry[v], _mm512_setzero_pd());
    const auto last = bands - 1, steps = length + last;
    if (uncheckedOrBack<Vectors, Planar> (sp, bands, io, length, 0, steps))
        ;
    else if (last < length)
    {
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, 0, last);
        widePipelineSteps<Vectors, false, Planar> (sp, bands, io, length, last, length); // every band has a sample
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, length, steps);
    }
    else
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, 0, steps);
    _mm256_zeroupper();
}

template <bool Planar>
void steadyPipelineAvx512 (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length) noexcept
{
    switch ((bands + 3) / 4)
    {
        case 1: widePipeline<1, Planar> (sp, bands, io, length); break;
        case 2: widePipeline<2, Planar> (sp, bands, io, length); break;
        case 3: widePipeline<3, Planar> (sp, bands, io, length); break;
        case 4: widePipeline<4, Planar> (sp, bands, io, length); break;
        case 5: widePipeline<5, Planar> (sp, bands, io, length); break;
        default: widePipeline<6, Planar> (sp, bands, io, length); break;
    }
}

// The steps [from, to) of a wide pipeline whose states and carried values are in sp (see widePipeline),
// split where the bands fill and drain.
template <int Vectors, bool Planar>
void widePipelineRange (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from, int to) noexcept
{
    if (uncheckedOrBack<Vectors, Planar> (sp, bands, io, length, from, to))
        return;
    const auto fullFrom = bands - 1, fullTo = length; // every band has a sample in these steps
    for (int s = from; s < to;)
    {
        if (fullFrom < fullTo && s >= fullFrom && s < fullTo)
        {
            const auto end = std::min (to, fullTo);
            widePipelineSteps<Vectors, false, Planar> (sp, bands, io, length, s, end);
            s = end;
            continue;
        }
        const auto end = fullFrom < fullTo && s < fullFrom ? std::min (to, fullFrom) : to;
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, s, end);
        s = end;
    }
}

template <bool Planar>
__attribute__ ((target ("avx"))) void pipelineRangeAvx512 (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from,
                                                        int to) noexcept
{
    switch ((bands + 3) / 4)
    {
        case 1: widePipelineRange<1, Planar> (sp, bands, io, length, from, to); break;
        case 2: widePipelineRange<2, Planar> (sp, bands, io, length, from, to); break;
        case 3: widePipelineRange<3, Planar> (sp, bands, io, length, from, to); break;
        case 4: widePipelineRange<4, Planar> (sp, bands, io, length, from, to); break;
        case 5: widePipelineRange<5, Planar> (sp, bands, io, length, from, to); break;
        default: widePipelineRange<6, Planar> (sp, bands, io, length, from, to); break;
    }
    _mm256_zeroupper(); // what runs between the pieces is SSE code
}
} // namespace
} // namespace cadra
#endif
