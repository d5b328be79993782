// Every editor paint on Linux goes through JUCE's software renderer, whose fill loops take a packed
// path when the image's pixels are contiguous. These tests paint the same things into packed images
// and into images whose pixels are spaced apart (which take the renderer's general, strided path) and
// require the same pixels from both. The edge tables that paths are filled through sort each line's
// crossings in a way that suits the order a trace's outline is walked in; the pixels must not
// depend on that order.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Image pixels spaced further apart than their size, as some native images are (an X image of
// depth 24 holds RGB pixels four bytes apart).
class SpacedPixelData : public juce::ImagePixelData
{
public:
    SpacedPixelData (juce::Image::PixelFormat format, int w, int h, int stride)
        : ImagePixelData (format, w, h), pixelStride (stride), lineStride (stride * w + 4)
    {
        data.allocate ((size_t) (lineStride * h), true);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
    {
        const auto offset = (size_t) (x * pixelStride + y * lineStride);
        bitmap.data = data + offset;
        bitmap.size = (size_t) (height * lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
    }

    Ptr clone() override
    {
        auto* copy = new SpacedPixelData (pixelFormat, width, height, pixelStride);
        memcpy (copy->data, data, (size_t) (lineStride * height));
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::HeapBlock<juce::uint8> data;
    const int pixelStride, lineStride;
};

int bytesPerPixel (juce::Image::PixelFormat format)
{
    return format == juce::Image::ARGB ? 4 : format == juce::Image::RGB ? 3 : 1;
}

juce::Image packedImage (juce::Image::PixelFormat format, int w, int h)
{
    return juce::Image (format, w, h, true, juce::SoftwareImageType());
}

juce::Image spacedImage (juce::Image::PixelFormat format, int w, int h)
{
    return juce::Image (new SpacedPixelData (format, w, h, bytesPerPixel (format) + 1));
}

// Fills with seeded noise; ARGB pixels stay premultiplied (no component above alpha), as the renderer
// expects, with every alpha from transparent to opaque.
void fillWithNoise (juce::Image& image, int seed)
{
    juce::Random random (seed);
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
        {
            auto* p = bits.getPixelPointer (x, y);
            if (bits.pixelFormat == juce::Image::ARGB)
            {
                const auto alpha = (juce::uint8) random.nextInt (256);
                auto component = [&] { return (juce::uint8) random.nextInt (alpha + 1); };
                reinterpret_cast<juce::PixelARGB*> (p)->setARGB (alpha, component(), component(), component());
            }
            else
            {
                for (int i = 0; i < bytesPerPixel (bits.pixelFormat); ++i)
                    p[i] = (juce::uint8) random.nextInt (256);
            }
        }
}

// The first pixel (x, y) whose bytes differ, or nothing.
std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    const auto size = (size_t) bytesPerPixel (a.getFormat());
    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width; ++x)
            if (memcmp (da.getPixelPointer (x, y), db.getPixelPointer (x, y), size) != 0)
                return juce::Point<int> (x, y);
    return std::nullopt;
}

// Odd sizes, so vectorised loops have remainders; the paints below reach past every edge.
constexpr int imageWidth = 67, imageHeight = 29;

struct Paint
{
    std::string name;
    std::function<void (juce::Graphics&, const juce::Image& source)> draw;
};

std::vector<Paint> paints()
{
    const juce::Colour translucent (0x9a40c080), opaque (0xff2050e0);
    const auto vertical = [] (float y1, float y2)
    { return juce::ColourGradient (juce::Colour (0x57204060), 0.0f, y1, juce::Colour (0xe6c0d0f0), 0.0f, y2, false); };

    juce::Path ellipse;
    ellipse.addEllipse (4.3f, 2.6f, 51.0f, 22.5f);

    return {
        { "solid translucent rectangles", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setColour (translucent);
              g.fillRect (3, 2, 37, 11);
              g.fillRect (0, 14, 1, 5);
              g.fillRect (60, 15, 20, 20);
          } },
        { "solid translucent rounded rectangle", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setColour (translucent);
              g.fillRoundedRectangle (2.3f, 1.7f, 51.4f, 17.2f, 4.0f);
          } },
        { "solid opaque fills and a clear", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setColour (opaque);
              g.fillRect (5, 3, 33, 9);
              g.fillRoundedRectangle (20.5f, 8.25f, 45.0f, 19.5f, 6.0f);
              g.setColour (opaque.withAlpha (0.3f));
              g.fillRect (-3.0f, 20.4f, 75.0f, 2.2f);
              g.getInternalContext().fillRect ({ 41, 1, 19, 13 }, true);
          } },
        { "vertical gradient, translucent rows", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setGradientFill (vertical (2.0f, 21.0f));
              g.fillRect (1.5f, 0.25f, 60.0f, 20.5f);
              g.setGradientFill (vertical (-4.0f, 40.0f));
              g.fillPath (ellipse);
          } },
        { "vertical gradient, whole rows", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setGradientFill (vertical (3.0f, 25.0f));
              g.fillRect (0, 0, imageWidth, imageHeight);
          } },
        { "diagonal, horizontal and radial gradients", [=] (juce::Graphics& g, const juce::Image&)
          {
              g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ff0000), 3.0f, 1.0f, juce::Colour (0xf000ff40), 50.0f, 27.0f, false));
              g.fillRect (1.5f, 0.5f, 62.0f, 27.0f);
              g.setGradientFill (juce::ColourGradient (juce::Colour (0x30ffff00), 10.0f, 0.0f, juce::Colour (0xff0000ff), 40.0f, 0.0f, false));
              g.fillPath (ellipse);
              g.setGradientFill (juce::ColourGradient (juce::Colour (0xe0ffffff), 33.0f, 14.0f, juce::Colour (0x10000000), 50.0f, 14.0f, true));
              g.fillRect (10, 3, 45, 21);
          } },
        { "image blit", [] (juce::Graphics& g, const juce::Image& source)
          {
              g.drawImageAt (source, 3, 2);
              g.drawImageAt (source, -7, 13);
          } },
        { "image blit with extra alpha", [] (juce::Graphics& g, const juce::Image& source)
          {
              g.setOpacity (0.6f);
              g.drawImageAt (source, 5, 4);
          } },
        { "image blit through clip edges", [=] (juce::Graphics& g, const juce::Image& source)
          {
              g.reduceClipRegion (ellipse);
              g.drawImageAt (source, 1, 1);
              g.setOpacity (0.85f);
              g.drawImageAt (source, 20, 9);
          } },
        { "image blit in an odd clip rectangle", [] (juce::Graphics& g, const juce::Image& source)
          {
              g.reduceClipRegion (7, 3, 31, 17);
              g.excludeClipRegion ({ 12, 6, 3, 5 });
              g.drawImageAt (source, 2, 0);
          } },
        { "tiled and transformed image fills", [] (juce::Graphics& g, const juce::Image& source)
          {
              g.setTiledImageFill (source, 5, 3, 0.7f);
              g.fillRect (0, 0, 30, imageHeight);
              g.setOpacity (1.0f);
              g.drawImageTransformed (source, juce::AffineTransform::scale (1.3f).translated (28.5f, 1.0f));
          } },
    };
}
} // namespace

// A fault in a packed loop (a wrong step, a pixel too many at a run's end, the extra alpha dropped,
// a source read at the wrong spacing) shows as a pixel that differs from the strided path.
TEST (SoftwareRendererFills, PackedImagesGetTheSamePixelsAsSpacedOnes)
{
    const std::vector<juce::Image::PixelFormat> formats { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel };
    constexpr int sourceWidth = 41, sourceHeight = 19;

    for (const auto destFormat : formats)
        for (const auto sourceFormat : formats)
            for (const bool spacedSource : { false, true })
            {
                auto source = spacedSource ? spacedImage (sourceFormat, sourceWidth, sourceHeight)
                                           : packedImage (sourceFormat, sourceWidth, sourceHeight);
                fillWithNoise (source, 3);

                for (const auto& paint : paints())
                {
                    SCOPED_TRACE ("destination format " + std::to_string ((int) destFormat) + ", source format "
                                  + std::to_string ((int) sourceFormat) + (spacedSource ? " spaced" : " packed") + ": "
                                  + paint.name);
                    auto packed = packedImage (destFormat, imageWidth, imageHeight);
                    auto spaced = spacedImage (destFormat, imageWidth, imageHeight);
                    fillWithNoise (packed, 11);
                    fillWithNoise (spaced, 11);
                    ASSERT_FALSE (firstDifference (packed, spaced).has_value());

                    {
                        juce::Graphics g (packed);
                        paint.draw (g, source);
                    }
                    {
                        juce::Graphics g (spaced);
                        paint.draw (g, source);
                    }

                    const auto at = firstDifference (packed, spaced);
                    EXPECT_FALSE (at.has_value()) << "first differing pixel at " << at->toString();
                }
            }
}

// A vertical gradient has one colour per row. A path's first pixel in each row is coloured pixel by
// pixel, the rest of the row as a run; over a uniform ground the whole row matches its first pixel.
TEST (SoftwareRendererFills, VerticalGradientRowsTakeTheColourOfTheirFirstPixel)
{
    auto image = packedImage (juce::Image::ARGB, imageWidth, imageHeight);
    image.clear (image.getBounds(), juce::Colour (0xff102030));

    juce::Path rectangle;
    rectangle.addRectangle (2.0f, 0.0f, 61.0f, (float) imageHeight);
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x20ff8000), 0.0f, 1.0f, juce::Colour (0xd000c0ff), 0.0f, 27.0f, false));
        g.fillPath (rectangle);
    }

    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < imageHeight; ++y)
    {
        const auto first = bits.getPixelColour (2, y);
        for (int x = 3; x < 63; ++x)
            ASSERT_EQ (first, bits.getPixelColour (x, y)) << "at " << x << ", " << y;
        EXPECT_EQ (bits.getPixelColour (1, y), juce::Colour (0xff102030));
    }
    EXPECT_NE (bits.getPixelColour (30, 3), bits.getPixelColour (30, 25));
}

namespace
{
// The corners of a path made of one closed outline of straight lines, as a stroked polyline is.
std::vector<juce::Point<float>> outlineCorners (const juce::Path& path)
{
    std::vector<juce::Point<float>> corners;
    for (juce::Path::Iterator i (path); i.next();)
    {
        if (i.elementType == juce::Path::Iterator::startNewSubPath)
            EXPECT_TRUE (corners.empty()) << "more than one outline";
        if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
            corners.emplace_back (i.x1, i.y1);
        else
            EXPECT_EQ (i.elementType, juce::Path::Iterator::closePath) << "not made of straight lines";
    }
    return corners;
}

// The same closed outline, walked from another corner: every edge is the same, from the same end to
// the same end, only the order they are met in changes.
juce::Path outlineStartingAt (const std::vector<juce::Point<float>>& corners, size_t start)
{
    juce::Path path;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        const auto p = corners[(start + i) % corners.size()];
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    path.closeSubPath();
    return path;
}

juce::Image filled (const juce::Path& path, int w, int h)
{
    auto image = packedImage (juce::Image::ARGB, w, h);
    image.clear (image.getBounds(), juce::Colours::black);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xc0e8eef4));
    g.fillPath (path);
    return image;
}
} // namespace

// A noise trace as the analyser draws it (a low and a high point in each pixel column) crosses each
// line of its stroke's edge table a few hundred times, right along one side of the outline and back
// along the other; the area under it, once along the trace and back along the bottom. Walked from
// other corners, the same edges reach each line in other orders, which the sort takes other ways.
TEST (SoftwareRendererEdgeTables, PixelsDoNotDependOnWhereAnOutlineIsWalkedFrom)
{
    constexpr int w = 420, h = 120;
    juce::Path trace;
    juce::Random random (5);
    for (int i = 0; i < 2 * (w - 20); ++i)
    {
        const auto p = juce::Point<float> (10.25f + 0.5f * (float) i, 30.0f + 0.1f * (float) i + 40.0f * random.nextFloat());
        if (i == 0)
            trace.startNewSubPath (p);
        else
            trace.lineTo (p);
    }

    juce::Path stroke;
    juce::PathStrokeType (1.2f).createStrokedPath (stroke, trace);
    auto area = trace;
    area.lineTo ((float) w - 5.0f, (float) h - 2.0f);
    area.lineTo (5.0f, (float) h - 2.0f);
    area.closeSubPath();

    for (const auto& [name, outline] : { std::pair { "stroke", stroke }, std::pair { "area", area } })
    {
        const auto corners = outlineCorners (outline);
        ASSERT_GT (corners.size(), 500u) << name;
        const auto reference = filled (outline, w, h);
        for (const auto start : { corners.size() / 5, corners.size() / 2 - 1, corners.size() - 3 })
        {
            const auto at = firstDifference (reference, filled (outlineStartingAt (corners, start), w, h));
            EXPECT_FALSE (at.has_value()) << name << " walked from corner " << start << ": first differing pixel at " << at->toString();
        }
    }
}
