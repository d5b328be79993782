/*
 * Checks that the processor's output lines up with the latency it reports, and that the bands
 * still act when the Natural Phase engine can't be prepared. prepared() builds a processor with
 * its settings in place, run() sends a two-channel signal through it in blocks, and delayed()
 * gives the value the input had a number of samples earlier. The tests read the reported latency
 * first, then compare output and input sample by sample or by power.
 */
#include "dsp/eq/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
using harlune::test::setPlain;

struct Setting
{
    const char* id;
    float value;
};

std::unique_ptr<CadraProcessor> prepared (double rate, std::initializer_list<Setting> settings)
{
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (rate, 512);
    // The settings come before prepareToPlay() because the mode and saturation decide the latency,
    // which the tests read straight after preparation.
    for (const auto& s : settings)
        setPlain (*p, s.id, s.value);
    p->prepareToPlay (rate, 512);
    return p;
}

// Feeds channel-distinct signals through the processor in host blocks; returns both outputs.
std::vector<std::vector<float>> run (CadraProcessor& p, const std::vector<std::vector<float>>& in)
{
    // The length is taken from channel 0, so both channels must be equally long.
    const int total = (int) in[0].size();
    std::vector<std::vector<float>> out (2);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int offset = 0; offset < total; offset += 512)
    {
        const int n = std::min (512, total - offset);
        // The last block may be short: 6000 samples make eleven blocks of 512 and one of 368. The
        // last argument keeps the allocated memory, and old contents don't matter because the loop
        // below overwrites each sample.
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, in[(size_t) ch][(size_t) (offset + i)]);

        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) ch].push_back (buffer.getSample (ch, i));
    }

    return out;
}

std::vector<std::vector<float>> sines (int samples, double rate, double hz)
{
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) samples));
    for (int i = 0; i < samples; ++i)
    {
        const double phase = 2.0 * M_PI * hz * i / rate;
        // Level and phase differ between the channels, so swapped or mixed channels would show up
        // in a comparison.
        s[0][(size_t) i] = (float) (0.5 * std::sin (phase));
        s[1][(size_t) i] = (float) (0.25 * std::cos (phase));
    }
    return s;
}

float delayed (const std::vector<float>& x, int i, int by)
{
    // Before the delay has filled, the expected output is silence.
    return i >= by ? x[(size_t) (i - by)] : 0.0f;
}
} // namespace

TEST (NaturalStage, BypassPassesTheInputDelayedByEveryLatchedLatency)
{
    struct Case
    {
        float mode, saturation;
        int latency;
    };

    // The latencies add up: mode 1 brings 96 samples, mode 2 brings 2560, mode 0 none, and
    // saturation 61 more in each mode. Bypass has to keep the full sum, or the signal would jump
    // in time when it's switched.
    for (const Case c : { Case { 1.0f, 0.0f, 96 }, Case { 1.0f, 1.0f, 96 + 61 }, Case { 0.0f, 1.0f, 61 },
                          Case { 2.0f, 1.0f, 2560 + 61 } })
    {
        auto p = prepared (48000.0, { { "processingMode", c.mode }, { "saturation", c.saturation },
                                      { "saturationDrive", 0.8f }, { "bypass", 1.0f } });
        ASSERT_EQ (p->getLatencySamples(), c.latency);

        // A fixed seed makes failures repeatable, and noise shows a shift of even one sample,
        // which a steady tone could partly hide.
        juce::Random r (7);
        std::vector<std::vector<float>> in (2, std::vector<float> (6000));
        for (auto& ch : in)
            for (auto& x : ch)
                x = r.nextFloat() - 0.5f;

        const auto out = run (*p, in);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 6000; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], delayed (in[(size_t) ch], i, c.latency))
                    << "mode " << c.mode << ", saturation " << c.saturation << ", channel " << ch << ", sample " << i;
    }
}

TEST (NaturalStage, TheOversampledPathIsAlignedToItsReportedLatency)
{
    // With no band in use the Natural Phase chain passes a low tone unchanged, 96 samples late.
    auto p = prepared (48000.0, { { "processingMode", 1.0f } });
    ASSERT_EQ (p->getLatencySamples(), 96);
    const auto in = sines (8000, 48000.0, 300.0);
    const auto out = run (*p, in);

    // The first 1000 samples are left out so that the filters can fill. At 300 Hz and amplitude
    // 0.5 the signal moves by up to about 0.02 per sample, so a tolerance of 0.0001 catches a
    // misalignment far smaller than one sample.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1000; i < 8000; ++i)
            ASSERT_NEAR (out[(size_t) ch][(size_t) i], delayed (in[(size_t) ch], i, 96), 1.0e-4f) << ch << ", " << i;
}

TEST (NaturalStage, WhereTheNaturalPhaseEngineRefusesTheHostRateEqualiserRuns)
{
    // At 384 kHz the Natural Phase engine cannot be prepared: no latency is reported and the bands must
    // still act, through the host-rate equaliser.
    if constexpr (! std::is_same_v<CadraProcessor::EqualiserEngine, cadra::DspEngine>)
        GTEST_SKIP() << "the host-rate equaliser is not wired in yet";

    constexpr double rate = 384000.0;
    auto p = prepared (rate, { { "processingMode", 1.0f }, { "band1_used", 1.0f }, { "band1_enabled", 1.0f },
                               { "band1_frequency", 1000.0f }, { "band1_gain", 12.0f } });
    EXPECT_EQ (p->getLatencySamples(), 0);
    // Confirms that the engine did refuse this rate; otherwise the gain below could come from it
    // and the fallback would go untested.
    EXPECT_FALSE (p->natural.isPrepared());

    const auto in = sines (38400, rate, 1000.0);
    const auto out = run (*p, in);
    double inPower = 0.0, outPower = 0.0;
    // The second half holds 19200 samples, exactly 50 periods of 1 kHz at this rate, so the power
    // doesn't depend on phase and the start-up is excluded.
    for (size_t i = 19200; i < 38400; ++i)
    {
        inPower += (double) in[0][i] * in[0][i];
        outPower += (double) out[0][i] * out[0][i];
    }

    // The tone sits at the band's centre frequency, where the full 12 dB applies. Powers are
    // compared, hence the factor 10 instead of 20.
    EXPECT_NEAR (10.0 * std::log10 (outPower / inPower), 12.0, 0.5);
}
