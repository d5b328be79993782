#pragma once

#include "editor/EditorCaptions.h"
#include "panels/UiFont.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <string>

namespace cadra::ui
{
// A frequency as the graph's live marker and the new-band position hold it: a non-finite value
// reads as 20 Hz, anything below 10 Hz as 10 Hz, the rest is limited to 30 kHz and taken to 0.01 Hz.
double safeGraphFrequency (double frequencyHz) noexcept;

// The live marker's text, for example "440.00 Hz" (classic locale, whatever the user's locale).
std::string formatGraphFrequency (double frequencyHz);

// The one way the editor's painting draws text: centred in the box, never shortened with an ellipsis.
void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float fontHeight,
              juce::Colour colour);

//==============================================================================
// The gain scale beside the graph: each label of graphGainLabels at its y (rounded) and whether it
// is drawn. Labels beyond the range are not; the others are taken outwards from 0 on each side and
// one whose text would overlap the last one drawn on its side is skipped, so 0 always stays.
inline constexpr float gainLabelHeight = 12.0f;

struct GainScale
{
    std::array<int, graphGainLabels.size()> y {};
    std::array<bool, graphGainLabels.size()> shown {};
};

GainScale gainScale (juce::Rectangle<int> graphArea, float rangeDb) noexcept;

//==============================================================================
// The readout shown beside a pressed node.
struct NodeReadoutRect
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator== (const NodeReadoutRect& o) const noexcept
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

struct NodeReadoutPoint
{
    float x = 0.0f, y = 0.0f;
};

struct NodeReadoutText
{
    std::string gain, frequency, q;
};

// Box size, gap to the node and margin inside the graph.
constexpr int nodeReadoutWidth = 132, nodeReadoutHeight = 58, nodeReadoutGap = 14, nodeReadoutMargin = 4;
// Fully visible this long after the press, then fading until it is gone.
constexpr double nodeReadoutHoldMs = 2400.0, nodeReadoutEndMs = 3000.0;

NodeReadoutText formatNodeReadout (double gainDb, double frequencyHz, double q);

// The box of the given size beside the node, inside bounds less the margin: the corner that covers
// keepClear (the focused node's badge) least, then the obstacle; left-above wins ties.
NodeReadoutRect placeNodeReadout (NodeReadoutRect bounds, NodeReadoutPoint node, NodeReadoutRect obstacle, int width,
                                  int height, int gap, int margin, NodeReadoutRect keepClear);

// Opacity of the readout this long after it was shown: 1, then a linear fade; 0 (hidden) from the
// end of the fade on, and for a time that is not a number.
double nodeReadoutOpacity (double elapsedMs) noexcept;
} // namespace cadra::ui
