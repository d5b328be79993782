// Handlers of the band, view and global controls, with a real processor.
#include "EditorCommandTestSupport.h"

namespace
{
using namespace harlune::test;

// Starts each test with one flat band at 1 kHz in slot 0, whose parameters carry the prefix
// band1_. The tick brings the controls in line with it.
class ControlHandlers : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        processor->addBand (1000.0, 0.0);
        tick();
    }
};

// One choice writes two parameters, the free flag and the value, yet must be undone as a whole.
TEST_F (ControlHandlers, ASlopeItemIsOneSetBandSlopeStepWithoutHostGestures)
{
    setBand (0, "slopeFree", 0.0f);
    setBand (0, "slopeValue", 12.0f);
    // Closes the step that holds the setup, so the undo below takes back the choice alone and
    // lands on 12 dB rather than on the state before it.
    processor->beginUndoStep();

    HostListener host;
    processor->addListener (&host);
    choose (editor->slopeBox, 24);
    // The listener is a local object, so it must be removed before the test ends. Removing it here
    // also keeps the undo out of its counts.
    processor->removeListener (&host);

    EXPECT_EQ (processor->value ("band1_slopeFree"), 1.0f);
    EXPECT_EQ (processor->value ("band1_slopeValue"), 24.0f);
    EXPECT_EQ (host.begun, 0);
    const auto steps = undoSteps (*processor);
    EXPECT_EQ (steps[0], "Set band slope");

    processor->undoManager.undo();
    EXPECT_EQ (processor->value ("band1_slopeFree"), 0.0f);
    EXPECT_EQ (processor->value ("band1_slopeValue"), 12.0f);
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() - 1);
}

// One knob serves two parameters: the offset while the automatic flag is on, the absolute
// threshold while it is off.
TEST_F (ControlHandlers, ThresholdGoesToTheOffsetWithAutoAndADragKeepsItsTarget)
{
    setBand (0, "dynamic", 1.0f);
    setBand (0, "thresholdAuto", 1.0f);
    tick();
    editor->thresholdKnob.setValue (-5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("band1_thresholdOffset"), -5.0f);

    setBand (0, "thresholdAuto", 0.0f);
    tick();
    editor->thresholdKnob.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("band1_threshold"), -30.0f);
    // The offset set earlier survives, so switching the flag back restores the user's former
    // value.
    EXPECT_FLOAT_EQ (processor->value ("band1_thresholdOffset"), -5.0f);

    // A drag that began on the offset keeps writing it after the automatic flag goes off, in one step.
    setBand (0, "thresholdAuto", 1.0f);
    tick();
    const auto steps = undoSteps (*processor);
    auto& knob = editor->thresholdKnob;
    // The target is fixed at the start of the drag. The flag goes off between the values 2 and 3,
    // and both must reach the offset while the threshold stays at -30.
    knob.onDragStart();
    knob.setValue (2.0, juce::sendNotificationSync);
    setBand (0, "thresholdAuto", 0.0f);
    knob.setValue (3.0, juce::sendNotificationSync);
    knob.onDragEnd();
    EXPECT_FLOAT_EQ (processor->value ("band1_thresholdOffset"), 3.0f);
    EXPECT_FLOAT_EQ (processor->value ("band1_threshold"), -30.0f);
    // The flag change in the middle of the drag must not split it or add a step of its own.
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() + 1);
}

// Three values are sent within one drag, but the host sees a single begin and end, so automation
// is recorded as one gesture.
TEST_F (ControlHandlers, AnOutputDragIsOneStepWithOneHostGesture)
{
    const auto steps = undoSteps (*processor);
    HostListener host;
    processor->addListener (&host);
    auto& out = editor->outputSlider;
    out.onDragStart();
    for (const double v : { -1.0, -2.5, -4.0 })
        out.setValue (v, juce::sendNotificationSync);
    out.onDragEnd();
    processor->removeListener (&host);
    EXPECT_FLOAT_EQ (processor->value ("output"), -4.0f);
    EXPECT_EQ (host.begun, 1);
    EXPECT_EQ (host.ended, 1);
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() + 1);
}

TEST_F (ControlHandlers, FreezeIsAnAnalyserSettingWithoutAnUndoStep)
{
    const auto steps = undoSteps (*processor);
    click (editor->freezeButton);
    EXPECT_TRUE (processor->analyzerSettings().freeze);
    click (editor->freezeButton);
    EXPECT_FALSE (processor->analyzerSettings().freeze);
    // The whole list is compared and not just its length, so a step that replaced another would be
    // noticed too.
    EXPECT_EQ (undoSteps (*processor), steps);
}

TEST_F (ControlHandlers, AViewSwitchEmptiesTheSpectrogramAndDisablesTheGraphTools)
{
    auto& e = *editor;
    // The end is the start plus a size in bytes, which equals the number of cells only while a
    // cell is one byte wide.
    std::fill (&e.spectrogram.rows[0][0], &e.spectrogram.rows[0][0] + sizeof (e.spectrogram.rows), (std::uint8_t) 200);
    e.spectrogram.filledRows = 40;
    e.spectrogram.writeIndex = 40;
    e.spectrogram.fftSize = 4096;
    e.spectrogramImage.clear (e.spectrogramImage.getBounds(), juce::Colours::white);
    e.spectrogramPushedAt = 1234.0;
    e.statusText = "Draw to replace";
    // Interactions left half done would carry on in a view that does not support them, so the
    // switch has to cancel them.
    e.sketchActive = e.marqueeActive = e.mouseInside = true;

    // Item 2 is the view without the graph tools and item 1 the one with them. Going back must
    // enable them again.
    choose (e.viewBox, 2);
    EXPECT_FALSE (e.toolBox.isEnabled());
    EXPECT_FALSE (e.pianoButton.isEnabled());
    EXPECT_FALSE (e.rangeBox.isEnabled());
    EXPECT_EQ (e.spectrogram.filledRows, 0);
    EXPECT_EQ (e.spectrogram.writeIndex, 0);
    EXPECT_EQ (e.spectrogram.rows[123][45], 0);
    EXPECT_EQ (e.spectrogram.fftSize, 4096) << "the size is kept";
    EXPECT_EQ (e.spectrogramImage.getPixelAt (10, 10), juce::Colours::black);
    EXPECT_EQ (e.spectrogramPushedAt, 0.0);
    EXPECT_TRUE (e.statusText.isEmpty());
    EXPECT_FALSE (e.sketchActive || e.marqueeActive || e.mouseInside);

    choose (e.viewBox, 1);
    EXPECT_TRUE (e.toolBox.isEnabled());
    EXPECT_TRUE (e.pianoButton.isEnabled());
    EXPECT_TRUE (e.rangeBox.isEnabled());
}

TEST_F (ControlHandlers, ToolAndRangeChoicesSetTheirMembers)
{
    const struct
    {
        int id;
        const char* status;
    } tools[] = {
        { 2, "Draw to replace EQ bands. One Undo restores the previous EQ." },
        { 3, "Click a measured spectrum peak, then drag to adjust it." },
        { 1, "Shift-click or drag empty graph space to select bands." },
    };
    for (const auto& t : tools)
    {
        editor->sketchActive = editor->marqueeActive = true;
        choose (editor->toolBox, t.id);
        EXPECT_EQ (editor->toolMode, t.id);
        EXPECT_EQ (editor->statusText, t.status);
        EXPECT_FALSE (editor->sketchActive || editor->marqueeActive);
    }

    const struct
    {
        int id;
        float range;
        bool autoRange;
    } ranges[] = { { 5, 30.0f, false }, { 2, 3.0f, false }, { 3, 6.0f, false }, { 4, 12.0f, false }, { 1, 12.0f, true } };
    for (const auto& r : ranges)
    {
        // No choice yields 99, so the check proves that the handler wrote the range even where two
        // rows share a value. Items 4 and 1 both give 12 dB and differ only in the automatic flag.
        editor->graphRangeDb = 99.0f;
        editor->responseDirty = false;
        choose (editor->rangeBox, r.id);
        EXPECT_EQ (editor->graphRangeDb, r.range) << r.id;
        EXPECT_EQ (editor->autoRange, r.autoRange) << r.id;
        EXPECT_TRUE (editor->responseDirty);
    }
}

TEST_F (ControlHandlers, SoloAndRemoveActOnTheFocusedBand)
{
    processor->addBand (3000.0, 2.0);
    editor->selectedBand = 1;
    tick();
    click (editor->soloButton);
    // Solo holds a slot number, with -1 for none; a second click on the same band clears it.
    EXPECT_EQ (processor->soloBand.load(), 1);
    click (editor->soloButton);
    EXPECT_EQ (processor->soloBand.load(), -1);

    // Removing slot 1 must end the solo even though slot 0 holds it.
    processor->soloBand = 0; // another band soloed
    click (editor->removeButton);
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_FALSE (processor->band (1).used);
    EXPECT_TRUE (processor->band (0).used);
    EXPECT_EQ (undoSteps (*processor)[0], "Remove band");
}

TEST_F (ControlHandlers, EachButtonAndBoxWritesItsParameterOnceAsAGestureStep)
{
    auto& e = *editor;
    // Each row is an action, the parameter it must write and the value expected. Box items count
    // from 1 and parameter values from 0, so item 3 gives 2.
    expectOneGestureStepEach (*processor, [this] { tick(); }, {
        { [&] { click (e.enabledButton); }, "band1_enabled", 0.0f },
        { [&] { click (e.dynamicButton); }, "band1_dynamic", 1.0f },
        { [&] { click (e.externalButton); }, "band1_external", 1.0f },
        { [&] { click (e.polarityButton); }, "invert", 1.0f },
        { [&] { click (e.autoGainButton); }, "autoGain", 1.0f },
        { [&] { choose (e.shapeBox, 3); }, "band1_shape", 2.0f },
        { [&] { choose (e.detectorModeBox, 3); }, "band1_detectorMode", 2.0f },
        { [&] { e.outputSlider.setValue (-4.5, juce::sendNotificationSync); }, "output", -4.5f },
        { [&] { e.gainScaleSlider.setValue (1.5, juce::sendNotificationSync); }, "gainScale", 1.5f },
    });
}

// While the flag is set, a control that changes is showing a value, not making one. Writing it
// back would create host changes and undo steps that no user asked for.
TEST_F (ControlHandlers, NothingIsWrittenWhileTheControlsAreBeingRefreshed)
{
    auto& e = *editor;
    setBand (0, "dynamic", 1.0f);
    tick();
    // Taken after the tick, so that nothing pending from the setup is mistaken for a write.
    const auto values = allValues (*processor);
    HostListener host;
    processor->addListener (&host);

    e.updatingControls = true;
    choose (e.shapeBox, 5);
    choose (e.slopeBox, 48);
    choose (e.detectorModeBox, 1);
    choose (e.speakersBox, 4);
    choose (e.outputPanModeBox, 2);
    choose (e.soundModelBox, 2);
    for (auto* s : { &e.outputSlider, &e.gainScaleSlider, &e.thresholdKnob, &e.slopeSlider, &e.outputPanSlider,
                     &e.driveSlider, &e.densitySlider, &e.detectorLowSlider, &e.attackSpeedKnob })
        s->setValue (s->getMinimum() + 0.3 * (s->getMaximum() - s->getMinimum()), juce::sendNotificationSync);
    e.updatingControls = false;

    processor->removeListener (&host);
    // Both checks are needed: the first catches a write that was announced to the host, the second
    // one that was made silently.
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (allValues (*processor), values);
}
} // namespace
