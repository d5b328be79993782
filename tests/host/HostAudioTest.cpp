/*
 * Runs the plug-in through its hosted VST3 form and compares the audio it returns with predicted
 * values. start() applies the same settings to the hosted plug-in and to reference, a processor
 * that handles no audio and only supplies parameter defaults and band settings for the
 * predictions. run() then pushes blocks through the host, and impulseResponse() with magnitudeAt()
 * turns the result into a gain at one frequency. Tests call start() first, because it sets the
 * layout and lets latency and glides settle.
 */
#include "plugin/PluginProcessor.h"
#include "support/HostedPlugin.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
using Set = juce::AudioChannelSet;

// Audio through the VST3 interface, in double precision, as a host that supports it runs us.
class HostAudio : public harlune::test::HostedPlugin
{
protected:
    static constexpr int blockSize = 512;

    // Settings reach the plug-in with a block; JUCE's host reads the latency only from the
    // preparation after the one that latched it.
    void start (const Set& layout, const std::vector<std::pair<const char*, float>>& settings)
    {
        // The order matters: layout and precision are set while the plug-in is released, and
        // prepareToPlay then works with both.
        plugin().releaseResources(); // an active plug-in refuses a new layout
        ASSERT_TRUE (plugin().setBusesLayout (layoutFor (layout)));
        plugin().setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        plugin().prepareToPlay (48000.0, blockSize);

        // Every test starts from the defaults, whatever ran before in this process.
        for (auto* p : reference.getParameters())
        {
            auto* ours = dynamic_cast<juce::RangedAudioParameter*> (p);
            ours->setValueNotifyingHost (ours->getDefaultValue());
            // The hosted parameter is looked up by its ID, and one the host does not expose is
            // skipped.
            if (auto* hosted = harlune::host::findParameter (plugin(), ours->getParameterID()))
                hosted->setValueNotifyingHost (ours->getDefaultValue());
        }

        for (const auto& [id, v] : settings)
        {
            // setPlain takes the value in its own units, while the reference parameter needs it
            // converted to 0..1. Both sides must agree, or the predictions describe other settings
            // than those heard.
            setPlain (id, v);
            reference.parameters.getParameter (id)->setValueNotifyingHost (reference.parameters.getParameter (id)->convertTo0to1 (v));
        }
        // Four blocks deliver the settings. Of the two preparations that follow, the first latches
        // the latency and the second lets the host read it.
        run (blockSize * 4);
        for (int i = 0; i < 2; ++i)
        {
            plugin().releaseResources();
            plugin().prepareToPlay (48000.0, blockSize);
        }
        run (48000); // glides and fades settle
    }

    // Runs n samples of `input(ch, i)` through the plug-in and returns the output per channel.
    std::vector<std::vector<double>> run (int n, std::function<double (int, int)> input = {})
    {
        const int channels = plugin().getTotalNumOutputChannels();
        std::vector<std::vector<double>> out ((size_t) channels);
        juce::AudioBuffer<double> buffer (juce::jmax (channels, plugin().getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < n; start += blockSize)
        {
            // processBlock writes its output into the same buffer, so the previous block's output
            // must be cleared before new input goes in. Input channels beyond the output count
            // stay silent.
            buffer.clear();
            for (int ch = 0; ch < channels && input; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, input (ch, start + i));
            plugin().processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize && start + i < n; ++i)
                    out[(size_t) ch].push_back (buffer.getSample (ch, i));
        }
        return out;
    }

    // The response must have died away within n samples, since whatever comes later is missing
    // from the measured magnitude.
    std::vector<std::vector<double>> impulseResponse (int n = 16384)
    {
        return run (n, [] (int, int i) { return i == 0 ? 1.0 : 0.0; });
    }

    // Evaluates the Fourier sum directly at one frequency, so the frequency need not fall on an
    // FFT bin. An untouched impulse gives exactly 1.
    static double magnitudeAt (const std::vector<double>& h, double frequency)
    {
        std::complex<double> sum;
        const double w = -2.0 * juce::MathConstants<double>::pi * frequency / 48000.0;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, w * (double) n);
        return std::abs (sum);
    }

    CadraProcessor reference;
};
} // namespace

TEST_F (HostAudio, ABandSetThroughTheHostHasItsPredictedResponse)
{
    start (Set::stereo(), { { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_frequency", 1200 },
                            { "band1_gain", 7.5f }, { "band1_q", 1.4f }, { "band2_used", 1 }, { "band2_enabled", 1 },
                            { "band2_shape", (float) cadra::shapeHighCut }, { "band2_frequency", 9000 }, { "band2_slope", 24 } });
    const auto h = impulseResponse();
    for (double f : { 50.0, 400.0, 1200.0, 3000.0, 9000.0, 15000.0 })
    {
        // The bands run one after the other, so their magnitudes multiply. The tolerance scales
        // with the expected value, which keeps the check strict at 15 kHz, where the high cut
        // leaves little signal.
        const double expected = cadra::bandMagnitude (reference.band (0), f, 48000.0) * cadra::bandMagnitude (reference.band (1), f, 48000.0);
        EXPECT_NEAR (magnitudeAt (h[0], f), expected, expected * 1e-6) << f;
        EXPECT_NEAR (magnitudeAt (h[1], f), expected, expected * 1e-6) << f;
    }
}

TEST_F (HostAudio, SpeakerMasksChooseChannelsOnSurroundBuses)
{
    // "Channel 2" only: every other channel passes the impulse untouched.
    start (Set::create5point1(), { { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_gain", 12 }, { "band1_speakers", 3 } });
    const auto h = impulseResponse (4096);
    ASSERT_EQ (h.size(), 6u);
    for (size_t ch = 0; ch < h.size(); ++ch)
    {
        // Speaker value 3 selects channel index 1.
        const double expected = ch == 1 ? cadra::bandMagnitude (reference.band (0), 1000.0, 48000.0) : 1.0;
        EXPECT_NEAR (magnitudeAt (h[ch], 1000.0), expected, 1e-4) << ch;
    }
}

TEST_F (HostAudio, MonoBusesEqualiseTheirOneChannel)
{
    start (Set::mono(), { { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_gain", -9 } });
    const auto h = impulseResponse();
    ASSERT_EQ (h.size(), 1u);
    EXPECT_NEAR (magnitudeAt (h[0], 1000.0), cadra::bandMagnitude (reference.band (0), 1000.0, 48000.0), 1e-6);
}

TEST_F (HostAudio, OutputGainPolarityAndPanAct)
{
    start (Set::stereo(), { { "output", -6 }, { "invert", 1 }, { "outputPan", 0.5f } });
    const auto h = impulseResponse (1024);
    const double g = std::pow (10.0, -6.0 / 20.0);
    // With no band and no latency the first output sample is the whole gain. -6 dB is a factor of
    // 0.501 and the inversion flips the sign; pan 0.5 halves the left to about -0.251 and leaves
    // the right at -0.501.
    EXPECT_NEAR (h[0][0], -g * 0.5, 1e-9);
    EXPECT_NEAR (h[1][0], -g, 1e-9);
}

TEST_F (HostAudio, BypassPassesTheInputDelayedByTheReportedLatency)
{
    struct Case { const char* what; std::vector<std::pair<const char*, float>> settings; int latency; };
    const Case cases[] {
        { "zero latency", {}, 0 },
        { "natural phase", { { "processingMode", 1 } }, 96 },
        { "saturation", { { "saturation", 1 } }, 61 },
        { "linear phase and saturation", { { "processingMode", 2 }, { "saturation", 1 } }, 2621 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto settings = c.settings;
        settings.push_back ({ "band1_used", 1 });
        settings.push_back ({ "band1_enabled", 1 });
        // A 12 dB band is switched on so that any processing left in the bypass path would show as
        // a clear difference.
        settings.push_back ({ "band1_gain", 12 });
        settings.push_back ({ "bypass", 1 });
        start (Set::stereo(), settings);
        ASSERT_EQ (plugin().getLatencySamples(), c.latency);

        // The fixed seed repeats the same noise in each case.
        juce::Random random (5);
        std::vector<double> input (8192);
        for (auto& x : input)
            x = random.nextDouble() - 0.5;
        // 8192 is a multiple of 512, so run() never asks for an index beyond the end of input.
        const auto out = run ((int) input.size(), [&] (int, int i) { return input[(size_t) i]; });
        // The first outputs still come from before this input, so comparison starts after the
        // latency. Even at 2621 samples, 5571 remain to be compared.
        for (size_t i = (size_t) c.latency; i < input.size(); ++i)
            ASSERT_NEAR (out[0][i], input[i - (size_t) c.latency], 1e-12) << i;

    }
}

TEST_F (HostAudio, AutoGainScalesTheOutputByTheEqualisersOwnEstimate)
{
    const std::vector<std::pair<const char*, float>> bands { { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_gain", 9 },
                                                             { "band1_frequency", 2500 }, { "band1_q", 0.8f },
                                                             { "band2_used", 1 }, { "band2_enabled", 1 }, { "band2_gain", -4 },
                                                             { "band2_shape", (float) cadra::shapeLowShelf }, { "band2_frequency", 150 } };
    start (Set::stereo(), bands);
    const auto plain = impulseResponse (8192);

    auto withAutoGain = bands;
    withAutoGain.push_back ({ "autoGain", 1 });
    // start() goes back to the defaults first, so the two measurements differ in autoGain alone.
    start (Set::stereo(), withAutoGain);
    const auto compensated = impulseResponse (8192);

    // The estimate of an equaliser that runs the same bands, on its own.
    cadra::DspEngine engine;
    engine.prepare (48000.0, 2, 20000.0);
    for (int b = 0; b < 2; ++b)
        engine.setBand (b, reference.band (b));
    engine.setAutoGain (true);
    std::vector<double> left (512), right (512);
    double* io[] { left.data(), right.data() };
    // Integer division makes this 93 * 2 = 186 blocks, just under two seconds. The buffers hold
    // silence, so the estimate comes from the band settings and not from a signal.
    for (int i = 0; i < 48000 / 512 * 2; ++i)
        engine.process (io, 2, 512, nullptr, 0, nullptr, 0, nullptr);
    const double estimateDb = engine.autoGainDb();
    ASSERT_LT (estimateDb, -0.5) << "a boost needs a cut to compensate";

    const double factor = std::pow (10.0, estimateDb / 20.0);
    for (size_t i = 0; i < plain[0].size(); ++i)
        ASSERT_NEAR (compensated[0][i], plain[0][i] * factor, 1e-7) << i; // the 50 ms glide leaves ~1e-9
}

// Settings that change while audio runs reach the audio: moved by the host, and restored with a state.
TEST_F (HostAudio, SettingsChangedWhilePlayingReachTheAudio)
{
    start (Set::stereo(), { { "band1_used", 1 }, { "band1_enabled", 1 }, { "band1_frequency", 1200 }, { "band1_gain", 7.5f } });
    // Measures absolute decibels on the right channel. setPlain moves only the hosted plug-in from
    // here on, so reference no longer matches and cannot supply the prediction.
    const auto gainDbAt1200 = [this] { return 20.0 * std::log10 (magnitudeAt (impulseResponse()[1], 1200.0)); };
    EXPECT_NEAR (gainDbAt1200(), 7.5, 0.01);

    setPlain ("band1_gain", -4.0f);
    // One second of silence lets the change glide to its end before the next impulse; measuring
    // sooner would catch a gain in motion.
    run (48000);
    EXPECT_NEAR (gainDbAt1200(), -4.0, 0.01);

    setPlain ("band1_enabled", 0.0f);
    run (48000);
    EXPECT_NEAR (gainDbAt1200(), 0.0, 0.01);

    juce::MemoryBlock state;
    // The state is saved with the band off and its gain at -4 dB. Switching the band on afterwards
    // makes the restore audible: the gain must return from -4 to 0 dB.
    plugin().getStateInformation (state);
    setPlain ("band1_enabled", 1.0f);
    run (48000);
    EXPECT_NEAR (gainDbAt1200(), -4.0, 0.01);

    plugin().setStateInformation (state.getData(), (int) state.getSize());
    run (48000);
    EXPECT_NEAR (gainDbAt1200(), 0.0, 0.01);
}
