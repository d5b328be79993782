// How setters make a setting safe (finite, within range), shared by every engine's setters.
#pragma once

#include <algorithm>
#include <cmath>

// The small rules setters use to make a setting safe, shared so every engine limits alike.
namespace cadra::settinglimits
{
inline double finiteOr (double value, double fallback) noexcept { return std::isfinite (value) ? value : fallback; }

// Lower limit first: below lo becomes lo, anything else min(value, hi).
inline double limit (double value, double lo, double hi) noexcept { return value < lo ? lo : std::min (value, hi); }

inline double limitFinite (double value, double fallback, double lo, double hi) noexcept
{
    return limit (finiteOr (value, fallback), lo, hi);
}
} // namespace cadra::settinglimits
