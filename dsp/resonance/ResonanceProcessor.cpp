// Musical Smoothing: region levels, the dynamic cuts and their filters; the audio callback calls it per chunk.
#include "dsp/resonance/ResonanceProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cadra
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxCutDb = 18.0;
// A bell is recomputed once its cut has drifted this far from the one it was designed for, which
// spares the pow, sin and cos on most small moves. Keep it below kActiveCutDb, because
// clearRegions() relies on that order.
constexpr double kRedesignStepDb = 0.02;
constexpr double kActiveCutDb = 0.05;
constexpr double kSettingTolerance = 0.01;

// The floor of 1.0e-7 is -140 dB: it keeps log10 away from zero, and two silent regions compare as
// equal, an excess of 0 dB.
double levelDb (double linear) noexcept { return 20.0 * std::log10 (std::max (linear, 1.0e-7)); }
} // namespace

ResonanceProcessor::ResonanceProcessor() noexcept = default;

bool ResonanceProcessor::prepare (double newSampleRate, int channels) noexcept
{
    if (! std::isfinite (newSampleRate) || newSampleRate < 8000.0 || newSampleRate > 384000.0
        || channels < 1 || channels > maxChannels)
    {
        // The coefficients belong to the previous rate; running them at the new one would be wrong.
        prepared = false;
        return false;
    }

    sampleRate = newSampleRate;
    numChannels = channels;

    // The centres and cleared cuts must be in place before updateFilters(), which designs both
    // filters of each region from them and the new rate.
    for (int r = 0; r < numRegions; ++r)
        regions[r].centre = regionCentresHz[r];

    clearRegions();
    updateTimeConstants();
    updateFilters();
    prepared = true;
    return true;
}

// Coefficients, settings and the prepared flag survive, so processing can go on without another
// prepare.
void ResonanceProcessor::reset() noexcept { clearRegions(); }

void ResonanceProcessor::clearRegions() noexcept
{
    for (auto& region : regions)
    {
        std::fill (std::begin (region.detectorState), std::end (region.detectorState), BiquadState {});
        std::fill (std::begin (region.bellState), std::end (region.bellState), BiquadState {});
        region.envelope = 0.0;
        region.cut = 0.0;
        // The bell still holds its old coefficients here. They are never heard: from a designed
        // cut of 0, a cut must pass the redesign step before it reaches the level at which the
        // bell runs.
        region.designedCut = 0.0;
    }
}

void ResonanceProcessor::setSettings (const Settings& s) noexcept
{
    // Compared with the values last applied, not with the previous call, so that a ramp in small steps
    // still moves the time constants and the filters.
    const auto timesMoved = std::abs (s.attackMs - appliedAttackMs) > kSettingTolerance
                         || std::abs (s.releaseMs - appliedReleaseMs) > kSettingTolerance;
    const auto sharpnessMoved = std::abs (s.sharpness - appliedSharpness) > kSettingTolerance;

    // Depth, sensitivity and the enabled flag need no update call, as render() reads them
    // directly.
    settings = s;

    if (timesMoved)
        updateTimeConstants();

    if (sharpnessMoved)
        updateFilters();
}

double ResonanceProcessor::envelope (int region) const noexcept
{
    return region >= 0 && region < numRegions ? regions[region].envelope : 0.0;
}

double ResonanceProcessor::cutDb (int region) const noexcept
{
    return region >= 0 && region < numRegions ? regions[region].cut : 0.0;
}

//==============================================================================
void ResonanceProcessor::updateTimeConstants() noexcept
{
    appliedAttackMs = settings.attackMs;
    appliedReleaseMs = settings.releaseMs;
    // One-pole step per sample: 5 ms at 48 kHz is 240 samples, giving about 0.00416, so 63 % of a
    // jump is covered in 5 ms. The floors of 0.1 ms here and 1 ms for release keep the divisor
    // above zero.
    attackCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * std::max (settings.attackMs * 0.001, 0.0001)));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * std::max (settings.releaseMs * 0.001, 0.001)));
}

void ResonanceProcessor::updateFilters() noexcept
{
    appliedSharpness = settings.sharpness;

    for (auto& region : regions)
    {
        // The detector has twice the bell's Q, so it listens to a narrower band than the one being
        // cut. Filter memories are kept, so a change of sharpness does not restart them.
        region.detector = designBp (region.centre, 2.0 * settings.sharpness, sampleRate);
        region.bell = designBell (region.centre, settings.sharpness, -region.cut, sampleRate);
        region.designedCut = region.cut;
    }
}

ResonanceProcessor::Biquad ResonanceProcessor::designBp (double frequency, double q, double fs) noexcept
{
    // At 8 kHz the limit is 3960 Hz, so the regions at 5000, 8000 and 12500 Hz get a default
    // Biquad.
    if (frequency <= 0.0 || fs <= 0.0 || frequency >= 0.495 * fs)
        return {};

    const auto w = 2.0 * kPi * frequency / fs;
    const auto alpha = std::sin (w) / (2.0 * std::max (q, 0.1));
    const auto a0 = 1.0 + alpha;
    return { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
}

ResonanceProcessor::Biquad ResonanceProcessor::designBell (double frequency, double q, double gainDb, double fs) noexcept
{
    if (frequency <= 0.0 || fs <= 0.0 || frequency >= 0.495 * fs || std::abs (gainDb) < 0.01)
        return {};

    const auto w = 2.0 * kPi * frequency / fs;
    // This is the square root of the linear gain, since the peak gain is a squared: -18 dB gives
    // 0.355, and 0.126 at the centre.
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto alpha = std::sin (w) / (2.0 * std::max (q, 0.1));
    const auto a0 = 1.0 + alpha / a;
    const auto c = -2.0 * std::cos (w) / a0;
    return { (1.0 + alpha * a) / a0, c, (1.0 - alpha * a) / a0, c, (1.0 - alpha / a) / a0 };
}

double ResonanceProcessor::tick (double x, const Biquad& f, BiquadState& s) noexcept
{
    const auto y = f.b0 * x + s.s1;
    // s1 takes the old s2, so it has to be updated first.
    s.s1 = f.b1 * x - f.a1 * y + s.s2;
    s.s2 = f.b2 * x - f.a2 * y;
    return y;
}

//==============================================================================
template <typename T>
void ResonanceProcessor::render (T* const* io, int channels, int samples) noexcept
{
    // While disabled nothing advances: envelopes, cuts and filter memories hold their last values.
    if (io == nullptr || samples <= 0 || channels <= 0 || ! settings.enabled || ! prepared)
        return;

    // Channels beyond the prepared count are left untouched, which also keeps ch within the state
    // arrays.
    const auto n = std::min (channels, numChannels);
    const auto depth = std::clamp (settings.depthPercent * 0.01, 0.0, 1.0);
    const auto norm = 1.0 / static_cast<double> (std::max (n, 1));
    double target[numRegions];

    for (int i = 0; i < samples; ++i)
    {
        // All envelopes are updated before any target, because a target reads its neighbours. The
        // detectors also read the sample before the bells overwrite it, which makes the path
        // feed-forward.
        for (auto& region : regions)
        {
            double sum = 0.0;
            for (int ch = 0; ch < n; ++ch)
            {
                if (io[ch] == nullptr)
                    continue;

                const auto x = static_cast<double> (io[ch][i]);
                // A NaN or infinity would stay in the recursive filter memory, so the sample is
                // skipped and adds nothing to the sum.
                if (! std::isfinite (x))
                    continue;

                const auto y = tick (x, region.detector, region.detectorState[ch]);
                sum += y * y;
            }

            const auto level = std::sqrt (sum * norm);
            const auto k = level > region.envelope ? attackCoefficient : releaseCoefficient;
            region.envelope += (level - region.envelope) * k;
        }

        for (int r = 0; r < numRegions; ++r)
        {
            // The end regions have a single neighbour; the others average two linear envelopes,
            // not their dB levels.
            double reference;
            if (r == 0)
                reference = regions[1].envelope;
            else if (r == numRegions - 1)
                reference = regions[numRegions - 2].envelope;
            else
                reference = 0.5 * (regions[r - 1].envelope + regions[r + 1].envelope);

            const auto excess = levelDb (regions[r].envelope) - levelDb (reference);
            // An envelope of 0.4 against 0.2 is 6 dB over; with sensitivity 0 and depth 50 % the
            // target is 6 * 0.5 * 1.5 = 4.5 dB. At full depth, 12 dB over reaches the limit.
            target[r] = excess > settings.sensitivityDb
                          ? std::min ((excess - settings.sensitivityDb) * depth * 1.5, kMaxCutDb)
                          : 0.0;
        }

        for (int r = 0; r < numRegions; ++r)
        {
            auto& region = regions[r];
            // The cut is smoothed with the same coefficients as the envelope, so the two lags add
            // up.
            const auto k = target[r] > region.cut ? attackCoefficient : releaseCoefficient;
            region.cut += (target[r] - region.cut) * k;

            if (std::abs (region.cut - region.designedCut) >= kRedesignStepDb)
            {
                region.bell = designBell (region.centre, settings.sharpness, -region.cut, sampleRate);
                region.designedCut = region.cut;
            }
        }

        for (auto& region : regions)
        {
            // The bells run in series on the same sample, each taking the previous one's output; a
            // region with almost no cut is skipped and its bell memory stands still.
            if (region.cut < kActiveCutDb)
                continue;

            for (int ch = 0; ch < n; ++ch)
            {
                if (io[ch] == nullptr)
                    continue;

                const auto x = static_cast<double> (io[ch][i]);
                if (! std::isfinite (x))
                    continue;

                io[ch][i] = static_cast<T> (tick (x, region.bell, region.bellState[ch]));
            }
        }
    }
}

void ResonanceProcessor::process (float* const* io, int channels, int samples) noexcept { render (io, channels, samples); }

void ResonanceProcessor::process (double* const* io, int channels, int samples) noexcept { render (io, channels, samples); }
} // namespace cadra
