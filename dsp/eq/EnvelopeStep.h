// A dynamic band's per-sample detector filters and its envelope step (peak level and the automatic
// threshold's reference), the plain form every wide dynamic kernel repeats lane by lane.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
// Per-band constants of the envelope that follow from the sample rate.
struct EnvelopeTimes
{
    int holdLength, silentLength;
    double r400, c5;
};

// Peak envelope and the reference level of the automatic threshold, one sample. A band that has
// never heard anything skips the arithmetic: every value would stay exactly as it is.
inline void envelopeStep (double g, double& level, double& reference, int& holdSamples, int& silentSamples,
                          bool& referenceReady, double attackCoeff, double releaseCoeff, const EnvelopeTimes& t) noexcept
{
    const auto quiet = g == 0.0 && level == 0.0 && reference == 0.0 && holdSamples == 0 && silentSamples >= t.silentLength;
    if (quiet)
        return;

    level = g + (level - g) * (g > level ? attackCoeff : releaseCoeff);

    if (g > 1e-10)
    {
        silentSamples = 0;
        if (! referenceReady)
        {
            reference = level;
            holdSamples = t.holdLength;
            referenceReady = true;
        }
    }
    else if (silentSamples < t.silentLength)
    {
        if (++silentSamples == t.silentLength)
        {
            referenceReady = false;
            holdSamples = 0;
        }
    }

    if (holdSamples > 0)
    {
        reference = std::max (level, reference);
        --holdSamples;
    }
    else
        reference = level + (reference - level) * t.r400;
}

inline double runDetector (double z, DspEngine::Runtime& r, int mode, int k) noexcept
{
    if (mode == detectorCutoffs)
        return tickPlanar (tickPlanar (z, r.detectorHighPass, r.highPassState[0][k], r.highPassState[1][k]), r.detectorLowPass,
                           r.lowPassState[0][k], r.lowPassState[1][k]);
    return tickPlanar (z, r.detectorBandPass, r.bandPassState[0][k], r.bandPassState[1][k]);
}

inline double runLinkedDetector (double z, const DspEngine::Runtime& r, int mode, DspEngine::Delay& bandPass,
                                 DspEngine::Delay& highPass, DspEngine::Delay& lowPass) noexcept
{
    if (mode == detectorCutoffs)
        return DspEngine::tick (DspEngine::tick (z, r.detectorHighPass, highPass), r.detectorLowPass, lowPass);
    return DspEngine::tick (z, r.detectorBandPass, bandPass);
}
} // namespace
} // namespace cadra
