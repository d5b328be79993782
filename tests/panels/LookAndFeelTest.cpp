#include "panels/CadraKnobLookAndFeel.h"
#include "panels/SansFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using LnF = CadraKnobLookAndFeel;

namespace
{
testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d[] { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                    actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (int v : d)
        if (std::abs (v) > tolerance)
            return testing::AssertionFailure() << actual.toDisplayString (true) << " is not within " << tolerance
                                               << " of " << expected.toDisplayString (true);
    return testing::AssertionSuccess();
}

struct Plate
{
    bool enabled = true, highlighted = false, down = false, on = false, focused = false;
};

juce::Image plateImage (Plate s, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    LnF::drawCreamSurface (g, { 0.0f, 0.0f, (float) width, (float) height }, s.enabled, s.highlighted, s.down, s.on,
                           s.focused);
    return image;
}

template <typename ComponentType>
juce::Image snapshot (ComponentType& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

float luma (juce::Colour c) { return c.getPerceivedBrightness() * c.getFloatAlpha(); }
} // namespace

//==============================================================================
// A 120 x 60 plate: its face runs from y 2.55 to 57.45, so row 28 sits at the gradient's middle
// stop, clear of the gloss line above it; column 1 is outside the face, where only the glow falls.
TEST (LookAndFeelPlates, EachStateHasItsColourOpacityAndGlow)
{
    struct Case
    {
        const char* name;
        Plate plate;
        juce::Colour face; // at (20, 28), alpha included
        bool glow;
    };
    const Case cases[] {
        { "off", {}, LnF::creamMid, false },
        { "on", { true, false, false, true, false }, LnF::activeRedMid, true },
        { "highlighted on", { true, true, false, true, false }, LnF::activeRedMid.brighter (0.05f), true },
        { "disabled off", { false, false, false, false, false }, LnF::creamMid.withSaturation (0.07f).withAlpha (0.86f), false },
        { "disabled on", { false, false, false, true, false }, LnF::activeRedMid.withAlpha (0.9f), true },
        { "disabled highlighted off", { false, true, false, false, false }, LnF::creamMid.withSaturation (0.07f).withAlpha (0.86f), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = plateImage (c.plate, 120, 60);
        EXPECT_TRUE (near (image.getPixelAt (20, 28), c.face, 4));
        const auto outside = image.getPixelAt (1, 30);
        if (c.glow)
        {
            EXPECT_GT (outside.getAlpha(), 140);
            EXPECT_GT (outside.getRed(), 200);
            EXPECT_LT (outside.getGreen(), 80);
        }
        else
        {
            EXPECT_EQ (outside.getAlpha(), 0);
        }
    }
}

TEST (LookAndFeelPlates, APressedPlateSinksByOnePixelAndAFocusedOneShowsTheRing)
{
    const auto up = plateImage ({}, 120, 60);
    const auto down = plateImage ({ true, false, true, false, false }, 120, 60);
    for (int y = 20; y < 40; ++y)
        EXPECT_TRUE (near (down.getPixelAt (20, y + 1), up.getPixelAt (20, y), 2)) << "row " << y;

    // The focus ring runs 2.7 px inside the face (x 5.25).
    const auto focused = plateImage ({ true, false, false, false, true }, 120, 60);
    EXPECT_TRUE (near (focused.getPixelAt (5, 30), LnF::focusRing, 40));
    EXPECT_TRUE (near (up.getPixelAt (5, 30), LnF::creamMid, 30));
}

TEST (LookAndFeelPlates, TheInsetStepsAt24PixelsAndTheCornerRadiusStopsAt9)
{
    // Below 24 px the face starts at x 1.95, from 24 px at 2.55: column 1 is reached only below.
    EXPECT_GT (plateImage ({}, 100, 23).getPixelAt (1, 11).getAlpha(), 30);
    EXPECT_EQ (plateImage ({}, 100, 24).getPixelAt (1, 12).getAlpha(), 0);

    // A tall plate: with the radius capped at 9 the point (6.5, 6.5) lies inside the rounded face.
    EXPECT_GT (plateImage ({}, 200, 100).getPixelAt (6, 6).getAlpha(), 200);
    EXPECT_EQ (plateImage ({}, 200, 100).getPixelAt (3, 3).getAlpha(), 0);
}

TEST (LookAndFeelPlates, ControlsPaintTheirStateThroughThePlate)
{
    LnF laf;

    juce::TextButton button ("");
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 120, 60);
    button.setToggleState (true, juce::dontSendNotification);
    button.setEnabled (false);
    EXPECT_TRUE (near (snapshot (button).getPixelAt (20, 28), LnF::activeRedMid.withAlpha (0.9f), 4));
    button.setLookAndFeel (nullptr);

    // A toggle button has no tick box: the plate runs under its left end.
    juce::ToggleButton toggle ("");
    toggle.setLookAndFeel (&laf);
    toggle.setBounds (0, 0, 120, 60);
    EXPECT_TRUE (near (snapshot (toggle).getPixelAt (8, 28), LnF::creamMid, 4));
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (snapshot (toggle).getPixelAt (8, 28), LnF::activeRedMid, 4));
    toggle.setLookAndFeel (nullptr);

    // A combo box is a cream plate with a dark chevron in its button area.
    juce::ComboBox box;
    box.setLookAndFeel (&laf);
    box.setBounds (0, 0, 160, 30);
    const auto image = snapshot (box);
    EXPECT_TRUE (near (image.getPixelAt (6, 15), LnF::creamMid, 12));
    float darkest = 1.0f;
    for (int x = 130; x < 160; ++x)
        for (int y = 8; y < 22; ++y)
            darkest = std::min (darkest, luma (image.getPixelAt (x, y)));
    EXPECT_LT (darkest, 0.3f);
    box.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
juce::Image knobImage (int size, float position, float start, float end, bool enabled = true)
{
    LnF laf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setEnabled (enabled);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    laf.drawRotarySlider (g, 0, 0, size, size, position, start, end, slider);
    return image;
}

// Counts the bright marks met walking once round the circle of radius r about the knob's centre.
int marksOnCircle (const juce::Image& image, float radius)
{
    const float c = (float) image.getWidth() * 0.5f;
    int marks = 0;
    bool inside = false, first = false;
    const int steps = 3600;
    for (int i = 0; i <= steps; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) steps;
        const auto pixel = image.getPixelAt ((int) std::floor (c + radius * std::sin (a)),
                                             (int) std::floor (c - radius * std::cos (a)));
        const bool bright = luma (pixel) > 0.25f;
        if (i == 0)
            first = bright;
        if (bright && ! inside)
            ++marks;
        inside = bright;
    }
    // A mark straddling the starting angle was counted at both ends.
    return (first && inside) ? marks - 1 : marks;
}
} // namespace

TEST (LookAndFeelKnobs, SmallKnobsKeepTheDefaultLookAndTheScaleGrowsAt58Pixels)
{
    const float start = 1.25f * juce::MathConstants<float>::pi, end = 2.75f * juce::MathConstants<float>::pi;
    // The metal cap fills the centre from 20 px; the default knob leaves it empty.
    EXPECT_EQ (knobImage (19, 0.5f, start, end).getPixelAt (9, 9).getAlpha(), 0);
    EXPECT_EQ (knobImage (20, 0.5f, start, end).getPixelAt (10, 10).getAlpha(), 255);

    // Over a whole turn the first and last ticks meet: N ticks leave N - 1 marks.
    const float turn = juce::MathConstants<float>::twoPi;
    for (const auto& [size, marks] : { std::pair { 57, 31 }, std::pair { 58, 49 } })
    {
        const float R = 0.48f * (float) size;
        EXPECT_EQ (marksOnCircle (knobImage (size, 0.0f, 0.0f, turn), 0.885f * R), marks) << size << " px";
    }
}

TEST (LookAndFeelKnobs, PositionsBeyondTheRangeStopAtTheEndsAndADisabledKnobFades)
{
    const float start = 1.25f * juce::MathConstants<float>::pi, end = 2.75f * juce::MathConstants<float>::pi;
    auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE (same (knobImage (80, 1.7f, start, end), knobImage (80, 1.0f, start, end)));
    EXPECT_TRUE (same (knobImage (80, -0.4f, start, end), knobImage (80, 0.0f, start, end)));
    EXPECT_FALSE (same (knobImage (80, 0.0f, start, end), knobImage (80, 1.0f, start, end)));

    // The cyan value mark lies on the arc's end.
    const float R = 0.48f * 80.0f, r = 0.87f * R;
    const auto mark = knobImage (80, 1.7f, start, end).getPixelAt ((int) (40.0f + r * std::sin (end)),
                                                                  (int) (40.0f - r * std::cos (end)));
    EXPECT_TRUE (near (mark, juce::Colour (0xff65cce8), 40));

    EXPECT_NEAR (knobImage (80, 0.5f, start, end, false).getPixelAt (40, 40).getAlpha(), 0.42 * 255, 3);
}

//==============================================================================
TEST (LookAndFeelMenus, OnlyAnActiveHighlightedItemGetsTheCreamBar)
{
    LnF laf;
    struct Case
    {
        const char* name;
        bool active, highlighted, bar;
    };
    const Case cases[] {
        { "active highlighted", true, true, true },
        { "inactive highlighted", false, true, false },
        { "active", true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        juce::Graphics g (image);
        g.fillAll (LnF::menuInk);
        const auto text = LnF::menuText;
        laf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, c.active, c.highlighted, false, false, "Item", {}, nullptr,
                               &text);

        const auto barPixel = image.getPixelAt (190, 12);
        if (c.bar)
            EXPECT_TRUE (near (barPixel, LnF::creamMid, 20));
        else
            EXPECT_EQ (barPixel, LnF::menuInk);

        // The item's text: dark on the bar, light (or dimmed) on the dark background.
        float darkest = 1.0f, brightest = 0.0f;
        for (int x = 2; x < 120; ++x)
            for (int y = 3; y < 21; ++y)
            {
                darkest = std::min (darkest, luma (image.getPixelAt (x, y)));
                brightest = std::max (brightest, luma (image.getPixelAt (x, y)));
            }
        if (c.bar)
            EXPECT_LT (darkest, 0.3f);
        else
            EXPECT_GT (brightest, 0.35f);
    }
}

//==============================================================================
TEST (LookAndFeelTextEditors, OnlyCreamGlassEditorsLeaveTheDefaultLook)
{
    auto paintEditor = [] (juce::LookAndFeel& laf, bool creamGlass)
    {
        juce::TextEditor editor;
        editor.setLookAndFeel (&laf);
        editor.setBounds (0, 0, 160, 32);
        editor.setText ("search");
        if (creamGlass)
            LnF::useCreamGlass (editor);
        auto image = snapshot (editor);
        editor.setLookAndFeel (nullptr);
        return image;
    };

    LnF ours;
    juce::LookAndFeel_V4 plain;
    const auto a = paintEditor (ours, false), b = paintEditor (plain, false);
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    const auto glass = paintEditor (ours, true);
    EXPECT_TRUE (near (glass.getPixelAt (150, 16), LnF::creamMid, 14));
    // Text set before the switch is dark on the cream too.
    float darkest = 1.0f;
    for (int x = 4; x < 60; ++x)
        for (int y = 6; y < 26; ++y)
            darkest = std::min (darkest, luma (glass.getPixelAt (x, y)));
    EXPECT_LT (darkest, 0.3f);
    // Its outline sits 3.5 px in, in the cream rim colour while unfocused.
    EXPECT_GT (glass.getPixelAt (80, 3).getBrightness(), glass.getPixelAt (80, 8).getBrightness());
}

TEST (LookAndFeelFonts, PlateTextUsesASemiBoldStyleOrBold)
{
    const auto font = LnF::studioFont (13.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
    EXPECT_TRUE (font.getTypefaceStyle().containsIgnoreCase ("semi") || font.getTypefaceStyle() == "Bold")
        << font.getTypefaceStyle();
    EXPECT_EQ (LnF::studioFont (9.0f).getTypefaceStyle(), font.getTypefaceStyle());
}

// Where the platform's default sans-serif face has no semi-bold (DejaVu Sans here), the embedded
// family answers every font of the default name, so plates get its Semi Bold.
TEST (LookAndFeelFonts, TheDefaultFaceOffersASemiBoldStyle)
{
    const LnF lookAndFeel;
    const auto styles = cadra::ui::defaultSansStyles();
    EXPECT_TRUE (styles.joinIntoString ("|").containsIgnoreCase ("semi")) << styles.joinIntoString ("|");
    if (! cadra::ui::usesEmbeddedSans())
        return;

    // Regular, Semi Bold and Bold, as the face files name their styles.
    ASSERT_EQ (styles.size(), 3);
    EXPECT_TRUE (styles[1].containsIgnoreCase ("semi"));
    const auto plate = LnF::studioFont (13.0f);
    EXPECT_EQ (plate.getTypefaceStyle(), styles[1]);
    EXPECT_EQ (plate.getTypefacePtr()->getName(), "Inter");
    EXPECT_EQ (plate.getTypefacePtr()->getStyle(), styles[1]);
    // Other fonts of the default name take the nearest embedded weight.
    EXPECT_EQ (juce::Font (12.0f, juce::Font::bold).getTypefacePtr()->getStyle(), styles[2]);
    EXPECT_EQ (juce::Font (12.0f).getTypefacePtr()->getStyle(), styles[0]);
    EXPECT_EQ (juce::Font (12.0f, juce::Font::italic).getTypefacePtr()->getStyle(), styles[0]);
    EXPECT_EQ (juce::Font (12.0f, juce::Font::bold | juce::Font::italic).getTypefacePtr()->getStyle(), styles[2]);
}
