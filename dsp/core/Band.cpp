// The rules every engine applies to a band record: the lowest slope a shape takes and the dynamics'
// attack and release times. The engines, the processor and the editor call them.
#include "dsp/core/Band.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <cmath>

namespace cadra
{
namespace
{
using settinglimits::finiteOr;
using settinglimits::limit;
} // namespace

double minimumSlope (int shape, bool slopeFree) noexcept
{
    if (! slopeFree)
        return 6.0;
    if (shape == shapeBell || shape == shapeNotch)
        return 12.0;
    if (shape == shapeLowCut || shape == shapeHighCut || shape == shapeBandPass)
        return 0.0;
    return 6.0;
}

std::pair<double, double> autoDynamicsTimes (double frequency, double q) noexcept
{
    const auto f = limit (finiteOr (frequency, 1000.0), 10.0, 30000.0);
    const auto qq = limit (finiteOr (q, 0.707), 0.1, 40.0);
    const auto root = std::sqrt (qq);
    return { limit (2000.0 * root / f, 0.5, 50.0), limit (10000.0 * root / f, 20.0, 500.0) };
}

std::pair<double, double> dynamicsTimes (const Band& band) noexcept
{
    const auto automatic = autoDynamicsTimes (band.frequency, band.q);

    if (band.dynamicAuto)
        return automatic;

    if (band.model == modelRevised1 && band.timingPercent)
        return { limit (automatic.first * std::pow (10.0, 2.0 * (band.attackSpeed - 0.5)), 0.1, 500.0),
                 limit (automatic.second * std::pow (10.0, 2.0 * (band.releaseSpeed - 0.5)), 5.0, 5000.0) };

    return { band.attack, band.release };
}
} // namespace cadra
