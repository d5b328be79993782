#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace cadra
{
// Whether two normalised parameter values count as the same when deciding if a preset, import or
// recall would change anything: equal within one single-precision rounding step (relative), or
// within the smallest normal float of each other. A non-finite value equals only itself, so NaN
// equals nothing.
inline bool valuesEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const float d = std::abs (a - b);
    return d <= std::numeric_limits<float>::min()
        || d <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}
} // namespace cadra
