/*
 * Switches a processor between its two parameter sets, A and B, with compare() and checks what
 * travels with the switch and what stays behind. Each test brings the active set into a known
 * state, switches, and compares raw parameter values, which are what the host sees, with a
 * snapshot taken earlier. Several tests leave a change half delivered on purpose, such as a
 * controller value not yet published or a band use not yet committed, because it must land in the
 * set being left. flushMidiUpdates() stands in for the timer tick that would deliver it.
 */
#include "state/MidiProcessorFixture.h"
#include "state/StateTestSupport.h"

#include <vector>

using harlune::test::expectSameRawValues;
using harlune::test::HostLog;
using harlune::test::rawValues;

namespace
{
class ABCompare : public harlune::test::MidiProcessorTest
{
protected:
    // Every parameter at a random value, as the host might set them; then one processor timer
    // tick, which commits the use of bands the host switched on.
    static void randomise (CadraProcessor& processor, juce::Random& random)
    {
        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (random.nextFloat());

        // The order matters: the flush may still change parameters, the sync passes all changes to
        // the tree, and only then can clearing the history remove every trace of them.
        processor.flushMidiUpdates();
        processor.syncParameterTree();
        processor.undoManager.clearUndoHistory();
    }
};
} // namespace

TEST_F (ABCompare, SwitchingTwiceBringsBackEveryParameterBitForBit)
{
    juce::Random random (42);

    // A project state restored by the host before the first switch: B still holds the parameters
    // as they were when the plug-in was created.
    CadraProcessor project;
    randomise (project, random);
    juce::MemoryBlock state;
    project.getStateInformation (state);
    p->setStateInformation (state.getData(), (int) state.getSize());
    p->flushMidiUpdates();
    const auto a = rawValues (*p);
    // Guards the test itself: if the restored state equalled a new processor's, the check after
    // the first switch could not tell A from B.
    ASSERT_NE (a, rawValues (*std::make_unique<CadraProcessor>()));

    p->compare();
    EXPECT_TRUE (p->isSlotBActive());
    expectSameRawValues (*p, rawValues (*p), rawValues (*std::make_unique<CadraProcessor>()));

    randomise (*p, random);
    const auto b = rawValues (*p);

    p->compare();
    EXPECT_FALSE (p->isSlotBActive());
    expectSameRawValues (*p, rawValues (*p), a);

    p->compare();
    EXPECT_TRUE (p->isSlotBActive());
    expectSameRawValues (*p, rawValues (*p), b);
}

TEST_F (ABCompare, SwitchClearsHistoryAndSoloButKeepsAnalyserNameAndMidiMap)
{
    learn ("band1_gain", 1, 70);
    const auto assignment = p->midiAssignmentText ("band1_gain");
    ASSERT_TRUE (assignment.isNotEmpty());

    cadra::AnalyzerSettings analyser;
    analyser.fftSize = 8192;
    analyser.tiltDbPerOctave = 4.5;
    analyser.freeze = true;
    p->setAnalyzerSettings (analyser, false);
    p->setPresetDisplayName ("Vocal bus", false);

    // Two rounds cover both directions, A to B and then B to A. The gain differs between them, 4
    // and then 5, and each round needs a real edit so that there is history to clear.
    for (int round = 0; round < 2; ++round)
    {
        p->setValue ("band2_gain", 4.0f + (float) round, true);
        ASSERT_TRUE (p->undoManager.canUndo());
        p->soloBand.store (1);

        p->compare();
        EXPECT_FALSE (p->undoManager.canUndo());
        EXPECT_FALSE (p->undoManager.canRedo());
        EXPECT_EQ (p->soloBand.load(), -1);
        EXPECT_EQ (p->analyzerSettings(), analyser);
        EXPECT_EQ (p->presetDisplayName(), "Vocal bus");
        EXPECT_EQ (p->midiAssignmentText ("band1_gain"), assignment);
    }
}

TEST_F (ABCompare, PendingControllerValueStaysWithTheSetBeingLeft)
{
    // From here the two views disagree: value() already gives the controller's 18 while the raw
    // parameter is still 0.
    play ({ { 1, 7, 127, 0 } }); // "output" to 18 dB, not yet told to the host
    ASSERT_EQ (p->value ("output"), 18.0f);
    ASSERT_EQ (raw ("output"), 0.0f);

    {
        HostLog log (*p);
        p->compare();
        ASSERT_FALSE (log.events.isEmpty());
        // An index past the end of a StringArray gives an empty string, so a log that is too short
        // fails this comparison instead of reading out of bounds.
        EXPECT_EQ (log.events[1], "set output 18.000") << "published before the switch";
    }

    EXPECT_EQ (raw ("output"), 0.0f);
    EXPECT_EQ (p->value ("output"), 0.0f) << "not applied to the set being loaded";

    // A flush after the switch must find nothing left to deliver, or the 18 would reach the newly
    // loaded set.
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("output"), 0.0f);

    p->compare();
    EXPECT_EQ (raw ("output"), 18.0f);
}

TEST_F (ABCompare, ImplicitBandUseIsDroppedWithTheSwitch)
{
    // Band indices count from 0 and parameter ids from 1, so band (6) and "band7" are the same
    // band.
    set ("band7_enabled", 1.0f); // by the host: use not yet committed
    ASSERT_TRUE (p->band (6).used);
    ASSERT_EQ (raw ("band7_used"), 0.0f);

    p->compare();

    // The flags are checked for every band, since one left set would let a later flush commit a
    // use into the wrong set.
    for (int b = 0; b < CadraProcessor::numBands; ++b)
    {
        EXPECT_FALSE (p->implicitUsed[(size_t) b].load());
        EXPECT_FALSE (p->implicitCommit[(size_t) b].load());
    }

    EXPECT_FALSE (p->band (6).used);
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("band7_used"), 0.0f) << "no use committed into the loaded set";

    p->compare();
    EXPECT_EQ (raw ("band7_used"), 1.0f) << "committed into the set that was left";
    EXPECT_TRUE (p->band (6).enabled);
}
