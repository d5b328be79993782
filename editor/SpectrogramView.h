#pragma once

#include "editor/SpectrogramHistory.h"

#include <juce_graphics/juce_graphics.h>

namespace cadra::ui
{
// Paints the Spectrogram view inside the graph rectangle: title and status, the picture unrolled
// from its ring (oldest column at the left, the newest touching "Now"), the frequency grid and
// labels, the time labels, the frame, the level legend and, while the history is empty, a hint.
// settingsFloorDb labels the legend until the history holds rows (then its own floor does).
// canvas is scratch storage for the picture scaled to the plot (nearest pixel); it is reallocated
// only when the plot's size changes, so keep it between paints.
void drawSpectrogramView (juce::Graphics& g, juce::Rectangle<float> graph, const juce::Image& image,
                          const SpectrogramHistory& history, bool frozen, double settingsFloorDb,
                          double pushedAtMs, double nowMs, juce::Image& canvas);

// Scales the picture into canvas (width x height, nearest pixel), unrolled from its ring: columns
// writeIndex.. (the older rows) fill the first `split` pixels, columns 0..writeIndex-1 the rest.
void unrollSpectrogram (const juce::Image& image, int writeIndex, int width, int height, int split,
                        juce::Image& canvas);
} // namespace cadra::ui
