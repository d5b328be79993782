// Where the compressor chooses between its plain, 256-bit and 512-bit kernels: whether the build has
// the wide forms at all, what the processor offers (decided at load time) and whether the settled
// detectors run as four lanes. The choices themselves are made in CompressorRender.cpp (splitBlock for
// the crossover split, settledDetectors for the detectors) and in InputSanitise.h (sanitiseBlock).
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/core/LanePair.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_COMPRESSOR_AVX 1
// A lambda inside a function compiled for wider lanes needs the same target (GCC and Clang want the
// attribute on either side of noexcept).
 #if defined(__clang__)
  #define CADRA_LAMBDA_TARGET(features) __attribute__ ((target (features), always_inline)) noexcept
 #else
  #define CADRA_LAMBDA_TARGET(features) noexcept __attribute__ ((target (features), always_inline))
 #endif
namespace cadra
{
namespace
{
bool detectAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

const bool haveAvx2 = detectAvx2(); // decided at load time, never on the audio thread
const bool haveAvx512 = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");

// Whether the settled detectors run as four lanes (tests switch the wide lanes off to compare).
bool quadDetectors() noexcept { return lanes::wideLanes && haveAvx2; }
} // namespace
} // namespace cadra
#else
 #define CADRA_COMPRESSOR_AVX 0
namespace cadra
{
namespace
{
bool quadDetectors() noexcept { return false; }
} // namespace
} // namespace cadra
#endif
