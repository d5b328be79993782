#pragma once

#include "dsp/analyser/AnalyzerModel.h"
#include "dsp/analyser/AnalyzerSettings.h"
#include "dsp/analyser/AnalyzerSnapshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

class CadraProcessor;

namespace cadra::ui
{
// The Post peak the hover bubble points at.
struct SpectrumHoverPeak
{
    std::size_t bin = 0;
    float levelDb = 0.0f;  // raw (untilted) level of the bin, dBFS
    double x = 0.0;        // fraction 0..1 of the graph width
    double y = 0.0;        // fraction 0..1 of the graph height, from the top, of the tilted trace
    bool found = false;
};

// The Post peak nearest the pointer within 13 px, found only while the pointer (x, y as
// fractions of the graph's width and height, y from the top) is inside the area under the
// trace. A peak is a local maximum of the tilted trace more than 3 dB above the floor; any
// unusable input gives "not found".
SpectrumHoverPeak spectrumHover (const float* rawDb, std::size_t bins, double sampleRate, std::size_t fftSize,
                                 double floorDb, double tiltDbPerOctave, double widthPx, double x, double y) noexcept;

// Height fraction above the graph's bottom edge of a trace level: the floor (and NaN) at 0,
// +6 dBFS and above at 1.
double spectrumLevelFraction (double levelDb, double floorDb) noexcept;

// The Analyzer menu for the given settings (item ids as the result handler reads them).
juce::PopupMenu analyzerOptionsMenu (const cadra::AnalyzerSettings& settings);

// Applies a chosen item of the Analyzer menu to the settings. Returns false, leaving them as they
// are, for 0 (dismissed) and for any id the menu does not change settings with.
bool applyAnalyzerMenuChoice (cadra::AnalyzerSettings& settings, int itemId) noexcept;

// Whether the view box shows the Spectrogram (item 2). Reads the selected id without walking the
// box's items, which allocates: the tick and every paint ask.
bool showsSpectrogram (juce::ComboBox& viewBox);

// One analyser step of the editor tick: copies the newest settings.fftSize samples into the
// scratch buffer and, when that copy is coherent, swaps it with the latest and updates the model
// with the elapsed time. A failed copy (which may have written part of the scratch buffer) leaves
// the latest snapshot whole; the model is then updated from it again with no time passing and its
// own current resolution, so display settings still apply. Returns whether a snapshot arrived.
// Allocates nothing.
bool pullAnalyzerSnapshot (const CadraProcessor& processor, std::unique_ptr<cadra::AnalyzerSnapshot>& scratch,
                           std::unique_ptr<cadra::AnalyzerSnapshot>& latest, cadra::AnalyzerModel& model,
                           const cadra::AnalyzerSettings& settings, double elapsedSeconds) noexcept;
} // namespace cadra::ui
