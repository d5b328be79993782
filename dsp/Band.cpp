/*
 * Brings a band's settings into their working ranges and derives its attack and release times in
 * milliseconds. DspEngine::sanitise works on a copy and takes the lower slope bound from
 * minimumSlope. dynamicsTimes chooses between automatic times, automatic times scaled by the speed
 * settings, and the band's own values, which it returns unchecked, so it expects a sanitised band.
 */
#include "dsp/Band.h"
#include "dsp/DspEngine.h"
#include "dsp/SettingLimits.h"

#include <algorithm>
#include <cmath>

namespace cadra
{
namespace
{
using settinglimits::finiteOr;
using settinglimits::limit;
using settinglimits::limitFinite;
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

Band DspEngine::sanitise (const Band& band, double rate) noexcept
{
    Band b = band;
    b.enabled = band.enabled && band.used;
    b.model = band.model == modelRevised1 ? modelRevised1 : modelLegacy05;
    b.attackSpeed = limitFinite (band.attackSpeed, 0.5, 0.0, 1.0);
    b.releaseSpeed = limitFinite (band.releaseSpeed, 0.5, 0.0, 1.0);
    b.speakers = band.speakers & 0xffff;
    if (band.shape < shapeBell || band.shape > shapeAllPass)
        b.shape = shapeBell;

    // 22800 Hz at 48 kHz; at 96 kHz the cap of 30000 Hz applies.
    const auto top = std::min (0.475 * rate, 30000.0);
    b.frequency = limitFinite (band.frequency, 1000.0, 10.0, top);
    b.gain = limitFinite (band.gain, 0.0, -30.0, 30.0);
    b.q = limitFinite (band.q, 0.707, 0.1, 40.0);
    // Needs the repaired b.shape: an unknown shape has become a bell by now, so with slopeFree its
    // lowest slope is 12.
    b.slope = limitFinite (band.slope, 12.0, minimumSlope (b.shape, b.slopeFree), 96.0);

    b.threshold = limitFinite (band.threshold, -24.0, -96.0, 0.0);
    b.thresholdOffset = limitFinite (band.thresholdOffset, 0.0, -24.0, 24.0);
    b.range = limitFinite (band.range, -6.0, -30.0, 30.0);
    b.attack = limitFinite (band.attack, 10.0, 0.1, 500.0);
    b.release = limitFinite (band.release, 150.0, 5.0, 5000.0);

    if (band.detectorMode < detectorFull || band.detectorMode > detectorCutoffs)
        b.detectorMode = detectorBand;

    b.detectorFrequency = limitFinite (band.detectorFrequency, 1000.0, 10.0, top);
    b.detectorQ = limitFinite (band.detectorQ, 0.707, 0.1, 40.0);
    b.detectorLow = limitFinite (band.detectorLow, 10.0, 10.0, top);
    // The fallback depends on the rate, so that it stays within top: 20000 Hz at 48 kHz, but 15200
    // Hz at 32 kHz.
    b.detectorHigh = std::isfinite (band.detectorHigh) ? limit (band.detectorHigh, 10.0, top)
                                                       : std::min (0.475 * rate, 20000.0);
    // Limits given in reverse order are exchanged, so detectorLow never exceeds detectorHigh in
    // the result.
    if (b.detectorLow > b.detectorHigh)
        std::swap (b.detectorLow, b.detectorHigh);

    b.spectralDensity = limitFinite (band.spectralDensity, 0.5, 0.0, 1.0);
    if (band.routing < routingStereo || band.routing > routingSide)
        b.routing = routingStereo;
    return b;
}

// Both times grow with the square root of q and shrink with frequency: 100 Hz at q 4 gives 40 ms
// and 200 ms. At 1000 Hz and q 1 the release works out at 10 ms and is raised to 20.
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

    // A speed of 0.5 keeps the automatic time, 0 divides it by ten and 1 multiplies it by ten: 20
    // ms becomes 2 ms or 200 ms before the limits.
    if (band.model == modelRevised1 && band.timingPercent)
        return { limit (automatic.first * std::pow (10.0, 2.0 * (band.attackSpeed - 0.5)), 0.1, 500.0),
                 limit (automatic.second * std::pow (10.0, 2.0 * (band.releaseSpeed - 0.5)), 5.0, 5000.0) };

    return { band.attack, band.release };
}
} // namespace cadra
