#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using harlune::test::setPlain;

template <typename T>
juce::AudioBuffer<T> noise (int channels, int samples, int seed)
{
    juce::AudioBuffer<T> b (channels, samples);
    juce::Random r (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, (T) (r.nextDouble() * 1.6 - 0.8));
    return b;
}

std::unique_ptr<CadraProcessor> prepared (double rate = 48000.0)
{
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (rate, 1024);
    p->prepareToPlay (rate, 1024);
    return p;
}
} // namespace

TEST (AudioCallback, EmptyBlocksAreLeftUntouched)
{
    auto p = prepared();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);

    juce::AudioBuffer<float> noSamples (2, 0);
    p->processBlock (noSamples, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);

    juce::AudioBuffer<float> noChannels (0, 64);
    p->processBlock (noChannels, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    p->processBlock (block, midi);
    EXPECT_EQ (midi.getNumEvents(), 0) << "the plug-in produces no MIDI";
}

TEST (AudioCallback, OneLongBlockEqualsTheSameAudioInShortBlocks)
{
    // The callback cuts blocks into chunks of 256; how the host cuts them must not matter.
    auto configure = [] (CadraProcessor& p)
    {
        setPlain (p, "band1_used", 1.0f);
        setPlain (p, "band1_enabled", 1.0f);
        setPlain (p, "band1_gain", 6.0f);
        setPlain (p, "band1_frequency", 700.0f);
        setPlain (p, "output", -3.0f);
    };
    auto whole = prepared();
    auto pieces = prepared();
    configure (*whole);
    configure (*pieces);

    const auto input = noise<double> (2, 1000, 3);
    auto a = input;
    juce::MidiBuffer midi;
    whole->processBlock (a, midi);

    juce::AudioBuffer<double> b (2, 1000);
    int start = 0;
    for (int length : { 100, 300, 1, 599 })
    {
        juce::AudioBuffer<double> part (2, length);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, input, ch, start, length);
        pieces->processBlock (part, midi);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, start, part, ch, 0, length);
        start += length;
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
}

TEST (AudioCallback, PeakLevelsDecayByEEvery350Milliseconds)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        auto p = prepared (rate);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (1, 480);
        block.clear();
        block.setSample (0, 10, 1.0f);
        ASSERT_TRUE (p->setBusesLayout ({ { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() }, { juce::AudioChannelSet::mono() } }));
        p->prepareToPlay (rate, 480);
        p->processBlock (block, midi);
        EXPECT_FLOAT_EQ (p->peakLevels[0].load(), 1.0f);
        EXPECT_FLOAT_EQ (p->peakLevels[1].load(), 1.0f) << "mono: both meters read channel 0";

        const int blocks = (int) std::lround (0.35 * rate / 480.0);
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            p->processBlock (block, midi);
        }
        EXPECT_NEAR (p->peakLevels[0].load(), std::exp (-blocks * 480.0 / (rate * 0.35)), 1e-4) << rate;
    }
}

TEST (AudioCallback, ProcessingAllocatesNothing)
{
    auto p = prepared();
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "saturation", 1.0f);
    setPlain (*p, "receiveMidi", 1.0f);
    p->prepareToPlay (48000.0, 1024);
    auto f = noise<float> (2, 1024, 1);
    auto d = noise<double> (2, 1024, 2);
    juce::MidiBuffer midi;
    midi.ensureSize (64);

    harlune::test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64 + i), 100);
        p->processBlock (f, midi);
        p->processBlock (d, midi);
        p->processBlockBypassed (f, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}
