#pragma once

#include "dsp/analyser/AnalyzerSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <utility>

namespace cadra::ui
{
// Gains labelled beside the graph and levels labelled on the output meter (dB).
inline constexpr std::array<float, 8> graphGainLabels { -12.0f, -9.0f, -6.0f, -3.0f, 0.0f, 3.0f, 6.0f, 9.0f };
inline constexpr std::array<float, 10> outputMeterLabels { 0.0f,   -10.0f, -20.0f, -30.0f, -40.0f,
                                                           -50.0f, -60.0f, -70.0f, -80.0f, -90.0f };
inline constexpr const char* saturationDriveCaption = "Saturation\nDrive";

// Analyser state above the graph: frozen (with the resolution once a spectrum was seen),
// waiting for a coherent snapshot, or the resolution in use.
juce::String analyzerStatusText (const cadra::AnalyzerSettings& settings, bool spectrumSeen, bool analyzerWaiting,
                                 int modelFftSize);

// "EXTERNAL" while the side-chain is connected, else says it is not.
juce::String externalTraceCaption (bool connected);

// What the response curve shows: the focused band's live dynamic offset while any band is
// dynamic, else whether the static response is mono or stereo.
juce::String responseCaption (bool dynamicBandsActive, int selectedBand, double dynamicOffsetDb, int outputChannels);

// A gain scale label: "+3", "0", "-12".
juce::String gainLabelText (float gainDb);

juce::String footerLatencyText (int latencySamples);

// The footer's status line and whether it is the amber solo warning.
struct StatusLine
{
    juce::String text;
    bool soloWarning = false;
};
StatusLine statusLine (bool soloActive, const juce::String& statusText, bool spectrogramView);

// The meter's hold readout: "-inf" at -99 dB and below, else one decimal.
juce::String meterHoldText (float holdDb);

// The hint under the inspector's knobs.
juce::String inspectorHint (int selectionCount, bool focusedBandUsed);

juce::String outputBalanceCaption (int outputChannels);

// Output meter scale: 0 dB at the top, -90 dB at the bottom of a scale 1.5 times the graph's
// gain span, so it reaches far below the graph.
int meterScaleLength (int graphHeight) noexcept;
float meterLevelPosition (double levelDb, float top, int length) noexcept;

// Piano strip: black pitch classes, the fractional note span of a white key, the key captions.
bool isBlackKey (int note) noexcept;
std::pair<double, double> whiteKeySpan (int note) noexcept;
juce::String pianoKeyLabel (int note);
} // namespace cadra::ui
