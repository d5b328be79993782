#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using harlune::test::setPlain;

// Runs an impulse through the processor in Linear Phase mode and returns channel 1's output.
std::vector<float> impulseThroughLinearPhase (bool bypassed)
{
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (48000.0, 512);
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "bypass", bypassed ? 1.0f : 0.0f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 2560);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        if (block == 0)
        {
            buffer.setSample (0, 100, 1.0f);
            buffer.setSample (1, 100, -0.5f);
        }
        p->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (1, i));
    }
    return out;
}
} // namespace

// With no band in use the latched spectral stage is a pure delay of the reported latency, bypassed or not.
TEST (SpectralStage, LinearPhaseDelaysByTheReportedLatency)
{
    for (const bool bypassed : { false, true })
    {
        const auto out = impulseThroughLinearPhase (bypassed);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], i == 100 + 2560 ? -0.5f : 0.0f, 1e-6f) << "sample " << i << (bypassed ? " bypassed" : "");
    }
}
