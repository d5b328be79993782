// Only in the realtime-sanitizer build (scripts/sanitize realtime): there the audio callback runs
// in a real-time context, and any allocation, lock or blocking call inside it aborts the run.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define HARLUNE_REALTIME_SANITIZER 1
 #endif
#endif

#ifdef HARLUNE_REALTIME_SANITIZER

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

// The audio callback calls functions that are not annotated; the sanitizer checks them at run time.
#pragma clang diagnostic ignored "-Wfunction-effects"

namespace
{
using harlune::test::setPlain;

void processInRealtime (CadraProcessor& p, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) [[clang::nonblocking]]
{
    p.processBlock (audio, midi);
}

void processInRealtime (CadraProcessor& p, juce::AudioBuffer<double>& audio, juce::MidiBuffer& midi) [[clang::nonblocking]]
{
    p.processBlock (audio, midi);
}

// Learned controllers, so that controller messages in a block reach the MIDI map.
void learnControllers (CadraProcessor& p)
{
    juce::MemoryBlock bytes;
    p.getStateInformation (bytes);
    auto doc = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    doc->setAttribute ("midiMap", "v1;1,7,param,output;1,20,band,frequency;2,30,param,compBand1_threshold");
    juce::AudioProcessor::copyXmlToBinary (*doc, bytes);
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

// Between blocks, as host automation: a few bands of every kind, then the stages that add work.
void hostChanges (CadraProcessor& p, int block)
{
    const auto b = block % 6;
    const auto band = [b] (const char* key) { return CadraProcessor::bandId (b, key); };
    setPlain (p, band ("used"), 1.0f);
    setPlain (p, band ("enabled"), 1.0f);
    setPlain (p, band ("shape"), (float) (block % 10));
    setPlain (p, band ("frequency"), 100.0f + 97.0f * (float) block);
    setPlain (p, band ("gain"), (float) (block % 13) - 6.0f);
    setPlain (p, band ("dynamic"), (float) (block % 2));
    setPlain (p, band ("spectral"), block % 7 == 3 ? 1.0f : 0.0f);
    setPlain (p, "saturation", (float) ((block / 5) % 2));
    setPlain (p, "compression", (float) ((block / 3) % 2));
    setPlain (p, "smoothing", (float) ((block / 4) % 2));
    setPlain (p, "autoGain", (float) ((block / 6) % 2));
    setPlain (p, "bypass", block % 17 == 16 ? 1.0f : 0.0f);
}

template <typename Sample>
void runBlocks (CadraProcessor& p, int blocks)
{
    juce::AudioBuffer<Sample> audio (4, 512); // main stereo and the side-chain
    juce::MidiBuffer midi;
    juce::Random random (7);

    for (int block = 0; block < blocks; ++block)
    {
        hostChanges (p, block);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, (Sample) (random.nextDouble() - 0.5));

        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, block % 128), 17);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, (3 * block) % 128), 200);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 30, (5 * block) % 128), 511);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 300);

        processInRealtime (p, audio, midi);
    }
}
} // namespace

TEST (RealtimeSanitizer, AudioCallbackNeitherAllocatesNorBlocksInAnyMode)
{
    for (const auto mode : { 0.0f, 1.0f, 2.0f })
    {
        for (const bool doublePrecision : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << (doublePrecision ? " double" : " float"));
            auto p = std::make_unique<CadraProcessor>();
            ASSERT_TRUE (p->setBusesLayout ({ { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
                                              { juce::AudioChannelSet::stereo() } }));
            p->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                       : juce::AudioProcessor::singlePrecision);
            learnControllers (*p);
            setPlain (*p, "receiveMidi", 1.0f);
            setPlain (*p, "processingMode", mode);
            setPlain (*p, "saturation", 1.0f); // latched, so its stage stays in the path
            p->setRateAndBufferSizeDetails (48000.0, 512);
            p->prepareToPlay (48000.0, 512);

            if (doublePrecision)
                runBlocks<double> (*p, 60);
            else
                runBlocks<float> (*p, 60);

            p->releaseResources();
        }
    }
}

#endif
