// What the audio callback's kernels share: sample conversion and clamping, the non-finite rule, and
// the switches for their AVX forms.
// Included by AudioCallback.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "plugin/PluginProcessor.h"

#include "dsp/core/Bits.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
int roundHalfAway (float v) noexcept { return (int) std::lround (v); }

template <typename T>
T clampToRange (double y) noexcept
{
    if (! std::isfinite (y))
        return T (0);

    const auto limit = (double) std::numeric_limits<T>::max();
    return (T) juce::jlimit (-limit, limit, y);
}

// A non-finite sample becomes 0. Written as a comparison the compiler turns into a vector select.
inline double finiteOrZero (double x) noexcept
{
    return std::abs (x) <= std::numeric_limits<double>::max() ? x : 0.0;
}

//==============================================================================
// The chunk chain's copy, convert and sanitise loops. Each body is compiled twice: as the target
// builds it and, on x86, for AVX, chosen at run time (cadra::lanes::wideLanes, decided at load
// time). Conversions, copies and selects give the same bits at any vector width.


#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define HARLUNE_AVX_LOOPS 1
 #define HARLUNE_AVX __attribute__ ((target ("avx")))
 #include <immintrin.h>

#endif

#if !((defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)))
 #define HARLUNE_AVX_LOOPS 0

#endif

#if defined(__GNUC__) || defined(__clang__)
 #define HARLUNE_INLINE inline __attribute__ ((always_inline))

#endif

#if !(defined(__GNUC__) || defined(__clang__))
 #define HARLUNE_INLINE inline

#endif

template <typename From, typename To>
HARLUNE_INLINE void convertBody (const From* x, To* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = (To) x[i];
}


#if HARLUNE_AVX_LOOPS
HARLUNE_AVX inline __m256d loadFourAsDouble (const double* p) noexcept { return _mm256_loadu_pd (p); }
HARLUNE_AVX inline __m256d loadFourAsDouble (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
#endif
} // namespace
