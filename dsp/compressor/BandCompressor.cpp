// The compressor's public class: preparation and the settings' control step (sanitising, ramps,
// crossover moves). The audio callback and the processor call it; its audio path is CompressorRender.cpp.
#include "dsp/compressor/BandCompressor.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cadra
{
namespace
{
constexpr double kDefaultCrossovers[3] = { 200.0, 2000.0, 8000.0 };

using settinglimits::finiteOr;
using settinglimits::limit;

bool usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 768000.0;
}
} // namespace

//==============================================================================
BandCompressor::BandCompressor() noexcept
{
    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

// A refused rate or channel count returns before anything is written, so the previous preparation
// stays in force.
bool BandCompressor::prepare (double newSampleRate, int channels) noexcept
{
    if (! usableRate (newSampleRate) || channels < 1 || channels > maxChannels)
        return false;

    sampleRate = newSampleRate;
    numChannels = channels;
    // Time constants of 3 ms and 30 ms. At 48000 Hz they span 144 and 1440 samples, giving about
    // 0.0069 here and 0.9993 for the decay.
    meanSquareCoefficient = 1.0 - std::exp (-1.0 / (0.003 * sampleRate));
    peakDecay = std::exp (-1.0 / (0.03 * sampleRate));
    reset();
    return true;
}

void BandCompressor::setCrossoverHz (double f1, double f2, double f3) noexcept
{
    const double given[3] = { f1, f2, f3 };
    // Keeps every crossover below half the sample rate; at 8000 Hz the top is 3600, which also
    // lowers the 8000 Hz default.
    const auto top = 0.45 * sampleRate;

    for (int i = 0; i < 3; ++i)
        crossovers[i] = limit (finiteOr (given[i], kDefaultCrossovers[i]), 20.0, top);

    // Callers may pass the frequencies in any order: 5000, 300, 1000 becomes 300, 1000, 5000.
    // Equal values stay equal.
    std::sort (std::begin (crossovers), std::end (crossovers));

    // Until processing has started both banks take the new frequencies at once; afterwards only
    // the stored values change here.
    if (! started)
    {
        configureBank (0);
        configureBank (1);
    }
}

BandCompressor::BandSettings BandCompressor::sanitise (const BandSettings& s) noexcept
{
    BandSettings r;
    r.enabled = s.enabled;
    r.thresholdDb = limit (finiteOr (s.thresholdDb, -24.0), -60.0, 0.0);
    r.ratio = limit (finiteOr (s.ratio, 1.2), 1.0, 20.0);
    r.attackMs = limit (finiteOr (s.attackMs, 30.0), 0.1, 300.0);
    r.releaseMs = limit (finiteOr (s.releaseMs, 150.0), 10.0, 5000.0);
    r.kneeDb = limit (finiteOr (s.kneeDb, 12.0), 0.0, 24.0);
    r.makeupDb = limit (finiteOr (s.makeupDb, 0.0), -12.0, 12.0);
    return r;
}

void BandCompressor::setBandSettings (int band, const BandSettings& s) noexcept
{
    if (band < 0 || band >= numBands)
        return;

    // The comparison below needs sanitised values: a raw NaN never equals itself and would restart
    // the ramps on every call.
    const auto clean = sanitise (s);
    const auto old = settings[band];
    // Stored before the ramps are set, because applyBandRamps reads its targets from here.
    settings[band] = clean;

    // The audio callback hands every band over each block: unchanged settings would set every ramp to
    // the target it already has, which changes nothing (and costs two exponentials).
    if (ramps[band].on.initialised && clean.enabled == old.enabled && clean.thresholdDb == old.thresholdDb
        && clean.ratio == old.ratio && clean.attackMs == old.attackMs && clean.releaseMs == old.releaseMs
        && clean.kneeDb == old.kneeDb && clean.makeupDb == old.makeupDb)
        return;

    applyBandRamps (band, rampSamples());
}

void BandCompressor::applyBandRamps (int band, int steps) noexcept
{
    const auto& s = settings[band];
    auto& r = ramps[band];
    r.threshold.set (s.thresholdDb, steps);
    r.ratio.set (s.ratio, steps);
    // Attack and release are ramped as per-sample coefficients, not as milliseconds, so the
    // exponential is computed once per change.
    r.attack.set (coefficientFor (s.attackMs), steps);
    r.release.set (coefficientFor (s.releaseMs), steps);
    r.knee.set (s.kneeDb, steps);
    r.makeup.set (s.makeupDb, steps);
    // The switch is a ramp between 0 and 1 like the other settings, so a band can fade in or out.
    r.on.set (s.enabled ? 1.0 : 0.0, steps);
}

// One-pole coefficient for a time constant in ms: 30 ms at 48000 Hz is 1440 samples, giving about
// 0.00069. The time must be above zero, which sanitise ensures with its lower limits.
double BandCompressor::coefficientFor (double timeMs) const noexcept
{
    return 1.0 - std::exp (-1.0 / (timeMs * 0.001 * sampleRate));
}

void BandCompressor::setEnabled (bool on) noexcept { masterEnabled = on; }

void BandCompressor::resetForDiscontinuity() noexcept
{
    reset();
    // Done after reset() so that these values stand: the master ramp rests at 0 with no steps
    // left, and counts as initialised so that 0 is its present value.
    master.current = master.target = 0.0;
    master.step = 0.0;
    master.remaining = 0;
    master.initialised = true;
}

float BandCompressor::gainReductionDb (int band) const noexcept
{
    if (band < 0 || band >= numBands)
        return 0.0f;

    // Relaxed order suffices for a lone value that guards no other data; bands read one after
    // another may come from different updates.
    return published[static_cast<size_t> (band)].load (std::memory_order_relaxed);
}
} // namespace cadra
