// The precision control section: pages, enabling, text forms and its named undo steps.
#include "EditorCommandTestSupport.h"
#include "editor/PrecisionTextForms.h"

#include <map>

namespace
{
using namespace harlune::test;

// Gives each control of the section a short name, so that a test can compare a whole page with one
// string. A control that appears, vanishes or changes state unexpectedly then shows as a
// difference in the text.
class PrecisionSection : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first: the addresses taken below point into the editor it
        // creates.
        EditorFixture::SetUp();
        auto& e = *editor;
        // The order of this list matters, because visible() and enabled() join the names in it and
        // the tests compare the joined text exactly. Moving "slope" ahead of "slopeBox", for
        // instance, would break the page 1 expectations.
        controls = { { "shape", &e.shapeBox }, { "routing", &e.routingBox }, { "slopeBox", &e.slopeBox },
                     { "slope", &e.slopeSlider }, { "speakers", &e.speakersBox }, { "dynamic", &e.dynamicButton },
                     { "dynAuto", &e.dynamicAutoButton }, { "threshAuto", &e.thresholdAutoButton },
                     { "timing", &e.timingPercentButton }, { "threshold", &e.thresholdKnob }, { "range", &e.rangeKnob },
                     { "attack", &e.attackKnob }, { "release", &e.releaseKnob }, { "attackSpeed", &e.attackSpeedKnob },
                     { "releaseSpeed", &e.releaseSpeedKnob }, { "mode", &e.detectorModeBox },
                     { "cutoffs", &e.cutoffsButton }, { "external", &e.externalButton }, { "low", &e.detectorLowSlider },
                     { "high", &e.detectorHighSlider }, { "detFreq", &e.detectorFrequencySlider },
                     { "detQ", &e.detectorQSlider }, { "spectral", &e.spectralButton }, { "density", &e.densitySlider },
                     { "tilt", &e.spectralTiltButton }, { "panMode", &e.outputPanModeBox }, { "pan", &e.outputPanSlider },
                     { "midi", &e.receiveMidiButton }, { "assign", &e.assignmentsButton }, { "model", &e.soundModelBox } };
    }

    // The names of the section's controls that are visible, and of those among them that are enabled.
    juce::String visible() const
    {
        // In JUCE, isVisible() reads only the control's own flag, not whether its parents are on
        // screen, so this works for an editor that has no window.
        juce::StringArray names;
        for (const auto& [name, c] : controls)
            if (c->isVisible())
                names.add (name);
        return names.joinIntoString (" ");
    }

    juce::String enabled() const
    {
        juce::StringArray names;
        // isEnabled() also takes the parents into account, so a disabled parent would empty this
        // list just as disabling the controls would.
        for (const auto& [name, c] : controls)
            if (c->isVisible() && c->isEnabled())
                names.add (name);
        return names.joinIntoString (" ");
    }

    // Plain pointers into the editor's members, valid only while that editor lives. A test that
    // resets the editor must not call visible() or enabled() afterwards, since nothing refreshes
    // them.
    std::vector<std::pair<const char*, juce::Component*>> controls;
};

TEST_F (PrecisionSection, PagesShowTheirControlsAndEnableThemByTheBand)
{
    enum Shape { bell = 0, notch = 1, lowCut = 4 };
    // On page 2, timing swaps attack and release for attackSpeed and releaseSpeed, while
    // autoDynamics leaves only dynamic, dynAuto, threshold and range usable. On page 3, cutoffs
    // swaps detFreq and detQ for low and high and disables mode. On page 4, a low cut keeps the
    // spectral button usable only while spectral is on, so it can still be switched off.
    const struct
    {
        int page, shape;
        bool dynamic, autoDynamics, spectral, cutoffs, timing;
        // Counted from one, unlike the parameter: 3 here is written as detectorMode 2 below.
        int mode;
        const char* visible;
        // An empty string means that nothing on the page can be used, as on page 2 with a notch.
        const char* enabled; // "*" for every visible one
    } cases[] = {
        { 1, bell, false, false, false, false, false, 2, "shape routing slopeBox slope speakers", "*" },
        { 1, lowCut, true, true, true, true, true, 3, "shape routing slopeBox slope speakers", "*" },
        { 2, bell, true, false, false, false, false, 2,
          "dynamic dynAuto threshAuto timing threshold range attack release", "*" },
        { 2, bell, true, true, false, false, true, 2,
          "dynamic dynAuto threshAuto timing threshold range attackSpeed releaseSpeed", "dynamic dynAuto threshold range" },
        { 2, bell, false, false, false, false, false, 2,
          "dynamic dynAuto threshAuto timing threshold range attack release", "dynamic" },
        { 2, notch, true, false, false, false, false, 2,
          "dynamic dynAuto threshAuto timing threshold range attack release", "" },
        { 3, bell, true, false, false, false, false, 3, "mode cutoffs external detFreq detQ", "*" },
        { 3, bell, true, false, false, false, false, 2, "mode cutoffs external detFreq detQ", "mode cutoffs external" },
        { 3, bell, true, false, false, true, false, 3, "mode cutoffs external low high", "cutoffs external low high" },
        { 3, lowCut, true, false, false, false, false, 3, "mode cutoffs external detFreq detQ", "" },
        { 4, bell, true, false, true, false, false, 2, "spectral density tilt", "*" },
        { 4, bell, false, false, true, false, false, 2, "spectral density tilt", "spectral" },
        { 4, bell, true, false, false, false, false, 2, "spectral density tilt", "spectral" },
        { 4, lowCut, true, false, true, false, false, 2, "spectral density tilt", "spectral" },
        { 4, lowCut, true, false, false, false, false, 2, "spectral density tilt", "" },
        { 5, notch, false, false, false, false, false, 2, "panMode pan midi assign model", "*" },
    };

    processor->addBand (1000.0, 0.0);
    // Each row writes all seven parameters before it chooses the page, because one band and one
    // editor serve the whole table and a value left by the previous row could change the result.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("page ") + juce::String (c.page) + " shape " + juce::String (c.shape) + " dyn "
                      + juce::String ((int) c.dynamic) + " auto " + juce::String ((int) c.autoDynamics) + " spectral "
                      + juce::String ((int) c.spectral) + " cutoffs " + juce::String ((int) c.cutoffs) + " mode "
                      + juce::String (c.mode));
        setBand (0, "shape", (float) c.shape);
        setBand (0, "dynamic", c.dynamic ? 1.0f : 0.0f);
        setBand (0, "dynamicAuto", c.autoDynamics ? 1.0f : 0.0f);
        setBand (0, "spectral", c.spectral ? 1.0f : 0.0f);
        setBand (0, "detectorCutoffs", c.cutoffs ? 1.0f : 0.0f);
        setBand (0, "timingPercent", c.timing ? 1.0f : 0.0f);
        setBand (0, "detectorMode", (float) (c.mode - 1));
        choose (editor->sectionBox, c.page);
        tick();
        EXPECT_EQ (visible(), c.visible);
        EXPECT_EQ (enabled(), juce::String (c.enabled) == "*" ? juce::String (c.visible) : juce::String (c.enabled));
    }
}

TEST_F (PrecisionSection, BandKnobsNeedAUsedBandAndGainAShapeThatCarriesIt)
{
    auto& e = *editor;
    // The checks before addBand() cover the empty state: the selected slot is unused, so even
    // frequency and Q have nothing to act on.
    tick();
    EXPECT_FALSE (e.frequencyKnob.isEnabled());
    EXPECT_FALSE (e.qKnob.isEnabled());
    EXPECT_FALSE (e.gainKnob.isEnabled());

    processor->addBand (1000.0, 0.0);
    const struct
    {
        int shape;
        bool gain;
    } cases[] = { { 0, true }, { 1, false }, { 2, true }, { 4, false }, { 7, true }, { 8, true }, { 9, false } };
    // Shapes 1, 4 and 9 turn off the gain knob alone. The rows mix both outcomes, so a knob that
    // was disabled once and never enabled again would fail at the next true row.
    for (const auto& c : cases)
    {
        setBand (0, "shape", (float) c.shape);
        tick();
        EXPECT_TRUE (e.frequencyKnob.isEnabled());
        EXPECT_TRUE (e.qKnob.isEnabled());
        EXPECT_EQ (e.gainKnob.isEnabled(), c.gain) << c.shape;
    }
}

TEST_F (PrecisionSection, TheSlopeRangeAndItemsFollowTheShape)
{
    processor->addBand (1000.0, 0.0);
    // Three minimums occur: 12 for shapes 0 and 1, 6 for 2 and 7, and 0 for 4 and 6. Neighbouring
    // rows differ, so each row after the first has to move the range and cannot pass on what the
    // last one left.
    const struct
    {
        int shape;
        double minimum;
    } cases[] = { { 0, 12.0 }, { 4, 0.0 }, { 7, 6.0 }, { 1, 12.0 }, { 6, 0.0 }, { 2, 6.0 } };
    for (const auto& c : cases)
    {
        setBand (0, "shape", (float) c.shape);
        setBand (0, "slopeFree", 1.0f);
        // Asks for 0, which is at or below each minimum, to bring out the clamp. With a band slope
        // of 0, shape 7 has to show max(6, 0) = 6, while shape 4 shows 0.
        setBand (0, "slopeValue", 0.0f);
        tick();
        EXPECT_EQ (editor->slopeSlider.getMinimum(), c.minimum) << c.shape;
        EXPECT_EQ (editor->slopeSlider.getMaximum(), 96.0);
        EXPECT_EQ (editor->slopeSlider.getInterval(), 0.1);
        EXPECT_EQ (editor->slopeSlider.getValue(), std::max (c.minimum, processor->band (0).slope))
            << "the band's slope shows at once, within the range";
        // Item 6 lies below the range of shapes 0 and 1, whose minimum is 12, so it must be
        // disabled for them. Item 12 fits every shape in the table.
        EXPECT_EQ (editor->slopeBox.isItemEnabled (6), c.minimum <= 6.0) << c.shape;
        EXPECT_TRUE (editor->slopeBox.isItemEnabled (12));
    }
}

TEST_F (PrecisionSection, OutputPanIsEnabledOnlyOnAStereoOutput)
{
    // Stereo comes last, so the controls must also come back on after two layouts that disable
    // them. The 5.1 row shows that having more than one channel is not enough.
    for (const auto& [set, stereo] : { std::pair { juce::AudioChannelSet::mono(), false },
                                       { juce::AudioChannelSet::create5point1(), false },
                                       { juce::AudioChannelSet::stereo(), true } })
    {
        // This is a copy: the processor's layout does not change until setBusesLayout() accepts
        // it.
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        // An assertion, because after a refused layout the checks below would be judging the
        // previous one.
        ASSERT_TRUE (processor->setBusesLayout (layout)) << set.getDescription();
        tick();
        EXPECT_EQ (editor->outputPanSlider.isEnabled(), stereo) << set.getDescription();
        EXPECT_EQ (editor->outputPanModeBox.isEnabled(), stereo) << set.getDescription();
    }
}

TEST_F (PrecisionSection, ThePageSurvivesBandSwitchesAndANewEditorStartsOnTheFirst)
{
    choose (editor->sectionBox, 3);
    // Writes the field directly, so no callback of the band selector runs and the ticks alone have
    // to bring the section up to date.
    editor->selectedBand = 5;
    tick (3);
    EXPECT_EQ (editor->sectionBox.getSelectedId(), 3);
    EXPECT_TRUE (editor->detectorModeBox.isVisible());
    EXPECT_FALSE (editor->shapeBox.isVisible());

    // Resetting first destroys the old editor before the new one is built; assigning the result of
    // make_unique alone would let both exist for a moment. No tick() follows, so the constructor
    // by itself must set page 1 and its visible controls.
    editor.reset();
    editor = std::make_unique<CadraEditor> (*processor);
    EXPECT_EQ (editor->sectionBox.getSelectedId(), 1);
    EXPECT_TRUE (editor->shapeBox.isVisible());
}

TEST_F (PrecisionSection, TextFormsReadAndShowPercentAndPan)
{
    using namespace cadra::ui;
    // Each text goes through both readers. "30 L" is 0.30 as a percentage but -0.30 as a pan, and
    // "-30 L/M" stays -0.30: the letter sets the side and does not flip a sign already there. A
    // centre word beats a number, so "25 centre" pans to 0. Text without a finite number reads 0,
    // including "nan", "inf" and "1e999", which overflows.
    const struct
    {
        const char* text;
        double percent, pan;
    } reads[] = {
        { "75", 0.75, 0.75 },        { " 50.0 %", 0.5, 0.5 },   { "abc", 0.0, 0.0 },   { "", 0.0, 0.0 },
        { "30 L", 0.30, -0.30 },     { "30 m", 0.30, -0.30 },   { "30 R", 0.30, 0.30 }, { "30 S", 0.30, 0.30 },
        { "30", 0.30, 0.30 },        { "-30", -0.30, -0.30 },   { "-30 L/M", -0.30, -0.30 },
        { "Centre", 0.0, 0.0 },      { "dead CENTER", 0.0, 0.0 }, { "25 centre", 0.25, 0.0 },
        { "nan", 0.0, 0.0 },         { "inf", 0.0, 0.0 },       { "1e999", 0.0, 0.0 },
    };
    for (const auto& r : reads)
    {
        EXPECT_NEAR (percentValue (r.text), r.percent, 1e-12) << r.text;
        EXPECT_NEAR (panValue (r.text), r.pan, 1e-12) << r.text;
    }

    EXPECT_EQ (percentText (0.5), "50.0 %");
    // Values above 1 are shown without a clamp.
    EXPECT_EQ (percentText (1.256), "125.6 %");
    // 0.0004 is 0.04 %, which would print as 0.0 at one decimal, so a pan this small on either
    // side reads as Centre.
    EXPECT_EQ (panText (0.0004), "Centre");
    EXPECT_EQ (panText (-0.0004), "Centre");
    EXPECT_EQ (panText (-1.0), "100.0 % L/M");
    EXPECT_EQ (panText (-0.25), "25.0 % L/M");
    EXPECT_EQ (panText (0.3), "30.0 % R/S");

    // Installed on the sliders: typed text that holds no number reads 0, then the slider's range applies.
    auto& e = *editor;
    EXPECT_EQ (e.densitySlider.getTextFromValue (0.5), "50.0 %");
    EXPECT_EQ (e.gainScaleSlider.getTextFromValue (1.0), "100.0 %");
    EXPECT_EQ (e.outputPanSlider.getTextFromValue (-1.0), "100.0 % L/M");
    EXPECT_EQ (e.driveSlider.getValueFromText ("abc"), 0.0);
    EXPECT_NEAR (e.attackSpeedKnob.getValueFromText ("75"), 0.75, 1e-12);
    EXPECT_NEAR (e.outputPanSlider.getValueFromText ("30 L"), -0.30, 1e-12);
}

TEST_F (PrecisionSection, UseBandSlotIsOneNamedStepThatUndoesOnlyItself)
{
    // An earlier, unrelated edit gives the undo below something it must leave alone: output has to
    // stay at -2.
    processor->setValue ("output", -2.0f, true);
    // Bands count from 0 here and from 1 in the parameter IDs, so 3 means band4.
    editor->selectedBand = 3;
    tick();
    const auto steps = undoSteps (*processor);

    HostListener host;
    processor->addListener (&host);
    click (editor->usedButton);
    processor->removeListener (&host);
    EXPECT_EQ (processor->value ("band4_used"), 1.0f);
    EXPECT_EQ (processor->value ("band4_enabled"), 1.0f);
    // Using a slot opens no host gesture, unlike the slope edits further down, which open two.
    EXPECT_EQ (host.begun, 0);
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() + 1);
    // Index 0 holds the newest step.
    EXPECT_EQ (undoSteps (*processor)[0], "Use band slot");
    EXPECT_TRUE (editor->enabledButton.getToggleState()) << "refreshed";

    // A single undo takes back both values, which shows that used and enabled were written in the
    // same step.
    processor->undoManager.undo();
    EXPECT_EQ (processor->value ("band4_used"), 0.0f);
    EXPECT_EQ (processor->value ("band4_enabled"), 0.0f);
    EXPECT_EQ (processor->value ("output"), -2.0f);

    // Off frees the slot: "enabled" goes with it, in the same step.
    processor->undoManager.redo();
    tick();
    click (editor->usedButton);
    EXPECT_EQ (processor->value ("band4_used"), 0.0f);
    EXPECT_EQ (processor->value ("band4_enabled"), 0.0f);
    processor->undoManager.undo();
    EXPECT_EQ (processor->value ("band4_used"), 1.0f);
    EXPECT_EQ (processor->value ("band4_enabled"), 1.0f);
}

TEST_F (PrecisionSection, SpectralDynamicsIsOneNamedStepAndOffWritesOnlySpectral)
{
    choose (editor->sectionBox, 4);
    tick();
    // Switching spectral on also sets the other four fields. No band is added beforehand, so all
    // five start at 0, and the undo has to bring them back there together.
    const char* fields[] = { "band1_spectral", "band1_used", "band1_enabled", "band1_dynamic", "band1_spectralTilt" };

    click (editor->spectralButton);
    for (auto* id : fields)
        EXPECT_EQ (processor->value (id), 1.0f) << id;
    EXPECT_EQ (undoSteps (*processor)[0], "Spectral dynamics");

    processor->undoManager.undo();
    for (auto* id : fields)
        EXPECT_EQ (processor->value (id), 0.0f) << id;

    processor->undoManager.redo();
    tick();
    // Switching off is not the reverse of switching on: it clears spectral alone and leaves the
    // band used, enabled and dynamic.
    click (editor->spectralButton);
    EXPECT_EQ (processor->value ("band1_spectral"), 0.0f);
    for (auto* id : { "band1_used", "band1_enabled", "band1_dynamic", "band1_spectralTilt" })
        EXPECT_EQ (processor->value (id), 1.0f) << id;
}

TEST_F (PrecisionSection, ATypedSlopeIsOneSetSlopeStep)
{
    processor->addBand (1000.0, 0.0);
    setBand (0, "slopeFree", 0.0f);
    setBand (0, "slopeValue", 12.0f);
    tick();
    // Separates the setup writes from the edit under test. If they shared a step, the count would
    // not grow by one and the undo would go back past the slope of 12.
    processor->beginUndoStep();
    const auto steps = undoSteps (*processor);

    HostListener host;
    processor->addListener (&host);
    // The synchronous notification runs the slider's callback before setValue() returns, so the
    // results can be checked at once without a message loop.
    editor->slopeSlider.setValue (30.0, juce::sendNotificationSync);
    processor->removeListener (&host);
    // Two parameters change, slopeFree and slopeValue, so two gestures open and both must close.
    EXPECT_EQ (host.begun, 2);
    EXPECT_EQ (host.ended, 2);
    EXPECT_EQ (processor->value ("band1_slopeFree"), 1.0f);
    EXPECT_FLOAT_EQ (processor->value ("band1_slopeValue"), 30.0f);
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() + 1);
    EXPECT_EQ (undoSteps (*processor)[0], "Set slope");

    processor->undoManager.undo();
    EXPECT_EQ (processor->value ("band1_slopeFree"), 0.0f);
    EXPECT_FLOAT_EQ (processor->value ("band1_slopeValue"), 12.0f);
}

TEST_F (PrecisionSection, ADraggedSlopeIsOneStepThatSetsTheFreeSlopeAtItsStart)
{
    processor->addBand (1000.0, 0.0);
    setBand (0, "slopeFree", 0.0f);
    setBand (0, "slopeValue", 12.0f);
    tick();
    processor->beginUndoStep();
    const auto steps = undoSteps (*processor);

    HostListener host;
    processor->addListener (&host);
    auto& slope = editor->slopeSlider;
    // The drag callbacks are called directly in place of a mouse. slopeFree has to be 1 straight
    // after this call, before any value arrives.
    slope.onDragStart();
    EXPECT_EQ (processor->value ("band1_slopeFree"), 1.0f);
    // The three moves share the gestures opened at the start. Handled as typed values they would
    // open two each, 6 in all.
    for (const double v : { 14.0, 20.5, 33.0 })
        slope.setValue (v, juce::sendNotificationSync);
    slope.onDragEnd();
    processor->removeListener (&host);

    EXPECT_FLOAT_EQ (processor->value ("band1_slopeValue"), 33.0f);
    EXPECT_EQ (host.begun, 2) << "slopeValue and slopeFree";
    EXPECT_EQ (host.ended, 2);
    EXPECT_EQ (undoSteps (*processor).size(), steps.size() + 1);
    // One undo has to return to 12, the slope before the drag, not to 20.5, the move before the
    // last.
    processor->undoManager.undo();
    EXPECT_EQ (processor->value ("band1_slopeFree"), 0.0f);
    EXPECT_FLOAT_EQ (processor->value ("band1_slopeValue"), 12.0f);
}

TEST_F (PrecisionSection, ClosingTheEditorDuringASlopeDragEndsBothGesturesAndTheStep)
{
    processor->addBand (1000.0, 0.0);
    tick();
    HostListener host;
    processor->addListener (&host);
    editor->slopeSlider.onDragStart();
    editor->slopeSlider.setValue (40.0, juce::sendNotificationSync);
    // onDragEnd() is not called in this test, so destroying the editor has to close the gestures.
    // The listener stays attached until afterwards in order to count them.
    editor.reset();
    processor->removeListener (&host);

    EXPECT_EQ (host.begun, 2);
    EXPECT_EQ (host.ended, 2);
    // If the drag's step were still open, this edit could join it, and the undo would then take
    // back the slope along with the output.
    processor->setValue ("output", -1.0f, true);
    processor->undoManager.undo();
    EXPECT_FLOAT_EQ (processor->value ("band1_slopeValue"), 40.0f) << "the drag's step was closed before later edits";
}

TEST_F (PrecisionSection, TheBandSelectorFocusesOneBand)
{
    // A band marked beforehand shows that choosing from the box replaces the selection and does
    // not add to it.
    editor->selection[2] = true;
    // Item IDs start at 1, so item 5 is band index 4.
    choose (editor->bandSelectBox, 5);
    EXPECT_EQ (editor->selectedBand, 4);
    EXPECT_EQ (processor->selectedBand.load(), 4);
    for (int b = 0; b < CadraProcessor::numBands; ++b)
        EXPECT_EQ (editor->selection[b], b == 4) << b;
}

TEST_F (PrecisionSection, TogglesAndBoxesWriteTheirParameterAsOneGestureStep)
{
    auto& e = *editor;
    processor->addBand (1000.0, 0.0);
    setBand (0, "dynamic", 1.0f);
    // Each entry holds an action, the parameter it must write and the expected value. The boxes
    // store their item ID less one, so choosing 3 in speakersBox writes 2.
    expectOneGestureStepEach (*processor, [this] { tick(); }, {
        { [&] { click (e.receiveMidiButton); }, "receiveMidi", 1.0f },
        { [&] { click (e.saturationButton); }, "saturation", 1.0f },
        { [&] { click (e.dynamicAutoButton); }, "band1_dynamicAuto", 1.0f },
        { [&] { click (e.cutoffsButton); }, "band1_detectorCutoffs", 1.0f },
        { [&] { click (e.timingPercentButton); }, "band1_timingPercent", 1.0f },
        { [&] { click (e.spectralTiltButton); }, "band1_spectralTilt", 1.0f },
        { [&] { choose (e.speakersBox, 3); }, "band1_speakers", 2.0f },
        { [&] { choose (e.outputPanModeBox, 2); }, "outputPanMode", 1.0f },
        { [&] { choose (e.soundModelBox, 2); }, "dspModel", 1.0f },
        { [&] { e.outputPanSlider.setValue (-0.25, juce::sendNotificationSync); }, "outputPan", -0.25f },
        { [&] { e.driveSlider.setValue (0.8, juce::sendNotificationSync); }, "saturationDrive", 0.8f },
    });
}
} // namespace
