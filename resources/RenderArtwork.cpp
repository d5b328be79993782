// Draws the editor's artwork: the product logo (with its wordmark band), the maker's logo and the
// two panel textures. Run it to regenerate the images in this folder:
//     build/harlune_artwork resources
// The output is deterministic (fixed random seeds), so regenerated files only change when this does.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
const juce::Colour kCream { 0xfff4e7d3 };
const juce::Colour kAmber { 0xffefc46e };
const juce::Colour kTeal { 0xff74c8c1 };
const juce::Colour kMuted { 0xffa8bac6 };

juce::Font boldFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
}

// Text scaled to fill a box exactly (width and height), so the artwork does not depend on font metrics.
void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float tracking)
{
    juce::GlyphArrangement glyphs;
    // The size only sets the precision of the outlines, as the path is stretched to the box
    // afterwards. Tracking is a proportion of the font height, so the letter spacing scales along
    // with it.
    auto font = boldFont (200.0f);
    font.setExtraKerningFactor (tracking);
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    const auto bounds = path.getBounds();
    // Three matching corners fix the transform, so width and height scale independently. The text
    // must therefore leave an outline with some width and height.
    path.applyTransform (juce::AffineTransform::fromTargetPoints (bounds.getTopLeft(), box.getTopLeft(),
                                                                   bounds.getTopRight(), box.getTopRight(),
                                                                   bounds.getBottomLeft(), box.getBottomLeft()));
    g.fillPath (path);
}

juce::Image productLogo()
{
    juce::Image image (juce::Image::ARGB, 1254, 1254, true);
    juce::Graphics g (image);
    // With a radius of 360 the disc spans y 80 to 800, clear of the wordmark that starts at 950.
    const juce::Point<float> centre (627.0f, 440.0f);

    // Emblem: a ring holding a response curve with three band nodes.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff24394a), centre.x, centre.y,
                                             juce::Colour (0xff0c1a27), centre.x + 360.0f, centre.y, true));
    g.fillEllipse (centre.x - 360.0f, centre.y - 360.0f, 720.0f, 720.0f);
    g.setColour (kAmber);
    g.drawEllipse (centre.x - 350.0f, centre.y - 350.0f, 700.0f, 700.0f, 22.0f);
    g.setColour (kCream.withAlpha (0.35f));
    g.drawEllipse (centre.x - 318.0f, centre.y - 318.0f, 636.0f, 636.0f, 4.0f);

    juce::Path curve;
    const float left = centre.x - 280.0f, width = 560.0f;
    // 281 points, two pixels apart, cover u from 0 to 1 inclusive.
    for (int i = 0; i <= 280; ++i)
    {
        const float u = (float) i / 280.0f;
        // Each term is a bell curve around its own u, and y grows downwards, so subtracting makes
        // a peak. At u = 0.32 the first term is at its full 190, giving y = 440 + 40 - 190 = 290.
        const float y = centre.y + 40.0f - 190.0f * std::exp (-std::pow ((u - 0.32f) / 0.09f, 2.0f))
                      + 120.0f * std::exp (-std::pow ((u - 0.68f) / 0.12f, 2.0f));
        if (i == 0)
            curve.startNewSubPath (left, y);
        else
            curve.lineTo (left + u * width, y);
    }
    g.setColour (kTeal);
    g.strokePath (curve, juce::PathStrokeType (18.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (kCream);
    for (float u : { 0.32f, 0.68f })
    {
        // Repeats the centres and heights of the curve above, so change them together. Leaving out
        // the other bell is harmless: at u = 0.32 it adds about 120 * exp(-9), or 0.015 pixels.
        const float y = centre.y + 40.0f + (u < 0.5f ? -190.0f : 120.0f);
        g.fillEllipse (left + u * width - 26.0f, y - 26.0f, 52.0f, 52.0f);
    }

    // The wordmark band the editor's header shows: (30, 925, 1200, 245).
    g.setColour (kCream);
    // The text ends at y 1120 and the bar runs from 1134 to 1148, so both stay inside the band,
    // which ends at 1170.
    drawFittedText (g, "HARLUNE", { 60.0f, 950.0f, 1140.0f, 170.0f }, 0.08f);
    g.setColour (kAmber);
    g.fillRoundedRectangle (60.0f, 1134.0f, 1140.0f, 14.0f, 7.0f);
    return image;
}

juce::Image makerLogo()
{
    juce::Image image (juce::Image::ARGB, 2172, 724, true);
    juce::Graphics g (image);
    // A mark of three stacked arcs, then the name.
    for (int i = 0; i < 3; ++i)
    {
        // Radii of 250, 180 and 110 with a 34 pixel stroke leave gaps of 36 pixels between the
        // arcs.
        const float r = 250.0f - 70.0f * (float) i;
        juce::Path arc;
        // JUCE measures these angles in radians clockwise from the top, so each arc covers about
        // 252 degrees and is open at the bottom.
        arc.addCentredArc (362.0f, 362.0f, r, r, 0.0f, -2.2f, 2.2f, true);
        g.setColour (i == 1 ? kAmber : kMuted);
        g.strokePath (arc, juce::PathStrokeType (34.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (kMuted);
    drawFittedText (g, "QUENLOW", { 700.0f, 232.0f, 1400.0f, 260.0f }, 0.12f);
    return image;
}

// Value noise smoothed along x: reads as brushed metal or paper grain depending on the palette.
juce::Image texture (int width, int height, juce::Colour base, float grain, float streak, int seed, bool alpha)
{
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    // The image depends on the order of the draws as well as the seed: one per row, then two per
    // pixel. Adding or moving a draw changes the pixels that follow.
    juce::Random random (seed);
    std::vector<float> row ((size_t) width);
    for (int y = 0; y < height; ++y)
    {
        // Starting again on each row keeps the streaks horizontal.
        float smooth = 0.0f;
        const float rowShade = (random.nextFloat() - 0.5f) * streak;
        for (int x = 0; x < width; ++x)
        {
            // The weights add up to 1, so the smoothed value stays within half a unit of zero
            // however long the row is.
            smooth = 0.82f * smooth + 0.18f * (random.nextFloat() - 0.5f);
            row[(size_t) x] = rowShade + smooth * grain + (random.nextFloat() - 0.5f) * grain * 0.35f;
        }
        for (int x = 0; x < width; ++x)
        {
            const float v = row[(size_t) x];
            // Both calls expect an amount that is not negative, so the sign picks the call and is
            // then removed.
            const auto c = v >= 0.0f ? base.brighter (v) : base.darker (-v);
            image.setPixelAt (x, y, c);
        }
    }
    return image;
}

bool write (const juce::Image& image, const juce::File& file, juce::ImageFileFormat& format)
{
    // A JUCE file stream opens an existing file at its end, so without this the new image would be
    // appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && format.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: harlune_artwork <resources folder>\n";
        return 2;
    }
    // Keeps JUCE's GUI side set up for as long as main draws.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, and an absolute path is used
    // as it stands.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);

    // The chain stops at the first failure: later images are not drawn, and files already written
    // stay. The exit code is then 1, against 2 for a missing argument.
    const bool ok = write (productLogo(), folder.getChildFile ("HarluneLogo.png"), png)
                 && write (makerLogo(), folder.getChildFile ("quenlowlogo.png"), png)
                 && write (texture (740, 414, juce::Colour (0xff42525f), 0.45f, 0.12f, 414, false),
                           folder.getChildFile ("BlueGreyTexture.png"), png)
                 && write (texture (640, 360, juce::Colour (0xff1c1e20), 0.9f, 0.15f, 360, false),
                           folder.getChildFile ("CharcoalTexture.jpg"), jpeg);
    if (! ok)
        std::cerr << "could not write the artwork into " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
