// A steady group's run over a period and the single-section pipeline's load, store and run: where the
// render picks the steady bands' plain, AVX or AVX-512 kernel.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
// changes: where single-section members' coefficients change within the run (only on 256-bit lanes).
template <int Width>
void runSteadyGroup (DspEngine::Runtime* const* bands, int members, int count, double (*xs)[Width],
                     int length, int* doubt, SteadyChanges* changes = nullptr) noexcept
{
    SteadyGroup sg;
    // Single sections on 256-bit lanes run as a pipeline in registers, which lays its bands out apart.
#if CADRA_HAS_AVX_PATH
    const auto split = lanes::wideLanes && count == 1;
#else
    const auto split = false;
#endif
    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, split);
        sg.fade[q][h] = sg.fade[q][h + 1] = bands[g]->fade;
        for (int j = 0; j < count; ++j)
            for (int lane = 0; lane < 2; ++lane)
            {
                for (int m = 0; m < 5; ++m)
                    sg.coeff[q][j][m][h + lane] = bands[g]->laneCoeffs[j][m][lane];
                sg.state[q][j][0][h + lane] = bands[g]->filterState[j][0][lane];
                sg.state[q][j][1][h + lane] = bands[g]->filterState[j][1][lane];
            }
    }

    const auto partial = [&] (int from, int to) {
        for (int step = from; step < to; ++step)
            for (int g = 0; g < members; ++g)
            {
                const auto s = step - g;
                if (s >= 0 && s < length)
                    steadyHalf (sg, steadySlot (g, members, false), count, xs[s]);
            }
    };

    const auto steps = length + members - 1;
    const auto fullFrom = members - 1, fullTo = length; // every member has a sample in these steps
    if (split)
    {
#if CADRA_HAS_AVX_PATH
        steadySingleSectionAvx (sg, members, xs, length, doubt, changes);
#endif
    }
    else if (fullFrom >= fullTo)
        partial (0, steps);
    else
    {
        partial (0, fullFrom);
#if CADRA_HAS_AVX_PATH
        if (lanes::wideLanes)
            steadyFullStepsAvx (sg, members, count, xs, fullFrom, fullTo);
        else
#endif
            for (int step = fullFrom; step < fullTo; ++step)
                for (int g = 0; g < members; ++g)
                    steadyHalf (sg, steadySlot (g, members, false), count, xs[step - g]);
        partial (fullTo, steps);
    }

    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, split);
        for (int j = 0; j < count; ++j)
            for (int lane = 0; lane < 2; ++lane)
            {
                bands[g]->filterState[j][0][lane] = sg.state[q][j][0][h + lane];
                bands[g]->filterState[j][1][lane] = sg.state[q][j][1][h + lane];
            }
    }
}


#if CADRA_HAS_AVX_PATH
// A band's lane coefficients into its lanes of a wide pipeline (band g of the run).
void pipelineCoefficients (SteadyPipelineWide& sp, int g, const DspEngine::Runtime& r) noexcept
{
    const auto v = g >> 2, h = (g & 3) * 2;
    for (int m = 0; m < 5; ++m)
        copyLanes (&sp.coeff[v][m][h], r.laneCoeffs[0][m]);
}

void loadPipelineWide (SteadyPipelineWide& sp, DspEngine::Runtime* const* bands, int members) noexcept
{
    const auto vectors = (members + 3) / 4;
    for (int g = 0; g < 4 * vectors; ++g)
    {
        const auto v = g >> 2, h = (g & 3) * 2;
        sp.carry[v][h] = sp.carry[v][h + 1] = 0.0;
        if (g >= members)
        {
            // Idle lanes of the last register: a section that swaps s1 = s2 = 1 and multiplies its input by
            // 0 keeps both states at 1, so the likely test passes on them too (with zero states it would
            // fail at every step); nothing reads what they pass on.
            for (int m = 0; m < 5; ++m)
                sp.coeff[v][m][h] = sp.coeff[v][m][h + 1] = m == 4 ? -1.0 : 0.0;
            sp.s1[v][h] = sp.s1[v][h + 1] = sp.s2[v][h] = sp.s2[v][h + 1] = 1.0;
            sp.fade[v][h] = sp.fade[v][h + 1] = 0.0;
            continue;
        }
        const auto& r = *bands[g];
        sp.fade[v][h] = sp.fade[v][h + 1] = r.fade;
        pipelineCoefficients (sp, g, r);
        copyLanes (&sp.s1[v][h], r.filterState[0][0]);
        copyLanes (&sp.s2[v][h], r.filterState[0][1]);
    }
}

void storePipelineWide (const SteadyPipelineWide& sp, DspEngine::Runtime* const* bands, int members) noexcept
{
    for (int g = 0; g < members; ++g)
    {
        const auto v = g >> 2, h = (g & 3) * 2;
        copyLanes (bands[g]->filterState[0][0], &sp.s1[v][h]);
        copyLanes (bands[g]->filterState[0][1], &sp.s2[v][h]);
    }
}

void runSteadyPipelineWide (DspEngine::Runtime* const* bands, int members, const PipelineIo& io, int length) noexcept
{
    SteadyPipelineWide sp;
    loadPipelineWide (sp, bands, members);
    if (io.rows != nullptr)
        steadyPipelineAvx512<false> (sp, members, io, length);
    else
        steadyPipelineAvx512<true> (sp, members, io, length);
    storePipelineWide (sp, bands, members);
}
#endif
} // namespace
} // namespace cadra
