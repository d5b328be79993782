/*
 * Drives band drags, knob edits and focus changes by calling the editor's methods directly,
 * without mouse events, and checks the resulting parameter values, host gestures and undo steps. A
 * test writes bands into the processor, selects some, and usually calls startFresh so that the log
 * and the undo history hold only what follows. An edit then runs as start, one or more applies,
 * and close: the start captures the bands' values, the applies are measured from that capture, and
 * the close ends the gestures and the undo step. The editor and the gesture log share one
 * processor, so both see the same writes.
 */
#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
using harlune::test::GestureLog;

juce::String id (int band, const char* key) { return CadraProcessor::bandId (band, key); }

class EditGestures : public ::testing::Test
{
protected:
    // Bands are set up as a loaded state would leave them: written, synced, no undo history.
    void useBand (int slot, int shape, float hz, float gainDb, float q = 1.0f)
    {
        processor.setValue (id (slot, "used"), 1.0f, false);
        processor.setValue (id (slot, "enabled"), 1.0f, false);
        processor.setValue (id (slot, "shape"), (float) shape, false);
        processor.setValue (id (slot, "frequency"), hz, false);
        processor.setValue (id (slot, "gain"), gainDb, false);
        processor.setValue (id (slot, "q"), q, false);
    }

    // The sync has to come before the clear: a setup write that reached the tree afterwards would
    // count as an undo step and break the checks that nothing is left to undo.
    void startFresh()
    {
        processor.syncParameterTree();
        processor.undoManager.clearUndoHistory();
        log.clear();
    }

    // setSelected with false drops the previous selection and keeps just the focused slot, so it
    // must run before the other slots are added. The focus is selected even when the list leaves
    // it out, as in select ({}, 1).
    void select (std::initializer_list<int> slots, int focus)
    {
        editor->setSelected (focus, false);
        for (int s : slots)
            editor->selection[s] = true;
    }

    float value (int band, const char* key) { return processor.value (id (band, key)); }

    // Syncs first so that writes still on their way to the parameter tree belong to the step being
    // undone. False means there was nothing to undo.
    bool undo()
    {
        processor.syncParameterTree();
        return processor.undoManager.undo();
    }

    // Declared first and so destroyed last: the editor and the log both refer to it, and members
    // are destroyed in reverse order.
    CadraProcessor processor;
    std::unique_ptr<CadraEditor> editor { dynamic_cast<CadraEditor*> (processor.createEditor()) };
    GestureLog log { processor };
};
} // namespace

TEST_F (EditGestures, TwoBandDragIsOneStepWithGesturesOnTheWrittenIdsOnly)
{
    useBand (0, cadra::shapeBell, 100.0f, 3.0f);
    useBand (1, cadra::shapeNotch, 1000.0f, 0.0f);
    useBand (2, cadra::shapeBell, 5000.0f, -4.0f); // used but not selected
    select ({ 0, 1 }, 0);
    startFresh();

    ASSERT_EQ (editor->selectionCount(), 2);
    editor->startBandGesture ({ 300.0f, 200.0f });
    ASSERT_TRUE (editor->bandDragActive);
    EXPECT_EQ (editor->dragBand, 0);
    EXPECT_TRUE (editor->dragHasGain);

    // Several mouse moves, each measured from the captured start.
    for (double step : { 0.25, 0.5, 1.0 })
        editor->applyGroup (editor->dragBands, { step, 2.0 * step, 0.0 }, true, true, false, true);
    // The last step is one octave and 2 dB from the start, so 100 Hz becomes 200 Hz and 3 dB
    // becomes 5 dB. Adding up the three moves would give 1.75 octaves, about 336 Hz.
    editor->closeEditingGestures();

    // Gestures open band by band, frequency before gain. The notch contributes no gain id, and the
    // unselected band 2 contributes none at all.
    const std::vector<juce::String> expected { id (0, "frequency"), id (0, "gain"), id (1, "frequency") };
    EXPECT_EQ (log.begun, expected);
    EXPECT_EQ (GestureLog::sorted (log.ended), GestureLog::sorted (expected));
    EXPECT_TRUE (editor->dragGestureIds.empty());
    EXPECT_FALSE (editor->bandDragActive);

    EXPECT_NEAR (value (0, "frequency"), 200.0f, 0.01f);
    EXPECT_NEAR (value (0, "gain"), 5.0f, 1e-5f);
    EXPECT_NEAR (value (1, "frequency"), 2000.0f, 0.01f);
    EXPECT_EQ (value (1, "gain"), 0.0f);
    EXPECT_FLOAT_EQ (value (2, "frequency"), 5000.0f);

    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Move selected bands");
    ASSERT_TRUE (undo());
    EXPECT_NEAR (value (0, "frequency"), 100.0f, 1e-3f);
    EXPECT_NEAR (value (0, "gain"), 3.0f, 1e-5f);
    EXPECT_NEAR (value (1, "frequency"), 1000.0f, 1e-3f);
    EXPECT_FALSE (processor.undoManager.canUndo()) << "the whole drag was one step";
}

TEST_F (EditGestures, DraggingOneBandIsAMoveBandStep)
{
    useBand (4, cadra::shapeNotch, 700.0f, 0.0f);
    useBand (5, cadra::shapeLowShelf, 150.0f, 2.0f);
    select ({ 4, 5 }, 4);
    editor->setSelected (5, false); // clicking an unselected node's band focuses it alone
    startFresh();

    editor->startBandGesture ({ 10.0f, 10.0f });
    editor->applyGroup (editor->dragBands, { -1.0, -1.0, 0.0 }, true, true, false, true);
    editor->closeEditingGestures();

    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (5, "frequency"), id (5, "gain") }));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Move band");
    EXPECT_NEAR (value (5, "frequency"), 75.0f, 1e-3f);
    EXPECT_FLOAT_EQ (value (4, "frequency"), 700.0f);
}

TEST_F (EditGestures, DragWithoutAUsedSelectedBandOpensNothing)
{
    select ({ 3 }, 3); // slot 3 is not used
    startFresh();
    editor->startBandGesture ({ 10.0f, 10.0f });
    EXPECT_FALSE (editor->bandDragActive);
    EXPECT_EQ (editor->dragBand, -1);
    EXPECT_TRUE (log.begun.empty());
    // Closing with no drag open must do nothing, because the host would otherwise get an end
    // without a begin.
    editor->closeEditingGestures();
    EXPECT_TRUE (log.ended.empty());
}

TEST_F (EditGestures, SnappedGroupDragPutsTheFocusedBandOnANote)
{
    useBand (0, cadra::shapeBell, 441.0f, 0.0f);
    useBand (1, cadra::shapeBell, 3000.0f, 0.0f);
    select ({ 0, 1 }, 0);
    editor->snapButton.setToggleState (true, juce::dontSendNotification);
    startFresh();

    editor->startBandGesture ({});
    // 0.004 octave takes the focused 441 Hz to about 442.2 Hz, and the nearest note is 440 Hz. The
    // group's ratio becomes 440 / 441, so 3000 Hz moves to about 2993.197 Hz, stored as 2993.2.
    editor->applyGroup (editor->dragBands, { 0.004, 0.0, 0.0 }, true, false, false, true);
    EXPECT_NEAR (value (0, "frequency"), 440.0f, 1e-3f);
    EXPECT_NEAR (value (1, "frequency"), 2993.2f, 0.006f); // same ratio, rounded to 0.01 Hz

    // Pinned between 10 Hz and 30 kHz no note is reachable: the group stays.
    editor->closeEditingGestures();
    useBand (0, cadra::shapeBell, 10.0f, 0.0f);
    useBand (1, cadra::shapeBell, 30000.0f, 0.0f);
    editor->startBandGesture ({});
    // A ratio above 1 would push band 1 past 30 kHz and one below 1 would push band 0 under 10 Hz,
    // which leaves a ratio of exactly 1.
    editor->applyGroup (editor->dragBands, { 0.5, 0.0, 0.0 }, true, false, false, true);
    editor->closeEditingGestures();
    EXPECT_NEAR (value (0, "frequency"), 10.0f, 1e-4f);
    EXPECT_NEAR (value (1, "frequency"), 30000.0f, 0.01f);
}

TEST_F (EditGestures, GroupGainKnobSkipsTheNotchAndStopsTheGroupTogether)
{
    useBand (0, cadra::shapeBell, 100.0f, 25.0f);
    useBand (1, cadra::shapeHighShelf, 5000.0f, 0.0f);
    useBand (2, cadra::shapeNotch, 800.0f, 7.0f);
    select ({ 0, 1, 2 }, 1);
    startFresh();

    editor->beginParameterGesture (id (1, "gain"));
    EXPECT_EQ (editor->knobGestureField, "gain");
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (0, "gain"), id (1, "gain") }));

    // The knob passes an absolute value for the focused band. Its change from the start, 3 - 0 = 3
    // dB, is added to the other band: 25 becomes 28.
    editor->applyParameterValue ("gain", 3.0);
    EXPECT_NEAR (value (0, "gain"), 28.0f, 1e-5f);
    EXPECT_NEAR (value (1, "gain"), 3.0f, 1e-5f);

    // Measured from the start: band 0 reaches +30 and holds the group at +5.
    editor->applyParameterValue ("gain", 12.0);
    EXPECT_NEAR (value (0, "gain"), 30.0f, 1e-5f);
    EXPECT_NEAR (value (1, "gain"), 5.0f, 1e-5f);
    // The 7 dB that were cut off at +12 are not remembered: the change from the start is -4,
    // giving 25 - 4 = 21 and 0 - 4 = -4.
    editor->applyParameterValue ("gain", -4.0);
    EXPECT_NEAR (value (0, "gain"), 21.0f, 1e-5f);
    EXPECT_NEAR (value (1, "gain"), -4.0f, 1e-5f);
    EXPECT_EQ (value (2, "gain"), 7.0f);
    editor->finishParameterGesture();

    EXPECT_EQ (GestureLog::sorted (log.ended), GestureLog::sorted (log.begun));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Edit selected bands");
    ASSERT_TRUE (undo());
    EXPECT_NEAR (value (0, "gain"), 25.0f, 1e-5f);
    EXPECT_NEAR (value (1, "gain"), 0.0f, 1e-5f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (EditGestures, GroupFrequencyAndQKnobsMoveEveryCapturedBandByOneRatio)
{
    useBand (0, cadra::shapeBell, 100.0f, 0.0f, 1.0f);
    useBand (1, cadra::shapeNotch, 1000.0f, 0.0f, 4.0f);
    select ({ 0, 1 }, 1);
    startFresh();

    editor->beginParameterGesture (id (1, "frequency"));
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (0, "frequency"), id (1, "frequency") }));
    // The focused band goes from 1000 to 2000 Hz, a ratio of 2. Band 0 gets the same ratio and not
    // the same 1000 Hz, so 100 becomes 200 Hz.
    editor->applyParameterValue ("frequency", 2000.0);
    EXPECT_NEAR (value (0, "frequency"), 200.0f, 1e-3f);
    EXPECT_NEAR (value (1, "frequency"), 2000.0f, 1e-2f);
    editor->finishParameterGesture();

    log.clear();
    editor->beginParameterGesture (id (1, "q"));
    // Going from 4 to 0.1 is a ratio of 0.025 for the focused band, but band 0 can only fall from
    // 1 to 0.1. That ratio of 0.1 applies to both, so band 1 ends at 0.4.
    editor->applyParameterValue ("q", 0.0); // below the floor: read as 0.1, the group stops at band 0's limit
    editor->finishParameterGesture();
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (0, "q"), id (1, "q") }));
    EXPECT_NEAR (value (0, "q"), 0.1f, 1e-5f);
    EXPECT_NEAR (value (1, "q"), 0.4f, 1e-5f);
}

TEST_F (EditGestures, KnobOutsideTheFocusedFieldsGesturesOnlyItsOwnId)
{
    useBand (0, cadra::shapeBell, 100.0f, 0.0f);
    useBand (1, cadra::shapeBell, 1000.0f, 0.0f);
    select ({ 0, 1 }, 0);
    startFresh();

    // Several bands selected, but the threshold knob edits the focused band alone; the step is
    // still named for the group.
    editor->beginParameterGesture (id (0, "threshold"));
    editor->applyParameterValue ("threshold", -30.0);
    editor->finishParameterGesture();
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (0, "threshold") }));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Edit selected bands");
    EXPECT_EQ (value (1, "threshold"), -24.0f);

    // One band: "Edit parameter", and a global knob writes its own id.
    select ({}, 1);
    log.clear();
    editor->beginParameterGesture ("output");
    editor->applyParameterValue ("output", 3.0);
    editor->finishParameterGesture();
    EXPECT_EQ (log.begun, (std::vector<juce::String> { "output" }));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Edit parameter");
    EXPECT_NEAR (processor.value ("output"), 3.0f, 1e-5f);
}

TEST_F (EditGestures, TypedFrequencyWithSnapIsItsOwnUnnamedStep)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    select ({ 0 }, 0);
    editor->snapButton.setToggleState (true, juce::dontSendNotification);
    startFresh();

    // No gesture is open, so the call begins one, writes and ends it by itself. 441 Hz snaps to
    // 440 Hz.
    editor->applyParameterValue ("frequency", 441.0);
    EXPECT_NEAR (value (0, "frequency"), 440.0f, 1e-3f);
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (0, "frequency") }));
    EXPECT_EQ (log.ended, log.begun);
    ASSERT_TRUE (processor.undoManager.canUndo());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "");

    // A second typed value is a second step.
    editor->snapButton.setToggleState (false, juce::dontSendNotification);
    // Snap is now off, so 441 is kept. The two undos then go back through 440 to 1000, one typed
    // value at a time.
    editor->applyParameterValue ("frequency", 441.0);
    EXPECT_NEAR (value (0, "frequency"), 441.0f, 1e-3f);
    ASSERT_TRUE (undo());
    EXPECT_NEAR (value (0, "frequency"), 440.0f, 1e-3f);
    ASSERT_TRUE (undo());
    EXPECT_NEAR (value (0, "frequency"), 1000.0f, 1e-3f);
}

TEST_F (EditGestures, AnEmptyCaptureClosesTheStepItNamed)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    startFresh();

    std::vector<juce::String> open;
    // The only id has no parameter, so no gesture opens and there is nothing to end later. The
    // name must not outlive the capture, or the next change would appear in the undo history as a
    // removal.
    editor->beginCapturedGestures (open, { "noSuchParameter" }, "Remove selected bands");
    EXPECT_TRUE (open.empty()) << "ids without a parameter never enter the list";
    editor->endCapturedGestures (open);
    EXPECT_TRUE (log.begun.empty());

    // A later, unrelated change (host automation, then any step boundary) is not labelled with it.
    auto* gain = processor.parameters.getParameter (id (0, "gain"));
    gain->setValueNotifyingHost (gain->convertTo0to1 (4.0f));
    processor.beginUndoStep();
    ASSERT_TRUE (processor.undoManager.canUndo());
    EXPECT_NE (processor.undoManager.getUndoDescription(), "Remove selected bands");

    // Ending a list that opened nothing adds no boundary: the open knob step keeps its writes.
    editor->beginParameterGesture (id (0, "q"));
    std::vector<juce::String> unrelated;
    // If this call began a new step, the q write after it would land outside the step named when
    // the knob gesture began.
    editor->endCapturedGestures (unrelated);
    editor->applyParameterValue ("q", 2.0);
    editor->finishParameterGesture();
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Edit parameter");
}

TEST_F (EditGestures, ClosingADragRefitsTheAutoRangeOnly)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    select ({ 0 }, 0);

    for (bool autoRange : { true, false })
    {
        editor->autoRange = autoRange;
        editor->startBandGesture ({});
        EXPECT_EQ (editor->dragRangeDb, autoRange ? 30.0f : editor->graphRangeDb);
        // Cleared after the start, so that only the close can set it again.
        editor->responseDirty = false;
        editor->closeEditingGestures();
        EXPECT_EQ (editor->responseDirty, autoRange);
    }
}

TEST_F (EditGestures, FocusIsClampedPublishedAndCarriesTheSolo)
{
    struct Case
    {
        int requested, focused;
    };
    // Slots run from 0 to 23, so 30 becomes 23 and -3 becomes 0. The clamped value must also reach
    // the processor's copy.
    for (const auto& c : { Case { 30, 23 }, Case { -3, 0 }, Case { 7, 7 } })
    {
        editor->setSelected (c.requested, false);
        EXPECT_EQ (editor->selectedBand, c.focused);
        EXPECT_EQ (processor.selectedBand.load(), c.focused);
        for (int s = 0; s < 24; ++s)
            EXPECT_EQ (editor->selection[s], s == c.focused);
    }

    editor->selection[3] = true;
    editor->setSelected (9, true);
    EXPECT_TRUE (editor->selection[3] && editor->selection[7]) << "keepSelection";

    processor.soloBand = -1;
    editor->setSelected (4, false);
    EXPECT_EQ (processor.soloBand.load(), -1);
    // The solo moves to the new focus even though band 2 was not the focused one, band 4 was.
    processor.soloBand = 2;
    editor->setSelected (5, false);
    EXPECT_EQ (processor.soloBand.load(), 5);
}

TEST_F (EditGestures, ChangingTheFocusEndsAKnobGesture)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    select ({ 0 }, 0);
    editor->beginParameterGesture (id (0, "gain"));
    // Focusing band 0 again keeps the gesture. The move to band 1 has to end it, because later
    // knob writes would go to a band whose gesture was never begun.
    editor->setSelected (0, false);
    EXPECT_TRUE (editor->knobGestureActive) << "the same band keeps it";
    editor->setSelected (1, false);
    EXPECT_FALSE (editor->knobGestureActive);
    EXPECT_EQ (log.ended, log.begun);
}

TEST_F (EditGestures, RoutingIsWrittenUnlessTheControlsAreBeingRefreshed)
{
    select ({ 6 }, 6);
    startFresh();
    editor->updatingControls = true;
    editor->setSelectedRouting (4);
    editor->updatingControls = false;
    // Ids start at 1, so 0 is no choice and is ignored; further down, id 5 is stored as routing 4.
    editor->setSelectedRouting (0);
    EXPECT_EQ (value (6, "routing"), 0.0f);
    EXPECT_TRUE (log.begun.empty());

    editor->setSelectedRouting (5);
    EXPECT_EQ (value (6, "routing"), 4.0f);
    EXPECT_EQ (log.begun, (std::vector<juce::String> { id (6, "routing") }));
}

TEST_F (EditGestures, ActionFrequencyFollowsTheGraphAxisAndTheParameter)
{
    const auto area = editor->graphArea;
    ASSERT_GT (area.getWidth(), 0);

    struct Case
    {
        float x;
        double requested;
    };
    // The axis is logarithmic from 20 Hz to 20 kHz, three decades, so a third of the width is one
    // decade: 20 * 10 = 200 Hz. Positions outside the graph are held at its ends.
    for (const auto& c : { Case { (float) area.getX() - 50.0f, 20.0 }, Case { (float) area.getX(), 20.0 },
                           Case { (float) area.getRight() + 50.0f, 20000.0 },
                           Case { (float) area.getX() + (float) area.getWidth() / 3.0f, 200.0 } })
    {
        const auto a = editor->graphActionFrequencyAt (c.x);
        EXPECT_NEAR (a.requested, c.requested, 0.006) << c.x;
    }

    // The value a new band really holds: written as a new band would be, the parameter shows it.
    const auto at = editor->graphActionFrequencyAt ((float) area.getX() + 0.377f * (float) area.getWidth());
    EXPECT_EQ (at.requested, std::round (at.requested * 100.0) / 100.0);
    const int slot = processor.addBand (at.requested, 0.0);
    // stored is what the parameter gives back after its own conversion, so the match must be exact
    // and not just close to the requested value.
    EXPECT_EQ (processor.value (id (slot, "frequency")), (float) at.stored);

    editor->snapButton.setToggleState (true, juce::dontSendNotification);
    const auto snapped = editor->graphActionFrequencyAt ((float) area.getX() + 0.377f * (float) area.getWidth());
    EXPECT_NEAR (snapped.requested, cadra::editing::quantizeFrequency (at.requested), 0.005);

    // The live marker under the graph shows the same value.
    editor->mouseInside = true;
    editor->lastMouse = { (float) area.getX() + 0.377f * (float) area.getWidth(), (float) area.getCentreY() };
    ASSERT_TRUE (editor->liveGraphFrequency().has_value());
    EXPECT_EQ (*editor->liveGraphFrequency(), snapped.stored);

    // With every slot used the result is computed against slot 0 and still returned.
    editor->snapButton.setToggleState (false, juce::dontSendNotification);
    for (int b = 0; b < 24; ++b)
        processor.setValue (id (b, "used"), 1.0f, false);
    const auto full = editor->graphActionFrequencyAt ((float) area.getX());
    EXPECT_DOUBLE_EQ (full.requested, 20.0);
    EXPECT_NEAR (full.stored, 20.0, 1e-4);
}

TEST_F (EditGestures, ClosingTheEditorMidGestureEndsItAndClosesTheStep)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    select ({ 0 }, 0);
    startFresh();

    editor->beginParameterGesture (id (0, "gain"));
    editor->applyParameterValue ("gain", 6.0);
    editor.reset();

    EXPECT_EQ (log.ended, log.begun);
    EXPECT_EQ (log.begun.size(), 1u);
    processor.setValue (id (0, "q"), 3.0f, false); // a later change is not part of the knob's step
    processor.beginUndoStep();
    // The q change is the newest step and has no name. Once it is undone, the knob's step is on
    // top, which shows that the two were kept apart.
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "");
    ASSERT_TRUE (undo());
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Edit parameter");
}
