#include "EditorTestSupport.h"

#include <cmath>

using harlune::test::differingPixels;
using harlune::test::EditorFixture;

namespace
{
class EditorPaint : public EditorFixture
{
protected:
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};

bool near (juce::Colour c, juce::uint32 argb, int tolerance = 16)
{
    const juce::Colour e (argb);
    return std::abs (c.getRed() - e.getRed()) <= tolerance && std::abs (c.getGreen() - e.getGreen()) <= tolerance
           && std::abs (c.getBlue() - e.getBlue()) <= tolerance;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (image.getPixelAt (x, y), argb, 24) ? 1 : 0;
    return n;
}
} // namespace

TEST_F (EditorPaint, PanelsAreOutlinedInTheirColours)
{
    const auto image = snapshot();
    // The header panel's left edge and the inspector's left edge, half way down each.
    // Both strokes are anti-aliased across two pixel columns, so the colours are approached.
    EXPECT_TRUE (near (image.getPixelAt (174, 46), 0xff376b9c, 40));
    EXPECT_FALSE (near (image.getPixelAt (180, 46), 0xff376b9c, 40));
    const auto inspector = editor->inspectorArea;
    EXPECT_TRUE (near (image.getPixelAt (inspector.getX(), inspector.getCentreY()), 0xffff4848, 40));
    EXPECT_FALSE (near (image.getPixelAt (inspector.getX() + 6, inspector.getCentreY()), 0xffff4848, 40));
}

TEST_F (EditorPaint, MeterBarRunsFromTheLevelToTheBottomOfItsLongScale)
{
    const auto m = editor->meterArea;
    const int top = editor->graphArea.getY() + 16;
    const int length = (int) std::lround ((editor->graphArea.getHeight() - 16) * 1.5); // 471 by default
    const int x = m.getX() + 5;                                                          // channel 1

    // +2 dB fills the whole scale in the over colour.
    editor->meterDb[0] = 2.0f;
    auto image = snapshot();
    EXPECT_TRUE (near (image.getPixelAt (x, top + 1), 0xffe88375, 2));
    EXPECT_TRUE (near (image.getPixelAt (x, top + length - 2), 0xffe88375, 2));
    EXPECT_TRUE (near (image.getPixelAt (x, top + length + 2), 0xff000000, 2)); // below the scale

    // -45 dB starts half way down, in the normal colour.
    editor->meterDb[0] = -45.0f;
    image = snapshot();
    EXPECT_TRUE (near (image.getPixelAt (x, top + length / 2 - 3), 0xff000000, 2));
    EXPECT_TRUE (near (image.getPixelAt (x, top + length / 2 + 3), 0xff80b9a0, 2));
}

TEST_F (EditorPaint, StatusLineTurnsAmberWhileABandIsSoloed)
{
    const juce::Rectangle<int> status (editor->getWidth() - 610, editor->getHeight() - 26, 505, 20);
    EXPECT_EQ (countNear (snapshot(), status, 0xffefc46e), 0);
    processor->soloBand = 3;
    EXPECT_GT (countNear (snapshot(), status, 0xffefc46e), 10);
}

TEST_F (EditorPaint, PianoStripShowsKeysAtTheirFrequenciesOnlyWhenAskedFor)
{
    const auto strip = editor->pianoArea;
    const auto graph = editor->graphArea.toFloat();
    const auto xOf = [&] (double hz) { return (int) (graph.getX() + graph.getWidth() * std::log (hz / 20.0) / std::log (1000.0)); };
    const int whiteY = strip.getBottom() - 2;  // below the black keys
    const int blackY = strip.getY() + 2;

    editor->pianoButton.setToggleState (false, juce::dontSendNotification);
    auto image = snapshot();
    EXPECT_FALSE (near (image.getPixelAt (xOf (1000.0), whiteY), 0xffb8c5c6));

    editor->pianoButton.setToggleState (true, juce::dontSendNotification);
    image = snapshot();
    // Middle of A4 (440 Hz) is a white key; just above C#5 the black key covers the top of the
    // strip and D's white key shows below it.
    const double aboveCSharp = 440.0 * std::pow (2.0, (73.2 - 69.0) / 12.0);
    EXPECT_TRUE (near (image.getPixelAt (xOf (440.0), whiteY), 0xffb8c5c6));
    EXPECT_TRUE (near (image.getPixelAt (xOf (aboveCSharp), blackY), 0xff101820));
    EXPECT_TRUE (near (image.getPixelAt (xOf (aboveCSharp), whiteY), 0xffb8c5c6));

    // Not in the Spectrogram view.
    editor->viewBox.setSelectedId (2, juce::dontSendNotification);
    image = snapshot();
    EXPECT_FALSE (near (image.getPixelAt (xOf (440.0), whiteY), 0xffb8c5c6));
}

TEST_F (EditorPaint, InspectorHintCountsTheSelectedBands)
{
    // "3 bands selected" in the inspector's text colour; a lone unused slot says so in amber.
    const auto i = editor->inspectorArea;
    const juce::Rectangle<int> hint (i.getX() + 12, i.getY() + 164, 288, 18);
    EXPECT_GT (countNear (snapshot(), hint, 0xffefc46e), 10);

    for (int band : { 0, 1, 2 })
    {
        processor->addBand (200.0 * (band + 1), 0.0);
        editor->selection[band] = true;
    }
    editor->selectedBand = 0;
    const auto image = snapshot();
    EXPECT_EQ (countNear (image, hint, 0xffefc46e), 0);
    EXPECT_GT (countNear (image, hint, 0xfff3f8f8), 10);
}

TEST_F (EditorPaint, StaticLayersFollowRangePianoViewAndSizeAsAFreshEditorPaintsThem)
{
    // The editor paints once (drawing its layers), then each change is made to it and its picture
    // must be the one a new editor, opened in that state, paints.
    struct State
    {
        int rangeId;
        bool piano;
        int viewId, width, height;
    };
    const State states[] = {
        { 3, true, 1, 1180, 760 },  // +/-6 dB
        { 5, true, 1, 1180, 760 },  // +/-30 dB: other gain labels
        { 5, false, 1, 1180, 760 }, // no piano strip
        { 2, true, 1, 1180, 760 },  // strip back, +/-3 dB
        { 2, true, 1, 1400, 900 },  // every layer at a new size
        { 2, true, 2, 1400, 900 },  // Spectrogram view
        { 4, true, 1, 920, 600 },   // back to the graph, smallest size, +/-12 dB
    };

    const auto addBands = [] (CadraProcessor& p)
    {
        for (int i = 0; i < 6; ++i)
            p.addBand (60.0 * std::pow (2.5, i), (i % 3) * 3.0 - 3.0);
    };
    const auto apply = [] (CadraEditor& e, const State& s)
    {
        e.setSize (s.width, s.height);
        e.rangeBox.setSelectedId (s.rangeId, juce::sendNotificationSync);
        e.pianoButton.setToggleState (s.piano, juce::dontSendNotification);
        e.viewBox.setSelectedId (s.viewId, juce::sendNotificationSync);
    };
    addBands (*processor);
    tick();
    snapshot();
    for (const auto& s : states)
    {
        apply (*editor, s);
        tick();
        const auto shown = snapshot();

        CadraProcessor freshProcessor;
        addBands (freshProcessor);
        CadraEditor fresh (freshProcessor);
        apply (fresh, s);
        fresh.timerCallback();
        const auto expected = fresh.createComponentSnapshot (fresh.getLocalBounds(), true, 1.0f);
        ASSERT_EQ (shown.getBounds(), expected.getBounds());
        EXPECT_EQ (differingPixels (shown, expected), 0) << "range " << s.rangeId << ", piano " << s.piano << ", view "
                                                   << s.viewId << ", " << s.width << " x " << s.height;
    }
}

TEST_F (EditorPaint, LayersDrawnAfterATranslucentStrokeKeepTheirOwnOpacity)
{
    // A marquee is stroked in a translucent colour just before the label row is drawn: the row,
    // and what is drawn after it, look as they do without one.
    for (int i = 0; i < 6; ++i)
        processor->addBand (60.0 * std::pow (2.5, i), (i % 3) * 3.0 - 3.0);
    tick();
    const auto plain = snapshot();

    editor->marqueeActive = true;
    editor->marqueeRect = editor->graphArea.toFloat().reduced (200.0f, 40.0f);
    const auto busy = snapshot();
    editor->marqueeActive = false;

    const auto same = [&] (juce::Rectangle<int> area) { return differingPixels (plain, busy, area) == 0; };
    const auto& graph = editor->graphArea;
    EXPECT_TRUE (same ({ graph.getX(), graph.getBottom() + 1, graph.getWidth(), 26 })) << "frequency labels";
    EXPECT_TRUE (same (editor->pianoArea)) << "piano strip";
    EXPECT_TRUE (same (graph.withX (graph.getRight()).withWidth (30))) << "gain scale";
    EXPECT_TRUE (same (editor->meterArea)) << "meter";
}
