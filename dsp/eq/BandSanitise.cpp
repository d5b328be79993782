// The equaliser's sanitising of a band record: every value finite and within its range, choices
// within their vocabularies. DspEngine::setBand calls it, and the other engines through it.
#include "dsp/core/Band.h"
#include "dsp/core/SettingLimits.h"
#include "dsp/eq/DspEngine.h"

#include <algorithm>
#include <cmath>

namespace cadra
{
namespace
{
using settinglimits::limit;
using settinglimits::limitFinite;
} // namespace

// The result depends only on the record and the rate, which lets setBand skip a record whose bits
// repeat; prepare sanitises again when the rate may have changed. Fields not assigned below pass
// through as copied.
Band DspEngine::sanitise (const Band& band, double rate) noexcept
{
    Band b = band;
    b.enabled = band.enabled && band.used;
    b.model = band.model == modelRevised1 ? modelRevised1 : modelLegacy05;
    b.attackSpeed = limitFinite (band.attackSpeed, 0.5, 0.0, 1.0);
    b.releaseSpeed = limitFinite (band.releaseSpeed, 0.5, 0.0, 1.0);
    b.speakers = band.speakers & 0xffff;
    // Settled before the slope, whose lower limit is taken from the corrected shape.
    if (band.shape < shapeBell || band.shape > shapeAllPass)
        b.shape = shapeBell;

    // Stays below half the sample rate: 22800 Hz at 48 kHz, 3800 Hz at 8 kHz, and 30000 Hz at 96
    // kHz, where the fixed limit takes over.
    const auto top = std::min (0.475 * rate, 30000.0);
    // An infinite value counts as not finite and becomes 1000 Hz, not the upper limit.
    b.frequency = limitFinite (band.frequency, 1000.0, 10.0, top);
    b.gain = limitFinite (band.gain, 0.0, -30.0, 30.0);
    b.q = limitFinite (band.q, 0.707, 0.1, 40.0);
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
    // The fallback follows the rate: 20000 Hz at 48 kHz but 3800 Hz at 8 kHz.
    b.detectorHigh = std::isfinite (band.detectorHigh) ? limit (band.detectorHigh, 10.0, top)
                                                       : std::min (0.475 * rate, 20000.0);
    // Both cutoffs are limited by now, so exchanging a reversed pair, say 5000 and 200, keeps each
    // in range.
    if (b.detectorLow > b.detectorHigh)
        std::swap (b.detectorLow, b.detectorHigh);

    b.spectralDensity = limitFinite (band.spectralDensity, 0.5, 0.0, 1.0);
    if (band.routing < routingStereo || band.routing > routingSide)
        b.routing = routingStereo;
    return b;
}
} // namespace cadra
