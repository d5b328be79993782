#pragma once

#include "editor/SpectrogramHistory.h"

#include <juce_graphics/juce_graphics.h>

namespace cadra::ui
{
// Paints the Spectrogram view inside the graph rectangle: title and status, the picture unrolled
// from its ring (oldest column at the left, the newest touching "Now"), the frequency grid and
// labels, the time labels, the frame, the level legend and, while the history is empty, a hint.
// settingsFloorDb labels the legend until the history holds rows (then its own floor does).
void drawSpectrogramView (juce::Graphics& g, juce::Rectangle<float> graph, const juce::Image& image,
                          const SpectrogramHistory& history, bool frozen, double settingsFloorDb,
                          double pushedAtMs, double nowMs);
} // namespace cadra::ui
