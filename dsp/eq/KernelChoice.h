// Where the equaliser's render learns which kernels it may use: whether the build has the wide forms
// (CADRA_HAS_AVX_PATH), what the processor offers (decided at load time) and the lane switches every
// engine reads (lanes::wideLanes, lanes::widestLanes, defined here) with the period counters the tests read.
// Included by DspEngineAudio.cpp alone (the switches are defined here once).
#pragma once

#include "dsp/core/LanePair.h"

#include <atomic>

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define CADRA_HAS_AVX_PATH 1

namespace cadra
{
namespace
{
bool detectAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}

bool detectAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
}
} // namespace


namespace lanes
{
bool wideLanes = detectAvx(); // decided at load time, never on the audio thread
bool widestLanes = detectAvx512();
bool countPeriods = false;
std::atomic<unsigned> quadPeriodsKept { 0 }, quadPeriodsRedone { 0 };
std::atomic<unsigned> octPeriodsKept { 0 }, octPeriodsRedone { 0 };
std::atomic<unsigned> twinPeriodsKept { 0 }, twinPeriodsRedone { 0 }, twinBitPeriodsKept { 0 }, twinBitPeriodsRedone { 0 };
std::atomic<unsigned> stretchesKept { 0 }, stretchesRedone { 0 };
std::atomic<unsigned> unitFadePipelines { 0 };
}

namespace
{
// The dynamic 512-bit kernel also uses AVX-512DQ (range and class tests), decided at load time.
const bool dynamicWidest = [] () noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
}();
} // namespace
} // namespace cadra
#else
 #define CADRA_HAS_AVX_PATH 0

namespace cadra
{
namespace lanes
{
bool wideLanes = false;
bool widestLanes = false;
bool countPeriods = false;
std::atomic<unsigned> quadPeriodsKept { 0 }, quadPeriodsRedone { 0 };
std::atomic<unsigned> octPeriodsKept { 0 }, octPeriodsRedone { 0 };
std::atomic<unsigned> twinPeriodsKept { 0 }, twinPeriodsRedone { 0 }, twinBitPeriodsKept { 0 }, twinBitPeriodsRedone { 0 };
std::atomic<unsigned> stretchesKept { 0 }, stretchesRedone { 0 };
std::atomic<unsigned> unitFadePipelines { 0 };
}
} // namespace cadra
#endif
