// The spectral engine's frame geometry, its scheduler's work states and the lane switch of its kernels.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/SpectralProcessor.h"

#include "dsp/spectral/DoubleFFT.h"
#include "dsp/eq/DspEngine.h"
#include "dsp/core/LanePair.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <complex>
#include <limits>
#include <new>
#include <type_traits>

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_SPECTRAL_AVX 1
 #include <immintrin.h>
#else
 #define CADRA_SPECTRAL_AVX 0
#endif

namespace cadra
{
namespace
{
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr int ringSize = SpectralProcessor::delaySamples;
constexpr int frameSize = SpectralProcessor::frameSize;
// The default form transforms each real frame as a half-size complex transform of its even and odd
// samples; the difference pass then works on the pairs of bins k and half - k, 0 <= k <= half / 2.
constexpr int halfSize = frameSize / 2;
constexpr int realPairs = halfSize / 2 + 1;

using settinglimits::limit;
using settinglimits::limitFinite;

enum WorkState : int
{
    stateIdle = 0,
    stateLoad,
    stateForward,
    stateKeepSpectrum,
    stateSideTransform,
    stateRebuild,
    stateDetect,
    stateTriggerUp,
    stateSpreadDown,
    stateApply,
    stateDifference,
    stateInverse,
    stateOverlapAdd,
    // The default form's own steps: the squared detector levels one or more bands without moving
    // dynamics share, such a band's level statistics, then (after all bands) the combination of the
    // bands' gains, which the difference applies.
    stateLevels,
    stateStatistics,
    stateCombine
};

constexpr int partialSums = 8; // the level statistics sum bin k into partial sum k % 8
} // namespace
} // namespace cadra
