#include "dsp/eq/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <tuple>
#include <memory>
#include <vector>

namespace
{
using harlune::test::setPlain;

// Runs a stereo sine through the processor in host blocks and returns the output peak of the last
// quarter second of each channel relative to the input amplitude, in dB.
std::array<double, 2> sineGainDb (CadraProcessor& p, double rate, double hz, int samples)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::array<double, 2> peak {};
    for (int offset = 0; offset < samples; offset += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (float) (0.1 * std::sin (2.0 * M_PI * hz * (offset + i) / rate)));
        p.processBlock (buffer, midi);
        if (offset >= samples - (int) (rate / 4))
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    peak[(size_t) ch] = std::max (peak[(size_t) ch], (double) std::abs (buffer.getSample (ch, i)));
    }
    return { 20.0 * std::log10 (peak[0] / 0.1), 20.0 * std::log10 (peak[1] / 0.1) };
}
} // namespace

TEST (EqualiserStage, ZeroLatencyModeEqualisesAndAutoGainCompensates)
{
    constexpr double rate = 48000.0;
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (rate, 512);
    setPlain (*p, "band1_used", 1.0f);
    setPlain (*p, "band1_enabled", 1.0f);
    setPlain (*p, "band1_frequency", 1000.0f);
    setPlain (*p, "band1_gain", 12.0f);
    p->prepareToPlay (rate, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);

    cadra::Band band;
    band.enabled = true;
    band.frequency = 1000.0;
    band.gain = 12.0;
    band.q = (double) p->parameters.getRawParameterValue ("band1_q")->load();

    for (const auto hz : { 1000.0, 300.0, 5000.0 })
    {
        const auto gain = sineGainDb (*p, rate, hz, 48000);
        const auto expected = 20.0 * std::log10 (cadra::bandMagnitude (band, hz, rate));
        EXPECT_NEAR (gain[0], expected, 0.02) << hz;
        EXPECT_NEAR (gain[1], expected, 0.02) << hz;
    }

    // Auto Gain: a +12 dB Bell at Q 0.707 on a stereo bus is worth about -4.7 dB.
    setPlain (*p, "autoGain", 1.0f);
    const auto gain = sineGainDb (*p, rate, 1000.0, 48000);
    const auto level = (double) p->autoGainLevel.load();
    EXPECT_NEAR (level, -4.7, 0.1);
    EXPECT_NEAR (gain[0], 12.0 + level, 0.02);
}

// Through the processor: with Auto Gain on, the equalised level averaged over log-frequency (the
// pink-noise weighting) comes back to the input level.
TEST (EqualiserStage, AutoGainRestoresTheBroadbandLevel)
{
    constexpr double rate = 48000.0;
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (rate, 480);
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_frequency", 1000 }, { "band1_gain", 12 },
             { "band2_used", 1 }, { "band2_enabled", 1 }, { "band2_frequency", 6000 }, { "band2_gain", -5 },
             { "band2_shape", 3 }, { "autoGain", 1 } })
        setPlain (*p, id, value);
    p->prepareToPlay (rate, 480);

    // Frequencies with a whole number of periods in the 0.2 s window, roughly log-spaced 20 Hz to 20 kHz.
    std::vector<double> freqs;
    for (double f = 20.0; f <= 20000.0; f *= 1.25)
        freqs.push_back (std::max (20.0, std::round (f / 5.0) * 5.0));
    freqs.back() = 20000.0;

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::vector<double> powerGain;
    for (const auto f : freqs)
    {
        double in = 0.0, out = 0.0;
        for (int block = 0; block < 60; ++block) // 0.4 s settling, then a 0.2 s window
        {
            for (int i = 0; i < 480; ++i)
            {
                const auto v = (float) (0.1 * std::sin (2.0 * M_PI * f * (block * 480 + i) / rate));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
                if (block >= 40)
                    in += (double) v * v;
            }
            p->processBlock (buffer, midi);
            if (block >= 40)
                for (int i = 0; i < 480; ++i)
                    out += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }
        powerGain.push_back (out / in);
    }

    double integral = 0.0;
    for (size_t k = 1; k < freqs.size(); ++k)
        integral += 0.5 * (powerGain[k] + powerGain[k - 1]) * std::log (freqs[k] / freqs[k - 1]);
    const auto meanDb = 10.0 * std::log10 (integral / std::log (20000.0 / 20.0));
    EXPECT_NEAR (meanDb, 0.0, 0.1);
    EXPECT_LT (p->autoGainLevel.load(), -2.0f);
}

TEST (EqualiserStage, ASettledBandRespondsExactlyAsDesigned)
{
    // Each band is set through the host's parameters while it runs, glides there and settles;
    // its response is then measured from an impulse and compared with the design formula, down to
    // -40 dB next to the notch, where a design a hair off its target shows first.
    constexpr double rate = 48000.0;
    constexpr int block = 512, length = 16384;
    const std::vector<std::tuple<const char*, float, float, float>> cases {
        { "Notch", 3000.0f, 0.0f, 8.0f },
        { "Bell", 3000.0f, -18.0f, 8.0f },
        { "Low Shelf", 150.0f, 6.0f, 0.7f },
    };

    for (const auto& [shape, hz, gain, q] : cases)
    {
        SCOPED_TRACE (shape);
        auto p = std::make_unique<CadraProcessor>();
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);

        juce::AudioBuffer<double> buffer (2, block);
        juce::MidiBuffer midi;
        const auto settle = [&]
        {
            for (int i = 0; i < (int) rate; i += block) // one second, in silence
            {
                buffer.clear();
                p->processBlock (buffer, midi);
            }
        };

        setPlain (*p, "band1_used", 1.0f);
        setPlain (*p, "band1_enabled", 1.0f);
        setPlain (*p, "band1_shape", (float) CadraProcessor::shapeNames().indexOf (shape));
        settle();
        setPlain (*p, "band1_frequency", hz);
        setPlain (*p, "band1_gain", gain);
        setPlain (*p, "band1_q", q);
        settle();

        std::vector<double> response;
        for (int i = 0; i < length; i += block)
        {
            buffer.clear();
            if (i == 0)
                buffer.setSample (0, 0, 1.0);
            p->processBlock (buffer, midi);
            response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }

        const auto band = p->band (0);
        const auto f0 = band.frequency;
        double worst = 0.0;
        for (const auto f : { f0 - 1.875, f0 + 1.875, f0 - 6.0, f0 + 6.0, f0 - 40.0, f0 + 40.0, 0.5 * f0, 2.0 * f0 })
        {
            std::complex<double> measured {};
            for (size_t n = 0; n < response.size(); ++n)
                measured += response[n] * std::polar (1.0, -2.0 * M_PI * f * (double) n / rate);
            const auto expected = cadra::bandTransfer (band, f, rate);
            worst = std::max (worst, std::abs (measured - expected) / std::max (std::abs (expected), 1e-2));
        }
        EXPECT_LT (worst, 1e-9);
    }
}
