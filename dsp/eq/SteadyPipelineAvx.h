// Steady bands on 256-bit registers (AVX): two stereo bands per register, single-section bands as a
// pipeline in registers checked over whole stretches, and the full per-sample steps.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

#if CADRA_HAS_AVX_PATH
namespace cadra
{
namespace
{
// tick() on four lanes (two bands of two channels), states in memory. The masks that clear a section
// with a non-finite state and flush tiny states are skipped when both new states are finite and at least
// 1e-25 in magnitude in every lane (then they keep every value as it is): the output leaves before the
// checks are done. The finiteness test only looks at the new states: a non-finite output always makes the
// new s1 non-finite as well.
__attribute__ ((target ("avx"))) inline __m256d tickQuadLikely (__m256d x, const double (*c)[4], double* s1, double* s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), _mm256_load_pd (s1));
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                   _mm256_load_pd (s2));
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    const auto m1 = _mm256_and_pd (n1, mask);
    const auto m2 = _mm256_and_pd (n2, mask);
    // n1 + n2 is finite only if both are; the least magnitude is exact then.
    const auto inRange = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (_mm256_add_pd (n1, n2), mask), largest, _CMP_LE_OQ),
                                        _mm256_cmp_pd (_mm256_min_pd (m1, m2), tiny, _CMP_GE_OQ));
    if (_mm256_movemask_pd (inRange) == 0xf)
    {
        _mm256_store_pd (s1, n1);
        _mm256_store_pd (s2, n2);
        return y;
    }

    const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));
    _mm256_store_pd (s1, _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ))));
    _mm256_store_pd (s2, _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ))));
    return _mm256_and_pd (y, finite);
}

// Single-section bands (a Bell at 12 dB/oct, the common case) as a pipeline in registers: of a group of
// 2 Quads bands, quad q holds band q (lower half) and band q + Quads (upper half) with their states, and
// what they passed on at the step before (carry). Quad q > 0 takes quad q - 1's carry as it is; quad 0
// takes the new sample and, for band Quads, band Quads - 1's output of two steps before (the lower half
// of the last quad's carry, held one step in late). So only the first band reads a row and only the
// last writes one, and no shuffle but one per step moves values between bands. The step held in late
// puts the upper half one sample further behind (band g works on sample s - lag (g) at step s, lag (g) =
// g, or g + 1 from band Quads on): quad 0 waits for the output of band Quads - 1 only Quads + 1 steps
// after it gave its own, so the chain through the quads no longer sets the pace of a step.
template <int Quads>
struct SteadyPipe
{
    __m256d s1[Quads], s2[Quads], carry[Quads], late;
};

// Steps per unchecked stretch of the 256-bit pipeline.
constexpr int steadyStretch = 64;

// How many steps band g of a pipeline of 2 Quads bands works behind the newest sample.
constexpr int steadyLag (int g, int quads) noexcept
{
    return g + (g >= quads ? 1 : 0);
}

// How a step of the pipeline checks its new states: each at once (every: the same per-lane arithmetic as
// tickQuadLikely and the crossfade), or not at all, folding them into what the stretch tests at its end:
// their least magnitude (least), or the AND of their bits (bits: one operation for two states; a lower
// bound of every magnitude as long as all lie within one run of exponents, [2^-63, 2) at least, and far
// lower once any state reaches 2).
enum class SteadyChecks
{
    every,
    least,
    bits
};

// A band's crossfade term, the difference between its output and input times its fade. Unit: every fade
// of the group is exactly 1, so the product is the difference itself (every bit, infinities and NaNs too)
// and is not formed.
template <bool Unit>
__attribute__ ((target ("avx"), always_inline)) inline __m256d steadyFaded (__m256d difference, const double* fade) noexcept
{
    if constexpr (Unit)
        return difference;
    else
        return _mm256_mul_pd (difference, _mm256_load_pd (fade));
}

// One step of every quad. Masked, only the lanes set in active take their new states (where the pipeline
// fills or drains).
template <int Quads, bool Unit, SteadyChecks Checks, bool Masked = false>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPipeStep (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m128d input,
                                                                           __m256d& fold, const __m256d* active = nullptr) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    // From the last quad down, so that each still reads the carry of the step before (quad 0's input first).
    const auto first = _mm256_insertf128_pd (_mm256_castpd128_pd256 (input), _mm256_castpd256_pd128 (p.late), 1);
    p.late = p.carry[Quads - 1];
    for (int q = Quads - 1; q >= 0; --q)
    {
        const auto in = q == 0 ? first : p.carry[q - 1];
        const auto& c = sg.coeff[q][0];
        const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), in), p.s1[q]);
        const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), in), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                       p.s2[q]);
        const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), in), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
        if constexpr (Checks == SteadyChecks::bits)
        {
            p.s1[q] = n1;
            p.s2[q] = n2;
            fold = _mm256_and_pd (fold, _mm256_and_pd (n1, n2));
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }
        const auto m1 = _mm256_and_pd (n1, mask);
        const auto m2 = _mm256_and_pd (n2, mask);
        if constexpr (Checks == SteadyChecks::least)
        {
            p.s1[q] = n1;
            p.s2[q] = n2;
            fold = _mm256_min_pd (fold, _mm256_min_pd (m1, m2));
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }

        // Usually both new states are finite and at least 1e-25 in magnitude: then the checks keep
        // every value as it is. n1 + n2 is finite only if both are; the least magnitude is exact then.
        const auto inRange = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (_mm256_add_pd (n1, n2), mask), largest, _CMP_LE_OQ),
                                            _mm256_cmp_pd (_mm256_min_pd (m1, m2), tiny, _CMP_GE_OQ));
        if (_mm256_movemask_pd (inRange) == 0xf)
        {
            p.s1[q] = Masked ? _mm256_blendv_pd (p.s1[q], n1, active[q]) : n1;
            p.s2[q] = Masked ? _mm256_blendv_pd (p.s2[q], n2, active[q]) : n2;
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }

        const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));
        const auto k1 = _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ)));
        const auto k2 = _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ)));
        p.s1[q] = Masked ? _mm256_blendv_pd (p.s1[q], k1, active[q]) : k1;
        p.s2[q] = Masked ? _mm256_blendv_pd (p.s2[q], k2, active[q]) : k2;

        // The crossfade of y and of a cleared section (output 0) are formed side by side and the
        // finiteness test picks one: the same values as crossfading (y & finite), sooner.
        const auto live = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
        const auto cleared = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (_mm256_setzero_pd(), in), sg.fade[q]));
        p.carry[q] = _mm256_blendv_pd (cleared, live, finite);
    }
}

// The last band's output of a step (band Last: quad Last % Quads, half Last / Quads).
template <int Quads, int Last>
__attribute__ ((target ("avx"), always_inline)) inline __m128d steadyPipeOutput (const SteadyPipe<Quads>& p) noexcept
{
    if constexpr (Last / Quads == 0)
        return _mm256_castpd256_pd128 (p.carry[Last % Quads]);
    else
        return _mm256_extractf128_pd (p.carry[Last % Quads], 1);
}

// A pipeline's states (in the group) and carries (Quads + 1 rows, the last late) from memory, or back.
template <int Quads>
__attribute__ ((target ("avx"), always_inline)) inline void loadPipe (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                     const double (*carry)[4]) noexcept
{
    for (int q = 0; q < Quads; ++q)
    {
        p.s1[q] = _mm256_load_pd (sg.state[q][0][0]);
        p.s2[q] = _mm256_load_pd (sg.state[q][0][1]);
        p.carry[q] = _mm256_load_pd (carry[q]);
    }
    p.late = _mm256_load_pd (carry[Quads]);
}

template <int Quads>
__attribute__ ((target ("avx"), always_inline)) inline void keepPipe (SteadyGroup& sg, const SteadyPipe<Quads>& p, double (*carry)[4]) noexcept
{
    for (int q = 0; q < Quads; ++q)
    {
        _mm256_store_pd (sg.state[q][0][0], p.s1[q]);
        _mm256_store_pd (sg.state[q][0][1], p.s2[q]);
        _mm256_store_pd (carry[q], p.carry[q]);
    }
    _mm256_store_pd (carry[Quads], p.late);
}

// Steps [from, to) where the pipeline fills or drains: band g has a sample at step s only if
// 0 <= s - lag (g) < length, and the others keep their states (what they pass on is never read: a band
// with a sample takes its input from one that had the same sample when it passed it on). Every check is
// made.
template <int Quads, bool Unit, int Last, int Width>
__attribute__ ((target ("avx"))) void steadyPipeEnds (const SteadyGroup& sg, SteadyPipe<Quads>& p, double (*xs)[Width],
                                                    int length, int from, int to) noexcept
{
    constexpr int lag = steadyLag (Last, Quads);
    __m256d band[Quads]; // the lag of each lane
    for (int q = 0; q < Quads; ++q)
        band[q] = _mm256_setr_pd (q, q, steadyLag (q + Quads, Quads), steadyLag (q + Quads, Quads));
    auto unused = _mm256_setzero_pd();
    for (int s = from; s < to; ++s)
    {
        const auto newest = _mm256_set1_pd (s), oldest = _mm256_set1_pd (s - length + 1);
        __m256d active[Quads];
        for (int q = 0; q < Quads; ++q)
            active[q] = _mm256_and_pd (_mm256_cmp_pd (band[q], newest, _CMP_LE_OQ), _mm256_cmp_pd (band[q], oldest, _CMP_GE_OQ));
        steadyPipeStep<Quads, Unit, SteadyChecks::every, true> (sg, p, _mm_loadu_pd (xs[std::min (s, length - 1)]), unused, active);
        if (s >= lag)
            _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, Last> (p));
    }
}

// One quad (Q, then the ones below it) of an unchecked step in which only the bands whose lag lies in
// [Lo, Hi] have a sample (where the pipeline fills or drains): as steadyPipeStep, but a quad with no band
// in range is skipped (what it would pass on is never read: a band with a sample takes its input from
// one that had the same sample when it passed it on), and a lane out of range keeps its states and adds
// nothing to the fold.
template <int Quads, bool Unit, SteadyChecks Checks, int Lo, int Hi, int Q>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPartQuads (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m256d first,
                                                                            __m256d& fold) noexcept
{
    if constexpr (Q >= 0)
    {
        constexpr int upper = steadyLag (Q + Quads, Quads);
        constexpr bool low = Lo <= Q && Q <= Hi, high = Lo <= upper && upper <= Hi;
        constexpr int taken = (low ? 0x3 : 0) | (high ? 0xc : 0); // the lanes in range
        if constexpr (taken != 0)
        {
            const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
            const auto in = Q == 0 ? first : p.carry[Q - 1];
            const auto& c = sg.coeff[Q][0];
            const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), in), p.s1[Q]);
            const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), in), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                           p.s2[Q]);
            const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), in), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
            p.s1[Q] = _mm256_blend_pd (p.s1[Q], n1, taken);
            p.s2[Q] = _mm256_blend_pd (p.s2[Q], n2, taken);
            if constexpr (Checks == SteadyChecks::bits)
                fold = _mm256_and_pd (fold, _mm256_blend_pd (mask, _mm256_and_pd (n1, n2), taken));
            else
                fold = _mm256_min_pd (fold, _mm256_blend_pd (_mm256_set1_pd (1.7976931348623157e308),
                                                             _mm256_min_pd (_mm256_and_pd (n1, mask), _mm256_and_pd (n2, mask)), taken));
            p.carry[Q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[Q]));
        }
        steadyPartQuads<Quads, Unit, Checks, Lo, Hi, Q - 1> (sg, p, first, fold);
    }
}

template <int Quads, bool Unit, SteadyChecks Checks, int Lo, int Hi>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPartStep (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m128d input,
                                                                           __m256d& fold) noexcept
{
    const auto first = _mm256_insertf128_pd (_mm256_castpd128_pd256 (input), _mm256_castpd256_pd128 (p.late), 1);
    p.late = p.carry[Quads - 1];
    steadyPartQuads<Quads, Unit, Checks, Lo, Hi, Quads - 1> (sg, p, first, fold);
}

// The fill's steps S to Lag - 1 (band g has a sample at step S iff lag (g) <= S); each input row goes to
// saved.
template <int Quads, bool Unit, int Lag, SteadyChecks Checks, int Width, int S = 0>
__attribute__ ((target ("avx"), always_inline)) inline void steadyFill (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                       const double (*xs)[Width], __m256d& fold,
                                                                       double (*saved)[2]) noexcept
{
    if constexpr (S < Lag)
    {
        const auto in = _mm_loadu_pd (xs[S]);
        _mm_store_pd (saved[S], in);
        steadyPartStep<Quads, Unit, Checks, 0, S> (sg, p, in, fold);
        steadyFill<Quads, Unit, Lag, Checks, Width, S + 1> (sg, p, xs, fold, saved);
    }
}

// The drain's steps length + D to length + lag (Last) - 1 (band g has a sample at step length + D iff
// lag (g) > D); band 0 has none, so its input is 0. Each writes the last band's output to its row.
template <int Quads, bool Unit, int Last, SteadyChecks Checks, int Width, int D = 0>
__attribute__ ((target ("avx"), always_inline)) inline void steadyDrain (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                        double (*xs)[Width], int length, __m256d& fold) noexcept
{
    constexpr int lag = steadyLag (Last, Quads);
    if constexpr (D < lag)
    {
        steadyPartStep<Quads, Unit, Checks, D + 1, lag> (sg, p, _mm_setzero_pd(), fold);
        _mm_storeu_pd (xs[length + D - lag], steadyPipeOutput<Quads, Last> (p));
        steadyDrain<Quads, Unit, Last, Checks, Width, D + 1> (sg, p, xs, length, fold);
    }
}

// The steps [from, to) of a pipeline over length samples (length > lag (Last)), without the per-step
// checks: whether the checks would have changed nothing (every new state at least 1e-25 in magnitude, and every
// state at the end finite: a non-finite state stays so, as it makes the output and so both next states
// non-finite whatever the coefficients, and a non-finite output of one band does the same to the next
// band's states). A stretch from 0 includes the whole fill, one past length the whole drain. The last
// band's outputs go to their rows at once; the input rows of the stretch, [from, min (to, length)),
// go to saved first, from which a stretch that fails restores them.
template <int Quads, bool Unit, int Last, SteadyChecks Checks, int Width>
__attribute__ ((target ("avx"))) bool steadyPipeUnchecked (const SteadyGroup& sg, SteadyPipe<Quads>& p, double (*xs)[Width],
                                                         int length, int from, int to, double (*saved)[2]) noexcept
{
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    auto fold = Checks == SteadyChecks::bits ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) : largest;
    constexpr int lag = steadyLag (Last, Quads);
    if (from == 0)
        steadyFill<Quads, Unit, lag, Checks> (sg, p, xs, fold, saved);
    for (int s = std::max (from, lag), full = std::min (to, length); s < full; ++s)
    {
        const auto in = _mm_loadu_pd (xs[s]);
        _mm_store_pd (saved[s - from], in);
        steadyPipeStep<Quads, Unit, Checks> (sg, p, in, fold);
        _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, Last> (p));
    }
    if (to > length)
        steadyDrain<Quads, Unit, Last, Checks> (sg, p, xs, length, fold);
    // The AND of the states' bits with the sign cleared is no larger than any of their magnitudes.
    const auto least = Checks == SteadyChecks::bits ? _mm256_and_pd (fold, mask) : fold;
    auto kept = _mm256_cmp_pd (least, _mm256_set1_pd (1e-25), _CMP_GE_OQ);
    for (int q = 0; q < Quads; ++q)
        kept = _mm256_and_pd (kept, _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (p.s1[q], mask), largest, _CMP_LE_OQ),
                                                   _mm256_cmp_pd (_mm256_and_pd (p.s2[q], mask), largest, _CMP_LE_OQ)));
    return _mm256_movemask_pd (kept) == 0xf;
}

// Where members' coefficients change within a run (a gliding band's control steps): before step next the
// pipeline calls take, which writes the new coefficients into the group and returns the next such step.
struct SteadyChanges
{
    int next = std::numeric_limits<int>::max();
    int (*take) (void* context, SteadyGroup& sg, int step) noexcept = nullptr;
    void* context = nullptr;
};

// A group of single-section bands laid out as steadySlot's Split form over length samples: band g
// works on sample s - lag (g) at step s. The steps run in stretches without the per-step checks (the
// first with the fill, the last with the whole drain), each kept only when the checks would have changed
// nothing; a stretch that fails takes back its input rows and runs again from the states and carries it
// started with: with the exact least-magnitude test where the bit test failed, with every check where
// that failed too. After a failure the next stretches start at that tier for a while (doubt[0] counts
// those that run with every check, doubt[1] those that start at the least-magnitude test): large states
// fail the bit test until they fall, a silence that has flushed the states fails every test.
// With changes, a stretch ends where coefficients change (one cut inside the fill or the drain runs
// with every check).
template <int Quads, bool Odd, bool Unit, int Width>
__attribute__ ((target ("avx"))) void steadyPipelineAvx (SteadyGroup& sg, double (*xs)[Width], int length,
                                                       int* doubt, SteadyChanges* changes) noexcept
{
    constexpr int bands = 2 * Quads - (Odd ? 1 : 0), last = bands - 1, lag = steadyLag (last, Quads), stretch = steadyStretch;
    if constexpr (Odd)
    {
        // An idle band in the last quad's upper half: a section that swaps s1 = s2 = 1 and multiplies its
        // input by 0 keeps both states at 1, so no check fails on it; nothing reads what it passes on.
        for (int m = 0; m < 5; ++m)
            sg.coeff[Quads - 1][0][m][2] = sg.coeff[Quads - 1][0][m][3] = m == 4 ? -1.0 : 0.0;
        for (int k = 0; k < 2; ++k)
            sg.state[Quads - 1][0][k][2] = sg.state[Quads - 1][0][k][3] = 1.0;
        sg.fade[Quads - 1][2] = sg.fade[Quads - 1][3] = 0.0;
    }

    SteadyPipe<Quads> p;
    alignas (32) double carry[Quads + 1][4] {}; // as the last stretch kept them
    loadPipe (sg, p, carry);
    const auto steps = length + lag;
    auto change = changes != nullptr ? changes->next : std::numeric_limits<int>::max();
    const auto changed = [&] (int at) noexcept {
        if (at == change)
            change = changes->take (changes->context, sg, at);
    };
    if (lag >= length)
    {
        for (int at = 0; at < steps;)
        {
            const auto to = std::min (steps, change);
            steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, at, to);
            at = to;
            changed (at);
        }
        keepPipe (sg, p, carry);
        return;
    }

    alignas (16) double saved[stretch + 2 * lag][2];
    const auto restore = [xs, &saved] (int from, int to) noexcept {
        for (int s = from; s < to; ++s)
            copyLanes (xs[s], saved[s - from]);
    };
    for (int start = 0; start < steps;)
    {
        auto end = std::min (steps, start + stretch + (start == 0 ? lag : 0));
        if (end > length)
            end = steps; // the whole drain in one stretch
        end = std::min (end, change);
        // The unchecked form runs a stretch from 0 through the whole fill, one past length through the whole drain.
        const auto whole = (start == 0 ? end >= lag : start >= lag) && (end <= length || (end == steps && start <= length));
        auto checked = doubt[0] > 0 || ! whole;
        if (doubt[0] > 0)
            --doubt[0];
        else if (checked)
            ;
        else
        {
            auto kept = false;
            if (doubt[1] > 0)
                --doubt[1];
            else
            {
                kept = steadyPipeUnchecked<Quads, Unit, last, SteadyChecks::bits> (sg, p, xs, length, start, end, saved);
                if (! kept)
                {
                    lanes::countPeriod (lanes::stretchesRedone);
                    doubt[1] = 16;
                    loadPipe (sg, p, carry);
                    restore (start, std::min (end, length));
                }
            }
            if (! kept)
            {
                kept = steadyPipeUnchecked<Quads, Unit, last, SteadyChecks::least> (sg, p, xs, length, start, end, saved);
                if (! kept)
                {
                    lanes::countPeriod (lanes::stretchesRedone);
                    doubt[0] = 64;
                    loadPipe (sg, p, carry);
                    restore (start, std::min (end, length));
                    checked = true;
                }
            }
            if (kept)
            {
                lanes::countPeriod (lanes::stretchesKept);
                keepPipe (sg, p, carry);
            }
        }
        if (checked)
        {
            const auto full = std::max (start, std::min (end, lag));
            if (start < full)
                steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, start, full);
            auto unused = _mm256_setzero_pd();
            auto s = full;
            for (const auto to = std::min (end, length); s < to; ++s)
            {
                steadyPipeStep<Quads, Unit, SteadyChecks::every> (sg, p, _mm_loadu_pd (xs[s]), unused);
                _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, last> (p));
            }
            if (s < end)
                steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, s, end);
            keepPipe (sg, p, carry);
        }
        start = end;
        changed (start);
    }
}

// A group of members single-section bands (steadySlot's Split form) over length samples.
template <bool Unit, int Width>
__attribute__ ((target ("avx"))) void steadyPipelineOf (SteadyGroup& sg, int members, double (*xs)[Width], int length,
                                                      int* doubt, SteadyChanges* changes) noexcept
{
    switch (members)
    {
        case 1: steadyPipelineAvx<1, true, Unit> (sg, xs, length, doubt, changes); break;
        case 2: steadyPipelineAvx<1, false, Unit> (sg, xs, length, doubt, changes); break;
        case 3: steadyPipelineAvx<2, true, Unit> (sg, xs, length, doubt, changes); break;
        case 4: steadyPipelineAvx<2, false, Unit> (sg, xs, length, doubt, changes); break;
        case 5: steadyPipelineAvx<3, true, Unit> (sg, xs, length, doubt, changes); break;
        case 6: steadyPipelineAvx<3, false, Unit> (sg, xs, length, doubt, changes); break;
        case 7: steadyPipelineAvx<4, true, Unit> (sg, xs, length, doubt, changes); break;
        default: steadyPipelineAvx<4, false, Unit> (sg, xs, length, doubt, changes); break;
    }
}

template <int Width>
__attribute__ ((target ("avx"))) void steadySingleSectionAvx (SteadyGroup& sg, int members, double (*xs)[Width], int length,
                                                            int* doubt, SteadyChanges* changes) noexcept
{
    if (length <= 0)
        return; // no row to read (the fill reads the last sample's row at its idle steps)
    // Bands that were on when the engine was prepared hold a fade of exactly 1; one that faded in since
    // rests just below it.
    auto unit = true;
    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, true);
        unit = unit && sg.fade[q][h] == 1.0 && sg.fade[q][h + 1] == 1.0;
    }
    if (unit)
    {
        lanes::countPeriod (lanes::unitFadePipelines);
        steadyPipelineOf<true> (sg, members, xs, length, doubt, changes);
    }
    else
        steadyPipelineOf<false> (sg, members, xs, length, doubt, changes);
    _mm256_zeroupper(); // SSE code runs after it
}

template <int Width>
__attribute__ ((target ("avx"))) void steadyFullStepsAvx (SteadyGroup& sg, int members, int count, double (*xs)[Width],
                                                        int from, int to) noexcept
{

    for (int step = from; step < to; ++step)
    {
        for (int q = 0; q < members / 2; ++q)
        {
            auto* a = xs[step - 2 * q];
            auto* b = xs[step - 2 * q - 1];
            const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
            auto y = in;
            for (int j = 0; j < count; ++j)
                y = tickQuadLikely (y, sg.coeff[q][j], sg.state[q][j][0], sg.state[q][j][1]);
            const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), _mm256_load_pd (sg.fade[q])));
            _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
            _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
        }
        if ((members & 1) != 0)
            steadyHalf (sg, steadySlot (members - 1, members, false), count, xs[step - (members - 1)]);
    }
}
// One step of one pair of a dynamic group: band A at row a, band B at row b (p rows: detector input of
// the revised model).
template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void dynamicPairStep (DynamicGroup& dg, int q, int count, double* a, double* b,
                                                                            const double* pa, const double* pb, bool& plain,
                                                                            const EnvelopeTimes& t) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);

    auto fade = _mm256_load_pd (dg.fade[q]);
    fade = _mm256_add_pd (fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), fade), _mm256_set1_pd (t.c5)));
    _mm256_store_pd (dg.fade[q], fade);

    auto g = _mm256_setzero_pd();
    if constexpr (Kind > 0)
    {
        __m256d z = in;
        if constexpr (Revised)
            z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);
        auto d = tickQuadLikely (z, dg.detector[q][0], dg.detectorState[q][0][0], dg.detectorState[q][0][1]);
        if constexpr (Kind == 2)
            d = tickQuadLikely (d, dg.detector[q][1], dg.detectorState[q][1][0], dg.detectorState[q][1][1]);
        const auto m = _mm256_and_pd (d, mask);
        g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5)); // the larger of the pair's two channels, per band
    }

    auto y = in;
    for (int j = 0; j < count; ++j)
        y = tickQuadLikely (y, dg.coeff[q][j], dg.state[q][j][0], dg.state[q][j][1]);
    const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));

    // Both references ready, no hold time and both levels audible: the envelope takes one branch-free path.
    const auto level = _mm256_load_pd (dg.level[q]);
    if (plain && _mm256_movemask_pd (_mm256_cmp_pd (g, _mm256_set1_pd (1e-10), _CMP_GT_OQ)) == 0xf)
    {
        const auto rising = _mm256_cmp_pd (g, level, _CMP_GT_OQ);
        // A bitwise select: the compiler keeps it branch-free (a blend may become per-lane branches).
        const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, _mm256_load_pd (dg.attack[q])),
                                         _mm256_andnot_pd (rising, _mm256_load_pd (dg.release[q])));
        const auto next = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (level, g), coeff));
        _mm256_store_pd (dg.level[q], next);
        const auto reference = _mm256_load_pd (dg.reference[q]);
        _mm256_store_pd (dg.reference[q], _mm256_add_pd (next, _mm256_mul_pd (_mm256_sub_pd (reference, next), _mm256_set1_pd (t.r400))));
        dg.silent[2 * q] = dg.silent[2 * q + 1] = 0;
        return;
    }

    alignas (32) double gs[4];
    _mm256_store_pd (gs, g);
    for (int half = 0; half < 2; ++half)
    {
        const auto h = 2 * half, member = 2 * q + half;
        envelopeStep (gs[h], dg.level[q][h], dg.reference[q][h], dg.hold[member], dg.silent[member], dg.ready[member], dg.attack[q][h],
                      dg.release[q][h], t);
        dg.level[q][h + 1] = dg.level[q][h];
        dg.reference[q][h + 1] = dg.reference[q][h];
    }
    plain = dg.ready[2 * q] && dg.ready[2 * q + 1] && dg.hold[2 * q] == 0 && dg.hold[2 * q + 1] == 0;
}
} // namespace
} // namespace cadra
#endif
