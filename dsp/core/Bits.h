// Bit helpers for band masks, used by the equaliser's control step and render and by the audio callback.
#pragma once

#include <cstdint>

namespace cadra
{
// The index of the lowest set bit of a non-zero mask (walks over a band mask's set bits in ascending order).
inline int lowestSetBit (std::uint32_t mask) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz (mask);
#else
    int n = 0;
    while ((mask & 1u) == 0)
    {
        mask >>= 1;
        ++n;
    }
    return n;
#endif
}
} // namespace cadra
