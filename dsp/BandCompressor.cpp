#include "dsp/BandCompressor.h"
#include "dsp/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cadra
{
namespace
{
constexpr double kDefaultCrossovers[3] = { 200.0, 2000.0, 8000.0 };
constexpr double kMaxInput = 1000000.0;
constexpr double kPi = 3.14159265358979323846;

using settinglimits::finiteOr;
using settinglimits::limit;

bool usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 768000.0;
}

// ceil(seconds x rate) truncated to int, and 1 when that is below 2.
int samplesFor (double seconds, double sampleRate) noexcept
{
    const auto n = static_cast<int> (std::ceil (seconds * sampleRate));
    return n < 2 ? 1 : n;
}
} // namespace

//==============================================================================
void BandCompressor::Ramp::set (double value, int steps) noexcept
{
    if (! initialised)
    {
        current = target = value;
        step = 0.0;
        remaining = 0;
        initialised = true;
        return;
    }

    if (value == target)
        return;

    target = value;
    remaining = std::max (steps, 1);
    step = (value - current) / remaining;
}

double BandCompressor::Ramp::next() noexcept
{
    if (remaining > 0)
    {
        current += step;
        if (--remaining == 0)
            current = target;
    }

    return current;
}

//==============================================================================
BandCompressor::BandCompressor() noexcept
{
    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

bool BandCompressor::prepare (double newSampleRate, int channels) noexcept
{
    if (! usableRate (newSampleRate) || channels < 1 || channels > maxChannels)
        return false;

    sampleRate = newSampleRate;
    numChannels = channels;
    meanSquareCoefficient = 1.0 - std::exp (-1.0 / (0.003 * sampleRate));
    peakDecay = std::exp (-1.0 / (0.03 * sampleRate));
    reset();
    return true;
}

void BandCompressor::reset() noexcept
{
    for (auto& bank : banks)
    {
        for (int i = 0; i < 3; ++i)
            bank.lp[i] = bank.hp[i] = bank.ap[i] = Biquad {};

        clearBank (bank);
        std::fill (std::begin (bank.frequencies), std::end (bank.frequencies), 0.0);
    }

    for (auto& d : detectors)
        d = Detector {};

    for (auto& r : ramps)
        r = BandRamps {};

    started = false;
    activeBank = 0;
    fadeRemaining = 0;
    master = Ramp {};
    fadeLength = samplesFor (0.02, sampleRate);

    setCrossoverHz (crossovers[0], crossovers[1], crossovers[2]);

    for (int b = 0; b < numBands; ++b)
        applyBandRamps (b, rampSamples());

    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

void BandCompressor::setCrossoverHz (double f1, double f2, double f3) noexcept
{
    const double given[3] = { f1, f2, f3 };
    const auto top = 0.45 * sampleRate;

    for (int i = 0; i < 3; ++i)
        crossovers[i] = limit (finiteOr (given[i], kDefaultCrossovers[i]), 20.0, top);

    std::sort (std::begin (crossovers), std::end (crossovers));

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

    settings[band] = sanitise (s);
    applyBandRamps (band, rampSamples());
}

void BandCompressor::applyBandRamps (int band, int steps) noexcept
{
    const auto& s = settings[band];
    auto& r = ramps[band];
    r.threshold.set (s.thresholdDb, steps);
    r.ratio.set (s.ratio, steps);
    r.attack.set (coefficientFor (s.attackMs), steps);
    r.release.set (coefficientFor (s.releaseMs), steps);
    r.knee.set (s.kneeDb, steps);
    r.makeup.set (s.makeupDb, steps);
    r.on.set (s.enabled ? 1.0 : 0.0, steps);
}

double BandCompressor::coefficientFor (double timeMs) const noexcept
{
    return 1.0 - std::exp (-1.0 / (timeMs * 0.001 * sampleRate));
}

void BandCompressor::setEnabled (bool on) noexcept { masterEnabled = on; }

void BandCompressor::resetForDiscontinuity() noexcept
{
    reset();
    master.current = master.target = 0.0;
    master.step = 0.0;
    master.remaining = 0;
    master.initialised = true;
}

float BandCompressor::gainReductionDb (int band) const noexcept
{
    if (band < 0 || band >= numBands)
        return 0.0f;

    return published[static_cast<size_t> (band)].load (std::memory_order_relaxed);
}

int BandCompressor::rampSamples() const noexcept { return samplesFor (0.005, sampleRate); }

//==============================================================================
BandCompressor::Biquad BandCompressor::designLp (double frequency, double fs) noexcept
{
    const auto k = std::tan (kPi * frequency / fs);
    const auto k2 = k * k;
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k2);
    return { k2 * n, 2.0 * k2 * n, k2 * n, 2.0 * (k2 - 1.0) * n, (1.0 - std::sqrt (2.0) * k + k2) * n };
}

BandCompressor::Biquad BandCompressor::designHp (double frequency, double fs) noexcept
{
    auto f = designLp (frequency, fs);
    const auto k = std::tan (kPi * frequency / fs);
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    f.b0 = n;
    f.b1 = -2.0 * n;
    f.b2 = n;
    return f;
}

// Same poles as the low-pass and high-pass pair, so it matches their summed phase.
BandCompressor::Biquad BandCompressor::designAp (double frequency, double fs) noexcept
{
    const auto lp = designLp (frequency, fs);
    return { lp.a2, lp.a1, 1.0, lp.a1, lp.a2 };
}

void BandCompressor::clearBank (Bank& bank) noexcept
{
    for (auto& ch : bank.channels)
        ch = ChannelState {};
}

void BandCompressor::configureBank (int index) noexcept
{
    auto& bank = banks[index];
    clearBank (bank);

    for (int i = 0; i < 3; ++i)
    {
        bank.frequencies[i] = crossovers[i];
        bank.lp[i] = designLp (crossovers[i], sampleRate);
        bank.hp[i] = designHp (crossovers[i], sampleRate);
        bank.ap[i] = designAp (crossovers[i], sampleRate);
    }
}

double BandCompressor::tick (double x, const Biquad& f, BiquadState& s) noexcept
{
    const auto y = f.b0 * x + s.s1;
    const auto s1 = f.b1 * x - f.a1 * y + s.s2;
    const auto s2 = f.b2 * x - f.a2 * y;

    if (! std::isfinite (y) || ! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s = BiquadState {};
        return 0.0;
    }

    s.s1 = std::abs (s1) < 1.0e-30 ? 0.0 : s1;
    s.s2 = std::abs (s2) < 1.0e-30 ? 0.0 : s2;
    return y;
}

void BandCompressor::splitSample (int index, const double* input, int channels, BandMatrix& out) noexcept
{
    auto& bank = banks[index];

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& st = bank.channels[ch];
        const auto x = input[ch];

        auto b0 = tick (tick (x, bank.lp[0], st.lp[0][0]), bank.lp[0], st.lp[0][1]);
        auto r = tick (tick (x, bank.hp[0], st.hp[0][0]), bank.hp[0], st.hp[0][1]);

        b0 = tick (b0, bank.ap[1], st.ap2Band0);
        auto b1 = tick (tick (r, bank.lp[1], st.lp[1][0]), bank.lp[1], st.lp[1][1]);
        r = tick (tick (r, bank.hp[1], st.hp[1][0]), bank.hp[1], st.hp[1][1]);

        b0 = tick (b0, bank.ap[2], st.ap3Band0);
        b1 = tick (b1, bank.ap[2], st.ap3Band1);
        out[0][ch] = b0;
        out[1][ch] = b1;
        out[2][ch] = tick (tick (r, bank.lp[2], st.lp[2][0]), bank.lp[2], st.lp[2][1]);
        out[3][ch] = tick (tick (r, bank.hp[2], st.hp[2][0]), bank.hp[2], st.hp[2][1]);
    }

    // Channels not fed in this call start from silence when they come back.
    for (int ch = channels; ch < numChannels; ++ch)
        bank.channels[ch] = ChannelState {};
}

double BandCompressor::gainDb (double levelDb, const BandSettings& s) noexcept
{
    const auto x = levelDb - s.thresholdDb;
    const auto w = s.kneeDb;
    const auto slope = 1.0 / s.ratio - 1.0;

    if (x <= -0.5 * w)
        return 0.0;

    if (x >= 0.5 * w)
        return slope * x;

    const auto d = x + 0.5 * w;
    return slope * d * d / (2.0 * w);
}

//==============================================================================
template <typename T>
void BandCompressor::render (T* const* io, int channels, int samples) noexcept
{
    if (channels <= 0 || io == nullptr || samples <= 0 || channels > numChannels)
        return;

    for (int ch = 0; ch < channels; ++ch)
        if (io[ch] == nullptr)
            return;

    const auto anyEnabled = std::any_of (std::begin (settings), std::end (settings),
                                         [] (const BandSettings& s) { return s.enabled; });
    master.set (masterEnabled && anyEnabled ? 1.0 : 0.0, rampSamples());

    float meterMin[numBands] = { 0.0f, 0.0f, 0.0f, 0.0f };
    const auto largest = static_cast<double> (std::numeric_limits<T>::max());

    double dry[maxChannels];
    BandMatrix bands;
    BandMatrix incoming;

    for (int i = 0; i < samples; ++i)
    {
        started = true;

        if (fadeRemaining == 0)
        {
            const auto& f = banks[activeBank].frequencies;
            if (f[0] != crossovers[0] || f[1] != crossovers[1] || f[2] != crossovers[2])
            {
                configureBank (1 - activeBank);
                fadeRemaining = fadeLength;
            }
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = static_cast<double> (io[ch][i]);
            dry[ch] = std::isfinite (x) && std::abs (x) <= kMaxInput ? x : 0.0;
        }

        splitSample (activeBank, dry, channels, bands);

        if (fadeRemaining > 0)
        {
            splitSample (1 - activeBank, dry, channels, incoming);
            const auto h = 1.0 - static_cast<double> (fadeRemaining - 1) / static_cast<double> (fadeLength);

            for (int b = 0; b < numBands; ++b)
                for (int ch = 0; ch < channels; ++ch)
                    bands[b][ch] += (incoming[b][ch] - bands[b][ch]) * h;

            if (--fadeRemaining == 0)
                activeBank = 1 - activeBank;
        }

        const auto u = master.next();

        for (int b = 0; b < numBands; ++b)
        {
            auto& r = ramps[b];
            BandSettings now;
            now.thresholdDb = r.threshold.next();
            now.ratio = r.ratio.next();
            const auto attack = r.attack.next();
            const auto release = r.release.next();
            now.kneeDb = r.knee.next();
            const auto makeup = r.makeup.next();
            const auto on = r.on.next();

            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (bands[b][ch]));
            s = std::min (s, 1.0e100);

            auto& d = detectors[b];
            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            const auto level = 0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0)));
            const auto target = gainDb (20.0 * std::log10 (std::max (level, 1.0e-100)), now);

            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            const auto factor = std::pow (10.0, (makeup + d.gainDb) * on / 20.0);
            for (int ch = 0; ch < channels; ++ch)
                bands[b][ch] *= factor;

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            double y = dry[ch];

            if (u != 0.0)
            {
                const auto sum = bands[0][ch] + bands[1][ch] + bands[2][ch] + bands[3][ch];
                y = u == 1.0 ? sum : dry[ch] + (sum - dry[ch]) * u;
            }

            y = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
            io[ch][i] = static_cast<T> (y);
        }
    }

    for (int b = 0; b < numBands; ++b)
        published[static_cast<size_t> (b)].store (meterMin[b], std::memory_order_relaxed);
}

void BandCompressor::process (float* const* io, int channels, int samples) noexcept { render (io, channels, samples); }

void BandCompressor::process (double* const* io, int channels, int samples) noexcept { render (io, channels, samples); }
} // namespace cadra
