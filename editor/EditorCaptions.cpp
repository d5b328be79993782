/*
 * Builds the editor's short texts and the geometry of its meter scale and piano strip from plain
 * values, without keeping state. Where several conditions compete for one caption, the order of
 * the tests decides which wins. whiteKeySpan relies on isBlackKey to judge a note's neighbours.
 */
#include "editor/EditorCaptions.h"

#include <algorithm>
#include <cmath>

namespace cadra::ui
{
juce::String analyzerStatusText (const cadra::AnalyzerSettings& settings, bool spectrumSeen, bool analyzerWaiting,
                                 int modelFftSize)
{
    if (settings.freeze)
        return spectrumSeen ? "Frozen " + juce::String (modelFftSize) : juce::String ("Frozen (empty)");
    if (analyzerWaiting)
        return "Analyzer waiting";
    return juce::String (modelFftSize) + " samples";
}

juce::String externalTraceCaption (bool connected)
{
    return connected ? "EXTERNAL" : "External disconnected";
}

juce::String responseCaption (bool dynamicBandsActive, int selectedBand, double dynamicOffsetDb, int outputChannels)
{
    // Bands count from 0 in the code and from 1 on screen: selectedBand 2 with an offset of -1.5
    // reads B3 -1.5 dB.
    if (dynamicBandsActive)
        return "Dynamic EQ  B" + juce::String (selectedBand + 1) + " " + juce::String (dynamicOffsetDb, 1) + " dB";
    return outputChannels == 1 ? "Static mono response" : "Static stereo response";
}

juce::String gainLabelText (float gainDb)
{
    // The cast drops the fraction toward zero, so 0.5 reads 0.
    const int g = (int) gainDb;
    return g > 0 ? "+" + juce::String (g) : juce::String (g);
}

juce::String footerLatencyText (int latencySamples)
{
    return juce::String (latencySamples) + " samples latency  /  64-bit DSP  /  Preview";
}

StatusLine statusLine (bool soloActive, const juce::String& statusText, bool spectrogramView)
{
    if (soloActive)
        return { "SOLO ACTIVE", true };
    if (statusText.isNotEmpty())
        return { statusText, false };
    if (spectrogramView)
        return { "Frequency rises upward  /  Time moves right  /  Colour shows level", false };
    return { "Shift-click: select  /  Drag empty graph: marquee  /  Wheel: Q", false };
}

juce::String meterHoldText (float holdDb)
{
    return holdDb <= -99.0f ? juce::String ("-inf") : juce::String (holdDb, 1);
}

juce::String inspectorHint (int selectionCount, bool focusedBandUsed)
{
    if (selectionCount >= 2)
        return juce::String (selectionCount) + " bands selected";
    return focusedBandUsed ? "Shift-drag for fine adjustment" : "Unused band slot";
}

juce::String outputBalanceCaption (int outputChannels)
{
    return outputChannels == 2 ? "Output balance" : "Output balance requires stereo";
}

int meterScaleLength (int graphHeight) noexcept
{
    // A height of 416 gives 400 * 1.5 = 600; the minimum of 1 keeps the length positive for a tiny
    // graph.
    return (int) std::lround (std::max (graphHeight - 16, 1) * 1.5);
}

float meterLevelPosition (double levelDb, float top, int length) noexcept
{
    // NaN reads as silence.
    const double p = std::isnan (levelDb) ? 1.0 : std::clamp (levelDb / -90.0, 0.0, 1.0);
    return top + (float) (p * length);
}

bool isBlackKey (int note) noexcept
{
    // The second modulo folds negative notes into 0 to 11, so -1 becomes 11; whiteKeySpan (0) asks
    // about that note.
    const int pc = ((note % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

std::pair<double, double> whiteKeySpan (int note) noexcept
{
    // A white key reaches to the centre of a black neighbour, or halfway to a white one: note 60
    // spans 59.5 to 61 and note 62 spans 61 to 63.
    const double left = isBlackKey (note - 1) ? note - 1.0 : note - 0.5;
    const double right = isBlackKey (note + 1) ? note + 1.0 : note + 0.5;
    return { left, right };
}

juce::String pianoKeyLabel (int note)
{
    // Note 60 gives 60 / 12 - 1, so C4. The letter is fixed, so the label fits only multiples of
    // 12.
    return "C" + juce::String (note / 12 - 1);
}
} // namespace cadra::ui
