/*
 * Checks the editor as a whole: its size limits, artwork, layout, level meter, refresh during
 * edits, and what it leaves behind when it closes. The layout tests set a size or position and
 * compare the resulting rectangles with worked figures. Others write to the processor, run tick()
 * and read the editor's fields, or call a knob's drag handlers directly in place of a mouse.
 * Closing is tested by destroying the editor while the processor lives on, so the processor must
 * come out with no open gesture, solo or armed learn.
 */
#include "EditorTestSupport.h"
#include "support/AllocationCounter.h"

#include <cmath>

using harlune::test::EditorFixture;
using R = juce::Rectangle<int>;

namespace
{
class EditorFrame : public EditorFixture
{
};

struct LayoutCase
{
    int w, h;
    R graph, meter, piano;
    int inspectorY;
    int headerRowX, headerRowY; // A / B; + Band, Snap and Auto follow at +54, +114, +166
};
} // namespace

TEST_F (EditorFrame, OpensAtItsSizeResizableWithinLimits)
{
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 760);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_NE (editor->resizableCorner, nullptr);

    // What a host's request goes through: out-of-range sizes clamp to the limits.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    const struct
    {
        R request, expected;
    } requests[] = {
        { { 0, 0, 500, 300 }, { 0, 0, 920, 600 } },
        { { 0, 0, 3000, 2000 }, { 0, 0, 1800, 1100 } },
        { { 0, 0, 919, 1101 }, { 0, 0, 920, 1100 } },
        { { 0, 0, 1300, 800 }, { 0, 0, 1300, 800 } },
    };
    for (const auto& r : requests)
    {
        auto bounds = r.request;
        // The flags say that the bottom and right edges are being dragged, which keeps the corner
        // at 0, 0. checkBounds changes its first argument in place, hence the copy. Width and
        // height clamp separately: 919 by 1101 becomes 920 by 1100.
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds, r.expected) << r.request.toString();
    }

    EXPECT_TRUE (editor->isOpaque());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->lookAndFeel);
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff101820));
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xffefc46e));
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff33434e));
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffe7e7df));
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::Slider::textBoxBackgroundColourId).getAlpha(), 0);
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId).getAlpha(), 0);
    EXPECT_EQ (editor->tooltipWindow.getParentComponent(), editor.get());
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_TRUE (editor->selection[0]);
    ASSERT_NE (editor->scratchSnapshot, nullptr);
    ASSERT_NE (editor->latestSnapshot, nullptr);
    EXPECT_EQ (editor->latestSnapshot->sampleRate, 48000.0);
}

TEST_F (EditorFrame, EmbedsItsArtworkAtTheStatedSizes)
{
    const struct
    {
        const juce::Image& image;
        int w, h;
    } images[] = {
        { editor->logoImage, 1254, 1254 },     { editor->wordmarkImage, 1200, 245 },
        { editor->makerLogoImage, 2172, 724 }, { editor->panelTexture, 740, 414 },
        { editor->backgroundTexture, 640, 360 },
    };
    for (const auto& i : images)
    {
        ASSERT_TRUE (i.image.isValid());
        EXPECT_EQ (i.image.getWidth(), i.w);
        EXPECT_EQ (i.image.getHeight(), i.h);
    }

    // The wordmark clip holds the product name: it must not be empty or transparent throughout.
    int opaque = 0;
    // Reads every fifth pixel both ways, 240 by 49 or 11760 samples; more than 500 of them, a
    // little over 4 percent, must be more than half opaque.
    for (int y = 0; y < 245; y += 5)
        for (int x = 0; x < 1200; x += 5)
            opaque += editor->wordmarkImage.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT (opaque, 500);
}

TEST_F (EditorFrame, LaysOutEveryAreaAtAnySize)
{
    // The figures follow from the size. At 1180 by 760 the graph is 1180 - 100 wide and 760 - 430
    // high, and the inspector starts at 760 - 228. In the two tallest rows two thirds of the
    // height less 242 is smaller and wins: 1100 - 242 = 858 gives 572. The 1171 and 1172 rows pin
    // the width at which the header row moves up from y 88 to y 16.
    const LayoutCase cases[] = {
        { 1180, 760, { 0, 152, 1080, 330 }, { 1135, 152, 39, 562 }, { 0, 513, 1080, 18 }, 532, 340, 16 },
        { 920, 600, { 0, 152, 820, 170 }, { 875, 152, 39, 402 }, { 0, 353, 820, 18 }, 372, 12, 88 },
        { 1800, 1100, { 0, 152, 1700, 572 }, { 1755, 152, 39, 902 }, { 0, 755, 1700, 18 }, 872, 340, 16 },
        { 1171, 760, { 0, 152, 1071, 330 }, { 1126, 152, 39, 562 }, { 0, 513, 1071, 18 }, 532, 12, 88 },
        { 1172, 760, { 0, 152, 1072, 330 }, { 1127, 152, 39, 562 }, { 0, 513, 1072, 18 }, 532, 340, 16 },
        // Below the limits (a host that ignores them) the areas keep their minimum size.
        { 800, 500, { 0, 152, 820, 170 }, { 875, 152, 39, 402 }, { 0, 353, 820, 18 }, 372, 12, 88 },
        // Above them the graph keeps two thirds of the free height.
        { 2000, 1250, { 0, 152, 1900, 672 }, { 1955, 152, 39, 1052 }, { 0, 855, 1900, 18 }, 1022, 340, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        // setSize runs resized() at once, so no tick is needed, and it isn't held to the limits,
        // which is how the 800 by 500 row gets through.
        editor->setSize (c.w, c.h);
        EXPECT_EQ (editor->graphArea, c.graph);
        EXPECT_EQ (editor->meterArea, c.meter);
        EXPECT_EQ (editor->pianoArea, c.piano);
        EXPECT_EQ (editor->inspectorArea.getY(), c.inspectorY);
        EXPECT_EQ (editor->inspectorArea.getWidth(), 760);
        EXPECT_EQ (editor->inspectorArea.getHeight(), 192);
        EXPECT_EQ (editor->compareButton.getBounds(), R (c.headerRowX, c.headerRowY, 50, 27));
        EXPECT_EQ (editor->addBandButton.getBounds(), R (c.headerRowX + 54, c.headerRowY, 56, 27));
        EXPECT_EQ (editor->snapButton.getBounds(), R (c.headerRowX + 114, c.headerRowY, 48, 27));
        EXPECT_EQ (editor->autoGainButton.getBounds(), R (c.headerRowX + 166, c.headerRowY, 80, 27));

        // Right-aligned header controls follow the real width; the presets group follows W.
        const int W = std::max (c.w, 920);
        EXPECT_EQ (editor->viewBox.getBounds(), R (c.w - 320, 16, 114, 27));
        EXPECT_EQ (editor->helpButton.getBounds(), R (c.w - 50, 16, 26, 27));
        EXPECT_EQ (editor->processingModeBox.getBounds(), R (c.w - 220, 95, 204, 24));
        EXPECT_EQ (editor->presetsButton.getBounds(), R (W - 526, 16, 144, 27));
        EXPECT_EQ (editor->loadButton.getBounds(), R (W - 580, 16, 50, 27));
        EXPECT_EQ (editor->saveButton.getBounds(), R (W - 378, 16, 50, 27));
        EXPECT_EQ (editor->resetButton.getBounds(), R (W - 477, 50, 46, 27));
        EXPECT_EQ (editor->driveSlider.getBounds(), R (W - 488, 88, 168, 56));
    }
}

TEST_F (EditorFrame, InspectorFollowsTheFocusedBandOrTheUsersPlace)
{
    // At 1180 wide the inspector's x runs from 16 to W - 856 = 324.
    const struct
    {
        // At -1 the inspector follows the focused band; from 0 to 1 the value places the
        // inspector's centre along the 1080 wide graph. 0.5 gives 540 - 380 = 160, and 1 gives
        // 700, cut to 324.
        double position;
        float frequency;
        // Following works on a log scale from 20 Hz to 20 kHz. 1000 Hz lies at ln 50 / ln 1000,
        // about 0.566 of the way or pixel 611; less half the inspector's width, that gives 231. 10
        // Hz falls left of the graph and is cut to 16.
        int x;
    } cases[] = {
        { -1.0, 1000.0f, (int) (1080 * (std::log (50.0) / std::log (1000.0))) - 380 },
        { -1.0, 10.0f, 16 },
        { -1.0, 20.0f, 16 },
        { -1.0, 20000.0f, 324 },
        { -1.0, 30000.0f, 324 },
        { 0.0, 20000.0f, 16 },
        { 1.0, 10.0f, 324 },
        { 0.5, 10.0f, 160 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.position) + " " + juce::String (c.frequency));
        setBand (0, "frequency", c.frequency);
        editor->inspectorPosition = c.position;
        editor->resized();
        EXPECT_EQ (editor->inspectorArea, R (c.x, 532, 760, 192));
        // Inspector controls move with it.
        EXPECT_EQ (editor->frequencyKnob.getBounds(), R (c.x + 12, 532 + 61, 92, 98));
        EXPECT_EQ (editor->removeButton.getBounds(), R (c.x + 670, 532 + 9, 76, 25));
        EXPECT_EQ (editor->soundModelBox.getBounds(), R (c.x + 469, 532 + 94, 267, 27));
    }
}

TEST_F (EditorFrame, MeterJumpsUpFallsAtItsRateAndHoldsItsPeak)
{
    processor->peakLevels[0] = 1.0f;
    processor->peakLevels[1] = 0.5f;
    tick();
    EXPECT_FLOAT_EQ (editor->meterDb[0], 0.0f);
    EXPECT_NEAR (editor->meterDb[1], -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ (editor->meterHoldDb, 0.0f);

    processor->peakLevels[0] = 0.0f;
    processor->peakLevels[1] = std::numeric_limits<float>::quiet_NaN();
    // The fall takes many ticks and ends at the -100 floor. At 1.2 dB a tick, 83 ticks reach -99.6
    // and the 84th would pass -100. The NaN peak falls like silence, and the hold still reads 0 dB
    // at the end.
    tick (83);
    EXPECT_GT (editor->meterDb[0], -100.0f);
    tick();
    EXPECT_FLOAT_EQ (editor->meterDb[0], -100.0f);
    EXPECT_FLOAT_EQ (editor->meterDb[1], -100.0f);
    EXPECT_FLOAT_EQ (editor->meterHoldDb, 0.0f);

    // Peaks below the floor, like 1e-9 at -180 dB, and negative ones, which have no real
    // logarithm, read -100.
    processor->peakLevels[0] = -0.5f;
    processor->peakLevels[1] = 1e-9f;
    tick();
    EXPECT_FLOAT_EQ (editor->meterDb[0], -100.0f);
    EXPECT_FLOAT_EQ (editor->meterDb[1], -100.0f);
}

TEST_F (EditorFrame, TickFollowsTheProcessorExceptDuringAnEdit)
{
    setBand (0, "gain", 4.5f);
    tick();
    EXPECT_DOUBLE_EQ (editor->gainKnob.getValue(), 4.5);

    const R before = editor->inspectorArea;
    // Each flag marks an edit in progress and must freeze the refresh by itself, so they are
    // raised one at a time.
    for (bool* flag : { &editor->bandDragActive, &editor->inspectorDragActive, &editor->knobGestureActive,
                        &editor->marqueeActive, &editor->sketchActive })
    {
        *flag = true;
        // -7 dB and 20 kHz would move both the knob and the inspector, so their unchanged state
        // proves that the tick held back.
        setBand (0, "gain", -7.0f);
        setBand (0, "frequency", 20000.0f);
        tick();
        EXPECT_DOUBLE_EQ (editor->gainKnob.getValue(), 4.5);
        EXPECT_EQ (editor->inspectorArea, before);
        *flag = false;
        setBand (0, "frequency", 1000.0f);
        setBand (0, "gain", 4.5f);
    }

    setBand (0, "gain", -7.0f);
    tick();
    EXPECT_DOUBLE_EQ (editor->gainKnob.getValue(), -7.0);
}

TEST_F (EditorFrame, ClosingClearsSoloAndEndsALearnTheEditorArmed)
{
    processor->soloBand = 3;
    ASSERT_TRUE (processor->beginMidiLearn (CadraProcessor::bandId (0, "gain")));
    ASSERT_TRUE (processor->midiLearnArmed());

    // The knob's own handler is replaced by one that fails, because a callback during destruction
    // could reach an editor that is already partly gone.
    editor->frequencyKnob.onValueChange = [] { FAIL() << "a slider called back during teardown"; };
    editor.reset();

    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_FALSE (processor->midiLearnArmed());

    // A new editor shows the same settings: everything is read back from the processor.
    setBand (0, "frequency", 250.0f);
    editor = std::make_unique<CadraEditor> (*processor);
    EXPECT_DOUBLE_EQ (editor->frequencyKnob.getValue(), 250.0);
}

TEST_F (EditorFrame, SteadyTicksAllocateNothing)
{
    // A focused band with dynamics and Auto Gain exercises the refresh's text and range paths.
    setBand (3, "dynamic", 1.0f);
    setBand (3, "thresholdAuto", 1.0f);
    set ("autoGain", 1.0f);
    processor->autoGainLevel = -1.5f;
    processor->peakLevels[0] = 0.5f;
    editor->selectedBand = 3;
    // The first ticks may allocate while captions and ranges change; counting starts once there's
    // nothing new to show.
    tick (3);

    harlune::test::AllocationCounter counter;
    tick (30);
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (EditorFrame, AKnobDragIsOneStepAndATickDuringItLeavesTheKnobAlone)
{
    harlune::test::HostListener host;
    processor->addListener (&host);
    auto& knob = editor->frequencyKnob;

    knob.onDragStart();
    EXPECT_TRUE (editor->knobGestureActive);
    knob.setValue (2000.0, juce::sendNotificationSync);
    knob.setValue (2500.0, juce::sendNotificationSync);
    // A movement is written at once, not at release; band 0 carries the prefix band1_.
    EXPECT_FLOAT_EQ (processor->value ("band1_frequency"), 2500.0f);

    // Automation arriving mid-drag does not pull the knob from under the mouse.
    set ("band1_frequency", 700.0f);
    tick (2);
    EXPECT_DOUBLE_EQ (knob.getValue(), 2500.0);

    knob.onDragEnd();
    processor->removeListener (&host);
    EXPECT_EQ (host.begun, 1);
    EXPECT_EQ (host.ended, 1);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Edit parameter");
    tick();
    // With the drag over, the knob takes the parameter's value again: the 700 that arrived during
    // the drag was the last write.
    EXPECT_DOUBLE_EQ (knob.getValue(), 700.0);
}

TEST_F (EditorFrame, ClosingMidDragEndsTheGestureClosesTheStepClearsSoloAndLearn)
{
    harlune::test::HostListener host;
    processor->addListener (&host);
    processor->soloBand = 0;
    ASSERT_TRUE (processor->beginMidiLearn (CadraProcessor::bandId (0, "q")));

    editor->gainKnob.onDragStart();
    editor->gainKnob.setValue (5.0, juce::sendNotificationSync);
    const auto gainIndex = processor->parameters.getParameter ("band1_gain")->getParameterIndex();
    EXPECT_EQ (processor->gestureCount (gainIndex), 1);

    // Destroyed without onDragEnd, so the teardown has to end the gesture itself. The listener is
    // removed afterwards, or the closing call would go uncounted.
    editor.reset();
    processor->removeListener (&host);

    EXPECT_EQ (host.begun, host.ended);
    EXPECT_EQ (processor->gestureCount (gainIndex), 0);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Edit parameter");
    // Zero actions mean that a new transaction has begun, so a later edit can't join the drag's
    // undo step.
    EXPECT_EQ (processor->undoManager.getNumActionsInCurrentTransaction(), 0) << "the step was closed";
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_FALSE (processor->midiLearnArmed());

    // Undo takes the whole drag back.
    processor->undoManager.undo();
    EXPECT_FLOAT_EQ (processor->value ("band1_gain"), 0.0f);
}
