// The analyser behind the graph: the per-tick snapshot, the traces, the hover bubble and the
// Analyzer menu.
#include "editor/AnalyzerDisplay.h"
#include "editor/GraphText.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
const juce::Colour kTraceFill (0xfff4f2ed);
const juce::Colour kHoverBubble (0xffffdc45);
// The node readout shows for 2400 ms and fades until 3000 ms; the bubble waits for it.
constexpr double kReadoutGoneMs = 3000.0;
} // namespace

bool CadraEditor::updateSpectrum (double elapsedSeconds)
{
    const auto s = processor.analyzerSettings();
    analyzerSettings = s;

    const bool ok = cadra::ui::pullAnalyzerSnapshot (processor, scratchSnapshot, latestSnapshot, analyzerModel, s,
                                                     elapsedSeconds);
    analyzerWaiting = ! ok;

    if (ok && ! s.freeze)
    {
        spectrumSeen = true;
        if (cadra::ui::showsSpectrogram (viewBox))
            updateSpectrogram();
        return true;
    }
    return false;
}

bool CadraEditor::traceLevelsMoved()
{
    const auto bins = analyzerModel.binCount();
    const float* rows[] { analyzerModel.rawDb (cadra::SpectrumSource::Pre), analyzerModel.rawDb (cadra::SpectrumSource::Post),
                          analyzerModel.rawDb (cadra::SpectrumSource::External), analyzerModel.overlapStrength() };
    const auto needed = std::size (rows) * bins;

    // Compared as bits: a level that is not a number stays where it was.
    bool moved = shownTraceLevels.size() != needed;
    if (moved)
        shownTraceLevels.assign (needed, 0.0f);
    for (size_t r = 0; r < std::size (rows); ++r)
    {
        auto* shown = shownTraceLevels.data() + r * bins;
        if (rows[r] == nullptr || std::memcmp (shown, rows[r], bins * sizeof (float)) == 0)
            continue;
        std::memcpy (shown, rows[r], bins * sizeof (float));
        moved = true;
    }
    return moved;
}

void CadraEditor::drawSpectrum (juce::Graphics& g, cadra::SpectrumSource source, juce::Colour colour, bool fill)
{
    const auto area = graphArea.toFloat();
    const double floorDb = analyzerSettings.floorDb;
    const double rate = analyzerModel.sampleRate();
    const double size = analyzerModel.fftSize();
    const auto bins = analyzerModel.binCount();
    const double logSpan = std::log (1000.0);

    // The trace keeps at most two vertices per pixel column: above a few hundred hertz several bins
    // share a column, and drawing every one of them costs the renderer far more than it shows. A
    // column of one bin keeps its point; a column of several keeps its lowest and highest levels in
    // the order they come, placed at its first and last bins, so the trace spans what it spanned.
    auto& path = tracePath;
    auto& filled = traceFillPath;
    path.clear();
    filled.clear();
    bool started = false;
    const auto add = [&] (float x, float y)
    {
        if (started)
        {
            path.lineTo (x, y);
            filled.lineTo (x, y);
        }
        else
        {
            path.startNewSubPath (x, y);
            filled.startNewSubPath (x, y);
        }
        started = true;
    };

    int column = std::numeric_limits<int>::min(), count = 0, lowAt = 0, highAt = 0;
    float firstX = 0.0f, lastX = 0.0f;
    float lowY = 0.0f, highY = 0.0f; // the largest and the smallest y of the column
    const auto flush = [&]
    {
        if (count == 1)
            add (firstX, lowY);
        else if (count > 1)
        {
            add (firstX, lowAt <= highAt ? lowY : highY);
            add (lastX, lowAt <= highAt ? highY : lowY);
        }
    };

    for (size_t bin = 1; bin < bins; ++bin)
    {
        const double f = (double) bin * rate / size;
        if (f < 20.0 || f > 20000.0)
            continue;

        const double t = cadra::ui::spectrumLevelFraction (analyzerModel.displayDb (source, bin), floorDb);
        const auto x = (float) (area.getX() + area.getWidth() * std::log (f / 20.0) / logSpan);
        const auto y = (float) (area.getBottom() - t * area.getHeight());
        const int c = (int) std::floor (x);
        if (c != column)
        {
            flush();
            column = c;
            count = 0;
            firstX = x;
            lowY = highY = y;
            lowAt = highAt = 0;
        }
        else if (y > lowY)
        {
            lowY = y;
            lowAt = count;
        }
        else if (y < highY)
        {
            highY = y;
            highAt = count;
        }
        lastX = x;
        ++count;
    }
    flush();

    if (! started)
        return;

    if (fill)
    {
        filled.lineTo (area.getRight(), area.getBottom());
        filled.lineTo (area.getX(), area.getBottom());
        filled.closeSubPath();
        g.setGradientFill (juce::ColourGradient (kTraceFill.withAlpha (0.34f), 0.0f, area.getY(),
                                                 kTraceFill.withAlpha (0.10f), 0.0f, area.getBottom(), false));
        g.fillPath (filled);
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.2f));
}

void CadraEditor::drawSpectrumHover (juce::Graphics& g)
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const bool readoutVisible = readoutBand >= 0 && now - readoutShownAt < kReadoutGoneMs;
    if (readoutVisible || cadra::ui::showsSpectrogram (viewBox) || ! mouseInside || ! spectrumSeen
        || ! analyzerSettings.showPost)
        return;
    if (bandDragActive || inspectorDragActive || knobGestureActive || marqueeActive || sketchActive)
        return;

    const auto area = graphArea.toFloat();
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    const auto peak = cadra::ui::spectrumHover (
        analyzerModel.rawDb (cadra::SpectrumSource::Post), analyzerModel.binCount(), analyzerModel.sampleRate(),
        (size_t) analyzerModel.fftSize(), analyzerSettings.floorDb, analyzerSettings.tiltDbPerOctave,
        area.getWidth(), (lastMouse.x - area.getX()) / area.getWidth(), (lastMouse.y - area.getY()) / area.getHeight());
    if (! peak.found)
        return;

    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto px = (float) (x + peak.x * w), py = (float) (y + peak.y * h);
    const float cx = juce::jlimit (x + 25.0f, std::max (x + 25.0f, x + w - 25.0f), px);
    const float cy = py - 29.0f < y + 54.0f ? y + 54.0f : std::min (py - 29.0f, y + h - 25.0f);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (graphArea);
    g.setColour (kHoverBubble);
    g.drawLine (cx, cy, px, py, 1.0f);
    g.fillEllipse (cx - 24.0f, cy - 24.0f, 48.0f, 48.0f);

    g.setColour (juce::Colours::black);
    g.setFont (cadra::ui::uiFont (11.0f, true));
    g.drawText (juce::String (peak.levelDb, 1), juce::Rectangle<float> (cx - 24.0f, cy - 14.0f, 48.0f, 15.0f),
                juce::Justification::centred, false);
    g.setFont (cadra::ui::uiFont (9.0f));
    g.drawText ("dBFS", juce::Rectangle<float> (cx - 24.0f, cy + 2.0f, 48.0f, 12.0f), juce::Justification::centred,
                false);
}

void CadraEditor::showAnalyzerOptions()
{
    closeEditingGestures();
    auto menu = cadra::ui::analyzerOptionsMenu (processor.analyzerSettings());
    juce::Component::SafePointer<CadraEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&analyzerButton),
                        [safe] (int result)
                        {
                            if (auto* editor = safe.getComponent())
                                editor->applyAnalyzerOption (result);
                        });
}

void CadraEditor::applyAnalyzerOption (int result)
{
    if (result == 0)
        return;

    // Read afresh: the host or a preset may have changed the settings while the menu was open.
    auto s = processor.analyzerSettings();
    cadra::ui::applyAnalyzerMenuChoice (s, result);
    processor.setAnalyzerSettings (s, true);
    updateControls();
    // The traces, their captions and the analyser's status are the graph's; the Freeze button
    // repaints itself.
    repaintChangedRegions (true);
}
