/*
 * Turns graph values into the strings, label positions and rectangles the editor paints. No state
 * is kept between calls, so a result depends on the arguments alone, and a caller can ask again on
 * each paint. Numbers pass through one formatter pinned to the classic locale. The readout's
 * placement scores candidate boxes by the area they cover, and a rectangle without positive width
 * and height counts there as absent.
 */
#include "editor/GraphText.h"

#include "editor/GraphResponse.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace cadra::ui
{
namespace
{
// Fixed notation in the classic locale, so a comma locale never turns 1.00 kHz into 1,00 kHz.
std::string formatNumber (double value, int decimals, bool showSign)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (decimals);
    if (showSign)
        out << std::showpos;
    out << value;
    return out.str();
}

long long overlapArea (const NodeReadoutRect& a, const NodeReadoutRect& b) noexcept
{
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0)
        return 0;

    // The cast makes the subtraction and the later product 64-bit. Spans 0 to 10 and 6 to 20 share
    // 10 - 6 = 4; spans that only touch give 0, and separate ones a negative length, which the
    // return turns into 0.
    const long long w = (long long) std::min (a.x + a.width, b.x + b.width) - std::max (a.x, b.x);
    const long long h = (long long) std::min (a.y + a.height, b.y + b.height) - std::max (a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool hasArea (const NodeReadoutRect& r) noexcept { return r.width > 0 && r.height > 0; }

int nearest (float v) noexcept { return (int) std::lround (v); }
} // namespace

double safeGraphFrequency (double frequencyHz) noexcept
{
    // Tested first because a NaN fails the comparison below and would pass on into the rounding.
    // Infinities stop here too, so plus infinity reads as 20 Hz, not 30 kHz.
    if (! std::isfinite (frequencyHz))
        return 20.0;
    if (frequencyHz < 10.0)
        return 10.0;
    // std::round takes halves away from zero.
    return std::round (std::min (frequencyHz, 30000.0) * 100.0) / 100.0;
}

std::string formatGraphFrequency (double frequencyHz)
{
    return formatNumber (safeGraphFrequency (frequencyHz), 2, false) + " Hz";
}

void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float fontHeight, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (uiFont (fontHeight));
    g.drawText (text, box, juce::Justification::centred, false);
}

GainScale gainScale (juce::Rectangle<int> graphArea, float rangeDb) noexcept
{
    constexpr int count = (int) graphGainLabels.size();
    // Both walks below start from this index; the assertion stops the build if an edit of the
    // label table moves 0 dB elsewhere.
    constexpr int zero = 4;
    static_assert (graphGainLabels[zero] == 0.0f);

    GainScale scale;
    for (int i = 0; i < count; ++i)
        scale.y[(size_t) i] = (int) std::lround (graphY (graphArea, rangeDb, graphGainLabels[(size_t) i]));

    scale.shown[zero] = true;
    for (const int step : { 1, -1 })
    {
        // Each side starts again from 0 dB. A skipped label does not become the new reference:
        // with 0 dB at y 100 and labels at 92 and 84, the first is 8 away and skipped, the second
        // is 16 away from 100 and shown.
        int last = zero;
        for (int i = zero + step; i >= 0 && i < count; i += step)
        {
            // Each text is gainLabelHeight high, centred on its y.
            if (std::abs (graphGainLabels[(size_t) i]) > rangeDb + 0.001f
                || (float) std::abs (scale.y[(size_t) i] - scale.y[(size_t) last]) < gainLabelHeight)
                continue;
            scale.shown[(size_t) i] = true;
            last = i;
        }
    }
    return scale;
}

NodeReadoutText formatNodeReadout (double gainDb, double frequencyHz, double q)
{
    NodeReadoutText text;
    // With the sign forced on, zero would print as "+0.00" and -0.004 as "-0.00", so values that
    // round to nothing get a fixed text.
    text.gain = std::abs (gainDb) < 0.005 ? std::string ("0.00 dB") : formatNumber (gainDb, 2, true) + " dB";
    text.frequency = frequencyHz < 1000.0 ? formatNumber (frequencyHz, 1, false) + " Hz"
                                          : formatNumber (frequencyHz / 1000.0, 2, false) + " kHz";
    text.q = formatNumber (q, 2, false);
    return text;
}

NodeReadoutRect placeNodeReadout (NodeReadoutRect bounds, NodeReadoutPoint node, NodeReadoutRect obstacle, int width,
                                  int height, int gap, int margin, NodeReadoutRect keepClear)
{
    margin = std::max (margin, 0);
    width = std::max (width, 0);
    height = std::max (height, 0);
    gap = std::max (gap, 0);

    const int innerLeft = bounds.x + margin;
    const int innerTop = bounds.y + margin;
    // The inner width stops at 0 when the margins use up the bounds, so the right edge never lies
    // left of the left one.
    const int innerRight = innerLeft + std::max (bounds.width - 2 * margin, 0);
    const int innerBottom = innerTop + std::max (bounds.height - 2 * margin, 0);

    // Without an area to keep clear, a 20 by 20 square centred on the node takes its place, so the
    // box still avoids the node.
    if (! hasArea (keepClear))
        keepClear = { nearest (node.x) - 10, nearest (node.y) - 10, 20, 20 };

    // std::clamp needs its upper limit not below its lower one. A box too large for the interior
    // is therefore pinned to the left or top and overhangs the other side.
    const int xMax = std::max (innerLeft, innerRight - width);
    const int yMax = std::max (innerTop, innerBottom - height);
    auto limited = [&] (int x, int y) {
        return NodeReadoutRect { std::clamp (x, innerLeft, xMax), std::clamp (y, innerTop, yMax), width, height };
    };
    // One pixel of keepClear weighs as much as 1000 of the obstacle, so covering 3 of the first
    // costs the same as 3000 of the second.
    auto cost = [&] (const NodeReadoutRect& r) { return overlapArea (r, obstacle) + 1000 * overlapArea (r, keepClear); };

    const int nx = nearest (node.x), ny = nearest (node.y);
    const int left = nx - width - gap, right = nx + gap, above = ny - height - gap, below = ny + gap;
    // Limiting can push a corner back over the node: with bounds from 0, margin 4, width 132 and
    // gap 14, a node at x 50 asks for -96 and gets 4 to 136. The cost is therefore taken after
    // limiting.
    const NodeReadoutRect corners[] { limited (left, above), limited (left, below), limited (right, above),
                                      limited (right, below) };

    NodeReadoutRect best = corners[0];
    long long bestCost = cost (best);
    for (int i = 1; i < 4; ++i)
        if (const auto c = cost (corners[i]); c < bestCost)
            best = corners[i], bestCost = c;

    // The fallbacks are the obstacle's four sides, which mean nothing without an obstacle.
    if (! hasArea (obstacle) || bestCost == 0)
        return best;

    const NodeReadoutRect fallbacks[] {
        limited (obstacle.x - width - gap, obstacle.y),
        limited (obstacle.x + obstacle.width + gap, obstacle.y),
        limited (obstacle.x, obstacle.y - height - gap),
        limited (obstacle.x, obstacle.y + obstacle.height + gap),
    };

    // A limited fallback may land on the obstacle again, so both overlaps are checked; the first
    // clear one wins. If none is clear, the loop after this takes a fallback only when it costs
    // less than the best corner.
    for (const auto& f : fallbacks)
        if (overlapArea (f, obstacle) == 0 && overlapArea (f, keepClear) == 0)
            return f;

    for (const auto& f : fallbacks)
        if (const auto c = cost (f); c < bestCost)
            best = f, bestCost = c;

    return best;
}

double nodeReadoutOpacity (double elapsedMs) noexcept
{
    if (elapsedMs >= nodeReadoutEndMs)
        return 0.0;
    // At 2700 ms this is 300 / 600 = 0.5. A NaN fails each comparison, including the last, and so
    // ends as 0.
    const double a = elapsedMs <= nodeReadoutHoldMs ? 1.0 : (nodeReadoutEndMs - elapsedMs) / (nodeReadoutEndMs - nodeReadoutHoldMs);
    return a > 0.0 ? a : 0.0;
}
} // namespace cadra::ui
