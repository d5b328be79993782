/*
 * Checks, with plain function calls and no editor or processor, the texts shown around the graph
 * and the geometry of the output meter and the piano strip. Several text functions choose by
 * priority, so some cases set conditions that are true together and show which one wins. The meter
 * cases sit on, between and beyond the ends of the scale, where clamping and rounding decide the
 * result.
 */
#include "editor/EditorCaptions.h"

#include <gtest/gtest.h>

#include <limits>

namespace ui = cadra::ui;

TEST (EditorCaptions, AnalyserStatus)
{
    cadra::AnalyzerSettings frozen;
    frozen.freeze = true;
    EXPECT_EQ (ui::analyzerStatusText (frozen, false, false, 4096), "Frozen (empty)");
    // The third argument, waiting, is true here too, but freeze comes first.
    EXPECT_EQ (ui::analyzerStatusText (frozen, true, true, 4096), "Frozen 4096");
    EXPECT_EQ (ui::analyzerStatusText ({}, true, true, 2048), "Analyzer waiting");
    EXPECT_EQ (ui::analyzerStatusText ({}, true, false, 8192), "8192 samples");
    EXPECT_EQ (ui::externalTraceCaption (true), "EXTERNAL");
    EXPECT_EQ (ui::externalTraceCaption (false), "External disconnected");
}

TEST (EditorCaptions, ResponseCaption)
{
    EXPECT_EQ (ui::responseCaption (true, 4, -3.24, 2), "Dynamic EQ  B5 -3.2 dB");
    EXPECT_EQ (ui::responseCaption (true, 0, 2.0, 1), "Dynamic EQ  B1 2.0 dB");
    EXPECT_EQ (ui::responseCaption (false, 0, 0.0, 1), "Static mono response");
    EXPECT_EQ (ui::responseCaption (false, 0, 0.0, 2), "Static stereo response");
    EXPECT_EQ (ui::responseCaption (false, 0, 0.0, 6), "Static stereo response");
    EXPECT_EQ (ui::outputBalanceCaption (2), "Output balance");
    EXPECT_EQ (ui::outputBalanceCaption (1), "Output balance requires stereo");
    EXPECT_EQ (ui::outputBalanceCaption (6), "Output balance requires stereo");
}

TEST (EditorCaptions, FooterAndStatusLine)
{
    EXPECT_EQ (ui::footerLatencyText (2560), "2560 samples latency  /  64-bit DSP  /  Preview");

    const auto solo = ui::statusLine (true, "Band pasted", false);
    EXPECT_EQ (solo.text, "SOLO ACTIVE");
    EXPECT_TRUE (solo.soloWarning);
    const auto status = ui::statusLine (false, "Band pasted", true);
    EXPECT_EQ (status.text, "Band pasted");
    EXPECT_FALSE (status.soloWarning);
    // An empty message falls through to the hint for the current view.
    EXPECT_EQ (ui::statusLine (false, {}, true).text, "Frequency rises upward  /  Time moves right  /  Colour shows level");
    EXPECT_EQ (ui::statusLine (false, {}, false).text, "Shift-click: select  /  Drag empty graph: marquee  /  Wheel: Q");
}

TEST (EditorCaptions, MeterHoldGainLabelsAndHints)
{
    // -99 and below is shown as -inf, so -98.9 already gets a number.
    EXPECT_EQ (ui::meterHoldText (-100.0f), "-inf");
    EXPECT_EQ (ui::meterHoldText (-99.0f), "-inf");
    EXPECT_EQ (ui::meterHoldText (-98.9f), "-98.9");
    EXPECT_EQ (ui::meterHoldText (2.04f), "2.0");

    EXPECT_EQ (ui::gainLabelText (3.0f), "+3");
    EXPECT_EQ (ui::gainLabelText (0.0f), "0");
    EXPECT_EQ (ui::gainLabelText (-12.0f), "-12");

    EXPECT_EQ (ui::inspectorHint (3, false), "3 bands selected");
    EXPECT_EQ (ui::inspectorHint (1, true), "Shift-drag for fine adjustment");
    EXPECT_EQ (ui::inspectorHint (0, false), "Unused band slot");
}

TEST (OutputMeter, ScaleIsOneAndAHalfGraphSpansDeepFromZeroToMinus90)
{
    // The default graph (330 high): 314 usable pixels, a scale of 471 pixels.
    EXPECT_EQ (ui::meterScaleLength (330), 471);
    // 10 - 16 is below one pixel, so 1 * 1.5 = 1.5 is used and rounds to 2.
    EXPECT_EQ (ui::meterScaleLength (10), 2); // at least one pixel times 1.5, rounded
    const float top = 168.0f;
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (0.0, top, 471), top);
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (2.0, top, 471), top);
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (-45.0, top, 471), top + 235.5f);
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (-90.0, top, 471), top + 471.0f);
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (-120.0, top, 471), top + 471.0f);
    // NaN compares false with both limits, so a plain clamp would let it through; it is placed at
    // the bottom like silence.
    EXPECT_FLOAT_EQ (ui::meterLevelPosition (std::numeric_limits<double>::quiet_NaN(), top, 471), top + 471.0f);
}

TEST (PianoStrip, KeySpansAndLabels)
{
    // An edge lies halfway between two white neighbours but at the centre of a black one, so C
    // covers 1.5 semitones and D covers 2.
    EXPECT_EQ (ui::whiteKeySpan (60), (std::pair { 59.5, 61.0 })); // C: white below, black above
    EXPECT_EQ (ui::whiteKeySpan (62), (std::pair { 61.0, 63.0 })); // D: black on both sides
    EXPECT_EQ (ui::whiteKeySpan (64), (std::pair { 63.0, 64.5 })); // E
    EXPECT_EQ (ui::whiteKeySpan (0), (std::pair { -0.5, 1.0 }));
    EXPECT_TRUE (ui::isBlackKey (61));
    EXPECT_FALSE (ui::isBlackKey (59));
    // In C++ -1 % 12 is -1 and not 11, so notes below 0 have to be wrapped.
    EXPECT_FALSE (ui::isBlackKey (-1)); // B below note 0 is white
    // The octave is note / 12 - 1, so 60 gives 5 - 1 = 4 and 144 gives 12 - 1 = 11.
    EXPECT_EQ (ui::pianoKeyLabel (0), "C-1");
    EXPECT_EQ (ui::pianoKeyLabel (60), "C4");
    EXPECT_EQ (ui::pianoKeyLabel (144), "C11");
}
