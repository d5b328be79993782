// What the editor repaints: the regions it paints itself, what each of them shows, and the
// comparison the tick and the pointer edits make so that only a region whose look moved is
// repainted. The analyser and the readout's fade move the graph without changing its look.
#include "editor/AnalyzerDisplay.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

juce::Rectangle<int> CadraEditor::graphRegion() const
{
    // The graph's ground reaches 30 px right (gain scale) and down to the control section (labels,
    // piano strip); 2 px above it for the sketch stroke's width.
    return { graphArea.getX(), graphArea.getY() - 2, graphArea.getWidth() + 30, inspectorArea.getY() - graphArea.getY() + 2 };
}

// The traces, the overlap marks, the node readout and the hover bubble are drawn clipped to the
// plot, so the strips around it (gain scale, labels, piano) stay as they are when only those move.
// A sketch stroke is not clipped: it crosses the plot's edge, and where a path goes on beyond a
// clip's right edge JUCE's edge table covers the clip's last column only 255/256, so while one
// shows a repaint of the plot alone would leave that column a shade off.
juce::Rectangle<int> CadraEditor::plotRegion() const
{
    return sketchActive && ! sketchPoints.empty() ? graphRegion() : graphArea;
}

juce::Rectangle<int> CadraEditor::meterRegion() const { return meterArea; }

// The panel's outline is stroked across its edge.
juce::Rectangle<int> CadraEditor::inspectorRegion() const { return inspectorArea.expanded (2); }

// The right part of the panel, where the chosen page shows its captions and controls, clear of the
// line that parts it from the knobs. It reaches past the panel's right edge: JUCE's edge table
// covers the last column of a clip only 255/256 when a path (the panel's rounded outline) goes on
// beyond it, so a region ending inside the panel would leave that column a shade off.
juce::Rectangle<int> CadraEditor::inspectorPageRegion() const
{
    return juce::Rectangle<int> (inspectorArea.getX() + 312, inspectorArea.getY() + 38, 0, 148)
        .withRight (inspectorRegion().getRight());
}

// The footer's captions are centred on their boxes and never shortened, so a long status line may
// pass its box: the whole strip.
juce::Rectangle<int> CadraEditor::footerRegion() const { return { 0, getHeight() - 28, getWidth(), 28 }; }

juce::Rectangle<int> CadraEditor::headerRegion() const { return { 0, 0, getWidth(), 146 }; }

cadra::ui::GraphLook CadraEditor::graphLook()
{
    cadra::ui::GraphLook look;
    look.area = graphArea;
    look.view = (int) viewBox.getSelectedIdAsValue().getValue();
    look.piano = pianoButton.getToggleState();
    const auto& s = analyzerSettings;
    look.showPre = s.showPre;
    look.showPost = s.showPost;
    look.showExternal = s.showExternal;
    look.overlap = s.overlap;
    look.freeze = s.freeze;
    look.floorDb = s.floorDb;
    look.tiltDbPerOctave = s.tiltDbPerOctave;
    look.settingsFftSize = s.fftSize;
    look.modelFftSize = analyzerModel.fftSize();
    look.externalConnected = analyzerModel.externalConnected();
    look.spectrumSeen = spectrumSeen;
    look.analyzerWaiting = analyzerWaiting;
    look.rangeDb = graphRangeDb;
    look.dynamicBandsActive = dynamicBandsActive;
    look.channelsDiffer = channelsDiffer;
    look.selectedBand = selectedBand;
    look.selectedOffsetDb = dynamicOffsetCache[(size_t) juce::jlimit (0, 23, selectedBand)];
    look.outputChannels = processor.getMainBusNumOutputChannels();
    look.curves = curveRebuilds;

    for (int j = 0; j < CadraProcessor::numBands; ++j)
    {
        if (selection[j])
            look.selection |= 1u << j;
        const auto b = processor.band (j);
        look.nodes[(size_t) j] = { b.used, b.enabled, b.shape, b.routing, b.frequency, b.gain };
    }

    if (const auto live = liveGraphFrequency())
    {
        look.liveShown = true;
        look.liveFrequency = *live;
    }
    return look;
}

cadra::ui::MeterLook CadraEditor::meterLook()
{
    return { meterArea, graphArea.getHeight(), { meterDb[0], meterDb[1] }, meterHoldDb };
}

cadra::ui::InspectorLook CadraEditor::inspectorLook()
{
    cadra::ui::InspectorLook look;
    look.area = inspectorArea;
    look.page = (int) sectionBox.getSelectedIdAsValue().getValue();
    look.selectionCount = selectionCount();
    look.outputChannels = processor.getMainBusNumOutputChannels();
    look.used = processor.band (selectedBand).used;
    look.freeCutoffs = cutoffsButton.getToggleState();
    return look;
}

cadra::ui::FooterLook CadraEditor::footerLook()
{
    cadra::ui::FooterLook look;
    look.width = getWidth();
    look.height = getHeight();
    look.latencySamples = processor.getLatencySamples();
    look.solo = processor.soloBand.load() >= 0;
    look.spectrogramView = (int) viewBox.getSelectedIdAsValue().getValue() == 2;
    look.status = statusText;
    return look;
}

namespace
{
template <typename Look>
bool takeLook (cadra::ui::ShownLook<Look>& shown, const Look& now)
{
    const bool moved = ! shown.valid || shown.look != now;
    shown.look = now;
    shown.valid = true;
    return moved;
}
} // namespace

void CadraEditor::repaintChangedRegions (bool graphMoved, bool plotMoved)
{
    // The curves are brought up to date first: a rebuild is what tells that they moved.
    if (! cadra::ui::showsSpectrogram (viewBox))
        ensureResponsePaths();

    if (takeLook (shownGraph, graphLook()) || graphMoved)
        repaint (graphRegion());
    else if (plotMoved)
        repaint (plotRegion());
    if (takeLook (shownMeter, meterLook()))
        repaint (meterRegion());
    const auto inspectorShown = shownInspector;
    if (takeLook (shownInspector, inspectorLook()))
        repaintInspectorChange (inspectorShown);
    if (takeLook (shownFooter, footerLook()))
        repaint (footerRegion());
}

void CadraEditor::repaintInspectorChange (const cadra::ui::ShownLook<cadra::ui::InspectorLook>& before)
{
    // A change of page (or of what a page's captions say) leaves the knobs, boxes and buttons on the
    // left of the panel as they are (they repaint themselves when their own value or state changes).
    const auto& was = before.look;
    const auto& now = shownInspector.look;
    const bool pageOnly = before.valid && was.area == now.area && was.selectionCount == now.selectionCount
                       && was.used == now.used;
    repaint (pageOnly ? inspectorPageRegion() : inspectorRegion());
}

void CadraEditor::forgetLooksPaintedDifferently (juce::Graphics& g)
{
    // A paint between ticks (an edit's own repaint, or a window event) may show a look the tick
    // has not taken; the tick must then repaint that region even if the look returns.
    const auto forget = [&g] (auto& shown, juce::Rectangle<int> region, auto look)
    {
        if (shown.valid && g.clipRegionIntersects (region) && shown.look != look())
            shown.valid = false;
    };
    forget (shownGraph, graphRegion(), [this] { return graphLook(); });
    forget (shownMeter, meterRegion(), [this] { return meterLook(); });
    forget (shownInspector, inspectorRegion(), [this] { return inspectorLook(); });
    forget (shownFooter, footerRegion(), [this] { return footerLook(); });
}
