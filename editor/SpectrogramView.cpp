/*
 * Paints the spectrogram view from the ring-shaped picture that refreshSpectrogramImage maintains.
 * drawSpectrogramView works out the plot rectangle, has unrollSpectrogram scale and reorder the
 * picture into canvas so that time runs from left to right, and draws the result unscaled. Grid,
 * labels and legend are placed from the same rectangle and the same log axis as the history's
 * bytes, which keeps them aligned with the picture. The history is only read, and its writeIndex
 * must be the one the picture was last refreshed with, or the seam between old and new lands in
 * the wrong column.
 */
#include "editor/SpectrogramView.h"
#include "editor/GraphText.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace cadra::ui
{
namespace
{
const juce::Colour kText (0xffe7e7df);
const juce::Colour kMuted (0xffa8bac6);

// Grid and label frequencies as fractions from the top (20 kHz) to the bottom (20 Hz).
const float kGridFractions[5] = { (float) (std::log (20000.0 / 20.0) / std::log (1000.0)),
                                  (float) (std::log (20000.0 / 100.0) / std::log (1000.0)),
                                  (float) (std::log (20000.0 / 1000.0) / std::log (1000.0)),
                                  (float) (std::log (20000.0 / 10000.0) / std::log (1000.0)),
                                  (float) (std::log (20000.0 / 20000.0) / std::log (1000.0)) };
// Matched to kGridFractions by index, so both lists must keep the same order.
const char* const kGridLabels[5] = { "20", "100", "1k", "10k", "20k" };

// Leaves its colour and font set in g, so the drawing code sets its own colour again before lines
// and fills.
void label (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float height,
            juce::Justification justification)
{
    g.setColour (kText);
    g.setFont (uiFont (height));
    g.drawText (text, box, justification, true);
}
} // namespace

void unrollSpectrogram (const juce::Image& image, int writeIndex, int width, int height, int split,
                        juce::Image& canvas)
{
    const int columns = image.getWidth(), rows = image.getHeight();
    if (width <= 0 || height <= 0 || columns <= 0 || rows <= 0)
        return;
    // The format must match too, because pixels are copied as raw bytes. A new canvas is not
    // cleared, since the copy overwrites it.
    if (! canvas.isValid() || canvas.getWidth() != width || canvas.getHeight() != height
        || canvas.getFormat() != image.getFormat())
        canvas = juce::Image (image.getFormat(), width, height, false);

    const int wi = std::clamp (writeIndex, 0, columns - 1);
    split = std::clamp (split, 0, width);
    const int older = columns - wi;

    // Source column of a canvas column, sampled at the pixel centre.
    const auto sourceColumn = [&] (int x)
    {
        // With 300 columns, writeIndex 100, width 600 and split 400, pixels 0 to 399 read columns
        // 100 to 299 and pixels 400 to 599 read columns 0 to 99. Neither division can meet a zero:
        // x < split implies a split above 0, and otherwise x < width leaves width - split above 0.
        if (x < split)
            return wi + std::min (older - 1, (int) ((x + 0.5) * older / split));
        return wi > 0 ? std::min (wi - 1, (int) ((x - split + 0.5) * wi / (width - split))) : columns - 1;
    };
    // The column mapping is the same for each line, so it is worked out once, on the stack. Pixels
    // beyond the table compute theirs on the fly.
    constexpr int tableSize = 4096;
    int table[tableSize];
    const int tabled = std::min (width, tableSize);
    for (int x = 0; x < tabled; ++x)
        table[x] = sourceColumn (x);

    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (canvas, juce::Image::BitmapData::writeOnly);
    const int stride = from.pixelStride;
    const auto copyRows = [&] (auto pixelBytes)
    {
        // The byte count is a compile-time constant, which gives the innermost loop a fixed length
        // for each pixel size.
        constexpr int n = decltype (pixelBytes)::value;
        for (int y = 0; y < height; ++y)
        {
            const int sy = std::min (rows - 1, (int) ((y + 0.5) * rows / height));
            const auto* src = from.getLinePointer (sy);
            auto* dst = to.getLinePointer (y);
            for (int x = 0; x < width; ++x, dst += to.pixelStride)
            {
                const auto* p = src + (x < tabled ? table[x] : sourceColumn (x)) * stride;
                for (int b = 0; b < n; ++b)
                    dst[b] = p[b];
            }
        }
    };
    if (stride == 3)
        copyRows (std::integral_constant<int, 3>());
    else if (stride == 4)
        copyRows (std::integral_constant<int, 4>());
    else if (stride == 1)
        copyRows (std::integral_constant<int, 1>());
}

void drawSpectrogramView (juce::Graphics& g, juce::Rectangle<float> graph, const juce::Image& image,
                          const SpectrogramHistory& history, bool frozen, double settingsFloorDb,
                          double pushedAtMs, double nowMs, juce::Image& canvas)
{
    const float gx = graph.getX(), gy = graph.getY(), gw = graph.getWidth(), gh = graph.getHeight();
    const float left = gx + 50.0f, top = gy + 28.0f;
    // Margins are 50 left, 8 right and 28 above and below; a graph of 600 x 300 leaves a plot of
    // 542 x 244, the picture height for that graph. Each step stops at 0, so a tiny graph gives an
    // empty plot rather than a negative one.
    const float pw = std::max (0.0f, std::max (0.0f, gw - 50.0f) - 8.0f);
    const float ph = std::max (0.0f, std::max (0.0f, gh - 28.0f) - 28.0f);
    const float pb = top + ph, pr = left + pw;

    label (g, "Post spectrogram", { gx + 50.0f, gy + 6.0f, 150.0f, 19.0f }, 11.0f, juce::Justification::centredLeft);
    label (g, spectrogramStatusText (frozen, pushedAtMs, nowMs), { gx + gw - 210.0f, gy + 6.0f, 200.0f, 19.0f }, 10.0f,
           juce::Justification::centredRight);

    {
        // The clip holds for the picture and grid lines only; the labels that follow lie partly
        // outside the plot.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (left, top, pw, ph).toNearestInt());

        // The picture is a ring: columns writeIndex.. are the older rows, 0..writeIndex-1 the newer.
        const int wi = std::clamp ((int) history.writeIndex, 0, SpectrogramHistory::rowCount - 1);
        const int ipw = (int) pw, iph = (int) ph, il = (int) left, it = (int) top;
        // Width share of the older rows: with writeIndex 100 and 542 pixels, 200 of 300 columns
        // take 361. Before the ring is full those columns are partly unwritten and black, so a
        // young history grows in from the right.
        const int split = (int) std::round ((double) (SpectrogramHistory::rowCount - wi) * ipw
                                            / SpectrogramHistory::rowCount);
        if (image.isValid() && ipw > 0 && iph > 0)
        {
            // Scaled here rather than by a transformed image fill, which costs ten times as much.
            unrollSpectrogram (image, wi, ipw, iph, split, canvas);
            g.drawImageAt (canvas, il, it);
        }

        g.setColour (kMuted.withAlpha (0.16f));
        for (float f : kGridFractions)
            g.drawHorizontalLine ((int) (top + f * ph), left, pr);
    }

    for (int i = 0; i < 5; ++i)
    {
        // Cut to a whole pixel just as the grid line is, so the label stays centred on it.
        const float lineY = (float) (int) (top + kGridFractions[i] * ph);
        label (g, kGridLabels[i], { gx + 2.0f, lineY - 7.0f, 42.0f, 14.0f }, 9.0f, juce::Justification::centredRight);
    }
    label (g, "Hz", { gx + 8.0f, gy + 7.0f, 30.0f, 16.0f }, 8.0f, juce::Justification::centred);

    label (g, "-10 s", { left, pb + 5.0f, 45.0f, 18.0f }, 10.0f, juce::Justification::centredLeft);
    // Half the width is half the ring, 150 rows at 30 per second.
    label (g, "-5 s", { left + pw / 2.0f - 23.0f, pb + 5.0f, 46.0f, 18.0f }, 10.0f, juce::Justification::centred);
    label (g, "Now", { pr - 45.0f, pb + 5.0f, 45.0f, 18.0f }, 10.0f, juce::Justification::centredRight);

    g.setColour (kMuted.withAlpha (0.4f));
    g.drawRect (juce::Rectangle<float> (left, top, pw, ph), 1.0f);

    // At least 16, so the division below never meets zero. The legend and its labels reach up to
    // 29 pixels past the graph's right edge, where the caller must leave room.
    const float legendLength = std::max (ph - 30.0f, 16.0f);
    const int steps = (int) legendLength;
    for (int i = 0; i < steps; ++i)
    {
        // Runs from level 255 at the top down to almost 0, through the same colour map as the
        // picture.
        g.setColour (spectrogramColour ((int) std::round ((1.0 - i / (double) legendLength) * 255.0)));
        g.fillRect (juce::Rectangle<float> (gx + gw + 7.0f, top + 15.0f + (float) i, 10.0f, 1.0f));
    }

    // Stored rows were scaled with the floor they were pushed with, so a newly changed setting
    // must not relabel them.
    const double floorDb = history.filledRows > 0 ? history.floorDb : settingsFloorDb;
    label (g, "0", { gx + gw + 1.0f, top - 1.0f, 28.0f, 14.0f }, 9.0f, juce::Justification::centred);
    label (g, juce::String ((int) floorDb), { gx + gw + 1.0f, pb - 12.0f, 28.0f, 14.0f }, 9.0f,
           juce::Justification::centred);
    label (g, "dBFS", { gx + gw + 1.0f, pb + 5.0f, 28.0f, 16.0f }, 8.0f, juce::Justification::centred);

    if (history.filledRows == 0)
        label (g, frozen ? "Unfreeze to start the spectrogram" : "Play audio to see the spectrogram",
               { left + 8.0f, top + 8.0f, std::max (pw - 16.0f, 0.0f), std::max (ph - 16.0f, 0.0f) }, 13.0f,
               juce::Justification::centred);
}
} // namespace cadra::ui
