/*
 * Exercises the ways a parameter gets written: the processor's setValue, direct host writes and
 * the deferred commit in flushMidiUpdates. A listener logs what the host hears, while raw values
 * and the band model show what was stored. Much of it concerns the used and enabled pair of a
 * band, where enabling implies use and the implied use is written back later. Undo grouping,
 * gesture counts and immediate latency updates are covered as well.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Records what the host is told: parameter changes and gestures, by identifier.
struct HostLog : juce::AudioProcessorListener
{
    // Registers for its own lifetime, so the log must be destroyed before the processor it refers
    // to.
    explicit HostLog (CadraProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->getParameterID();
    }

    // Logs the identifier without the value, so the tests compare which notices came and in what
    // order.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("set " + idOf (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + idOf (index)); }

    CadraProcessor& processor;
    juce::StringArray events;
};

class ParameterWrites : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    float raw (const juce::String& id) { return p->parameters.getRawParameterValue (id)->load(); }

    // Stands for a write from the host in plain units, bypassing the coupling rules in setValue.
    void host (const juce::String& id, float plain) { harlune::test::setPlain (*p, id, plain); }
};
} // namespace

// The order of the paired writes matters: use is set before enable, and enable is cleared before
// use. Neither path passes through a state where the band is enabled but unused, which would
// itself imply use.
TEST_F (ParameterWrites, WriteRulesCoupleUsedAndEnabled)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> before;
        const char* id;
        float value;
        std::vector<juce::String> expectedSets;
    };
    // The compressor case writes 1 over a default of 1 and still expects a notice, so setValue
    // does not drop unchanged values.
    const Case cases[] {
        { "enable an unused band", {}, "band5_enabled", 1.0f, { "set band5_used", "set band5_enabled" } },
        { "take an enabled band out of use", { { "band5_used", 1 }, { "band5_enabled", 1 } }, "band5_used", 0.0f,
          { "set band5_enabled", "set band5_used" } },
        { "disable leaves use alone", { { "band5_used", 1 }, { "band5_enabled", 1 } }, "band5_enabled", 0.0f, { "set band5_enabled" } },
        { "use leaves enable alone", {}, "band5_used", 1.0f, { "set band5_used" } },
        { "compressor switches have no used parameter", {}, "compBand1_enabled", 1.0f, { "set compBand1_enabled" } },
    };
    for (const auto& c : cases)
    {
        p = std::make_unique<CadraProcessor>();
        for (const auto& [id, v] : c.before)
            host (id, v);
        // Attached after the preparatory writes so that only the notices from setValue are logged.
        // It is destroyed at the end of each pass, before the processor is replaced.
        HostLog log (*p);
        p->setValue (c.id, c.value, false);
        EXPECT_EQ (log.events, juce::StringArray (c.expectedSets.data(), (int) c.expectedSets.size())) << c.what;
    }
}

// The gesture flag is set here, yet not even a begin or end may reach the host, and no undo step
// may appear.
TEST_F (ParameterWrites, NonFiniteValuesChangeNothing)
{
    HostLog log (*p);
    for (float v : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        p->setValue ("band1_gain", v, true);
    EXPECT_TRUE (log.events.isEmpty());
    EXPECT_EQ (raw ("band1_gain"), 0.0f);
    EXPECT_FALSE (p->undoManager.canUndo());
}

TEST_F (ParameterWrites, GestureWrapsOneWriteInAHostGestureAndItsOwnUndoStep)
{
    HostLog log (*p);
    p->setValue ("band2_gain", 6.0f, true);
    EXPECT_EQ (log.events, juce::StringArray ({ "begin band2_gain", "set band2_gain", "end band2_gain" }));

    // A second gesture on the same parameter must not merge with the first: undo goes from -3 to
    // 6, then to 0.
    p->setValue ("band2_gain", -3.0f, true);
    EXPECT_FLOAT_EQ (raw ("band2_gain"), -3.0f);
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_FLOAT_EQ (raw ("band2_gain"), 6.0f);
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_FLOAT_EQ (raw ("band2_gain"), 0.0f);
}

TEST_F (ParameterWrites, NamedOperationsUndoExactlyTheirOwnChanges)
{
    // An edit that nobody synced yet must not fall into the next named step.
    p->setValue ("band1_gain", 4.0f, true);
    host ("band3_q", 2.0f);

    // Moves outstanding edits into the tree before the new transaction opens. Without this, the
    // band3_q write would be picked up by the later sync and undone together with the move.
    p->syncParameterTree();
    p->undoManager.beginNewTransaction ("Move band");
    p->setValue ("band1_frequency", 250.0f, false);
    p->setValue ("band1_gain", -2.0f, false);
    p->syncParameterTree();

    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_FLOAT_EQ (raw ("band1_gain"), 4.0f);
    EXPECT_NEAR (raw ("band1_frequency"), 1000.0f, 0.01f);
    EXPECT_FLOAT_EQ (raw ("band3_q"), 2.0f) << "the earlier edit stays";
}

TEST_F (ParameterWrites, ValueReadsPendingMidiAndAbsentIdsAsZero)
{
    EXPECT_EQ (p->value ("noSuchParameter"), 0.0f);
    EXPECT_FLOAT_EQ (p->value ("band1_q"), 0.707f);
    EXPECT_EQ (p->midiIndexFor ("output"), 0);
    EXPECT_EQ (p->midiIndexFor ("outputPan"), 1);
    // Two globals come first, then five slots per band, with gain at offset 1: band 2 gives 2 + 5
    // + 1 = 8. Range is the last slot, so band 24 gives 2 + 23 * 5 + 4 = 121. Parameters without a
    // slot return -1.
    EXPECT_EQ (p->midiIndexFor ("band2_gain"), 2 + 5 + 1);
    EXPECT_EQ (p->midiIndexFor ("band24_range"), 121);
    EXPECT_EQ (p->midiIndexFor ("band1_attack"), -1);
}

TEST_F (ParameterWrites, ImplicitUseFromHostAutomationIsCommittedByTheTimer)
{
    host ("band7_enabled", 1.0f);
    EXPECT_TRUE (p->audioBand (6).used);
    EXPECT_TRUE (p->audioBand (6).enabled);
    // The band model already counts the band as used while the parameter still reads 0;
    // flushMidiUpdates closes that gap.
    EXPECT_EQ (raw ("band7_used"), 0.0f);

    p->flushMidiUpdates();
    EXPECT_EQ (raw ("band7_used"), 1.0f);

    // Switched on in the meantime: nothing more is written.
    host ("band8_enabled", 1.0f);
    host ("band8_used", 1.0f);
    HostLog log (*p);
    p->flushMidiUpdates();
    EXPECT_TRUE (log.events.isEmpty());

    p->clearImplicitUse();
    host ("band9_enabled", 1.0f);
    // An explicit write of 0 after the enable outranks the use that the enable implied.
    host ("band9_used", 0.0f);
    EXPECT_FALSE (p->audioBand (8).used);
}

TEST_F (ParameterWrites, AHostWriteDuringTheTimersCommitWins)
{
    // The host switches the band off while the timer's commit is under way: its write lands between
    // the commit's value and the commit's notices (here from inside the first notice, which is
    // where another thread's write can fall). The host, the parameter, the value the audio thread
    // reads and the band model must all end on the host's value.
    struct HostWrite : juce::AudioProcessorParameter::Listener
    {
        juce::RangedAudioParameter& used;
        bool done = false;
        explicit HostWrite (juce::RangedAudioParameter& u) : used (u) {}
        void parameterValueChanged (int, float value) override
        {
            // The write below calls this listener again with 0, and a repeated commit could bring
            // another 1. Both conditions together limit it to one nested write.
            if (! done && value == 1.0f)
            {
                done = true;
                used.setValueNotifyingHost (0.0f);
            }
        }
        void parameterGestureChanged (int, bool) override {}
    };

    struct LastTold : juce::AudioProcessorListener
    {
        // Neither starting value can occur in a real notice, so a host that was never told is
        // distinguishable from one told 0.
        int index = -1;
        float value = -1.0f;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float v) override
        {
            if (i == index)
                value = v;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    auto& used = *p->parameters.getParameter ("band7_used");
    host ("band7_enabled", 1.0f);
    ASSERT_TRUE (p->audioBand (6).used);

    HostWrite write (used);
    used.addListener (&write);
    LastTold told;
    told.index = used.getParameterIndex();
    p->addListener (&told);

    // The nested write sends its notices before the outer ones are finished. A commit that merely
    // carried on would tell the processor's listeners 1 last, although the parameter holds 0.
    p->flushMidiUpdates();
    used.removeListener (&write);
    p->removeListener (&told);

    ASSERT_TRUE (write.done);
    EXPECT_EQ (used.getValue(), 0.0f);
    EXPECT_EQ (told.value, 0.0f);
    EXPECT_EQ (raw ("band7_used"), 0.0f);
    EXPECT_FALSE (p->audioBand (6).used);
    // The host did enable this band, but the model reports enabled only together with use.
    EXPECT_FALSE (p->audioBand (6).enabled);
}

TEST_F (ParameterWrites, GestureCountersNeverGoBelowZero)
{
    const int index = p->parameters.getParameter ("band1_gain")->getParameterIndex();
    auto* param = p->parameters.getParameter ("band1_gain");
    param->endChangeGesture();
    EXPECT_EQ (p->gestureCount (index), 0);
    param->beginChangeGesture();
    param->beginChangeGesture();
    EXPECT_EQ (p->gestureCount (index), 2);
    param->endChangeGesture();
    param->endChangeGesture();
    param->endChangeGesture();
    EXPECT_EQ (p->gestureCount (index), 0);
    // Indices outside the list read as 0; 818 is one past the last parameter.
    EXPECT_EQ (p->gestureCount (-1), 0);
    EXPECT_EQ (p->gestureCount (818), 0);
}

TEST_F (ParameterWrites, LatencyRelevantWritesRefreshAtOnce)
{
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    p->setValue ("band5_used", 1.0f, false);
    p->setValue ("band5_spectral", 1.0f, false);
    // No refresh or timer call comes in between, so setValue itself must have updated the reported
    // latency.
    EXPECT_EQ (p->getLatencySamples(), 2560);
    EXPECT_TRUE (CadraProcessor::changesLatency ("processingMode"));
    EXPECT_TRUE (CadraProcessor::changesLatency ("saturation"));
    EXPECT_FALSE (CadraProcessor::changesLatency ("saturationDrive"));
}
