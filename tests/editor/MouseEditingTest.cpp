/*
 * Sends synthetic mouse events straight to the editor's handlers and checks what the processor,
 * the selection, the status text and the undo history hold afterwards. A test first places its
 * bands and, where history matters, calls startFresh, so that later checks see only the edit under
 * test. Positions come from the editor's own xAt, yAt and nodePosition, which keeps the tests
 * independent of the window layout. An edit that spans several drags or bands is expected to form
 * one undo step, and the gesture log shows which parameters were announced to the host.
 */
#include "editor/EditorTestSupport.h"
#include "editor/GraphEditing.h"
#include "panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace harlune::test;

namespace
{
juce::String id (int band, const char* key) { return CadraProcessor::bandId (band, key); }

// Adds a gesture log to the editor fixture. The log is built on the processor, so it is created
// after the base SetUp and destroyed before the base TearDown.
class MouseEditing : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        log = std::make_unique<GestureLog> (*processor);
    }

    void TearDown() override
    {
        log.reset();
        EditorFixture::TearDown();
    }

    // Sets the band through separate parameter writes, so the setup can leave undo steps and
    // gestures behind; call startFresh before checking either. Parameters not listed here, such as
    // "dynamic", keep their value.
    void useBand (int slot, int shape, float hz, float gainDb, float q = 1.0f)
    {
        setBand (slot, "used", 1.0f);
        setBand (slot, "enabled", 1.0f);
        setBand (slot, "shape", (float) shape);
        setBand (slot, "frequency", hz);
        setBand (slot, "gain", gainDb);
        setBand (slot, "q", q);
    }

    // The order matters: the sync first moves outstanding parameter changes into the tree, and the
    // clear then drops the steps this makes. Clearing first could let setup changes turn up later
    // as an extra step.
    void startFresh()
    {
        processor->syncParameterTree();
        processor->undoManager.clearUndoHistory();
        log->clear();
    }

    // Syncs first so that the latest parameter changes are in the history before it steps back.
    // Returns false when there is nothing to undo.
    bool undo()
    {
        processor->syncParameterTree();
        return processor->undoManager.undo();
    }

    // down is the position where the button was pressed and matters for drags; it defaults to the
    // origin. Double clicks pass 2 for clicks.
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods = leftButton, int clicks = 1,
                            juce::Point<float> down = {})
    {
        return mouseEventOn (*editor, at, mods, down, clicks);
    }

    // Calls the handler directly, so the editor gets the event even where a child component would
    // normally take it. A press does not imply a release; a test that needs the gesture to end
    // must call release.
    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { editor->mouseDown (event (at, mods)); }
    // from should be the point given to press, because the event carries it as the mouse-down
    // position.
    void drag (juce::Point<float> at, juce::Point<float> from) { editor->mouseDrag (event (at, leftButton, 1, from)); }
    void release (juce::Point<float> at) { editor->mouseUp (event (at)); }

    float value (int band, const char* key) const { return processor->value (id (band, key)); }

    std::unique_ptr<GestureLog> log;
};

TEST_F (MouseEditing, NodesAreHitWithinEighteenPixelsAndTiesGoToTheLowerSlot)
{
    // Slot 5 is set up before slot 2, so the tie at the shared spot has to be settled by slot
    // number and not by the order in which the bands were made.
    useBand (5, cadra::shapeBell, 1000.0f, 6.0f);
    useBand (2, cadra::shapeBell, 1000.0f, 6.0f); // the same spot
    useBand (9, cadra::shapeBell, 100.0f, 0.0f);
    const auto node = editor->nodePosition (processor->band (5));

    // The distance is measured in a straight line and the limit is exclusive: 17.5 px hits and 18
    // px misses. The diagonal case has 12.8 px on each axis, which gives about 18.1 px and misses,
    // although a test per axis would accept it.
    struct Case
    {
        float dx, dy;
        int expected;
    } cases[] = { { 0, 0, 2 }, { 17, 0, 2 }, { 0, -17.5f, 2 }, { 18, 0, -1 }, { 12.8f, 12.8f, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ (editor->nearest (node + juce::Point<float> (c.dx, c.dy)), c.expected) << c.dx << "," << c.dy;

    // A node whose gain lies beyond the graph sits 9 px inside its edge and is hit there.
    useBand (11, cadra::shapeBell, 5000.0f, 30.0f);
    EXPECT_FLOAT_EQ (editor->nodePosition (processor->band (11)).y, (float) editor->graphArea.getY() + 9.0f);
    // A band that is not used has no node.
    setBand (9, "used", 0.0f);
    // nodePosition still computes a place for the unused band, so the miss comes from nearest
    // skipping that band and not from a wrong position.
    EXPECT_EQ (editor->nearest (editor->nodePosition (processor->band (9))), -1);
}

TEST_F (MouseEditing, ShiftClickTogglesAndMovesTheFocusToTheLowestSelectedBand)
{
    useBand (1, cadra::shapeBell, 100.0f, 0.0f);
    useBand (4, cadra::shapeBell, 1000.0f, 0.0f);
    useBand (7, cadra::shapeBell, 8000.0f, 0.0f);
    // A plain click first makes band 4 the only selected one. The two Shift clicks then build the
    // group 1, 4, 7.
    press (editor->nodePosition (processor->band (4)));
    release (editor->nodePosition (processor->band (4)));
    press (editor->nodePosition (processor->band (7)), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    press (editor->nodePosition (processor->band (1)), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (editor->selectedBand, 1);
    EXPECT_EQ (editor->selectionCount(), 3);
    // The processor holds its own atomic copy of the focused band, which has to follow the
    // editor's.
    EXPECT_EQ (processor->selectedBand.load(), 1);

    // Deselecting the focused node hands the focus to the lowest slot still selected.
    press (editor->nodePosition (processor->band (1)), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    // Slots 4 and 7 remain, so the focus goes to 4 even though 7 was clicked before 1.
    EXPECT_FALSE (editor->selection[1]);
    EXPECT_EQ (editor->selectedBand, 4);
    EXPECT_EQ (editor->readoutBand, 4);

    // A plain click on a member keeps the group; on another node it selects that node alone.
    press (editor->nodePosition (processor->band (7)));
    release (editor->nodePosition (processor->band (7)));
    EXPECT_EQ (editor->selectionCount(), 2);
    EXPECT_EQ (editor->selectedBand, 7);
    press (editor->nodePosition (processor->band (1)));
    release (editor->nodePosition (processor->band (1)));
    EXPECT_EQ (editor->selectionCount(), 1);
}

TEST_F (MouseEditing, MarqueeSelectsNodesInsideClampedToTheGraphAndShiftAdds)
{
    useBand (3, cadra::shapeBell, 100.0f, 0.0f);
    useBand (6, cadra::shapeBell, 1000.0f, 0.0f);
    useBand (8, cadra::shapeBell, 10000.0f, 0.0f);
    // With false the call replaces the selection instead of adding to it, so band 8 is now
    // selected alone and has the focus.
    editor->setSelected (8, false);

    const auto g = editor->graphArea.toFloat();
    // 500 Hz lies between the nodes at 100 Hz and 1 kHz, and the point is near the top edge, away
    // from the nodes at 0 dB. The press therefore hits no node and starts a marquee.
    const juce::Point<float> start (editor->xAt (500.0), g.getY() + 20.0f);
    press (start);
    ASSERT_TRUE (editor->marqueeActive);
    EXPECT_EQ (editor->selectionCount(), 0); // without Shift the marquee starts from nothing
    drag ({ g.getRight() + 300.0f, g.getBottom() + 300.0f }, start);
    EXPECT_FLOAT_EQ (editor->marqueeRect.getRight(), g.getRight());
    EXPECT_FLOAT_EQ (editor->marqueeRect.getBottom(), g.getBottom());
    EXPECT_TRUE (editor->selection[6] && editor->selection[8]);
    EXPECT_FALSE (editor->selection[3]);
    EXPECT_EQ (editor->selectedBand, 8); // the focus waits for the release
    release ({ g.getRight(), g.getBottom() });
    EXPECT_FALSE (editor->marqueeActive);
    // Bands 6 and 8 are inside, and the release gives the focus to the lower slot.
    EXPECT_EQ (editor->selectedBand, 6);

    // Shift keeps what was selected before.
    editor->setSelected (3, false);
    // Starting at 5 kHz leaves the 1 kHz node outside, so only band 8 joins the kept band 3. Band
    // 6 from the first marquee must stay out.
    const juce::Point<float> right (editor->xAt (5000.0), g.getY() + 20.0f);
    press (right, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    drag ({ g.getRight(), g.getBottom() }, right);
    release ({ g.getRight(), g.getBottom() });
    EXPECT_TRUE (editor->selection[3] && editor->selection[8]);
    EXPECT_FALSE (editor->selection[6]);
    EXPECT_EQ (editor->selectedBand, 3);
}

TEST_F (MouseEditing, DraggingABellAndANotchIsOneStepWithoutAGainGestureForTheNotch)
{
    useBand (0, cadra::shapeBell, 200.0f, 0.0f);
    useBand (1, cadra::shapeNotch, 2000.0f, 0.0f);
    editor->setSelected (0, false);
    // Writing the flag directly adds the notch to the group without moving the focus away from the
    // bell.
    editor->selection[1] = true;
    startFresh();

    const auto start = editor->nodePosition (processor->band (0));
    press (start);
    ASSERT_TRUE (editor->bandDragActive);
    // Both drags give their position relative to the press point and belong to one press, so
    // together they may make only one undo step.
    drag (start + juce::Point<float> (0.0f, -40.0f), start);
    drag (start + juce::Point<float> (0.0f, -60.0f), start);
    release (start + juce::Point<float> (0.0f, -60.0f));

    EXPECT_GT (value (0, "gain"), 1.0f);
    EXPECT_EQ (value (1, "gain"), 0.0f);
    // Frequency is listed for both bands although the pointer moves only vertically. Gain is
    // listed for the bell alone. The lists are sorted before comparing, so the order of the
    // gestures does not matter.
    const std::vector<juce::String> expected { id (0, "frequency"), id (0, "gain"), id (1, "frequency") };
    EXPECT_EQ (GestureLog::sorted (log->begun), GestureLog::sorted (expected));
    EXPECT_EQ (GestureLog::sorted (log->ended), GestureLog::sorted (expected));
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Move selected bands");
    ASSERT_TRUE (undo());
    EXPECT_EQ (value (0, "gain"), 0.0f);
    // startFresh emptied the history, so nothing may be left after one undo. A second step here
    // would mean the drag had been split.
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (MouseEditing, DoubleClickAddsABandOnEmptySpaceAndNothingWhenAllSlotsAreUsed)
{
    const auto g = editor->graphArea.toFloat();
    const juce::Point<float> at (editor->xAt (1000.0), editor->yAt (6.0));
    // The new band takes both its frequency and its gain from the pointer. The tolerances allow
    // for the conversion between pixels and values.
    editor->mouseDoubleClick (event (at, leftButton, 2));
    EXPECT_EQ (editor->selectedBand, 0);
    EXPECT_TRUE (processor->band (0).enabled);
    EXPECT_NEAR (processor->band (0).frequency, 1000.0, 1.0);
    EXPECT_NEAR (processor->band (0).gain, 6.0, 0.1);

    // On a node: the node is focused, nothing is added.
    editor->mouseDoubleClick (event (at, leftButton, 2));
    EXPECT_FALSE (processor->band (1).used);

    // With slot 0 in use these fill the other 23. They sit at 30 Hz, far from the centre of the
    // graph where the next double click lands.
    for (int slot = 1; slot < 24; ++slot)
        useBand (slot, cadra::shapeBell, 30.0f, 0.0f);
    startFresh();
    editor->mouseDoubleClick (event ({ g.getCentreX(), g.getY() + 40.0f }, leftButton, 2));
    EXPECT_FALSE (processor->undoManager.canUndo());
    // The full case is silent here, unlike the spectrum grab, which reports it in the status text.
    EXPECT_TRUE (editor->statusText.isEmpty());
}

TEST_F (MouseEditing, PianoAddsABandAtTheNoteOrTunesTheSelectionAsOneStep)
{
    editor->pianoButton.setToggleState (true, juce::dontSendNotification);
    // With no band selected a press on a key adds a band; with a selection it tunes that
    // selection, as the second half of the test shows.
    editor->selection[0] = false;
    const auto y = (float) editor->pianoArea.getCentreY();
    // 445 Hz lies between A4 at 440 Hz and the next semitone at about 466 Hz, so it snaps down to
    // 440.
    press ({ editor->xAt (445.0), y });
    EXPECT_TRUE (processor->band (0).used);
    EXPECT_NEAR (processor->band (0).frequency, 440.0, 0.01);
    EXPECT_EQ (processor->band (0).gain, 0.0);

    useBand (1, cadra::shapeBell, 1000.0f, 0.0f);
    editor->setSelected (0, false);
    editor->selection[1] = true;
    startFresh();
    // The focused band moves from 440 to 880 Hz, a ratio of 2, and the other selected band is
    // scaled by the same ratio from 1000 to 2000 Hz. The interval between them is kept; they are
    // not both put on the note.
    press ({ editor->xAt (890.0), y }); // A5, one octave up
    EXPECT_NEAR (value (0, "frequency"), 880.0f, 0.01f);
    EXPECT_NEAR (value (1, "frequency"), 2000.0f, 0.05f);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Tune selected bands");
    EXPECT_EQ (GestureLog::sorted (log->begun), GestureLog::sorted ({ id (0, "frequency"), id (1, "frequency") }));

    // Hidden piano: its place edits nothing.
    editor->pianoButton.setToggleState (false, juce::dontSendNotification);
    startFresh();
    press ({ editor->xAt (2000.0), y });
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (MouseEditing, WheelChangesTheSelectedBandwidthsOneStepPerEvent)
{
    useBand (0, cadra::shapeBell, 500.0f, 3.0f, 1.0f);
    editor->setSelected (0, false);
    startFresh();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    editor->mouseWheelMove (event (editor->nodePosition (processor->band (0))), wheel);
    // The starting Q of 1.0 is multiplied by 1.22 squared, which gives 1.4884 for a wheel movement
    // of 0.25.
    EXPECT_NEAR (value (0, "q"), std::pow (1.22, 2.0), 1e-3);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Change selected bandwidths");
    EXPECT_EQ (log->begun, std::vector<juce::String> { id (0, "q") });
}

TEST_F (MouseEditing, SketchReplacesTheBandsAsOneStepWithAnchorsAtTheEnds)
{
    // A shelf with its dynamic flag set differs from the bells that a sketch produces, so the
    // later comparison shows whether undo restores shape and dynamics along with frequency and
    // gain.
    useBand (4, cadra::shapeHighShelf, 9000.0f, -3.0f);
    setBand (4, "dynamic", 1.0f);
    processor->soloBand = 4;
    editor->toolMode = 2;
    startFresh();
    // Seven parameters of all 24 slots are recorded, 168 values in a fixed order, because the
    // sketch may change any slot.
    std::vector<float> before;
    for (int slot = 0; slot < 24; ++slot)
        for (const auto* key : { "enabled", "used", "frequency", "gain", "q", "shape", "dynamic" })
            before.push_back (value (slot, key));

    // A +6 dB hump drawn only between 200 Hz and 2 kHz.
    const juce::Point<float> start (editor->xAt (200.0), editor->yAt (0.0));
    press (start);
    ASSERT_TRUE (editor->sketchActive);
    EXPECT_EQ (editor->statusText, "Draw to replace EQ bands. Release to fit. Undo restores.");
    for (int i = 1; i <= 40; ++i)
    {
        // t runs from 1/40 to 1, so the frequency rises evenly on a log scale from about 212 Hz to
        // 2 kHz. The gain follows half a sine: 6 dB at t = 0.5, near 632 Hz, and back to 0 dB at
        // the end.
        const double t = i / 40.0;
        const double hz = 200.0 * std::pow (10.0, t);
        drag ({ editor->xAt (hz), editor->yAt (6.0 * std::sin (t * juce::MathConstants<double>::pi)) }, start);
    }
    release ({ editor->xAt (2000.0), editor->yAt (0.0) });

    EXPECT_FALSE (editor->sketchActive);
    EXPECT_TRUE (editor->statusText.startsWith ("Sketch: ")) << editor->statusText;
    EXPECT_TRUE (editor->statusText.endsWith (" dB RMS | Undo restores"));
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (editor->selectedBand, 0);
    EXPECT_TRUE (processor->band (0).enabled);
    EXPECT_EQ (processor->band (0).shape, cadra::shapeBell);
    EXPECT_GT (processor->band (0).frequency, 200.0);
    EXPECT_LT (processor->band (0).frequency, 2000.0);
    // The sketch may reuse slot 4 for a band of its own, so the check only rules out that the old
    // shelf is still in use.
    EXPECT_FALSE (processor->band (4).used && processor->band (4).shape == cadra::shapeHighShelf);
    // The ends were anchored at 0 dB: the fit stays flat far outside the stroke.
    EXPECT_NEAR (20.0 * std::log10 (processor->magnitude (30.0, -1)), 0.0, 0.5);
    EXPECT_NEAR (20.0 * std::log10 (processor->magnitude (15000.0, -1)), 0.0, 0.5);

    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Sketch EQ curve");
    // Which parameters are touched depends on the fit, so no fixed list is expected, only that
    // each gesture begun was also ended.
    EXPECT_EQ (GestureLog::sorted (log->begun), GestureLog::sorted (log->ended));
    ASSERT_TRUE (undo());
    std::vector<float> after;
    for (int slot = 0; slot < 24; ++slot)
        for (const auto* key : { "enabled", "used", "frequency", "gain", "q", "shape", "dynamic" })
            after.push_back (value (slot, key));
    // The values are compared without a tolerance: undo has to bring back exactly the stored
    // numbers.
    EXPECT_EQ (after, before);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (MouseEditing, ShortOrOverlongSketchStrokes)
{
    editor->toolMode = 2;
    startFresh();
    const juce::Point<float> start (editor->xAt (300.0), editor->yAt (3.0));
    // A press and release on one spot gives no curve to fit. The user gets a hint and the EQ gains
    // no undo step.
    press (start);
    release (start);
    EXPECT_EQ (editor->statusText, "Draw across the graph to sketch an EQ curve.");
    EXPECT_FALSE (processor->undoManager.canUndo());

    press (start);
    // The x position wraps after 300 pixels so the stroke stays near its start while the number of
    // events passes the limit. Of the 1100 drags, those beyond 1024 stored points must not grow
    // the list further.
    for (int i = 0; i < 1100; ++i)
        drag ({ start.x + (float) (i % 300), start.y }, start);
    EXPECT_EQ (editor->sketchPoints.size(), 1024u);
    // The stroke has no release, so it is ended here before the fixture is torn down.
    editor->closeEditingGestures();
}

TEST_F (MouseEditing, SpectrumGrabReusesANearbyBandAddsOneOrSaysWhy)
{
    editor->toolMode = 3;
    const juce::Point<float> near (editor->xAt (1000.0), editor->yAt (0.0));

    // No audio has been played, so there is no measured peak to take. The press must explain this
    // and leave slot 0 unused.
    press (near);
    EXPECT_EQ (editor->statusText, "Play audio to grab a measured spectrum peak.");
    EXPECT_FALSE (processor->band (0).used);

    // A 1 kHz sine through the processor, then editor ticks pull it into the analyser.
    processor->prepareToPlay (48000.0, 512);
    // The phase is kept across the rounds so that the sine continues without a jump, which would
    // spread energy to other frequencies. Playing and ticking alternate so the editor can collect
    // the audio in portions.
    double phase = 0.0;
    for (int round = 0; round < 10; ++round)
    {
        playSine (*processor, phase, 1000.0, 48000.0, 4);
        tick();
    }

    press (near);
    ASSERT_TRUE (editor->statusText.startsWith ("Measured peak ")) << editor->statusText;
    // Reads the number straight after "peak "; the parser stops at the first character that does
    // not belong to it.
    const double measured = editor->statusText.fromFirstOccurrenceOf ("peak ", false, false).getDoubleValue();
    EXPECT_NEAR (measured, 1000.0, 5.0);
    EXPECT_TRUE (processor->band (0).enabled);
    // The grab goes straight on as a band drag, so it needs a release before the next press.
    EXPECT_TRUE (editor->bandDragActive);
    release (near);

    // An enabled band within 0.025 octaves is reused.
    press (near);
    // At 1 kHz, 0.025 octaves is about 17 Hz. The band just added sits at the measured peak, well
    // within that, so slot 1 stays free.
    EXPECT_FALSE (processor->band (1).used);
    EXPECT_EQ (editor->selectedBand, 0);
    release (near);

    // A used band that is switched off is not reused; with every slot used nothing is added.
    setBand (0, "enabled", 0.0f);
    setBand (0, "used", 1.0f);
    for (int slot = 1; slot < 24; ++slot)
        useBand (slot, cadra::shapeBell, 30.0f, 0.0f);
    press (near);
    EXPECT_EQ (editor->statusText, "All 24 bands are in use.");
    // Ends the playback state that prepareToPlay began above.
    processor->releaseResources();
}

TEST_F (MouseEditing, SpectrogramViewAndOtherAreas)
{
    useBand (0, cadra::shapeBell, 1000.0f, 0.0f);
    editor->viewBox.setSelectedId (2, juce::dontSendNotification);
    startFresh();
    // The press is exactly on the node, where it would start a drag in the normal view. In the
    // view with id 2 it must not.
    press (editor->nodePosition (processor->band (0)));
    EXPECT_FALSE (editor->bandDragActive);
    editor->viewBox.setSelectedId (1, juce::dontSendNotification);

    // A peak of -3 dB is put in by hand so that the click on the meter has something to reset to
    // its floor of -100 dB.
    editor->meterHoldDb = -3.0f;
    press (editor->meterArea.getCentre().toFloat());
    EXPECT_EQ (editor->meterHoldDb, -100.0f);

    const auto inspector = editor->inspectorArea.getCentre().toFloat();
    press (inspector);
    EXPECT_TRUE (editor->inspectorDragActive);
    // 5000 px goes far beyond the inspector's range, so the position has to stop at its upper
    // limit of 1.0.
    drag (inspector + juce::Point<float> (5000.0f, 0.0f), inspector);
    EXPECT_DOUBLE_EQ (editor->inspectorPosition, 1.0);
    release (inspector);
    EXPECT_FALSE (editor->inspectorDragActive);
}
} // namespace
