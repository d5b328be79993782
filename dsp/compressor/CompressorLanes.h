// The compressor's block length and what every form of its crossover split shares: the two-lane
// register type, the flush of vanishing states, the unchecked section step and the section order.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/BandCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cadra
{
namespace
{
// Samples per block of the block path (the length of its scratch signals).
constexpr int blockSamples = 256;

// Two channels side by side in one register (GCC and Clang vector extensions: SSE2 on x86-64, NEON on
// arm64). Each lane performs exactly the scalar operations in the same order, so results match bit for bit.
using Pair = double __attribute__ ((vector_size (16)));
using PairBits = long long __attribute__ ((vector_size (16)));

constexpr double kTiny = 1.0e-30;

// A state whose magnitude is below 1e-30 becomes 0; NaN and infinities pass (they are caught after the block).
inline double flushTiny (double s) noexcept { return std::abs (s) < kTiny ? 0.0 : s; }

inline Pair flushTiny (Pair s) noexcept
{
    const auto bits = (PairBits) s;
    const PairBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Pair tiny = { kTiny, kTiny };
    const auto magnitude = (Pair) (bits & magnitudeBits);
    return (Pair) (bits & ~(PairBits) (magnitude < tiny));
}

inline bool allFinite (double s) noexcept { return std::isfinite (s); }
inline bool allFinite (Pair s) noexcept { return std::isfinite (s[0]) && std::isfinite (s[1]); }

// The transposed direct form II step without the finiteness test: a non-finite value cannot vanish
// from a section's states again (a2 and b0 are never 0), so one test of the states after a block
// tells whether any step of the block would have restarted its section.
template <typename V>
inline V tickUnchecked (V x, const V (&c)[5], V& s1, V& s2) noexcept
{
    const V y = c[0] * x + s1;
    const V n1 = c[1] * x - c[3] * y + s2;
    const V n2 = c[2] * x - c[4] * y;
    s1 = flushTiny (n1);
    s2 = flushTiny (n2);
    return y;
}

// Section order of the split, as the states are numbered below.
enum Section
{
    lp0a, lp0b, hp0a, hp0b, ap1b0, lp1a, lp1b, hp1a, hp1b, ap2b0, ap2b1, lp2a, lp2b, hp2a, hp2b, numSections
};
} // namespace
} // namespace cadra
