/*
 * Checks the editor's graph by setting parameters, then either calling ensureResponsePaths and
 * reading the cached curves, or painting into an image and reading its pixels. Curves are rebuilt
 * on demand, so a test has to call ensureResponsePaths after a change before it looks at a path.
 * Many cases write the editor's own state directly, such as the range, the drag flags or the
 * pointer position, in place of real mouse input. Bands are indexed from 0, and pixel positions
 * come from the editor's own xAt, yAt and frequencyAt, so most cases hold at whatever size the
 * graph has.
 */
#include "editor/EditorTestSupport.h"
#include "editor/GraphResponse.h"
#include "editor/GraphText.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace
{
using harlune::test::EditorFixture;

// Automation as a host sends it: past the processor's write rules and the editor's handlers.
void automate (CadraProcessor& p, const juce::String& id, float plain)
{
    // A mistyped id gives a null pointer here. The ASSERT then returns from this helper only, so
    // the calling test goes on with the parameter unchanged but is marked as failed.
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // The host interface takes values from 0 to 1, so the plain value in the parameter's own unit
    // is converted first.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Each TEST_F body becomes a subclass of this fixture and gets a new object, so the protected
// helpers are reachable there and no band setting carries over from one test to the next.
class EditorGraph : public EditorFixture
{
protected:
    // Puts one band into use with everything a curve or node depends on here. Both "used" and
    // "enabled" are set, as they are separate parameters and later tests turn off one without the
    // other.
    void useBand (int b, int shape, double hz, float gain, int routing = cadra::routingStereo)
    {
        setBand (b, "used", 1.0f);
        setBand (b, "enabled", 1.0f);
        setBand (b, "shape", (float) shape);
        setBand (b, "frequency", (float) hz);
        setBand (b, "gain", gain);
        setBand (b, "routing", (float) routing);
    }

    // The graph as drawGraph leaves it, on a black image of the editor's size.
    juce::Image snapshot()
    {
        // The last argument clears the image, so pixels that drawGraph leaves alone read as zero
        // rather than as leftover memory.
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->drawGraph (g);
        return image;
    }

    juce::Colour pixel (const juce::Image& image, float x, float y) const
    {
        // Takes the pixel that contains the point: x = 300.5 reads column 300. Rounding instead
        // could pick the neighbouring column for a point on a pixel's centre.
        return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
    }

    // A frequency whose node lands on a pixel's centre, so its fill and ring fall on whole pixels.
    double centredFrequency (int column) const { return editor->frequencyAt ((float) column + 0.5f); }
};

// Sums the differences in red, green and blue, from 0 for equal colours to 765 for black against
// white; alpha is ignored. The ink 101820 against the red ef5350 gives 223 + 59 + 48 = 330. Limits
// around 40 leave room for blended edges while still telling the colours apart.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}
} // namespace

//==============================================================================
TEST_F (EditorGraph, MembersMapThroughTheGraphArea)
{
    // With this area and a 12 dB range, the scale starts 16 pixels below the top edge (152 + 16 =
    // 168) and ends on the bottom edge (152 + 416 = 568). The 400 pixels between them hold 24 dB,
    // which puts 0 dB at 368.
    editor->graphArea = { 0, 152, 1080, 416 };
    editor->graphRangeDb = 12.0f;
    EXPECT_FLOAT_EQ (editor->yAt (12.0), 168.0f);
    EXPECT_FLOAT_EQ (editor->yAt (0.0), 368.0f);
    EXPECT_FLOAT_EQ (editor->yAt (-12.0), 568.0f);
    EXPECT_FLOAT_EQ (editor->xAt (20000.0), 1080.0f);
    // Going to a pixel position and back has to return the same frequency; the small tolerance
    // covers the rounding of the float position.
    EXPECT_NEAR (editor->frequencyAt (editor->xAt (1234.0)), 1234.0, 0.01);
    EXPECT_EQ (editor->graphRect(), juce::Rectangle<float> (0.0f, 152.0f, 1080.0f, 416.0f));
    EXPECT_EQ (editor->colour (0), editor->colour (8)) << "bands 1 and 9 share a colour";
    EXPECT_EQ (editor->colour (3).getARGB(), 0xfff2a06fu);
}

TEST_F (EditorGraph, NoBandLeavesOnlyAFlatSumAtTheOutputLevel)
{
    automate (*processor, "output", -6.0f);
    editor->ensureResponsePaths();

    for (const auto& path : editor->bandPaths)
        EXPECT_TRUE (path.isEmpty());
    // Separate channel curves exist only when left and right differ. With no band there is nothing
    // to tell them apart, so the sum alone is drawn.
    EXPECT_TRUE (editor->leftPath.isEmpty());
    EXPECT_FALSE (editor->channelsDiffer);
    // The bounds show that the line is flat and where it lies: no height, at the -6 dB row, and
    // from one edge of the graph to the other.
    const auto sum = editor->sumPath.getBounds();
    EXPECT_NEAR (sum.getHeight(), 0.0f, 0.01f);
    EXPECT_NEAR (sum.getY(), editor->yAt (-6.0), 0.01f);
    EXPECT_FLOAT_EQ (sum.getX(), (float) editor->graphArea.getX());
    EXPECT_FLOAT_EQ (sum.getRight(), (float) editor->graphArea.getRight());
    // The rebuild has to clear the flag itself, or each later call would build the curves again.
    EXPECT_FALSE (editor->responseDirty);
}

TEST_F (EditorGraph, ALeftBandGivesDashedChannelCurvesUnlessTheOutputIsMono)
{
    useBand (0, cadra::shapeBell, 1000.0, 6.0f, cadra::routingLeft);
    editor->ensureResponsePaths();
    EXPECT_TRUE (editor->channelsDiffer);
    EXPECT_FALSE (editor->leftPath.isEmpty());
    EXPECT_FALSE (editor->rightPath.isEmpty());
    EXPECT_FALSE (editor->bandPaths[0].isEmpty());

    using Set = juce::AudioChannelSet;
    // Switches to mono in and out with the second input bus off. Nothing marks the curves dirty by
    // hand here, so the next call has to notice the new channel count by itself, and has to empty
    // the left and right paths left from the stereo layout.
    ASSERT_TRUE (processor->setBusesLayout ({ { Set::mono(), Set::disabled() }, { Set::mono() } }));
    editor->ensureResponsePaths();
    EXPECT_EQ (editor->cachedChannels, 1);
    EXPECT_FALSE (editor->channelsDiffer);
    EXPECT_TRUE (editor->leftPath.isEmpty());
    EXPECT_TRUE (editor->rightPath.isEmpty());
}

TEST_F (EditorGraph, CurvesAreRebuiltOnlyWhenWhatTheyShowChanges)
{
    useBand (2, cadra::shapeBell, 500.0, 4.0f);
    editor->ensureResponsePaths();
    // A copy, not a reference: a reference would follow the rebuilt path and always compare equal
    // to it.
    const auto before = editor->bandPaths[2];

    {
        // Nothing changed: no rebuild, and nothing allocated.
        harlune::test::AllocationCounter counter;
        // The curves are already up to date, so these calls take the early way out. This is the
        // usual case when painting, where an allocation per frame would be wasted.
        for (int i = 0; i < 5; ++i)
            editor->ensureResponsePaths();
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (editor->bandPaths[2], before);

    automate (*processor, CadraProcessor::bandId (2, "gain"), -4.0f); // host automation
    editor->ensureResponsePaths();
    EXPECT_NE (editor->bandPaths[2], before);
    // The cached gain is checked as well as the path, to show that the new curve comes from the
    // automated value and not just from some other change.
    EXPECT_DOUBLE_EQ (editor->bandCache[2].gain, -4.0);

    // The Auto Gain level moves the sum, but only a move of more than 0.02 dB redraws it.
    const auto sum = editor->sumPath;
    // The level is a plain atomic, and storing to it notifies nobody, so ensureResponsePaths has
    // to compare it with the value it last drew. From a level of 0, 0.015 stays within the 0.02 dB
    // limit and 3.0 is well past it.
    processor->autoGainLevel.store (0.015f);
    editor->ensureResponsePaths();
    EXPECT_EQ (editor->sumPath, sum);
    processor->autoGainLevel.store (3.0f);
    editor->ensureResponsePaths();
    EXPECT_NE (editor->sumPath, sum);

    // Holds the path as it is before the scale changes. The band's own gain parameter stays at -4,
    // so a difference can only come from the global scale.
    const auto scaled = editor->bandPaths[2];
    automate (*processor, "gainScale", 0.5f);
    editor->ensureResponsePaths();
    EXPECT_NE (editor->bandPaths[2], scaled) << "the gain scale shapes every band";
}

TEST_F (EditorGraph, AutoRangeFollowsThePeakButHoldsStillDuringANodeDrag)
{
    useBand (0, cadra::shapeBell, 1000.0, 20.0f);
    editor->ensureResponsePaths();
    // A 20 dB peak does not fit the smaller ranges, so Auto picks 24. The cached range has to
    // match it, as the paths were built for that scale.
    EXPECT_EQ (editor->graphRangeDb, 24.0f);
    EXPECT_EQ (editor->cachedRangeDb, 24.0f);

    // Sets up a node drag by its two state members. If the range moved during a drag, the scale
    // would shift under the pointer and the node would no longer match the hand.
    editor->bandDragActive = true;
    editor->dragBand = 0;
    automate (*processor, CadraProcessor::bandId (0, "gain"), 30.0f);
    editor->ensureResponsePaths();
    EXPECT_EQ (editor->graphRangeDb, 24.0f) << "frozen while the node is dragged";
    EXPECT_DOUBLE_EQ (editor->bandCache[0].gain, 30.0) << "the curve itself follows";

    // Ending the drag marks the curves dirty; the next paint refits.
    editor->bandDragActive = false;
    editor->dragBand = -1;
    // The gain has not changed since the last rebuild, so without this flag the call could find
    // nothing to do and leave the range at 24.
    editor->responseDirty = true;
    editor->ensureResponsePaths();
    EXPECT_EQ (editor->graphRangeDb, 33.0f);

    // Outside Auto the range stays where the user put it.
    editor->autoRange = false;
    // The band still peaks at 30 dB, far outside 6, which shows that the fit is skipped and does
    // not merely agree with the chosen range.
    editor->graphRangeDb = 6.0f;
    editor->responseDirty = true;
    editor->ensureResponsePaths();
    EXPECT_EQ (editor->graphRangeDb, 6.0f);
}

// At the smallest size an Auto range of 30 dB and more put the gain labels under 8 px apart, each
// drawn over its neighbours. Counted on the painted editor: the rows of label ink beside the graph
// fall into one group per label drawn, and 0 dB is among them.
TEST_F (EditorGraph, GainLabelsNeverPileUpInAWideAutoRangeAtTheSmallestSize)
{
    editor->setSize (CadraEditor::minWidth, CadraEditor::minHeight);
    // Runs once with the large boost at 1 kHz and once with the large cut there, with the opposite
    // band at 5 kHz, so both ends of the scale are in use each time.
    for (const float gain : { 30.0f, -30.0f })
    {
        useBand (0, cadra::shapeBell, 1000.0, gain);
        useBand (1, cadra::shapeBell, 5000.0, -gain);
        tick();
        editor->ensureResponsePaths();
        // Guards the case itself: with a narrower range the labels would have room, and the checks
        // below would prove nothing.
        ASSERT_GE (editor->graphRangeDb, 30.0f);

        // Asks the layout code which labels it means to show and at which row. The painted image
        // is then compared with that list, so both the choice and the drawing are covered.
        const auto scale = cadra::ui::gainScale (editor->graphArea, editor->graphRangeDb);
        std::vector<int> drawn;
        for (size_t i = 0; i < scale.y.size(); ++i)
            if (scale.shown[i])
                drawn.push_back (scale.y[i]);
        EXPECT_EQ (drawn.size(), 4u);
        std::sort (drawn.begin(), drawn.end()); // top to bottom

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto& area = editor->graphArea;
        std::vector<std::pair<int, int>> groups; // first and last row of each run of inked rows
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            bool ink = false;
            // Looks at the 28 columns just right of the graph and stops at the first inked pixel,
            // since one is enough to count the row.
            for (int x = area.getRight() + 1; x < area.getRight() + 29 && ! ink; ++x)
            {
                const auto c = image.getPixelAt (x, y); // the labels' light blue on the black beside the graph
                ink = c.getBlue() > 60 && c.getBlue() > c.getRed() + 20;
            }
            // A gap of at least one empty row starts a new group. After rows 10 to 12, ink in row
            // 20 finds 12 < 19 and opens a group, while ink in row 13 finds 12 < 12 false and
            // extends the last one.
            if (ink && (groups.empty() || groups.back().second < y - 1))
                groups.push_back ({ y, y });
            else if (ink)
                groups.back().second = y;
        }
        // Has to stop the test when the counts differ, as the loop below indexes drawn with the
        // group's number. Both lists run from top to bottom, so equal indexes mean the same label.
        ASSERT_EQ (groups.size(), drawn.size()) << "range " << editor->graphRangeDb;
        for (size_t i = 0; i < groups.size(); ++i)
        {
            const int centre = drawn[i];
            // Together these two checks make the group reach its label's row, give or take one
            // pixel, so a label drawn at the wrong height fails even when the count is right.
            EXPECT_LE (groups[i].first, centre + 1);
            EXPECT_GE (groups[i].second, centre - 1);
            EXPECT_LE (groups[i].second - groups[i].first, 11) << "one label's text, not several";
        }
        EXPECT_NE (std::find (drawn.begin(), drawn.end(), (int) std::lround (editor->yAt (0.0))), drawn.end());
    }
}

//==============================================================================
TEST_F (EditorGraph, ABoostingBandLiftsTheSumOffTheZeroLine)
{
    // With no band the flat amber sum covers the 0 dB line.
    const int column = (int) editor->xAt (3000.0);
    // The same row is read before and after the band is added; the amber there has to give way to
    // the line beneath.
    const float zeroY = editor->yAt (0.0);
    auto flat = snapshot();
    EXPECT_LT (distance (pixel (flat, (float) column, zeroY), juce::Colour (0xffefc46e)), 40);

    useBand (1, cadra::shapeBell, 3000.0, 9.0f);
    auto lifted = snapshot();
    EXPECT_EQ (pixel (lifted, (float) column + 4.0f, zeroY), juce::Colour (0xff6c7e86)) << "the 0 dB line shows";
    // And the sum now runs above it, in amber (away from the node that sits on its peak).
    const float x = (float) column + 12.5f;
    // Turns the processor's linear magnitude into decibels, where a factor of 2 gives about 6 dB,
    // and then into a row, so the expected height comes from the audio side and not from the
    // editor's cached curve.
    const float sumY = editor->yAt (20.0 * std::log10 (processor->magnitude (editor->frequencyAt (x), -1)));
    // Rows count downwards, so a boost has a smaller y than the 0 dB line.
    EXPECT_LT (sumY, zeroY - 50.0f);
    bool amberFound = false;
    // The curve can fall between two rows and be blended over both, so five rows are searched for
    // one that is close enough to amber.
    for (int dy = -2; dy <= 2; ++dy)
        amberFound |= distance (pixel (lifted, x, sumY + (float) dy), juce::Colour (0xffefc46e)) < 40;
    EXPECT_TRUE (amberFound);
}

TEST_F (EditorGraph, NodesSitWhereTheirShapesPutThemWithRingsAndBadges)
{
    // Fixes the scale before painting. In Auto the 30 dB band below would widen the range, and its
    // node would no longer lie beyond the top.
    editor->graphRangeDb = 12.0f;
    editor->autoRange = false;

    // A Bell node at its gain, in its band colour, ringed in ink; band 1 is not selected.
    useBand (1, cadra::shapeBell, centredFrequency (300), 6.0f);
    // A Low Cut node on the 0 dB line whatever its gain parameter holds.
    useBand (2, cadra::shapeLowCut, centredFrequency (700), 9.0f);
    // The focused band (slot 0, selected) routed Left: its badge's left arrow only is active.
    useBand (0, cadra::shapeBell, centredFrequency (500), -6.0f, cadra::routingLeft);
    // A boost beyond the range keeps its node 9 pixels inside the graph's top edge.
    useBand (3, cadra::shapeBell, centredFrequency (900), 30.0f);

    const auto image = snapshot();
    const juce::Colour ink (0xff101820), red (0xffef5350);

    const float bx = editor->xAt (processor->band (1).frequency), by = editor->yAt (processor->band (1).gain);
    // The fill has to match exactly, which works because the node's centre lies on a pixel's
    // centre; the ring 5 pixels out is only compared closely, as its edge is blended.
    EXPECT_EQ (pixel (image, bx, by), editor->colour (1));
    EXPECT_LT (distance (pixel (image, bx + 5.0f, by), ink), 40) << "ring";
    EXPECT_LT (distance (pixel (image, bx, by - 5.0f), ink), 40) << "ring";

    const float cx = editor->xAt (processor->band (2).frequency);
    EXPECT_EQ (pixel (image, cx, editor->yAt (0.0)), editor->colour (2));
    // The row where the gain of 9 would put the node must not show it, which proves that the gain
    // is ignored for this shape.
    EXPECT_NE (pixel (image, cx, editor->yAt (9.0)), editor->colour (2));

    const float lx = editor->xAt (processor->band (0).frequency), ly = editor->yAt (-6.0);
    // The badge's arrows lie 17 pixels to either side of the node, on its row.
    const auto leftArrow = pixel (image, lx - 17.0f, ly);
    const auto rightArrow = pixel (image, lx + 17.0f, ly);
    EXPECT_LT (distance (leftArrow, red), 60) << "active left arrow";
    EXPECT_GT (distance (rightArrow, red), 150) << "inactive right arrow";
    // The red has a green part of only 83, so a value above 150 cannot come from the active
    // colour.
    EXPECT_GT (rightArrow.getGreen(), 150) << "drawn in white";

    const float hx = editor->xAt (processor->band (3).frequency);
    const float top = (float) editor->graphArea.getY();
    // At a 12 dB range, 30 dB would lie far above the graph. The node is held at 9 pixels below
    // the top edge, where it can still be seen and grabbed.
    EXPECT_EQ (pixel (image, hx, top + 9.0f), editor->colour (3));
    EXPECT_NE (pixel (image, hx, top + 2.0f), editor->colour (3)) << "not drawn above its limit";
}

//==============================================================================
TEST_F (EditorGraph, ReadoutFadesOverItsTimesAndThenHides)
{
    useBand (0, cadra::shapeBell, 1000.0, 3.0f);
    editor->showNodeReadout (0);
    // Times below are offsets from this moment, so the fade is tested without any waiting.
    const double shown = editor->readoutShownAt;
    EXPECT_EQ (editor->readoutBand, 0);

    // The box of a node in open space: left of it and above it.
    const float x = editor->xAt (1000.0), y = editor->yAt (3.0);
    // The box ends 14 pixels short of the node in both directions; 4 more pixels land inside its
    // corner, clear of the node.
    const float insideX = x - 14.0f - 4.0f, insideY = y - 14.0f - 4.0f; // near the box's bottom-right corner

    auto drawAt = [&] (double elapsedMs) {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        // On opaque black the blended colour is simply the box's colour times its opacity, so the
        // opacity can be read from the pixel.
        g.fillAll (juce::Colours::black);
        editor->drawNodeReadout (g, shown + elapsedMs);
        return pixel (image, insideX, insideY);
    };

    const auto full = drawAt (1000.0);
    // The box's blue is 0x2d, or 45. At full strength 45 * 0.94 gives about 42, and halfway
    // through the fade at 2700 ms about 21.
    EXPECT_NEAR (full.getBlue(), 0x2d * 0.94, 2.0);
    const auto half = drawAt (2700.0);
    EXPECT_NEAR (half.getBlue(), 0x2d * 0.94 * 0.5, 2.0);
    EXPECT_EQ (editor->readoutBand, 0);

    const auto gone = drawAt (3000.0);
    EXPECT_EQ (gone.getBlue(), 0);
    // Drawing past the end also resets the band to -1. The draws therefore have to run in order of
    // time, as nothing would be shown after this one.
    EXPECT_EQ (editor->readoutBand, -1);
}

TEST_F (EditorGraph, ReadoutHidesForABandLeavingUseOrTheSpectrogram)
{
    useBand (4, cadra::shapeBell, 1000.0, 3.0f);
    // Ten pixels are enough, since this test reads only the readout's state and not what was
    // painted.
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);

    editor->showNodeReadout (4);
    setBand (4, "used", 0.0f);
    // Only 10 ms after showing, the readout cannot have faded out, so the band no longer being
    // used is what hides it.
    editor->drawNodeReadout (g, editor->readoutShownAt + 10.0);
    EXPECT_EQ (editor->readoutBand, -1);

    setBand (4, "used", 1.0f);
    editor->showNodeReadout (4);
    // No notification is sent, so the view's change handler does not run and drawNodeReadout has
    // to check the selected view itself.
    editor->viewBox.setSelectedId (2, juce::dontSendNotification);
    editor->drawNodeReadout (g, editor->readoutShownAt + 10.0);
    EXPECT_EQ (editor->readoutBand, -1);

    editor->viewBox.setSelectedId (1, juce::dontSendNotification);
    editor->showNodeReadout (4);
    editor->clearNodeReadout();
    EXPECT_EQ (editor->readoutBand, -1);
}

TEST_F (EditorGraph, LiveMarkerFollowsThePointerOrTheDraggedBand)
{
    const auto area = editor->graphRect();
    editor->mouseInside = true;
    editor->lastMouse = { editor->xAt (440.0), area.getCentreY() };
    // An empty optional must not be dereferenced, so the test stops here if there is no marker.
    ASSERT_TRUE (editor->liveGraphFrequency().has_value());
    EXPECT_NEAR (*editor->liveGraphFrequency(), 440.0, 0.01);

    // With Snap on it shows the note a band added there would take.
    editor->snapButton.setToggleState (true, juce::dontSendNotification);
    // 450 Hz lies about 0.39 of a semitone above 440 Hz, so the nearest note is 440.
    editor->lastMouse.x = editor->xAt (450.0);
    ASSERT_TRUE (editor->liveGraphFrequency().has_value());
    EXPECT_NEAR (*editor->liveGraphFrequency(), 440.0, 0.001) << "the value the parameter would hold";
    editor->snapButton.setToggleState (false, juce::dontSendNotification);

    // During a node drag the marker shows the dragged band, wherever the pointer is on the graph.
    useBand (3, cadra::shapeBell, 2500.0, 0.0f);
    editor->bandDragActive = true;
    editor->dragBand = 3;
    // The pointer is still at 450 Hz, so 2500 can only come from the dragged band's parameter.
    EXPECT_EQ (editor->liveGraphFrequency(), std::optional<double> (2500.0));
    editor->bandDragActive = false;

    // Each entry breaks one condition for the marker and leaves the others as they were. The right
    // edge itself already counts as outside, since the last column of the graph is one pixel
    // before it.
    const struct { const char* what; std::function<void (CadraEditor&)> change; } hidden[] {
        { "pointer gone", [] (CadraEditor& e) { e.mouseInside = false; } },
        { "right of the graph", [] (CadraEditor& e) { e.lastMouse.x = (float) e.graphArea.getRight(); } },
        { "above the graph", [] (CadraEditor& e) { e.lastMouse.y = (float) e.graphArea.getY() - 1.0f; } },
        { "Sketch tool", [] (CadraEditor& e) { e.toolMode = 2; } },
        { "knob gesture", [] (CadraEditor& e) { e.knobGestureActive = true; } },
        { "marquee", [] (CadraEditor& e) { e.marqueeActive = true; } },
        { "Spectrogram view", [] (CadraEditor& e) { e.viewBox.setSelectedId (2, juce::dontSendNotification); } },
    };
    for (const auto& h : hidden)
    {
        const auto mouse = editor->lastMouse;
        h.change (*editor);
        EXPECT_FALSE (editor->liveGraphFrequency().has_value()) << h.what;
        // Everything an entry may have changed is put back, or a marker hidden by an earlier entry
        // would make the later ones pass for the wrong reason.
        editor->lastMouse = mouse;
        editor->mouseInside = true;
        editor->toolMode = 1;
        editor->knobGestureActive = editor->marqueeActive = false;
        editor->viewBox.setSelectedId (1, juce::dontSendNotification);
    }
}

TEST_F (EditorGraph, SketchStrokeIsDrawnInAmberWhileSketching)
{
    editor->graphRangeDb = 12.0f;
    editor->autoRange = false;
    const double hz = centredFrequency (400);
    // Three points at 8 dB, 20 columns apart, make a level stroke, so the pixel at the middle one
    // lies on the line whatever way the points are joined.
    editor->sketchPoints = { { editor->frequencyAt (380.0f), 8.0 }, { hz, 8.0 }, { editor->frequencyAt (420.0f), 8.0 } };
    const float x = editor->xAt (hz), y = editor->yAt (8.0);

    // The points are already set here, which shows that the active flag alone decides whether the
    // stroke is painted.
    EXPECT_NE (pixel (snapshot(), x, y), juce::Colour (0xffefc46e)) << "no stroke unless a sketch is in progress";
    editor->sketchActive = true;
    EXPECT_LT (distance (pixel (snapshot(), x, y), juce::Colour (0xffefc46e)), 40);
}

TEST_F (EditorGraph, AMidiControllerReshapesTheCurveBeforeTheHostHearsOfIt)
{
    // prepareToPlay does not store the rate and block size in the JUCE base class, so they are set
    // first, as a plug-in wrapper would do.
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    processor->setValue ("receiveMidi", 1.0f, false);
    useBand (0, cadra::shapeBell, 1000.0, 0.0f);
    editor->ensureResponsePaths();
    const auto flat = editor->bandPaths[0];

    // Controller 17 drives the focused band's gain; the value waits for the next flush to reach the host.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 17, 127), 0);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    processor->processBlock (block, midi);
    // Confirms that the parameter has not moved yet; otherwise the next check could pass by
    // reading the parameter.
    ASSERT_EQ (processor->parameters.getRawParameterValue (CadraProcessor::bandId (0, "gain"))->load(), 0.0f);

    editor->ensureResponsePaths();
    // The top controller value, 127, maps to 30 dB. The editor gets it from the processor's
    // pending state, so the curve does not lag behind the sound.
    EXPECT_DOUBLE_EQ (editor->bandCache[0].gain, 30.0);
    EXPECT_NE (editor->bandPaths[0], flat);
}

TEST_F (EditorGraph, CurvesKeptFromEarlierRebuildsAreThoseAFreshRebuildMakes)
{
    // Six bands an octave apart, from 100 to 3200 Hz, with gains from -2 to 3 dB, so their curves
    // overlap and the sum depends on several rows at once.
    for (int b = 0; b < 6; ++b)
        useBand (b, cadra::shapeBell, 100.0 * std::pow (2.0, b), (float) (b - 2));
    editor->ensureResponsePaths();

    // Each step moves what some curves show; after it, every row the editor keeps, and every path
    // drawn from one, must be what a rebuild from nothing gives.
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "one band's gain", [&] { automate (*processor, CadraProcessor::bandId (2, "gain"), 9.0f); } },
        { "another band's shape", [&] { setBand (4, "shape", (float) cadra::shapeLowShelf); } },
        { "a band switched off", [&] { setBand (1, "enabled", 0.0f); } },
        { "the gain scale", [&] { set ("gainScale", 0.5f); } },
        { "the output", [&] { set ("output", -4.0f); } },
        { "a band switched on", [&] { setBand (1, "enabled", 1.0f); } },
        { "a fixed range", [&] { editor->rangeBox.setSelectedId (5, juce::sendNotificationSync); } },
        { "a new size", [&] { editor->setSize (1400, 900); } },
        { "a band added", [&] { useBand (9, cadra::shapeNotch, 3000.0, 0.0f); } },
    };

    auto fresh = std::make_unique<cadra::ui::ResponseTables>();
    for (const auto& [what, change] : steps)
    {
        // Steps build on each other, so a row left stale by one step can still show up in a later
        // one. The range step notifies synchronously, so its handler has finished before the
        // curves are rebuilt.
        change();
        editor->ensureResponsePaths();

        bool active = false;
        // Read after ensureResponsePaths, because that call may refit the range; inputs taken
        // earlier could describe the old scale.
        const auto inputs = cadra::ui::readResponseInputs (*processor, editor->graphArea.toFloat(), editor->graphRangeDb, active);
        cadra::ui::RangePeak peak;
        cadra::ui::computeResponseTables (*processor, inputs, *fresh, peak);

        const auto& kept = *editor->responseTables;
        for (int b = 0; b < cadra::ui::graphBands; ++b)
        {
            // A band that is off has no curve to compare, but its old path has to be gone.
            if (! inputs.bands[(size_t) b].enabled)
            {
                EXPECT_TRUE (editor->bandPaths[(size_t) b].isEmpty()) << what << ", band " << b;
                continue;
            }
            // Compared for exact equality: the same inputs through the same arithmetic give the
            // same floats, so any difference means that a kept row missed an update.
            EXPECT_TRUE (std::equal (kept.band[b], kept.band[b] + cadra::ui::bandGridSize, fresh->band[b])) << what << ", band " << b;
            juce::Path path;
            cadra::ui::buildCurvePath (path, fresh->band[b], cadra::ui::bandGridSize, cadra::ui::bandGridFrequency,
                                       editor->graphArea, editor->graphRangeDb);
            // Checks the path apart from its row, since a change of range or size can leave the
            // values right but the drawn points out of date.
            EXPECT_EQ (editor->bandPaths[(size_t) b], path) << what << ", band " << b;
        }
        // The sum depends on every enabled band and on the output level, so it is checked after
        // each step, even when only one band has changed.
        EXPECT_TRUE (std::equal (kept.total, kept.total + cadra::ui::sumGridSize, fresh->total)) << what;
    }
}
