// How steady bands sit in a group's registers (steady groups of up to eight stereo bands, their slots,
// and the single-section pipeline's run).
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
// A group of up to eight steady stereo bands (enabled, fully faded in, static, both channels, no mid/side,
// detector at rest) with the same section count. Band g runs at sample s - g of step s, so the bands'
// recursions are independent within a step; two bands share one 256-bit register where AVX exists.
// The arithmetic per lane is the engine's tick() and crossfade with a fade of exactly 1.
constexpr int maxSteadyGroup = 8;

struct SteadyGroup
{
    alignas (32) double coeff[maxSteadyGroup / 2][DspEngine::maxSections][5][4];
    alignas (32) double state[maxSteadyGroup / 2][DspEngine::maxSections][2][4];
    alignas (32) double fade[maxSteadyGroup / 2][4];
};

// Where member g of a group of members sits: quad g / 2, half g % 2; in the single-section pipeline
// (Split, see steadyPipelineAvx) quad g % quads, half g / quads, quads = (members + 1) / 2.
struct SteadySlot
{
    int q, h;
};

inline SteadySlot steadySlot (int g, int members, bool split) noexcept
{
    if (! split)
        return { g >> 1, (g & 1) * 2 };
    const auto quads = (members + 1) / 2;
    return { g % quads, (g / quads) * 2 };
}

inline void steadyHalf (SteadyGroup& sg, SteadySlot slot, int count, double* x) noexcept
{
    const auto q = slot.q, h = slot.h;
    const auto in = Lanes::load (x);
    auto y = in;
    for (int j = 0; j < count; ++j)
        y = Lanes::tick<4> (y, &sg.coeff[q][j][0][h], &sg.state[q][j][0][h], &sg.state[q][j][1][h]);
    Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::load (&sg.fade[q][h]))));
}

// A run of steady single-section stereo bands, as the pipeline kernel reads it (see widePipeline): four
// bands per 512-bit register.
struct SteadyPipelineWide
{
    static constexpr int maxVectors = DspEngine::maxBands / 4;
    alignas (64) double coeff[maxVectors][5][8];
    alignas (64) double s1[maxVectors][8];
    alignas (64) double s2[maxVectors][8];
    alignas (64) double fade[maxVectors][8];
    alignas (64) double carry[maxVectors][8];
};
} // namespace
} // namespace cadra
