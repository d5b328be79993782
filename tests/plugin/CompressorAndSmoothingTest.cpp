/*
 * Measures what the compressor and smoothing stages do to the level of a test signal, and that
 * they leave it untouched when off or bypassed. prepared() supplies a running processor, and the
 * switches are set after that, so the stages must pick up parameter changes without another
 * prepareToPlay(). The signal goes through in one processBlock() call, far longer than the 1024
 * samples announced.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using harlune::test::setPlain;

std::unique_ptr<CadraProcessor> prepared()
{
    auto p = std::make_unique<CadraProcessor>();
    // In JUCE, prepareToPlay() doesn't itself store the rate and block size that getSampleRate()
    // and getBlockSize() report, so they are set first.
    p->setRateAndBufferSizeDetails (48000.0, 1024);
    p->prepareToPlay (48000.0, 1024);
    return p;
}

// A 2.5 kHz resonance over a quiet low tone, identical in both channels.
juce::AudioBuffer<double> resonantInput (int samples)
{
    juce::AudioBuffer<double> b (2, samples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 2500.0 * i / 48000.0)
                                    + 0.02 * std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * i / 48000.0));
    return b;
}

// Uses channel 0 only, which is enough because both channels are identical. "from" must be below
// the sample count, or the division fails.
double rms (const juce::AudioBuffer<double>& b, int from)
{
    double sum = 0.0;
    for (int i = from; i < b.getNumSamples(); ++i)
        sum += b.getSample (0, i) * b.getSample (0, i);
    return std::sqrt (sum / (b.getNumSamples() - from));
}

void configureCompressor (CadraProcessor& p)
{
    setPlain (p, "compression", 1.0f);
    for (int n = 1; n <= 4; ++n)
    {
        // At ratio 1 a band doesn't reduce its level, so only the makeup remains: the same 6 dB in
        // all four bands, hence 6 dB overall.
        setPlain (p, "compBand" + juce::String (n) + "_ratio", 1.0f);
        setPlain (p, "compBand" + juce::String (n) + "_makeup", 6.0f);
    }
}

void configureSmoothing (CadraProcessor& p)
{
    setPlain (p, "smoothing", 1.0f);
    setPlain (p, "smoothingDepth", 100.0f);
}
} // namespace

TEST (CompressorAndSmoothing, StagesFollowTheirSwitchesAndBypass)
{
    // A negative expectedDb is an upper bound, so -9 means at least 9 dB quieter. Zero or more is
    // a target, met within 0.05 dB.
    struct Case
    {
        const char* name;
        void (*configure) (CadraProcessor&);
        bool bypass;
        double expectedDb; // change of the output level
    };
    const Case cases[] = {
        { "nothing on", [] (CadraProcessor&) {}, false, 0.0 },
        { "compressor with +6 dB makeup", configureCompressor, false, 6.0 },
        { "compressor while bypassed", configureCompressor, true, 0.0 },
        { "smoothing on a resonance", configureSmoothing, false, -9.0 },
        { "smoothing while bypassed", configureSmoothing, true, 0.0 },
    };

    for (const auto& k : cases)
    {
        auto p = prepared();
        k.configure (*p);
        if (k.bypass)
            setPlain (*p, "bypass", 1.0f);

        const auto input = resonantInput (48000);
        auto output = input;
        juce::MidiBuffer midi;
        p->processBlock (output, midi);

        // Skips the first half second, where the stages are still settling.
        const auto changeDb = 20.0 * std::log10 (rms (output, 24000) / rms (input, 24000));
        if (k.expectedDb < 0.0)
            EXPECT_LT (changeDb, k.expectedDb) << k.name;
        else
            EXPECT_NEAR (changeDb, k.expectedDb, 0.05) << k.name;

        // A level match could hide a small change or a delay, so these cases also compare each
        // sample exactly, from the first one on.
        if (k.expectedDb == 0.0)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << k.name << ", sample " << i;
        }
    }
}

TEST (CompressorAndSmoothing, CompressorPublishesItsGainReduction)
{
    auto p = prepared();
    setPlain (*p, "compression", 1.0f);
    setPlain (*p, "compBand1_threshold", -40.0f);
    setPlain (*p, "compBand1_ratio", 4.0f);

    // Ten periods of 100 Hz at a peak of about -6 dB, some 34 dB above the threshold. Ratio 4
    // would settle near 25 dB of reduction, so the -6 dB limit below leaves ample room.
    juce::AudioBuffer<float> block (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 100.0f * (float) i / 48000.0f));
    juce::MidiBuffer midi;
    p->processBlock (block, midi);

    EXPECT_LT (p->compressor.gainReductionDb (0), -6.0f);
    // The tone is far below the top band, which must report exactly no reduction.
    EXPECT_EQ (p->compressor.gainReductionDb (3), 0.0f);
}
