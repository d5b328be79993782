// A dynamic group's steps over one period: where the render picks, pair by pair, its AVX-512 (quad, oct)
// or AVX (twin, held pairs, lone band) kernel; without wide kernels the render runs its plain per-sample path.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/DynamicGroupAvx.h"
#include "dsp/eq/DynamicGroupAvx512.h"
#include "dsp/eq/DynamicTwinAvx.h"
#include "dsp/eq/EnvelopeStep.h"
#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
#if CADRA_HAS_AVX_PATH
// Every step of a dynamic group over one period, pair after pair (a pair only needs the previous pair's
// output at the same samples). Within a pair band A runs at sample s and band B at s - 1; at either end of
// the period one band of the pair runs alone.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicStepsAvx (DynamicGroup& dg, int pairs, int count, int kind,
                                                     double (*xs)[DspEngine::maxChannels], double (*ps)[DspEngine::maxChannels],
                                                     int length, const EnvelopeTimes& t) noexcept
{
    for (int q = 0; q < pairs;)
    {
        if constexpr (Kind > 0)
        {
            if (count == 1 && q + 3 < pairs && lanes::widestLanes && dynamicWidest)
            {
                dynamicOctAvx512<Kind, Revised> (dg, q, xs, ps, length, t);
                q += 4;
                continue;
            }
            if (count == 1 && q + 1 < pairs && lanes::widestLanes && dynamicWidest)
            {
                dynamicQuadAvx512<Kind, Revised> (dg, q, xs, ps, length, t);
                q += 2;
                continue;
            }
        }
        if (count == 1 && q + 1 < pairs && length >= 4)
        {
            if constexpr (Kind > 0)
                if (twinUnchecked<Kind, Revised> (dg, q, xs, ps, length, t))
                {
                    q += 2;
                    continue;
                }
            // Two pairs side by side, the second two samples behind the first.
            dynamicAlone<Kind, Revised> (dg, q, 0, count, xs[0], ps[0], t);
            dynamicPairHeldAvx<Kind, Revised> (dg, q, xs, ps, 1, 3, t);
            dynamicAlone<Kind, Revised> (dg, q + 1, 0, count, xs[0], ps[0], t);
            dynamicTwoPairsHeldAvx<Kind, Revised> (dg, q, xs, ps, 3, length, t);
            dynamicAlone<Kind, Revised> (dg, q, 2, count, xs[length - 1], ps[length - 1], t);
            dynamicPairHeldAvx<Kind, Revised> (dg, q + 1, xs, ps, length - 2, length, t);
            dynamicAlone<Kind, Revised> (dg, q + 1, 2, count, xs[length - 1], ps[length - 1], t);
            q += 2;
            continue;
        }

        dynamicAlone<Kind, Revised> (dg, q, 0, count, xs[0], ps[0], t);
        if (count == 1)
            dynamicPairHeldAvx<Kind, Revised> (dg, q, xs, ps, 1, length, t);
        else
        {
            auto plain = dg.ready[2 * q] && dg.ready[2 * q + 1] && dg.hold[2 * q] == 0 && dg.hold[2 * q + 1] == 0;
            for (int s = 1; s < length; ++s)
                dynamicPairStep<Kind, Revised> (dg, q, count, xs[s], xs[s - 1], ps[s], ps[s - 1], plain, t);
        }
        dynamicAlone<Kind, Revised> (dg, q, 2, count, xs[length - 1], ps[length - 1], t);
        ++q;
    }
}

__attribute__ ((target ("avx"))) void dynamicSteps (DynamicGroup& dg, int pairs, int count, int kind, bool revised,
                                                  double (*xs)[DspEngine::maxChannels], double (*ps)[DspEngine::maxChannels], int length,
                                                  const EnvelopeTimes& t) noexcept
{
    switch (kind * 2 + (revised ? 1 : 0))
    {
        case 0:
        case 1: dynamicStepsAvx<0, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 2: dynamicStepsAvx<1, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 3: dynamicStepsAvx<1, true> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 4: dynamicStepsAvx<2, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        default: dynamicStepsAvx<2, true> (dg, pairs, count, kind, xs, ps, length, t); break;
    }
    _mm256_zeroupper(); // the compiler may leave the upper halves dirty, which slows all SSE code after it
}
#else
void dynamicSteps (DynamicGroup&, int, int, int, bool, double (*)[DspEngine::maxChannels], double (*)[DspEngine::maxChannels],
                   int, const EnvelopeTimes&) noexcept
{
}
#endif
} // namespace
} // namespace cadra
