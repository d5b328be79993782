// How a dynamic band's filters, detector, states and envelope move between the engine's runtime and a
// dynamic group's rows.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
// A group of up to eight stereo bands that need the full per-sample step (fade, detector, filter,
// envelope) but share its form: same section count, same detector filters, same detector input.
// Two bands share one 256-bit register; band g runs at sample s - g of step s, as in the steady group.
// Every lane performs the engine's per-sample arithmetic; the envelope's rarely taken branches run
// in scalar form on the same values.
using DynamicGroup = DspEngine::DynamicGroup;

// Which detector filters a band runs: none (not dynamic), the band-pass, or high-pass then low-pass.
inline int detectorKind (const DspEngine::Runtime& r) noexcept
{
    return ! r.dynamic ? 0 : r.current.detectorMode == detectorCutoffs ? 2 : 1;
}

inline double (*detectorStateOf (DspEngine::Runtime& r, int kind, int f)) [DspEngine::maxChannels]
{
    if (kind == 2)
        return f == 0 ? r.highPassState : r.lowPassState;
    return r.bandPassState;
}

// Both lanes of one band (two doubles) between the engine's and the group's layout.
inline void copyLanes (double* to, const double* from) noexcept { std::memcpy (to, from, 2 * sizeof (double)); }

// Member g's detector filters into the group.
void loadMemberDetector (DynamicGroup& dg, const DspEngine::Runtime& r, int g, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int f = 0; f < kind; ++f)
    {
        const auto* lanesOf = r.detectorLanes[kind == 2 ? f + 1 : 0];
        for (int m = 0; m < 5; ++m)
            copyLanes (&dg.detector[q][f][m][h], lanesOf[m]);
    }
}

// Member g's filter coefficients (its first count sections) into the group.
void loadMemberFilter (DynamicGroup& dg, const DspEngine::Runtime& r, int g, int count) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
        for (int m = 0; m < 5; ++m)
            copyLanes (&dg.coeff[q][j][m][h], r.laneCoeffs[j][m]);
}

// Member g's filter and detector states into the group.
void loadMemberStates (DynamicGroup& dg, DspEngine::Runtime& r, int g, int count, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
    {
        copyLanes (&dg.state[q][j][0][h], r.filterState[j][0]);
        copyLanes (&dg.state[q][j][1][h], r.filterState[j][1]);
    }
    for (int f = 0; f < kind; ++f)
    {
        const auto* st = detectorStateOf (r, kind, f);
        copyLanes (&dg.detectorState[q][f][0][h], st[0]);
        copyLanes (&dg.detectorState[q][f][1][h], st[1]);
    }
}

// Member g's fade, envelope and envelope coefficients: what the control step and the runtime's other
// readers share with the group, taken every period.
inline void loadMemberEnvelope (DynamicGroup& dg, const DspEngine::Runtime& r, int g) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    dg.fade[q][h] = dg.fade[q][h + 1] = r.fade;
    dg.level[q][h] = dg.level[q][h + 1] = r.level;
    dg.reference[q][h] = dg.reference[q][h + 1] = r.reference;
    dg.attack[q][h] = dg.attack[q][h + 1] = r.attackCoeff;
    dg.release[q][h] = dg.release[q][h + 1] = r.releaseCoeff;
    dg.hold[g] = r.holdSamples;
    dg.silent[g] = r.silentSamples;
    dg.ready[g] = r.referenceReady;
}

void storeMemberStates (const DynamicGroup& dg, DspEngine::Runtime& r, int g, int count, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
    {
        copyLanes (r.filterState[j][0], &dg.state[q][j][0][h]);
        copyLanes (r.filterState[j][1], &dg.state[q][j][1][h]);
    }
    for (int f = 0; f < kind; ++f)
    {
        auto* st = detectorStateOf (r, kind, f);
        copyLanes (st[0], &dg.detectorState[q][f][0][h]);
        copyLanes (st[1], &dg.detectorState[q][f][1][h]);
    }
}

inline void storeMemberEnvelope (const DynamicGroup& dg, DspEngine::Runtime& r, int g) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    r.fade = dg.fade[q][h];
    r.level = dg.level[q][h];
    r.reference = dg.reference[q][h];
    r.holdSamples = dg.hold[g];
    r.silentSamples = dg.silent[g];
    r.referenceReady = dg.ready[g];
}
} // namespace
} // namespace cadra
