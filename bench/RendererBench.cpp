#include <juce_graphics/juce_graphics.h>

#include <benchmark/benchmark.h>

namespace
{
// The fills an editor frame spends most of its paint in, into an ARGB picture the size of the editor's
// graph at 1800 x 1100, as the window's image on Linux is: the analyser trace's vertical gradient,
// translucent and opaque solid fills, the RGB background and an ARGB layer blitted onto it, and the
// clear that precedes each repaint of the window; and the analyser trace's stroke, whose cost is mostly
// in building its edge table.
constexpr int width = 1170, height = 715;

juce::Image argbPicture()
{
    juce::Image picture (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    picture.clear (picture.getBounds(), juce::Colour (0xff202428));
    return picture;
}

juce::Image filledImage (juce::Image::PixelFormat format, juce::Colour colour)
{
    juce::Image image (format, width, height, true, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

template <typename Paint>
void paintRepeatedly (benchmark::State& state, Paint&& paint)
{
    auto picture = argbPicture();
    for (auto _ : state)
    {
        juce::Graphics g (picture);
        paint (g, picture);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * width * height);
}

void rendererVerticalGradient (benchmark::State& state)
{
    const juce::ColourGradient gradient (juce::Colour (0x5760b0ff), 0.0f, 0.0f, juce::Colour (0x0460b0ff), 0.0f, (float) height, false);
    juce::Path trace;
    trace.addRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    paintRepeatedly (state, [&] (juce::Graphics& g, juce::Image&)
    {
        g.setGradientFill (gradient);
        g.fillPath (trace);
    });
}
BENCHMARK (rendererVerticalGradient)->Unit (benchmark::kMicrosecond);

void rendererSolidTranslucent (benchmark::State& state)
{
    paintRepeatedly (state, [] (juce::Graphics& g, juce::Image&)
    {
        g.setColour (juce::Colour (0x80101418));
        g.fillRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f);
    });
}
BENCHMARK (rendererSolidTranslucent)->Unit (benchmark::kMicrosecond);

void rendererSolidOpaque (benchmark::State& state)
{
    paintRepeatedly (state, [] (juce::Graphics& g, juce::Image&)
    {
        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f);
    });
}
BENCHMARK (rendererSolidOpaque)->Unit (benchmark::kMicrosecond);

void rendererRgbImageOntoArgb (benchmark::State& state)
{
    const auto background = filledImage (juce::Image::RGB, juce::Colour (0xff303438));
    paintRepeatedly (state, [&] (juce::Graphics& g, juce::Image&) { g.drawImageAt (background, 0, 0); });
}
BENCHMARK (rendererRgbImageOntoArgb)->Unit (benchmark::kMicrosecond);

void rendererArgbImageOntoArgb (benchmark::State& state)
{
    const auto layer = filledImage (juce::Image::ARGB, juce::Colour (0x80303438));
    paintRepeatedly (state, [&] (juce::Graphics& g, juce::Image&) { g.drawImageAt (layer, 0, 0); });
}
BENCHMARK (rendererArgbImageOntoArgb)->Unit (benchmark::kMicrosecond);

void rendererArgbImageWithOpacity (benchmark::State& state)
{
    const auto layer = filledImage (juce::Image::ARGB, juce::Colour (0x80303438));
    paintRepeatedly (state, [&] (juce::Graphics& g, juce::Image&)
    {
        g.setOpacity (0.5f);
        g.drawImageAt (layer, 0, 0);
    });
}
BENCHMARK (rendererArgbImageWithOpacity)->Unit (benchmark::kMicrosecond);

void rendererClear (benchmark::State& state)
{
    paintRepeatedly (state, [] (juce::Graphics&, juce::Image& picture) { picture.clear (picture.getBounds()); });
}
BENCHMARK (rendererClear)->Unit (benchmark::kMicrosecond);
void rendererTraceStroke (benchmark::State& state)
{
    // A noise trace as the analyser draws it: a low and a high point in each pixel column, some 30 px
    // apart, so that each line of the stroke's edge table holds a few hundred crossings.
    juce::Path trace;
    juce::Random random (7);
    for (int i = 0; i < 2 * width; ++i)
    {
        const float x = 0.5f * (float) i + 0.25f;
        const float y = (float) height * (0.35f + 0.3f * (float) i / (float) (2 * width)) + (random.nextFloat() - 0.5f) * 30.0f;
        if (i == 0)
            trace.startNewSubPath (x, y);
        else
            trace.lineTo (x, y);
    }
    paintRepeatedly (state, [&] (juce::Graphics& g, juce::Image&)
    {
        g.setColour (juce::Colour (0xffe8eef4));
        g.strokePath (trace, juce::PathStrokeType (1.2f));
    });
}
BENCHMARK (rendererTraceStroke)->Unit (benchmark::kMicrosecond);
} // namespace
