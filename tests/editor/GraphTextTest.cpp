#include "editor/GraphText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <vector>

using namespace cadra::ui;

namespace
{
// A decimal comma, as a German system locale would give every new stream.
struct CommaPunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

struct ScopedGlobalLocale
{
    std::locale previous = std::locale::global (std::locale (std::locale::classic(), new CommaPunct));
    ~ScopedGlobalLocale() { std::locale::global (previous); }
};

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
} // namespace

TEST (GraphText, LiveMarkerFrequencyIsMadeSafeAndWrittenWithAPoint)
{
    const ScopedGlobalLocale comma;

    const struct { double hz; const char* text; } cases[] {
        { 440.0, "440.00 Hz" },
        { notANumber, "20.00 Hz" },
        { -inf, "20.00 Hz" },
        { inf, "20.00 Hz" },
        { 3.0, "10.00 Hz" },
        { -5.0, "10.00 Hz" },
        { 45000.0, "30000.00 Hz" },
        { 10.125, "10.13 Hz" },      // halves away from zero (printf alone would give 10.12)
        { 1234.5678, "1234.57 Hz" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatGraphFrequency (c.hz), c.text) << c.hz;
}

TEST (GraphText, ReadoutValuesHaveTheirUnitsSignsAndDecimals)
{
    const ScopedGlobalLocale comma;

    const struct { double gain, hz, q; const char *gainText, *hzText, *qText; } cases[] {
        { 3.5, 440.0, 0.707, "+3.50 dB", "440.0 Hz", "0.71" },
        { -6.5, 1000.0, 2.0, "-6.50 dB", "1.00 kHz", "2.00" },
        { 0.004, 999.94, 30.0, "0.00 dB", "999.9 Hz", "30.00" },
        { -0.0049, 12500.0, 0.1, "0.00 dB", "12.50 kHz", "0.10" },
        { 0.005, 20.0, 1.0, "+0.01 dB", "20.0 Hz", "1.00" },
        { -30.0, 30000.0, 10.0, "-30.00 dB", "30.00 kHz", "10.00" },
    };

    for (const auto& c : cases)
    {
        const auto t = formatNodeReadout (c.gain, c.hz, c.q);
        EXPECT_EQ (t.gain, c.gainText) << c.gain;
        EXPECT_EQ (t.frequency, c.hzText) << c.hz;
        EXPECT_EQ (t.q, c.qText) << c.q;
    }
}

TEST (GraphText, ReadoutBoxTakesTheCornerThatLeavesTheBadgeFree)
{
    // The editor's call: graph bounds, no obstacle, the badge 58 x 22 centred on the node.
    auto place = [] (NodeReadoutRect graph, float x, float y) {
        const NodeReadoutRect badge { (int) std::lround (x - 29.0f), (int) std::lround (y - 11.0f), 58, 22 };
        return placeNodeReadout (graph, { x, y }, {}, nodeReadoutWidth, nodeReadoutHeight, nodeReadoutGap,
                                 nodeReadoutMargin, badge);
    };
    const NodeReadoutRect graph { 0, 152, 1080, 330 };

    const struct { const char* what; NodeReadoutRect bounds; float x, y; NodeReadoutRect expected; } cases[] {
        // Open space: left of the node and above it.
        { "open space", graph, 500.0f, 300.0f, { 354, 228, 132, 58 } },
        // Top-left corner: left-above is pushed down onto the badge, left-below stays clear of it.
        { "top left", graph, 20.0f, 165.0f, { 4, 179, 132, 58 } },
        // Top-right corner: left-above is pushed down onto the badge, left-below is free.
        { "top right", graph, 1070.0f, 165.0f, { 924, 179, 132, 58 } },
        // Bottom-right corner: left-above is free.
        { "bottom right", graph, 1070.0f, 470.0f, { 924, 398, 132, 58 } },
        // A graph too short for any corner to miss the badge: the least covering one, right-below.
        { "short graph", { 0, 0, 400, 100 }, 20.0f, 30.0f, { 34, 38, 132, 58 } },
        // Narrower than the box: it starts at the inner left edge.
        { "narrow graph", { 0, 0, 100, 300 }, 50.0f, 150.0f, { 4, 78, 132, 58 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (place (c.bounds, c.x, c.y), c.expected) << c.what;
}

TEST (GraphText, ReadoutPlacementAroundAnObstacleAndWithBadSizes)
{
    const NodeReadoutRect bounds { 0, 0, 1000, 1000 };
    const NodeReadoutRect badge { 471, 489, 58, 22 };

    // An obstacle under every corner: the first free place around it, left of it.
    const NodeReadoutRect obstacle { 300, 300, 400, 400 };
    EXPECT_EQ (placeNodeReadout (bounds, { 500.0f, 500.0f }, obstacle, 132, 58, 14, 4, badge),
               (NodeReadoutRect { 154, 300, 132, 58 }));

    // An obstacle filling the graph: nothing is free, the cheapest of all candidates stays.
    const NodeReadoutRect everywhere { 0, 0, 1000, 1000 };
    const auto boxed = placeNodeReadout (bounds, { 500.0f, 500.0f }, everywhere, 132, 58, 14, 4, badge);
    EXPECT_EQ (boxed, (NodeReadoutRect { 354, 428, 132, 58 }));

    // Negative sizes count as 0, and an empty keep-clear area becomes a square around the node.
    const auto empty = placeNodeReadout (bounds, { 500.0f, 500.0f }, {}, -10, -10, -5, -3, {});
    EXPECT_EQ (empty, (NodeReadoutRect { 500, 500, 0, 0 }));
    const auto square = placeNodeReadout (bounds, { 500.4f, 500.6f }, {}, 20, 20, 0, 0, {});
    EXPECT_EQ (square, (NodeReadoutRect { 480, 481, 20, 20 })); // all four touch the square alike
}

TEST (GraphText, ReadoutStaysThenFadesThenHides)
{
    EXPECT_EQ (nodeReadoutOpacity (0.0), 1.0);
    EXPECT_EQ (nodeReadoutOpacity (2400.0), 1.0);
    EXPECT_DOUBLE_EQ (nodeReadoutOpacity (2700.0), 0.5);
    EXPECT_EQ (nodeReadoutOpacity (3000.0), 0.0);
    EXPECT_EQ (nodeReadoutOpacity (1.0e9), 0.0);
    EXPECT_EQ (nodeReadoutOpacity (notANumber), 0.0);
}

//==============================================================================
namespace
{
std::vector<float> shownGains (const GainScale& scale)
{
    std::vector<float> gains;
    for (size_t i = 0; i < scale.shown.size(); ++i)
        if (scale.shown[i])
            gains.push_back (graphGainLabels[i]);
    return gains;
}
} // namespace

// A graph 170 high (154 usable, as at 920 x 600): at +/-12 dB the labels are 19 px apart, at 30 dB
// and more under 8 px, where every other one would sit on its neighbours.
TEST (GraphText, GainLabelsWithinTheRangeSkipOnesThatWouldOverlapWorkingOutFromZero)
{
    const juce::Rectangle<int> area (10, 160, 800, 170);
    const struct
    {
        float rangeDb;
        std::vector<float> gains;
    } cases[] {
        { 3.0f, { -3, 0, 3 } },
        { 6.0f, { -6, -3, 0, 3, 6 } },
        { 12.0f, { -12, -9, -6, -3, 0, 3, 6, 9 } },
        { 30.0f, { -12, -6, 0, 6 } },
        { 33.0f, { -12, -6, 0, 6 } },
        { 60.0f, { -9, 0, 9 } },
        { 2048.0f, { 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shownGains (gainScale (area, c.rangeDb)), c.gains) << c.rangeDb << " dB";

    // Whatever the range and size, 0 stays and no two drawn texts overlap.
    for (const int height : { 100, 170, 330, 640 })
        for (float range = 3.0f; range <= 300.0f; range += 3.0f)
        {
            const auto scale = gainScale ({ 0, 0, 800, height }, range);
            EXPECT_TRUE (scale.shown[4]);
            int below = -1; // the last drawn label, going up the scale
            for (int i = 0; i < (int) scale.y.size(); ++i)
                if (scale.shown[(size_t) i])
                {
                    if (below >= 0)
                        EXPECT_GE (scale.y[(size_t) below] - scale.y[(size_t) i], 12) << height << " px, " << range << " dB";
                    below = i;
                }
        }
}
