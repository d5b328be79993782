/*
 * Checks the commands behind MIDI learn: turning parameter ids into targets, naming and labelling
 * them, arming, cancelling and finishing a learn, and forgetting assignments. A target is a kind
 * and an index, and an id that resolves to none makes a command fail without changing anything. A
 * learn passes through three states: beginMidiLearn arms it, a played controller is caught, and a
 * flush, a finish or the next arming turns the catch into a listed assignment. The tests walk
 * through these states and then read the assignment texts or the values the controllers reach.
 */
#include "state/MidiProcessorFixture.h"

using harlune::test::HostLog;
using cadra::midi::Target;

namespace
{
class MidiLearnCommands : public harlune::test::MidiProcessorTest
{
};

// Gives text such as "1/3", so a failed comparison shows both numbers of the targets.
std::string describe (const Target& t) { return std::to_string (t.kind) + "/" + std::to_string (t.index); }
} // namespace

TEST_F (MidiLearnCommands, ResolvesParameterIdsAndMapNamesToTargets)
{
    // Kind 1 is a field shared by the bands, so the band number is checked but not kept:
    // band7_gain and band07_gain both give field 1. Kind 2 is a single parameter. Band numbers
    // outside 1 to 24 give no target, and the very long number must not wrap round to a valid
    // band.
    const std::pair<const char*, Target> ids[] {
        { "band7_gain", { 1, 1 } },
        { "band1_frequency", { 1, 0 } },
        { "band24_timingPercent", { 1, 28 } },
        { "band2_thresholdOffset", { 1, 3 } },
        { "band2_threshold", { 1, 3 } },
        { "band07_gain", { 1, 1 } },
        { "output", { 2, 312 } },
        { "receiveMidi", { 2, 727 } },
        { "compBand1_threshold", { 2, 760 } },
        { "band25_gain", {} },
        { "band0_gain", {} },
        { "band7_slope", {} },
        { "band7_slopeFree", {} },
        { "band_gain", {} },
        { "bandx1_gain", {} },
        { "band99999999999999999999_gain", {} },
        { "bandwidth", {} },
        { "Output", {} },
        { "", {} },
    };
    for (const auto& [id, expected] : ids)
        EXPECT_EQ (describe (p->learnTargetFor (id)), describe (expected)) << id;

    // The way back from target to name. Field 28 is the last one, so 29 has no name, and neither
    // does parameter index 818.
    EXPECT_EQ (p->learnName ({ 1, 1 }), "gain");
    EXPECT_EQ (p->learnName ({ 2, 312 }), "output");
    EXPECT_EQ (p->learnName ({ 1, 29 }), "");
    EXPECT_EQ (p->learnName ({ 2, 818 }), "");
    EXPECT_EQ (p->learnName ({}), "");

    // The same names split into a kind word and a name, as the saved map holds them. A name counts
    // only under its own kind, and a full band id such as band3_gain is refused as a param.
    const std::tuple<const char*, const char*, Target> names[] {
        { "band", "gain", { 1, 1 } },
        { "band", "thresholdOffset", { 1, 3 } },
        { "band", "output", {} },
        { "band", "slope", {} },
        { "param", "output", { 2, 312 } },
        { "param", "gain", {} },
        { "param", "band3_gain", {} },
        { "param", "compBand4_makeup", { 2, 786 } },
    };
    for (const auto& [kind, name, expected] : names)
        EXPECT_EQ (describe (p->learnTargetNamed (kind, name)), describe (expected)) << kind << " " << name;
}

TEST_F (MidiLearnCommands, LabelsNameTheParameterOrTheSelectedBandsField)
{
    EXPECT_EQ (p->learnLabel (p->learnTargetFor ("band9_range")), "Dynamic Range (selected band)");
    EXPECT_EQ (p->learnLabel (p->learnTargetFor ("band3_thresholdOffset")), "Threshold (selected band)");
    EXPECT_EQ (p->learnLabel (p->learnTargetFor ("output")), "Output");
    EXPECT_EQ (p->learnLabel (p->learnTargetFor ("compBand2_knee")), "Comp Band 2 Knee");

    // Learned in mixed order on purpose: the list must come back sorted by channel and then by
    // controller, which puts channel 16 controller 0 last.
    learn ("band4_q", 2, 5);
    learn ("output", 1, 99);
    learn ("smoothing", 16, 0);
    learn ("compBand2_knee", 1, 3);
    const auto list = p->midiAssignments();
    ASSERT_EQ (list.size(), 4u);
    const std::tuple<int, int, const char*> expected[] {
        { 1, 3, "Comp Band 2 Knee" }, { 1, 99, "Output" }, { 2, 5, "Q (selected band)" }, { 16, 0, "Musical Smoothing" }
    };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (list[i].channel, std::get<0> (expected[i]));
        EXPECT_EQ (list[i].cc, std::get<1> (expected[i]));
        EXPECT_EQ (list[i].label, std::get<2> (expected[i]));
    }
}

TEST_F (MidiLearnCommands, ArmingSwitchesReceptionOnAsOneUndoableGesture)
{
    set ("receiveMidi", 0.0f);
    // With an empty history, the undo below can take back nothing but the switch made by arming.
    p->undoManager.clearUndoHistory();

    HostLog log (*p);
    EXPECT_FALSE (p->beginMidiLearn ("band3_slope"));
    EXPECT_TRUE (log.events.isEmpty()) << "an id without a target changes nothing";
    EXPECT_EQ (raw ("receiveMidi"), 0.0f);

    ASSERT_TRUE (p->beginMidiLearn ("band5_gain"));
    EXPECT_EQ (raw ("receiveMidi"), 1.0f);
    EXPECT_EQ (log.events.joinIntoString ("|"), "begin receiveMidi|set receiveMidi 1.000|end receiveMidi");
    ASSERT_TRUE (p->undoManager.undo());
    // Undo returns the reception switch to off but does not end the learn, which the next checks
    // still find armed.
    EXPECT_EQ (raw ("receiveMidi"), 0.0f);

    // All bands' controls of one field answer alike; a failed arm keeps the earlier target armed.
    EXPECT_TRUE (p->midiLearnArmedFor ("band1_gain"));
    EXPECT_TRUE (p->midiLearnArmedFor ("band9_gain"));
    EXPECT_FALSE (p->midiLearnArmedFor ("band9_q"));
    EXPECT_FALSE (p->midiLearnArmedFor ("band9_slope"));
    EXPECT_FALSE (p->beginMidiLearn ("nothing"));
    EXPECT_TRUE (p->midiLearnArmedFor ("band5_gain"));
}

TEST_F (MidiLearnCommands, LearningStateMachine)
{
    // Each row starts idle with no assignments, runs its steps, and ends in the state given; then a
    // message of channel 1 controller 30 at 127 shows whether it drives "output" (while still
    // armed, that message is caught instead).
    enum Step { armOutput, armPan, controller30, controller121, cancel, finish, flush };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        bool armed;
        const char* outputAssignment;
        const char* panAssignment;
        bool controllerDrivesOutput;
    };
    // In "catch" the controller already drives output although the assignment text is still empty.
    // In "relearn after catch" arming the pan first completes output with controller 30; the
    // second catch then moves that controller to the pan, so output ends with no assignment.
    const Case cases[] {
        { "arm", { armOutput }, true, "", "", false },
        { "arm another target", { armOutput, armPan }, true, "", "", false },
        { "controllers from 120 are not caught", { armOutput, controller121 }, true, "", "", false },
        { "catch", { armOutput, controller30 }, false, "", "", true },
        { "catch and complete", { armOutput, controller30, flush }, false, "Ch 1 CC30", "", true },
        { "catch and finish", { armOutput, controller30, finish }, false, "Ch 1 CC30", "", true },
        { "catch and cancel", { armOutput, controller30, cancel }, false, "", "", false },
        { "cancel while armed", { armOutput, cancel, controller30 }, false, "", "", false },
        { "finish while armed", { armOutput, finish, controller30, flush }, false, "", "", false },
        { "arming completes a caught learn", { armOutput, controller30, armPan }, true, "Ch 1 CC30", "", false },
        { "relearn after catch", { armOutput, controller30, armPan, controller30, flush }, false, "", "Ch 1 CC30", false },
    };
    for (const auto& c : cases)
    {
        // Called by hand to give the row a fresh processor, so no assignment or armed learn
        // carries over from the row before.
        SetUp();
        for (auto step : c.steps)
        {
            switch (step)
            {
                case armOutput: ASSERT_TRUE (p->beginMidiLearn ("output")); break;
                case armPan: ASSERT_TRUE (p->beginMidiLearn ("outputPan")); break;
                // The steps send value 0. If such a message moved output instead of being caught
                // or ignored, output would go to the bottom of its range, not stay at 0.
                case controller30: play ({ { 1, 30, 0, 0 } }); break;
                case controller121: play ({ { 1, 121, 0, 0 } }); break;
                case cancel: p->cancelMidiLearn(); break;
                case finish: p->finishMidiLearn(); break;
                case flush: p->flushMidiUpdates(); break;
            }
        }
        EXPECT_EQ (p->midiLearnArmed(), c.armed) << c.what;
        EXPECT_EQ (p->midiAssignmentText ("output"), c.outputAssignment) << c.what;
        EXPECT_EQ (p->midiAssignmentText ("outputPan"), c.panAssignment) << c.what;

        play ({ { 1, 30, 127, 0 } });
        // 18 is the top of the output range, reached with controller value 127.
        EXPECT_EQ (p->value ("output"), c.controllerDrivesOutput ? 18.0f : 0.0f) << c.what;
    }
}

TEST_F (MidiLearnCommands, ForgettingAssignments)
{
    EXPECT_FALSE (p->forgetMidiPair (3, 40));
    learn ("output", 3, 40);
    EXPECT_TRUE (p->forgetMidiPair (3, 40));
    EXPECT_FALSE (p->forgetMidiPair (3, 40));
    // Channels run from 1 to 16 and controllers from 0 to 119. A pair outside them is answered
    // with false, like a pair that has no assignment.
    EXPECT_FALSE (p->forgetMidiPair (0, 5));
    EXPECT_FALSE (p->forgetMidiPair (17, 5));
    EXPECT_FALSE (p->forgetMidiPair (1, 120));
    EXPECT_FALSE (p->forgetMidiPair (1, -1));
    play ({ { 3, 40, 127, 0 } });
    EXPECT_EQ (p->value ("output"), 0.0f) << "a forgotten controller no longer drives its target";

    learn ("band2_gain", 1, 50);
    EXPECT_TRUE (p->forgetMidi ("band14_gain")) << "any band's control of the field forgets it";
    EXPECT_FALSE (p->forgetMidi ("band14_gain"));
    EXPECT_FALSE (p->forgetMidi ("band14_slope"));

    // Forgetting right after a controller was caught forgets the new assignment too.
    ASSERT_TRUE (p->beginMidiLearn ("compression"));
    play ({ { 2, 60, 0, 0 } });
    // The catch has not been completed by a flush yet, so forgetting has to deal with it as well;
    // otherwise the assignment would appear later.
    EXPECT_TRUE (p->forgetMidi ("compression"));
    EXPECT_TRUE (p->midiAssignments().empty());

    learn ("output", 1, 1);
    // Channel 16 controller 119 is the last pair that can be assigned, so the clear is checked up
    // to the end of the map.
    learn ("outputPan", 16, 119);
    ASSERT_TRUE (p->beginMidiLearn ("invert"));
    play ({ { 4, 4, 0, 0 } });
    // Clears two completed assignments and the caught but uncompleted one for invert.
    p->clearMidiAssignments();
    EXPECT_TRUE (p->midiAssignments().empty());
    for (int cc : { 1, 4 })
        play ({ { cc == 1 ? 1 : 4, cc, 127, 0 } });
    // Value 0 would pull a pan that was still assigned to -1, which is easy to tell from the 0
    // expected below.
    play ({ { 16, 119, 0, 0 } });
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("output"), 0.0f);
    EXPECT_EQ (raw ("outputPan"), 0.0f);
    EXPECT_EQ (raw ("invert"), 0.0f);
}
