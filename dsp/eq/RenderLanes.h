// What the render's kernels share: the two-lane type, a sample read from the host's channels and
// tick() on a planar state row.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/DspEngine.h"
#include "dsp/eq/KernelChoice.h"
#include "dsp/core/Bits.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cadra
{
namespace
{
using Lanes = lanes::Pair;

template <typename Sample>
double readSample (const Sample* const* channels, int channel, int index) noexcept
{
    const auto* p = channels[channel];
    if (p == nullptr)
        return 0.0;
    const auto v = static_cast<double> (p[index]);
    return std::isfinite (v) ? v : 0.0;
}

// tick() on one channel of a planar state row.
inline double tickPlanar (double x, const DspEngine::Coeff& c, double& s1, double& s2) noexcept
{
    DspEngine::Delay d { s1, s2 };
    const auto y = DspEngine::tick (x, c, d);
    s1 = d.s1;
    s2 = d.s2;
    return y;
}
} // namespace
} // namespace cadra
