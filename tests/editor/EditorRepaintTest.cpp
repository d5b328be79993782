// What the editor asks to be repainted, seen through JUCE's own repaint bookkeeping: the editor
// sits in a parent whose cached image records every area invalidated below it.
#include "EditorCommandTestSupport.h"
#include "EditorTestSupport.h"
#include "panels/PanelTestSupport.h"
#include "support/AllocationCounter.h"

using harlune::test::differingPixels;
using harlune::test::EditorFixture;

namespace
{
struct RepaintLog : juce::CachedComponentImage
{
    juce::RectangleList<int> areas;
    bool everything = false;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        everything = true;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    void clear()
    {
        areas.clear();
        everything = false;
    }
};

class EditorRepaint : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        processor->prepareToPlay (48000.0, 512);
        log = new RepaintLog();
        holder.setCachedComponentImage (log); // owned by the holder
        holder.setBounds (editor->getLocalBounds());
        holder.addAndMakeVisible (*editor);
        holder.setVisible (true);
    }

    void TearDown() override
    {
        holder.removeAllChildren();
        EditorFixture::TearDown();
    }

    void feedNoise (int blocks = 3)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (buffer, midi);
        }
    }

    void useSixBands()
    {
        for (int i = 0; i < 6; ++i)
            processor->addBand (60.0 * std::pow (2.5, i), (i % 3) * 3.0 - 3.0);
    }

    juce::Image fullPicture() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // Paints into the picture only what was invalidated since the last call, as a window would.
    void paintInvalidated (juce::Image& picture)
    {
        if (log->areas.isEmpty())
            return;
        juce::Graphics g (picture);
        g.reduceClipRegion (log->areas);
        editor->paintEntireComponent (g, true);
        log->clear();
    }

    // JUCE's edge table covers the last column of a clip only 255/256 where a path (a panel's rounded
    // outline) goes on beyond it, so a control repainting itself inside a panel leaves its right
    // column at most one step off a whole paint; that has always been so for a control's own
    // repaint (a hover, a click). Counts every other difference.
    static int pixelsOffBeyondClipEdges (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& painted)
    {
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        const auto onRightColumn = [&painted] (int x, int y)
        {
            for (const auto& r : painted)
                if (x == r.getRight() - 1 && y >= r.getY() && y < r.getBottom())
                    return true;
            return false;
        };
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
                if (p == q)
                    continue;
                const int step = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                             std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
                n += step <= 1 && onRightColumn (x, y) ? 0 : 1;
            }
        return n;
    }

    bool onlyWithin (std::initializer_list<juce::Rectangle<int>> regions) const
    {
        juce::RectangleList<int> allowed;
        for (const auto& r : regions)
            allowed.add (r);
        for (const auto& area : log->areas)
            if (! allowed.containsRectangle (area))
                return false;
        return ! log->everything;
    }

    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    juce::Component holder;
    RepaintLog* log = nullptr;
    juce::Random random { 11 };
};
} // namespace

TEST_F (EditorRepaint, ATickWithNothingChangedRepaintsNothingAndAnEditRepaintsWhereItShows)
{
    useSixBands();
    tick (3);
    log->clear();

    tick (5);
    EXPECT_TRUE (log->areas.isEmpty()) << log->areas.getBounds().toString();
    EXPECT_FALSE (log->everything);

    // Host automation of a band that is not focused moves its curve and node: the graph only.
    setBand (3, "gain", 7.5f);
    tick();
    EXPECT_TRUE (log->areas.intersects (editor->graphRegion()));
    EXPECT_TRUE (onlyWithin ({ editor->graphRegion() })) << log->areas.getBounds().toString();

    // A solo shows in the status line and on the Solo button; nothing else.
    log->clear();
    processor->soloBand.store (0);
    tick();
    EXPECT_TRUE (log->areas.intersects (editor->footerRegion()));
    EXPECT_TRUE (onlyWithin ({ editor->footerRegion(), editor->soloButton.getBoundsInParent() }))
        << log->areas.getBounds().toString();
    processor->soloBand.store (-1);
}

TEST_F (EditorRepaint, ATickWithOnlyTheAnalyserMovingRepaintsTheGraphAndTheMeter)
{
    useSixBands();
    for (int i = 0; i < 10; ++i)
    {
        feedNoise();
        tick();
    }
    log->clear();

    for (int i = 0; i < 5; ++i)
    {
        feedNoise();
        tick();
        EXPECT_TRUE (log->areas.intersects (editor->graphRegion()));
        EXPECT_TRUE (onlyWithin ({ editor->graphRegion(), editor->meterRegion() })) << log->areas.getBounds().toString();
        log->clear();
    }
}

TEST_F (EditorRepaint, TicksOverSilenceRepaintNothingOnceTheTracesRest)
{
    useSixBands();
    buffer.clear();
    for (int i = 0; i < 4; ++i)
    {
        processor->processBlock (buffer, midi);
        tick();
    }
    log->clear();

    for (int i = 0; i < 5; ++i)
    {
        processor->processBlock (buffer, midi);
        tick();
    }
    EXPECT_TRUE (log->areas.isEmpty()) << log->areas.getBounds().toString();

    // Sound again: the traces move.
    feedNoise();
    tick();
    EXPECT_TRUE (log->areas.intersects (editor->graphRegion()));
}

TEST_F (EditorRepaint, RepaintingWhatTheTicksInvalidateShowsTheWholePicture)
{
    useSixBands();
    auto picture = fullPicture();
    log->clear();

    // Each step changes something a host, the audio or the user may change between ticks.
    const std::function<void()> steps[] = {
        [&] { feedNoise(); },
        [&] { feedNoise(); },
        [&] { setBand (0, "frequency", 4000.0f); },   // the focused band: the inspector follows it
        [&] { setBand (2, "gain", -9.0f); feedNoise(); },
        [&] { processor->soloBand.store (2); },
        [&] { set ("output", 6.0f); },
        [&] { setBand (4, "enabled", 0.0f); },
        [&] { editor->selection[2] = true; },
        [&] { set ("bypass", 1.0f); feedNoise(); },
        [&] { editor->sectionBox.setSelectedId (2, juce::sendNotificationSync); },
        [&] { setBand (0, "used", 0.0f); },
        [&] { processor->soloBand.store (-1); feedNoise(); },
        [] {},
    };

    int step = 0;
    for (const auto& change : steps)
    {
        change();
        tick();
        paintInvalidated (picture);
        EXPECT_EQ (differingPixels (picture, fullPicture()), 0) << "after step " << step;
        ++step;
    }
}

TEST_F (EditorRepaint, TicksWithTheAnalyserAndTheMeterMovingAllocateNothing)
{
    // Without the recording parent, whose list of areas is the test's own.
    holder.removeAllChildren();
    useSixBands();
    for (int i = 0; i < 4; ++i)
    {
        feedNoise (1);
        tick();
    }

    harlune::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
    {
        feedNoise (1);
        tick();
    }
    EXPECT_EQ (counter.count(), 0u);
}


// What each kind of user or host event repaints, and that repainting just that, on top of the
// picture before it, gives the whole picture. Bands 1 and 2 (60 and 150 Hz) both keep the
// inspector at its left stop, so focusing one after the other does not move the panel.
TEST_F (EditorRepaint, EachEventRepaintsOnlyTheControlsAndRegionsWhoseLookItChanged)
{
    useSixBands();
    tick (3);
    auto picture = fullPicture();
    log->clear();

    auto& e = *editor;
    const auto bounds = [] (juce::Component& c) { return c.getBoundsInParent(); };
    struct Case
    {
        const char* event;
        std::function<void()> act;
        std::function<std::vector<juce::Rectangle<int>>()> allowed;
        std::function<juce::Rectangle<int>()> required;
    };
    const Case cases[] = {
        { "hover over the header's ground, then onto a button",
          [&]
          {
              e.mouseMove (harlune::test::mouseEventOn (e, { 600.0f, 100.0f }, {}));
              e.mouseExit (harlune::test::mouseEventOn (e, { 600.0f, 100.0f }, {}));
              static_cast<juce::Component&> (e.bypassButton).mouseEnter (harlune::test::mouseEventOn (e.bypassButton, { 3.0f, 3.0f }, {}));
          },
          [&] { return std::vector { bounds (e.bypassButton) }; }, [&] { return bounds (e.bypassButton); } },
        { "hover over the graph",
          [&] { e.mouseMove (harlune::test::mouseEventOn (e, { 500.0f, 300.0f }, {})); },
          [&] { return std::vector { e.graphRegion() }; }, [&] { return e.graphRegion(); } },
        { "hover leaving the graph for a control",
          [&] { e.mouseExit (harlune::test::mouseEventOn (e, { 500.0f, 300.0f }, {})); },
          [&] { return std::vector { e.graphRegion() }; }, [&] { return e.graphRegion(); } },
        { "click on On",
          [&] { harlune::test::click (e.enabledButton); },
          [&] { return std::vector { bounds (e.enabledButton), e.graphRegion(), bounds (e.undoButton) }; },
          [&] { return e.graphRegion(); } },
        { "click on Piano",
          [&] { harlune::test::click (e.pianoButton); },
          [&] { return std::vector { bounds (e.pianoButton), e.graphRegion() }; }, [&] { return e.graphRegion(); } },
        { "another page of the control section",
          [&] { harlune::test::choose (e.sectionBox, 2); },
          [&] { return std::vector { bounds (e.sectionBox), e.inspectorPageRegion() }; },
          [&] { return e.inspectorPageRegion(); } },
        { "the first page again",
          [&] { harlune::test::choose (e.sectionBox, 1); },
          [&] { return std::vector { bounds (e.sectionBox), e.inspectorPageRegion() }; },
          [&] { return e.inspectorPageRegion(); } },
        { "a knob turn",
          [&] { e.gainKnob.setValue (4.5, juce::sendNotificationSync); },
          [&] { return std::vector { bounds (e.gainKnob), e.graphRegion(), bounds (e.undoButton) }; },
          [&] { return bounds (e.gainKnob); } },
        { "band selection with the panel staying",
          [&] { harlune::test::choose (e.bandSelectBox, 2); },
          [&] { return std::vector { bounds (e.bandSelectBox), e.graphRegion(), bounds (e.enabledButton),
                                     bounds (e.frequencyKnob), bounds (e.gainKnob) }; },
          [&] { return e.graphRegion(); } },
        { "all bands selected",
          [&] { e.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a')); },
          [&] { return std::vector { e.graphRegion(), e.inspectorRegion() }; },
          [&] { return e.inspectorRegion(); } },
        { "an Analyzer menu choice (the Post trace hidden)",
          [&] { e.applyAnalyzerOption (2); },
          [&] { return std::vector { e.graphRegion() }; }, [&] { return e.graphRegion(); } },
        { "host automation of the focused band's Q",
          [&] { setBand (1, "q", 2.0f); },
          [&] { return std::vector { bounds (e.qKnob), e.graphRegion() }; }, [&] { return bounds (e.qKnob); } },
        { "host automation of the output level",
          [&] { set ("output", -3.0f); },
          [&] { return std::vector { bounds (e.outputSlider), e.graphRegion() }; },
          [&] { return bounds (e.outputSlider); } },
        { "click on the first band's node (the panel stays)",
          [&]
          {
              const auto node = e.nodePosition (processor->band (0));
              e.mouseDown (harlune::test::mouseEventOn (e, node, juce::ModifierKeys::leftButtonModifier));
              e.mouseUp (harlune::test::mouseEventOn (e, node, {}));
              // Its readout is held whole while the pictures are painted, however slow the build.
              e.readoutShownAt = juce::Time::getMillisecondCounterHiRes() + 60000.0;
          },
          [&] { return std::vector { e.graphRegion(), e.inspectorRegion(), bounds (e.undoButton) }; },
          [&] { return e.graphRegion(); } },
    };

    for (const auto& c : cases)
    {
        c.act();
        tick();
        EXPECT_TRUE (log->areas.intersects (c.required())) << c.event;
        const auto allowed = c.allowed();
        juce::RectangleList<int> within;
        for (const auto& r : allowed)
            within.add (r);
        EXPECT_FALSE (log->everything) << c.event;
        for (const auto& area : log->areas)
            EXPECT_TRUE (within.containsRectangle (area)) << c.event << ": " << area.toString();

        const auto painted = log->areas;
        paintInvalidated (picture);
        const auto whole = fullPicture();
        EXPECT_EQ (pixelsOffBeyondClipEdges (picture, whole, painted), 0) << c.event;
        picture = whole;
    }
}

TEST_F (EditorRepaint, EscapeOnAnArmedLearnRepaintsOnlyAroundTheArmedControl)
{
    useSixBands();
    tick (3);
    ASSERT_TRUE (processor->beginMidiLearn (editor->midiLearnOutline.boundId (editor->gainKnob)));
    auto picture = fullPicture(); // with the outline
    log->clear();

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (processor->midiLearnArmed());
    const auto around = editor->gainKnob.getBoundsInParent().expanded (cadra::midiui::MidiLearnOutline::repaintMargin);
    EXPECT_FALSE (log->everything);
    EXPECT_EQ (log->areas.getBounds(), around);

    const auto painted = log->areas;
    paintInvalidated (picture);
    EXPECT_EQ (pixelsOffBeyondClipEdges (picture, fullPicture(), painted), 0);
}

// A tick whose only news is the analyser's (the traces, the hover bubble following the Post trace,
// a node readout fading out) repaints the plot alone, not the gain scale, labels and piano strip
// around it, and painting just that over the picture before gives the whole picture to the pixel,
// at the default size and the largest. A sketch stroke crosses the plot's edge: while one shows,
// the tick repaints the whole graph. Silence keeps the meter still in the first two cases, so the
// plot is all that is painted.
class PlotRepaint : public EditorRepaint, public ::testing::WithParamInterface<juce::Point<int>>
{
};

TEST_P (PlotRepaint, ATickMovingOnlyTheAnalyserRepaintsThePlotAlone)
{
    using harlune::test::leftButton;
    using harlune::test::mouseEventOn;
    auto& e = *editor;
    e.setSize (GetParam().x, GetParam().y);
    holder.setBounds (e.getLocalBounds());
    useSixBands();
    const int topBand = processor->addBand (18000.0, 12.0);
    ASSERT_GE (topBand, 0);
    const auto node = [&] { return e.nodePosition (processor->band (topBand)); };
    const auto clickNode = [&]
    {
        e.mouseDown (mouseEventOn (e, node(), leftButton));
        e.mouseUp (mouseEventOn (e, node(), {}));
    };

    struct Case
    {
        const char* event;
        std::function<void()> before; // shown whole before the tick
        std::function<void()> during; // what the tick then finds
        bool plotAlone;
    };
    const Case cases[] = {
        { "a node readout shown while a sketch stroke begun on its node runs past the plot's right edge",
          [&]
          {
              clickNode();
              harlune::test::choose (e.toolBox, 2);
              e.mouseDown (mouseEventOn (e, node(), leftButton));
              e.mouseDrag (mouseEventOn (e, node() + juce::Point<float> (60.0f, 0.0f), leftButton));
              ASSERT_TRUE (e.sketchActive && e.readoutBand == topBand);
          },
          // The readout fades with the clock: it is held whole, however long the paints below take
          // (a sanitizer build's can outlast its hold), so the two pictures show it alike.
          [&] { e.readoutShownAt = juce::Time::getMillisecondCounterHiRes() + 60000.0; }, false },
        { "a node readout near the plot's top right corner fading out",
          [&]
          {
              harlune::test::choose (e.toolBox, 1); // the sketch is dropped
              clickNode();
              ASSERT_EQ (e.readoutBand, topBand);
          },
          [&] { e.readoutShownAt -= 3000.0; }, true },
        { "noise in, the traces moving", [&] { feedNoise(); }, [&] { feedNoise(); }, true },
        { "the hover bubble following the Post trace, the pointer in the plot's bottom right corner",
          [&]
          {
              const auto plot = e.graphArea.toFloat();
              e.mouseMove (mouseEventOn (e, plot.getBottomRight() - juce::Point<float> (3.0f, 3.0f), {}));
              feedNoise();
          },
          [&] { feedNoise(); }, true },
    };

    for (const auto& c : cases)
    {
        c.before();
        tick();
        auto picture = fullPicture();
        log->clear();

        c.during();
        tick();
        const auto expected = c.plotAlone ? e.graphArea : e.graphRegion();
        EXPECT_TRUE (log->areas.containsRectangle (expected)) << c.event << ": " << log->areas.getBounds().toString();
        EXPECT_TRUE (onlyWithin ({ expected, e.meterRegion() })) << c.event << ": " << log->areas.getBounds().toString();
        paintInvalidated (picture);
        EXPECT_EQ (differingPixels (picture, fullPicture()), 0) << c.event;
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, PlotRepaint,
                          ::testing::Values (juce::Point<int> (1180, 760), juce::Point<int> (1800, 1100)),
                          [] (const auto& info) { return std::to_string (info.param.x) + "x" + std::to_string (info.param.y); });
