/*
 * Checks the plug-in as a host sees it, through the instance the HostedPlugin fixture supplies.
 * The parameter test sets the hosted list beside a processor built directly in the test, and finds
 * identifiers by passing the processor's own ones through vstParameterId. The audio tests follow
 * one cycle: set the bus layout, prepare, process blocks, release. The latency test needs that
 * order most, because a mode change has to travel with a block before a preparation can act on it.
 */
#include "support/HostedPlugin.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

class HostPlugin : public harlune::test::HostedPlugin
{
protected:
    // Filters the host's list without reordering it, so position i here can be compared with
    // position i of the processor's own list. The pointers belong to the plug-in instance and last
    // no longer than it does.
    std::vector<juce::AudioProcessorParameter*> automatable()
    {
        std::vector<juce::AudioProcessorParameter*> out;
        for (auto* p : plugin().getParameters())
            if (p->isAutomatable())
                out.push_back (p);
        return out;
    }
};

// disabled() is the empty channel set, so a call with one argument describes a layout whose
// side-chain is switched off.
auto layout = [] (Set main, Set side = Set::disabled()) { return harlune::test::HostedPlugin::layoutFor (main, side); };
} // namespace

TEST_F (HostPlugin, DescribesItselfToTheHost)
{
    const auto& d = loaded->description;
    EXPECT_EQ (d.name, "Harlune");
    EXPECT_EQ (d.manufacturerName, "Quenlow");
    EXPECT_EQ (d.version, "0.8.98");
    EXPECT_EQ (d.category, "Fx|EQ");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_TRUE (plugin().hasEditor());
    // JUCE's VST3 wrapper publishes a program list only for more than one program, so a host sees
    // none; the single "Default" program is checked on the processor itself.
    EXPECT_LE (plugin().getNumPrograms(), 1);
}

TEST_F (HostPlugin, PresentsThe818ParametersInCreationOrder)
{
    // The host's view must match the processor's own layout parameter for parameter.
    CadraProcessor reference;
    const auto& ours = reference.getParameters();
    const auto hosted = automatable();
    // A wrong count would pair unrelated parameters in the loop below, so the test stops here.
    ASSERT_EQ (hosted.size(), 818u);

    // A set drops duplicates: if two parameter names mapped to one identifier, 817 entries would
    // remain and the final check would fail.
    std::set<juce::String> vstIds;
    for (size_t i = 0; i < hosted.size(); ++i)
    {
        auto* h = hosted[i];
        auto* o = dynamic_cast<juce::RangedAudioParameter*> (ours[(int) i]);
        SCOPED_TRACE (o->getParameterID());
        // Index equal to position also shows that no parameter dropped by the filter sits in front
        // of an automatable one.
        EXPECT_EQ (h->getParameterIndex(), (int) i);
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (h)->getParameterID(), harlune::host::vstParameterId (o->getParameterID()));
        vstIds.insert (harlune::host::vstParameterId (o->getParameterID()));
        EXPECT_EQ (h->getName (128), o->getName (128));
        EXPECT_EQ (h->getLabel(), o->getLabel());
        EXPECT_FLOAT_EQ (h->getDefaultValue(), o->getDefaultValue());
        EXPECT_EQ (h->isDiscrete(), o->isDiscrete());
        if (o->isDiscrete())
        {
            EXPECT_EQ (h->getNumSteps(), o->getNumSteps());
        }
        // Normalised values: both ends, plus 0.37 so that rounding and snapping to steps are
        // compared as well.
        for (float v : { 0.0f, 0.37f, 1.0f })
            EXPECT_EQ (h->getText (v, 128), o->getText (v, 128)) << v;
    }
    EXPECT_EQ (vstIds.size(), 818u) << "parameter identifiers must not collide in the host's id space";
}

TEST_F (HostPlugin, BypassParameterIsOurs)
{
    auto* bypass = plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (64), "Bypass");
}

TEST_F (HostPlugin, AcceptsAndRefusesLayouts)
{
    struct Case { const char* what; juce::AudioProcessor::BusesLayout l; bool ok; };
    // Starts as stereo in and out; replacing output bus 0 alone gives the mismatched pair that
    // must be refused.
    juce::AudioProcessor::BusesLayout stereoToMono = layout (Set::stereo());
    stereoToMono.outputBuses.getReference (0) = Set::mono();
    const Case cases[] {
        { "mono", layout (Set::mono()), true },
        { "stereo", layout (Set::stereo()), true },
        { "5.1", layout (Set::create5point1()), true },
        { "stereo with stereo side-chain", layout (Set::stereo(), Set::stereo()), true },
        { "stereo with mono side-chain", layout (Set::stereo(), Set::mono()), true },
        { "stereo in, mono out", stereoToMono, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plugin().checkBusesLayoutSupported (c.l), c.ok) << c.what;
}

TEST_F (HostPlugin, DefaultStateHasNoLatencyAndNoTail)
{
    ASSERT_TRUE (plugin().setBusesLayout (layout (Set::stereo())));
    plugin().prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin().getLatencySamples(), 0);
    EXPECT_EQ (plugin().getTailLengthSeconds(), 0.0);
    plugin().releaseResources();
}

TEST_F (HostPlugin, ProcessesBlocksAtCommonLayouts)
{
    // Each pass ends with a release, so the next layout is set on a plug-in that is not prepared.
    for (auto set : { Set::mono(), Set::stereo(), Set::create5point1() })
    {
        SCOPED_TRACE (set.getDescription());
        ASSERT_TRUE (plugin().setBusesLayout (layout (set)));
        plugin().prepareToPlay (48000.0, 512);
        const int channels = plugin().getTotalNumInputChannels();
        EXPECT_EQ (channels, set.size());

        // Processing is in place, so the buffer needs the larger of the input and output channel
        // counts.
        juce::AudioBuffer<float> buffer (juce::jmax (channels, plugin().getTotalNumOutputChannels()), 512);
        // A fixed seed repeats the same noise on each run. The scaling maps 0..1 to -1..1, for
        // example 0.25 to -0.5.
        juce::Random random (7);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        juce::MidiBuffer midi;
        // The buffer is not refilled, so each block takes the previous block's output as its
        // input.
        for (int block = 0; block < 4; ++block)
            plugin().processBlock (buffer, midi);

        for (int ch = 0; ch < set.size(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        plugin().releaseResources();
    }
}

TEST_F (HostPlugin, LinearPhaseReportsAndDelaysBy2560Samples)
{
    juce::AudioProcessorParameter* mode = nullptr;
    for (auto* p : automatable())
        if (dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID() == harlune::host::vstParameterId ("processingMode"))
            mode = p;
    ASSERT_NE (mode, nullptr);

    ASSERT_TRUE (plugin().setBusesLayout (layout (Set::stereo())));
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto reprepare = [&] {
        plugin().releaseResources(); // JUCE's host skips a preparation that changes nothing
        plugin().prepareToPlay (48000.0, 512);
    };

    // The mode reaches the plug-in with a block; its next preparation latches the spectral stage.
    // JUCE's host reads the latency before it activates the plug-in (a change reported during the
    // activation reaches it asynchronously), so the host shows it from the preparation after that.
    plugin().prepareToPlay (48000.0, 512);
    // Normalised 1.0 picks the last choice of the parameter.
    mode->setValue (1.0f); // "Linear Phase"
    buffer.clear();
    plugin().processBlock (buffer, midi);
    reprepare();
    reprepare();
    EXPECT_EQ (plugin().getLatencySamples(), 2560);

    // With no band in use the spectral stage is a pure delay: an impulse leaves 2560 samples later.
    const int at = 100;
    // Eight blocks give 4096 samples. The impulse is due at 100 + 2560 = 2660, which is sample 100
    // of block 5, well inside that span.
    std::vector<float> out;
    for (int block = 0; block < 8; ++block)
    {
        // The buffer still holds the last output; without clearing it, the delayed impulse would
        // be fed in again.
        buffer.clear();
        if (block == 0)
        {
            // Different level and sign per channel, so a swap or a mix of the two would show in
            // the right channel, the one collected.
            buffer.setSample (0, at, 1.0f);
            buffer.setSample (1, at, -0.5f);
        }
        plugin().processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (1, i));
    }
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], i == (size_t) (at + 2560) ? -0.5f : 0.0f, 1e-6f) << i;

    // The mode goes back the way it was set: value, one block, then the preparations.
    mode->setValue (0.0f);
    buffer.clear();
    plugin().processBlock (buffer, midi);
    reprepare();
    plugin().releaseResources();
}
