/*
 * Feeds MIDI controller messages to a plug-in processor and checks where their values go: into the
 * audio at once for some parameters, and to the host's parameters on a later flush. The tests read
 * a parameter in two ways, p->value for what the audio uses and raw for what the host holds. The
 * usual path is to learn a controller or select a band, play messages, compare both readings, call
 * flushMidiUpdates, then compare again, often with a HostLog of the events. Queue overflow,
 * clears, competing edits, threads and sample positions build on that path.
 */
#include "state/MidiProcessorFixture.h"
#include "support/AllocationCounter.h"

#include <thread>

using harlune::test::HostLog;

namespace
{
class MidiControllerMap : public harlune::test::MidiProcessorTest
{
};
} // namespace

TEST_F (MidiControllerMap, DefaultMapDrivesTheAudioAtOnceAndReachesTheHostOnTheNextFlush)
{
    struct Case
    {
        int channel, controller, value;
        const char* id;
        float expected;
    };
    // The selection counts from 0, so 4 makes the band controllers 16 to 20 move the fields of
    // band5.
    p->selectedBand.store (4);
    // The channels differ on purpose, because the default map answers on more than channel 1.
    // Value 64 is 64/127 of the pan range, so it gives -1 + 128/127, about 0.008, and not an exact
    // centre.
    const Case cases[] {
        { 1, 7, 127, "output", 18.0f },
        { 2, 7, 0, "output", -30.0f },
        { 1, 10, 64, "outputPan", -1.0f + 128.0f / 127.0f },
        { 16, 16, 127, "band5_frequency", 30000.0f },
        { 3, 17, 0, "band5_gain", -30.0f },
        { 3, 18, 127, "band5_q", 30.0f },
        { 3, 19, 0, "band5_threshold", -90.0f },
        { 3, 20, 127, "band5_range", 30.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        HostLog log (*p);
        const float before = raw (c.id);
        play ({ { c.channel, c.controller, c.value, 100 } });

        // The relative part covers large values, 0.03 at 30000, and the fixed part keeps some
        // tolerance for the pan case, whose expected value is close to 0.
        const float tolerance = std::abs (c.expected) * 1e-6f + 1e-5f;
        EXPECT_NEAR (p->value (c.id), c.expected, tolerance) << "the audio uses the value from the message on";
        EXPECT_EQ (raw (c.id), before) << "the host has not been told yet";
        EXPECT_TRUE (log.events.isEmpty());

        p->flushMidiUpdates();
        EXPECT_NEAR (raw (c.id), c.expected, tolerance);
        // The three events are begin, set and end. The set text holds a rounded number, so the
        // value itself is checked through raw instead.
        ASSERT_EQ (log.events.size(), 3);
        EXPECT_EQ (log.events[0], juce::String ("begin ") + c.id);
        EXPECT_EQ (log.events[2], juce::String ("end ") + c.id);
    }
}

TEST_F (MidiControllerMap, UnmappedControllersAndControllersFrom120DoNothing)
{
    // Takes the normalised value of every parameter, so a change anywhere in the processor shows
    // up, not just in the parameters a test thinks of.
    auto snapshot = [this]
    {
        std::vector<float> v;
        for (auto* param : p->getParameters())
            v.push_back (param->getValue());
        return v;
    };
    const auto before = snapshot();
    HostLog log (*p);
    // Controllers 0, 21 and 119 have no default target, while 120 and 127 lie in the range MIDI
    // keeps for channel mode messages.
    play ({ { 1, 21, 127, 0 }, { 1, 0, 127, 1 }, { 1, 120, 127, 2 }, { 1, 127, 127, 3 }, { 16, 119, 127, 4 } });
    p->flushMidiUpdates();
    EXPECT_EQ (snapshot(), before);
    EXPECT_TRUE (log.events.isEmpty());

    // Controllers 120 and above are not caught by a learn either.
    ASSERT_TRUE (p->beginMidiLearn ("output"));
    play ({ { 1, 121, 64, 0 }, { 5, 120, 64, 0 } });
    p->flushMidiUpdates();
    EXPECT_TRUE (p->midiLearnArmed());
    EXPECT_TRUE (p->midiAssignments().empty());
}

TEST_F (MidiControllerMap, ReceptionOffIgnoresControllers)
{
    set ("receiveMidi", 0.0f);
    ASSERT_TRUE (p->beginMidiLearn ("band1_gain")); // arming switches reception back on
    EXPECT_GT (raw ("receiveMidi"), 0.5f);
    // Arming turned reception on, so it has to go off again below. The learn is cancelled first,
    // so that an ignored message cannot be explained by a learn having caught it.
    p->cancelMidiLearn();
    set ("receiveMidi", 0.0f);

    play ({ { 1, 7, 127, 10 } });
    p->flushMidiUpdates();
    // Both readings stay at 0: the message neither reached the audio nor waited for the flush.
    EXPECT_EQ (p->value ("output"), 0.0f);
    EXPECT_EQ (raw ("output"), 0.0f);
}

TEST_F (MidiControllerMap, LearningCatchesTheFirstControllerAndTheNextOnesAlreadyMoveTheTarget)
{
    ASSERT_TRUE (p->beginMidiLearn ("band3_gain"));
    // Both messages sit in one block. The one at sample 50 is caught, and the one at sample 200
    // already acts through the new assignment, before a flush has run.
    play ({ { 2, 30, 100, 50 }, { 2, 30, 20, 200 } });

    EXPECT_FALSE (p->midiLearnArmed());
    EXPECT_FLOAT_EQ (p->value ("band1_gain"), plainFor ("band1_gain", 20))
        << "the caught message changes nothing; the second moves the selected band's gain";
    EXPECT_EQ (p->midiAssignmentText ("band3_gain"), "") << "not assigned before completion";

    // One flush does two jobs here: it completes the caught learn, so the assignment text appears,
    // and it publishes the value that the second message left pending.
    p->flushMidiUpdates();
    EXPECT_EQ (p->midiAssignmentText ("band3_gain"), "Ch 2 CC30");
    EXPECT_FLOAT_EQ (raw ("band1_gain"), plainFor ("band1_gain", 20));

    // A band field follows the selection.
    p->selectedBand.store (4);
    play ({ { 2, 30, 127, 0 } });
    EXPECT_FLOAT_EQ (p->value ("band5_gain"), 30.0f);
    EXPECT_FLOAT_EQ (p->value ("band1_gain"), plainFor ("band1_gain", 20));

    // A learned default-map controller no longer follows the default map.
    learn ("band2_q", 1, 16);
    // Controller 16 moves the frequency by default. Now it moves the q of band5, the selected
    // band, and the frequency keeps its 1000.
    play ({ { 1, 16, 127, 0 } });
    EXPECT_FLOAT_EQ (p->value ("band5_q"), 30.0f);
    EXPECT_FLOAT_EQ (p->value ("band5_frequency"), 1000.0f);
}

TEST_F (MidiControllerMap, LearningMovesAndReplacesAssignments)
{
    // A target has one controller at a time, so the second learn moves the assignment from channel
    // 3 controller 40 to channel 1 controller 20 and the list keeps one entry.
    learn ("output", 3, 40);
    learn ("output", 1, 20);
    EXPECT_EQ (p->midiAssignmentText ("output"), "Ch 1 CC20");
    ASSERT_EQ (p->midiAssignments().size(), 1u);

    play ({ { 3, 40, 127, 0 } });
    EXPECT_EQ (p->value ("output"), 0.0f) << "the old controller is free again";

    // Learning a controller that drives another target replaces that target.
    learn ("compression", 1, 20);
    // The rule also holds the other way round: a channel and controller pair drives one target, so
    // output loses its assignment to compression.
    EXPECT_EQ (p->midiAssignmentText ("output"), "");
    EXPECT_EQ (p->midiAssignmentText ("compression"), "Ch 1 CC20");
    play ({ { 1, 20, 127, 0 } });
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("output"), 0.0f);
    EXPECT_EQ (raw ("compression"), 1.0f);
}

TEST_F (MidiControllerMap, LearnedThresholdFollowsTheAutomaticThreshold)
{
    // The assignment is learned once, before the switches below are set. Whether it moves the
    // threshold or its offset therefore depends on the band's switches as they stand later, not on
    // the state at learning.
    learn ("band2_threshold", 1, 30);
    p->selectedBand.store (1);

    struct Case
    {
        const char* automaticSwitch;
        const char* moved;
        const char* untouched;
    };
    // Either switch alone is enough to send the controller to the offset; with both off it moves
    // the threshold itself.
    const Case cases[] {
        { nullptr, "band2_threshold", "band2_thresholdOffset" },
        { "band2_thresholdAuto", "band2_thresholdOffset", "band2_threshold" },
        { "band2_dynamicAuto", "band2_thresholdOffset", "band2_threshold" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moved);
        // Each round starts from the same values, because the round before left a parameter at the
        // end of its range. The untouched parameter can then be compared with a known -24 or 0.
        set ("band2_threshold", -24.0f);
        set ("band2_thresholdOffset", 0.0f);
        set ("band2_thresholdAuto", 0.0f);
        set ("band2_dynamicAuto", 0.0f);
        if (c.automaticSwitch != nullptr)
            set (c.automaticSwitch, 1.0f);

        play ({ { 1, 30, 127, 0 } });
        p->flushMidiUpdates();
        EXPECT_EQ (raw (c.moved), parameter (c.moved).getNormalisableRange().end);
        EXPECT_EQ (raw (c.untouched), c.automaticSwitch != nullptr ? -24.0f : 0.0f);
    }
}

TEST_F (MidiControllerMap, SteppedParametersCutTheControllerRangeIntoEqualZones)
{
    learn ("band1_shape", 1, 40);
    learn ("band1_dynamic", 1, 41);
    learn ("band1_speakers", 1, 42);

    struct Case
    {
        int controller, value;
        const char* id;
        float expected;
    };
    // The expected steps fit value * steps / 128, rounded down. With the 10 shapes, 12 gives 0.94
    // and step 0, 13 gives 1.02 and step 1, and 115 gives 8.98 and step 8. With 18 speaker
    // choices, 127 gives 17.86 and so the last step, 17.
    const Case cases[] {
        { 40, 0, "band1_shape", 0 }, { 40, 12, "band1_shape", 0 }, { 40, 13, "band1_shape", 1 },
        { 40, 115, "band1_shape", 8 }, { 40, 116, "band1_shape", 9 }, { 40, 127, "band1_shape", 9 },
        { 41, 63, "band1_dynamic", 0 }, { 41, 64, "band1_dynamic", 1 }, { 41, 127, "band1_dynamic", 1 },
        { 41, 0, "band1_dynamic", 0 },
        { 42, 7, "band1_speakers", 0 }, { 42, 8, "band1_speakers", 1 }, { 42, 127, "band1_speakers", 17 },
    };
    for (const auto& c : cases)
    {
        play ({ { 1, c.controller, c.value, 0 } });
        p->flushMidiUpdates();
        EXPECT_EQ (raw (c.id), c.expected) << c.id << " at controller value " << c.value;
    }
}

TEST_F (MidiControllerMap, SwitchingAFieldOnAlsoSwitchesOnItsDependents)
{
    learn ("band1_spectral", 1, 50);
    learn ("band1_slopeValue", 1, 51);
    // The fields were learned on band1 but act on the selected band, here band7.
    p->selectedBand.store (6);

    play ({ { 1, 50, 127, 0 } });
    p->flushMidiUpdates();
    for (auto* id : { "band7_spectral", "band7_used", "band7_enabled", "band7_dynamic", "band7_spectralTilt" })
        EXPECT_EQ (raw (id), 1.0f) << id;

    play ({ { 1, 50, 0, 0 } });
    p->flushMidiUpdates();
    // The link works in one direction: switching the field off leaves its dependents on, so they
    // have to be switched off separately.
    EXPECT_EQ (raw ("band7_spectral"), 0.0f);
    for (auto* id : { "band7_used", "band7_enabled", "band7_dynamic", "band7_spectralTilt" })
        EXPECT_EQ (raw (id), 1.0f) << id << " stays on";

    // Any move of the free slope switches the expanded slope on, even to 0.
    play ({ { 1, 51, 0, 0 } });
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("band7_slopeValue"), 0.0f);
    EXPECT_EQ (raw ("band7_slopeFree"), 1.0f);
    // Band1, where the slope was learned, keeps its switch off; the side effect lands on the
    // selected band too.
    EXPECT_EQ (raw ("band1_slopeFree"), 0.0f);
}

TEST_F (MidiControllerMap, QueuedChangesCoalesceToOneWriteWithTheNewestValue)
{
    learn ("compBand1_threshold", 4, 90);
    HostLog log (*p);
    // Two changes share a block and a third comes in the next. The flush should write just the
    // last one, 64/127 of the range, between a single begin and end.
    play ({ { 4, 90, 10, 0 }, { 4, 90, 127, 100 } });
    play ({ { 4, 90, 64, 0 } });
    EXPECT_EQ (raw ("compBand1_threshold"), -24.0f) << "queued values wait for the flush";

    p->flushMidiUpdates();
    const auto expected = parameter ("compBand1_threshold").convertFrom0to1 (64.0f / 127.0f);
    juce::StringArray once;
    once.add ("begin compBand1_threshold");
    once.add ("set compBand1_threshold " + juce::String (expected, 3));
    once.add ("end compBand1_threshold");
    EXPECT_EQ (log.events, once);
    // Emptying the log lets the second flush show that the first one left nothing in the queue.
    log.events.clear();
    p->flushMidiUpdates();
    EXPECT_TRUE (log.events.isEmpty());

    // The same value again writes nothing.
    play ({ { 4, 90, 64, 0 } });
    p->flushMidiUpdates();
    EXPECT_TRUE (log.events.isEmpty());
}

TEST_F (MidiControllerMap, AFullQueueDropsTheNewestChanges)
{
    learn ("smoothingDepth", 1, 60);
    // Far more messages than the queue holds before a flush: the later ones are lost.
    for (int block = 0; block < 9; ++block)
    {
        juce::MidiBuffer midi;
        // Messages 0 to 1099 carry 10 and messages 1100 to 1151 carry 100; the change falls in the
        // ninth block at i = 76, since 8 * 128 + 76 = 1100. A result of 10 after the flush means
        // that the last 52 found the queue full.
        for (int i = 0; i < 128; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 60, block * 128 + i < 1100 ? 10 : 100), i);
        juce::AudioBuffer<float> audio (2, 256);
        audio.clear();
        p->processBlock (audio, midi);
    }
    p->flushMidiUpdates();
    EXPECT_FLOAT_EQ (raw ("smoothingDepth"), parameter ("smoothingDepth").convertFrom0to1 (10.0f / 127.0f));

    // The flush has emptied the queue, so a new change gets through again.
    play ({ { 1, 60, 100, 0 } });
    p->flushMidiUpdates();
    EXPECT_FLOAT_EQ (raw ("smoothingDepth"), parameter ("smoothingDepth").convertFrom0to1 (100.0f / 127.0f));
}

TEST_F (MidiControllerMap, ClearingDropsPendingAndQueuedValues)
{
    learn ("compCross1", 1, 70);
    HostLog log (*p);
    // The two messages take different routes: output is used by the audio at once, while
    // compCross1 waits in the queue. The clear has to drop both.
    play ({ { 1, 7, 127, 0 }, { 1, 70, 127, 0 } });
    EXPECT_EQ (p->value ("output"), 18.0f);

    p->clearMidiUpdates();
    // With the pending value gone, the audio falls back to what the host's parameter holds.
    EXPECT_EQ (p->value ("output"), 0.0f);
    p->flushMidiUpdates();
    EXPECT_TRUE (log.events.isEmpty());
    EXPECT_EQ (raw ("output"), 0.0f);
    EXPECT_FLOAT_EQ (raw ("compCross1"), 200.0f);

    // Changes after the clear travel again.
    play ({ { 1, 70, 127, 0 } });
    p->flushMidiUpdates();
    EXPECT_FLOAT_EQ (raw ("compCross1"), 20000.0f);
}

TEST_F (MidiControllerMap, AUserEditBeforeTheFlushWins)
{
    play ({ { 1, 7, 127, 0 } });
    // The edit replaces the pending 18 straight away, for the audio as well. Otherwise the next
    // flush would overwrite the user's -6.
    p->setValue ("output", -6.0f, false);
    EXPECT_EQ (p->value ("output"), -6.0f);

    // The log starts after the edit, so that events in it could come only from the flush.
    HostLog log (*p);
    p->flushMidiUpdates();
    EXPECT_TRUE (log.events.isEmpty());
    EXPECT_EQ (raw ("output"), -6.0f);
}

// Host automation reaches the processor only through its parameter listener: a host change of a parameter
// with a pending controller value supersedes that value, for every fast slot (first, middle and last).
TEST_F (MidiControllerMap, HostAutomationSupersedesAPendingControllerValue)
{
    struct Case
    {
        int band, controller;
        const char* id;
        float hostValue;
    };
    const Case cases[] { { 0, 7, "output", -6.0f }, { 11, 16, "band12_frequency", 250.0f }, { 23, 20, "band24_range", -7.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        p->selectedBand.store (c.band);
        play ({ { 1, c.controller, 127, 0 } });
        // The controller value must differ from the host's, for example 18 against -6, or the
        // checks below would pass without the host having won.
        ASSERT_NE (p->value (c.id), c.hostValue);

        auto* parameter = p->parameters.getParameter (c.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.hostValue));
        // The host value went through the normalised range and back, which can cost a little float
        // precision, so the comparison is relative and not exact.
        EXPECT_NEAR (p->value (c.id), c.hostValue, std::abs (c.hostValue) * 1e-6f) << "the audio follows the host from now on";

        HostLog log (*p);
        p->flushMidiUpdates();
        EXPECT_TRUE (log.events.isEmpty()) << "nothing is left to publish";
        EXPECT_NEAR (raw (c.id), c.hostValue, std::abs (c.hostValue) * 1e-6f);
    }
}

TEST_F (MidiControllerMap, SelectedBandOutsideTheBandsIsClamped)
{
    // The editor owns the selection; a stray value must not index past the bands.
    p->selectedBand.store (99);
    play ({ { 1, 17, 127, 0 } });
    EXPECT_EQ (p->value ("band24_gain"), 30.0f);

    p->selectedBand.store (-3);
    play ({ { 1, 17, 0, 0 } });
    EXPECT_EQ (p->value ("band1_gain"), -30.0f);

    // The learned route is checked as well. Only band24 has its automatic threshold switched on
    // here, so reaching its offset shows that the switch and the target are taken from the same
    // clamped band.
    learn ("band1_thresholdOffset", 1, 30);
    set ("band24_thresholdAuto", 1.0f);
    p->selectedBand.store (1000);
    play ({ { 1, 30, 127, 0 } });
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("band24_thresholdOffset"), 24.0f);
}

TEST_F (MidiControllerMap, AudioCallbackWithControllersAllocatesNothing)
{
    learn ("compBand2_ratio", 1, 80);
    learn ("band1_gain", 1, 81);
    learn ("band1_shape", 1, 82);
    learn ("outputPan", 1, 83);
    p->selectedBand.store (3);

    juce::AudioBuffer<float> f (2, 512);
    juce::AudioBuffer<double> d (2, 512);
    f.clear();
    d.clear();
    juce::MidiBuffer midi;
    // Room is reserved before counting starts, so that adding events inside the counted part does
    // not have to grow the buffer.
    midi.ensureSize (2048);

    size_t allocations = 0;
    for (int i = 0; i < 4; ++i)
    {
        // The learn is armed before the counter exists, because arming belongs to the message
        // thread and is not part of what is measured.
        if (i == 2)
            p->beginMidiLearn ("band2_range"); // caught inside the next block

        harlune::test::AllocationCounter counter;
        // The channel is 1 + i, so the learned assignments on channel 1 match in round 0 and later
        // rounds use the default map for these messages. In round 2 the armed learn catches the
        // earliest one, channel 3 controller 7 at sample 21.
        for (int cc : { 7, 10, 16, 17, 18, 19, 20, 21, 80, 81, 82, 83, 121 })
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + i, cc, 30 * i + 1), cc * 3);
        p->processBlock (f, midi);
        for (int cc : { 7, 80, 81 })
            midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, 90 - i), 500);
        p->processBlock (d, midi);
        p->processBlockBypassed (f, midi);
        allocations += counter.count();
    }
    EXPECT_FALSE (p->midiLearnArmed()) << "the learn was caught on the audio path";
    EXPECT_EQ (allocations, 0u);
}

TEST_F (MidiControllerMap, ControllerStreamWhileTheMessageThreadFlushes)
{
    // The audio thread's side runs on its own thread against flushes, learns and clears here;
    // run under ThreadSanitizer this shows the words and the queue are shared safely.
    learn ("compBand3_knee", 1, 90);
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int i = 0; i < 20000; ++i)
        {
            // Covers all 16 channels and all 128 controllers, including those from 120 that the
            // map must ignore, while the second call keeps the learned controller busy.
            p->receiveController (1 + i % 16, i % 128, i % 128);
            p->receiveController (1, 90, i % 128);
        }
        done = true;
    });

    int rounds = 0;
    // At least three rounds run even if the audio thread ends first.
    while (! done.load() || rounds < 3)
    {
        p->flushMidiUpdates();
        if (rounds % 7 == 3)
            p->beginMidiLearn ("band1_q");
        if (rounds % 11 == 5)
            p->clearMidiUpdates();
        ++rounds;
    }
    audio.join();
    // A learn may still be armed from the loop and would catch the final message, so it is
    // cancelled and the leftovers are flushed first.
    p->cancelMidiLearn();
    p->flushMidiUpdates();

    p->receiveController (1, 90, 127);
    p->flushMidiUpdates();
    // A band1_q learn in the loop may have caught channel 1 controller 90 and so taken it from
    // compBand3_knee. The timing decides, so the value is checked only if the assignment survived.
    if (p->midiAssignmentText ("compBand3_knee") == "Ch 1 CC90")
    {
        EXPECT_EQ (raw ("compBand3_knee"), 24.0f);
    }
}

TEST_F (MidiControllerMap, FastControllersActFromTheirSamplePositionInTheBlock)
{
    // Natural Phase mode runs the equaliser, whose output gain controller 7 moves. A twin
    // processor without the controller gives the audio the block would have had.
    auto twin = std::make_unique<CadraProcessor>();
    for (auto* q : { p.get(), twin.get() })
    {
        auto& mode = *q->parameters.getParameter ("processingMode");
        mode.setValueNotifyingHost (mode.convertTo0to1 (1.0f));
        q->setRateAndBufferSizeDetails (48000.0, 512);
        q->prepareToPlay (48000.0, 512);
    }

    // The input is the same sine section in each call, but the processors carry state from block
    // to block. Each run of one must therefore be matched by a run of the other, or the exact
    // comparisons would no longer line up.
    auto run = [] (CadraProcessor& q, std::initializer_list<harlune::test::Controller> controllers)
    {
        juce::MidiBuffer midi;
        for (const auto& c : controllers)
            midi.addEvent (juce::MidiMessage::controllerEvent (c.channel, c.number, c.value), c.position);
        juce::AudioBuffer<double> block (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, 0.25 * std::sin (0.01 * (i + 1)));
        q.processBlock (block, midi);
        return std::vector<double> (block.getReadPointer (0), block.getReadPointer (0) + 512);
    };

    for (int i = 0; i < 4; ++i)
        ASSERT_EQ (run (*p, {}), run (*twin, {}));

    // Stamped beyond the block: the whole block runs first.
    EXPECT_EQ (run (*p, { { 1, 7, 127, 5000 } }), run (*twin, {}));
    EXPECT_EQ (p->value ("output"), 18.0f);
    p->clearMidiUpdates();
    // Equality is required from the first of these blocks on, so the late message, cleared in
    // time, left no trace in the sound.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ (run (*p, {}), run (*twin, {})) << "back to the twin's gain";

    const auto moved = run (*p, { { 1, 7, 127, 300 } });
    const auto plain = run (*twin, {});
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ (moved[i], plain[i]) << i;
    // The input at sample 511 is 0.25 * sin (5.12), about -0.23, so magnitudes are compared. The
    // check asks for a clear rise of more than 1 percent, not for the full size of the gain step.
    EXPECT_GT (std::abs (moved[511]), std::abs (plain[511]) * 1.01);
}
