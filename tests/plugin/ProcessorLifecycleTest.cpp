/*
 * Follows a processor from creation through layout negotiation, preparation, latency refreshes and
 * release. The latency tests share one pattern: write parameters, prepare or refresh, then compare
 * the reported samples with latencyFlags. Spectral and saturation latency can be added by a
 * refresh but is dropped again by preparation, whereas Natural Phase follows its mode in both
 * directions. Two tests let preparation interleave with a refresh, once by re-entry and once from
 * another thread.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Set = juce::AudioChannelSet;

using harlune::test::setPlain;

// Input buses are positional: main first, side-chain second. The side-chain entry is added even
// when disabled, so each layout has the same number of buses.
juce::AudioProcessor::BusesLayout layout (Set in, Set out, Set side = Set::disabled())
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}
} // namespace

// The main buses must match and hold 1 to 16 channels, and the side-chain may be absent, mono or
// stereo. The cases sit on both sides of these limits, such as 16 against 17 channels.
TEST (ProcessorLayouts, AcceptsEqualMainBusesOfOneToSixteenChannels)
{
    CadraProcessor p;
    struct Case { const char* what; juce::AudioProcessor::BusesLayout l; bool ok; };
    const Case cases[] {
        { "mono", layout (Set::mono(), Set::mono()), true },
        { "stereo", layout (Set::stereo(), Set::stereo()), true },
        { "5.1", layout (Set::create5point1(), Set::create5point1()), true },
        { "16 discrete", layout (Set::discreteChannels (16), Set::discreteChannels (16)), true },
        { "17 discrete", layout (Set::discreteChannels (17), Set::discreteChannels (17)), false },
        { "stereo in, mono out", layout (Set::stereo(), Set::mono()), false },
        { "mono side-chain", layout (Set::stereo(), Set::stereo(), Set::mono()), true },
        { "stereo side-chain", layout (Set::stereo(), Set::stereo(), Set::stereo()), true },
        { "three-channel side-chain", layout (Set::stereo(), Set::stereo(), Set::discreteChannels (3)), false },
        { "no channels", layout (Set::disabled(), Set::disabled()), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.l), c.ok) << c.what;
}

TEST (ProcessorIdentity, ProgramsNameAndBypass)
{
    CadraProcessor p;
    EXPECT_EQ (p.getName(), "Harlune");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (5), "Default");
    // Both calls must be accepted without effect: there is one fixed program, and its name answers
    // even for index 5.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Other");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.speakerMaskAll.load(), 3);
    EXPECT_EQ (p.speakerMaskNoLfe.load(), 3);
    EXPECT_EQ (p.soloBand.load(), -1);
    EXPECT_EQ (p.peakLevels[0].load(), 0.0f);
    EXPECT_EQ (p.peakLevels[1].load(), 0.0f);
    // The object must start on a 64-byte boundary, which depends on how it is allocated as well as
    // on its type.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&p) % 64, 0u);
}

class ProcessorLatency : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    // Preparation alone does not set the base class's sample rate, which getTailLengthSeconds
    // needs, so it is supplied here first.
    void SetUp() override { p->setRateAndBufferSizeDetails (48000.0, 512); }

    // Runs the latency update directly, so the tests need no running timer or message loop.
    int refresh()
    {
        p->refreshSpectralLatency();
        return p->getLatencySamples();
    }
};

TEST_F (ProcessorLatency, DefaultStateHasNoLatencyAndNoTail)
{
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p->latencyFlags.load(), 0);
}

// Returning to mode 0 leaves 2560 samples in place until the next preparation, so the delay does
// not drop during playback. The tail adds 2048 samples to the latency: 4608 / 48000 = 0.096 s.
TEST_F (ProcessorLatency, LinearPhaseLatchesUntilTheNextPrepare)
{
    setPlain (*p, "processingMode", 2.0f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 2560);
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), (2560.0 + 2048.0) / 48000.0);

    setPlain (*p, "processingMode", 0.0f);
    EXPECT_EQ (refresh(), 2560);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);
}

TEST_F (ProcessorLatency, SaturationAddsItsLatencyAndKeepsItWhenSwitchedOff)
{
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "saturation", 1.0f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 2560 + 61);

    setPlain (*p, "saturation", 0.0f);
    EXPECT_EQ (refresh(), 2560 + 61);

    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 2560);
    // Switching on needs no new preparation: the refresh raises 2560 to 2621 by itself. Only the
    // way down waits.
    setPlain (*p, "saturation", 1.0f);
    EXPECT_EQ (refresh(), 2560 + 61);
}

TEST_F (ProcessorLatency, AUsedSpectralBandLatchesEvenWhenDisabled)
{
    p->prepareToPlay (48000.0, 512);
    setPlain (*p, "band5_spectral", 1.0f);
    EXPECT_EQ (refresh(), 0) << "a spectral flag on an unused band adds nothing";

    setPlain (*p, "band5_used", 1.0f);
    // The band's enabled parameter is still 0 here. Use alone adds the latency, so enabling the
    // band later does not shift the timing.
    EXPECT_EQ (refresh(), 2560);
    EXPECT_EQ (p->latencyFlags.load() & 1, 1);
}

// The latch asks only whether a spectral band is in use: it must agree with the band model, whose
// use also follows the implicit-use flags the timer has not yet committed.
TEST_F (ProcessorLatency, ASpectralBandLatchesExactlyWhenTheBandModelUsesIt)
{
    constexpr int b = 4; // "band5_..."
    int latched = 0, unlatched = 0;
    for (int c = 0; c < 16; ++c)
    {
        // The four bits of c cover each combination of the parameters and the pending flags. For
        // example, 9 means used is on and a pending unuse is set.
        const bool used = (c & 1) != 0, enabled = (c & 2) != 0, implicitUsed = (c & 4) != 0, implicitUnused = (c & 8) != 0;
        // With spectral off, preparation clears the latch left by the previous combination, which
        // would otherwise make the next comparison meaningless.
        setPlain (*p, "band5_spectral", 0.0f);
        p->prepareToPlay (48000.0, 512);
        ASSERT_EQ (p->latencyFlags.load() & 1, 0);

        setPlain (*p, "band5_used", used ? 1.0f : 0.0f);
        setPlain (*p, "band5_enabled", enabled ? 1.0f : 0.0f);
        setPlain (*p, "band5_spectral", 1.0f);
        // Stored after the parameter writes, because a host write to used or enabled can change
        // these flags itself.
        p->implicitUsed[b].store (implicitUsed);
        p->implicitUnused[b].store (implicitUnused);

        const bool inUse = p->band (b).used;
        refresh();
        EXPECT_EQ ((p->latencyFlags.load() & 1) != 0, inUse)
            << "used " << used << ", enabled " << enabled << ", implicitly used " << implicitUsed << ", implicitly unused " << implicitUnused;
        ++(inUse ? latched : unlatched);
    }
    // Both outcomes must have occurred; a model that gave the same answer for each combination
    // would otherwise pass.
    EXPECT_GT (latched, 0);
    EXPECT_GT (unlatched, 0);
}

// Flag 4 stands for this mode. Unlike the spectral flag (1) and the saturation flag (2), a refresh
// may clear it, taking 96 samples back to 0.
TEST_F (ProcessorLatency, NaturalPhaseFollowsTheModeBothWays)
{
    p->prepareToPlay (48000.0, 512);
    setPlain (*p, "processingMode", 1.0f);
    EXPECT_EQ (refresh(), 96);
    EXPECT_EQ (p->latencyFlags.load(), 4);
    setPlain (*p, "processingMode", 0.0f);
    EXPECT_EQ (refresh(), 0);
    EXPECT_EQ (p->latencyFlags.load(), 0);
}

TEST_F (ProcessorLatency, AHostThatReprepareOnTheLatencyNoticeKeepsFlagsAndLatencyInStep)
{
    // A host re-activates the plug-in from inside the latency notice, after switching saturation
    // on: the refresh that sent the notice must neither undo the flags that preparation stored
    // nor leave a latency behind that the audio path does not apply.
    struct Host : juce::AudioProcessorListener
    {
        CadraProcessor& p;
        int notices = 0;
        explicit Host (CadraProcessor& processor) : p (processor) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Preparing inside the notice can change the latency again and re-enter this callback.
            // The counter limits the reaction to the first notice, which prevents endless
            // recursion.
            if (details.latencyChanged && ++notices == 1)
            {
                setPlain (p, "saturation", 1.0f);
                p.prepareToPlay (48000.0, 512);
            }
        }
    } host (*p);

    p->prepareToPlay (48000.0, 512);
    p->addListener (&host);
    setPlain (*p, "processingMode", 1.0f);
    p->refreshSpectralLatency();
    p->removeListener (&host);

    EXPECT_EQ (p->latencyFlags.load(), 4 | 2);
    EXPECT_EQ (p->getLatencySamples(), 96 + 61);
    // A further refresh must find nothing to correct: 96 + 61 = 157 was already the settled value.
    EXPECT_EQ (refresh(), 96 + 61);
}

TEST_F (ProcessorLatency, PreparationAndTheTimerOnTwoThreadsEndInStep)
{
    p->prepareToPlay (48000.0, 512);
    std::atomic<bool> stop { false };

    std::thread hostThread ([&]
    {
        // The stop flag lets this loop finish early once the other thread is done, and the count
        // bounds it in any case.
        for (int i = 0; i < 40 && ! stop; ++i)
            p->prepareToPlay (48000.0, 512);
    });

    for (int i = 0; i < 400; ++i)
    {
        // The two expressions step through all four combinations of mode and saturation every four
        // iterations.
        setPlain (*p, "processingMode", (float) (i % 2));
        setPlain (*p, "saturation", (float) ((i / 2) % 2));
        p->refreshSpectralLatency();
    }
    stop = true;
    // Joining first means the final checks see no concurrent preparation.
    hostThread.join();

    // Natural Phase and saturation on: after the next tick, what a fresh preparation would report.
    setPlain (*p, "processingMode", 1.0f);
    setPlain (*p, "saturation", 1.0f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (refresh(), 96 + 61);
    EXPECT_EQ (p->latencyFlags.load(), 4 | 2);
}

TEST_F (ProcessorLatency, NaturalPhaseAddsNothingAboveTwoChannels)
{
    ASSERT_TRUE (p->setBusesLayout (layout (Set::create5point1(), Set::create5point1())));
    setPlain (*p, "processingMode", 1.0f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);
    // The flag records the selected mode, not a delay: it is set here although six channels add no
    // latency.
    EXPECT_EQ (p->latencyFlags.load(), 4);
}

// Released stages can no longer delay the audio, so a late refresh must not report latency for
// them, even with both settings on.
TEST_F (ProcessorLatency, AfterReleaseTheTimerCannotLatchTheSpectralOrSaturationStage)
{
    p->prepareToPlay (48000.0, 512);
    p->releaseResources();
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "saturation", 1.0f);
    EXPECT_EQ (refresh(), 0);
    EXPECT_EQ (p->latencyFlags.load(), 0);
}

TEST_F (ProcessorLatency, RefusedPreparationKeepsTheLatencyStagesOut)
{
    // Below 8 kHz the spectral and saturation stages refuse to prepare: neither may latch.
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "saturation", 1.0f);
    p->setRateAndBufferSizeDetails (4000.0, 512);
    p->prepareToPlay (4000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_EQ (refresh(), 0);
    EXPECT_EQ (p->latencyFlags.load() & 3, 0);
}

TEST_F (ProcessorLatency, TailUsesAtLeastEightKilohertz)
{
    setPlain (*p, "processingMode", 2.0f);
    p->prepareToPlay (48000.0, 512);
    ASSERT_EQ (p->getLatencySamples(), 2560);
    // Changes only the reported rate, without preparing again, so the 2560 samples stay. The
    // divisor is held at 8000, giving 4608 / 8000 = 0.576 s instead of 1.152 s at 4000.
    p->setRateAndBufferSizeDetails (4000.0, 512);
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), (2560.0 + 2048.0) / 8000.0);
}

// Solo and peak levels belong to a playback run, not to saved settings. Preparation resets both,
// and release resets solo too, so a band cannot stay soloed into the next run.
TEST_F (ProcessorLatency, PrepareClearsSoloAndPeaks)
{
    p->soloBand.store (4);
    p->peakLevels[0].store (0.5f);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->soloBand.load(), -1);
    EXPECT_EQ (p->peakLevels[0].load(), 0.0f);
    p->soloBand.store (2);
    p->releaseResources();
    EXPECT_EQ (p->soloBand.load(), -1);
}

// The caller owns the returned object and deletes it through the base class pointer. The factory
// must keep the same 64-byte alignment as an instance created directly.
TEST (ProcessorEntry, CreatePluginFilterAlignsAndOwns)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<CadraProcessor*> (p.get()), nullptr);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p.get()) % 64, 0u);
    EXPECT_TRUE (p->hasEditor());
}
