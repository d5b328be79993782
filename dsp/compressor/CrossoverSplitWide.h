// What the 256-bit and 512-bit crossover splits share: the four-lane register type, its flush and
// finiteness test, the even-section test, a block's outcome and the hold after a flush.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CompressorLanes.h"
#include "dsp/compressor/KernelChoice.h"

#if CADRA_COMPRESSOR_AVX
namespace cadra
{
namespace
{
// Where the processor has AVX, two sections that take the same input (or stand side by side in the
// network) share one 256-bit register with both channels: lanes are { A left, A right, B left, B right }.
// Each lane performs the scalar step's operations in its order, so results are the same bit for bit.
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = long long __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx"), always_inline)) inline Quad flushTinyQuad (Quad s) noexcept
{
    const auto bits = (QuadBits) s;
    const QuadBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Quad tiny = { kTiny, kTiny, kTiny, kTiny };
    return (Quad) (bits & ~(QuadBits) ((Quad) (bits & magnitudeBits) < tiny));
}

__attribute__ ((target ("avx"), always_inline)) inline bool allFiniteQuad (Quad v) noexcept
{
    return std::isfinite (v[0]) && std::isfinite (v[1]) && std::isfinite (v[2]) && std::isfinite (v[3]);
}

// Whether the split's low-pass and high-pass sections may reuse b0 x as b2 x (a designed bank's always may).
bool evenSections (const Biquad (&lp)[3], const Biquad (&hp)[3]) noexcept
{
    for (int k = 0; k < 3; ++k)
        if (lp[k].b2 != lp[k].b0 || hp[k].b2 != hp[k].b0)
            return false;
    return true;
}

// What a split of one block came to.
enum class Split
{
    done,     // states written back, outputs filled
    nonFinite, // a state went non-finite: nothing written back, the caller redoes the block with checked steps
    tiny       // (without the flush only) a state fell below 1e-30: nothing written back, redo with the flush
};

// Blocks that take the flush at once after one needed it: a signal fading into silence keeps needing it.
constexpr int flushHoldBlocks = 16;
} // namespace
} // namespace cadra
#endif
