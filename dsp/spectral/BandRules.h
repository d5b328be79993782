// The spectral engine's own legal form of a band and the tests of which band changes rebuild what.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
// This engine's own legal form of a band. Unlike the equaliser's rule it leaves enabled untied from
// used, and clamps an unknown detector mode instead of resetting it.
Band sanitise (const Band& in, double sampleRate) noexcept
{
    Band b = in;
    const double top = std::min (0.475 * sampleRate, 30000.0);

    if (b.shape < shapeBell || b.shape > shapeAllPass)
        b.shape = shapeBell;
    if (b.routing < routingStereo || b.routing > routingSide)
        b.routing = routingStereo;
    b.detectorMode = std::clamp (b.detectorMode, (int) detectorFull, (int) detectorCutoffs);
    b.model = b.model == modelRevised1 ? modelRevised1 : modelLegacy05;
    b.speakers &= 0xffff;

    b.frequency = limitFinite (b.frequency, std::min (top, 1000.0), 10.0, top);
    b.detectorFrequency = limitFinite (b.detectorFrequency, std::min (top, 1000.0), 10.0, top);
    b.q = limitFinite (b.q, 0.707, 0.1, 40.0);
    b.detectorQ = limitFinite (b.detectorQ, 0.707, 0.1, 40.0);
    b.gain = limitFinite (b.gain, 0.0, -30.0, 30.0);
    b.slope = limitFinite (b.slope, 12.0, minimumSlope (b.shape, b.slopeFree), 96.0);
    b.range = limitFinite (b.range, -6.0, -30.0, 30.0);
    b.threshold = limitFinite (b.threshold, -24.0, -96.0, 0.0);
    b.thresholdOffset = limitFinite (b.thresholdOffset, 0.0, -24.0, 24.0);
    b.attack = limitFinite (b.attack, 10.0, 0.1, 500.0);
    b.release = limitFinite (b.release, 150.0, 5.0, 5000.0);
    b.detectorLow = limitFinite (b.detectorLow, 10.0, 10.0, top);
    b.detectorHigh = limitFinite (b.detectorHigh, std::min (top, 20000.0), 10.0, top);
    if (b.detectorLow > b.detectorHigh)
        std::swap (b.detectorLow, b.detectorHigh);
    b.attackSpeed = limitFinite (b.attackSpeed, 0.5, 0.0, 1.0);
    b.releaseSpeed = limitFinite (b.releaseSpeed, 0.5, 0.0, 1.0);
    b.spectralDensity = limitFinite (b.spectralDensity, 0.5, 0.0, 1.0);
    return b;
}

bool isActive (const Band& b) noexcept { return b.used && b.enabled && b.spectral; }

bool tablesDiffer (const Band& a, const Band& b) noexcept
{
    return a.used != b.used || a.enabled != b.enabled || a.spectral != b.spectral || a.shape != b.shape
        || a.frequency != b.frequency || a.gain != b.gain || a.q != b.q || a.slope != b.slope
        || a.slopeFree != b.slopeFree || a.model != b.model || a.detectorMode != b.detectorMode
        || a.detectorFrequency != b.detectorFrequency || a.detectorQ != b.detectorQ
        || a.detectorLow != b.detectorLow || a.detectorHigh != b.detectorHigh;
}

bool placementDiffers (const Band& a, const Band& b) noexcept
{
    return a.spectral != b.spectral || a.enabled != b.enabled || a.routing != b.routing || a.external != b.external
        || a.speakers != b.speakers;
}
} // namespace
} // namespace cadra
