/*
 * Turns presses, drags, double clicks and wheel moves into edits. mouseDown reads the view, the
 * area under the pointer, the tool mode and the nearest node, then either edits at once or starts
 * a longer action: a sketch, a marquee, a band drag or an inspector drag. mouseDrag serves the
 * first of these that is active, in that order, and mouseUp ends them; a sketch writes its bands
 * only then. Throughout, selection marks the group of bands and selectedBand the one band that the
 * readout refers to and that piano tuning measures from.
 */
#include "editor/GraphEditing.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

// Pointer editing on the graph, the piano strip, the inspector and the meter. Every parameter
// write goes through the selection and gesture operations, so each user action is one undo step.

namespace
{
constexpr float hitRadius = 18.0f;
// Caps the stroke's memory and the fitting work. Once it is reached mouseDrag drops further
// points, so the start of a very long stroke counts and its tail does not.
constexpr std::size_t maxSketchPoints = 1024;
// About 1.7 % in frequency. With a peak at 1000 Hz, an enabled band at 1015 Hz (0.021 octaves
// away) is reused, while one at 1020 Hz (0.029) is not and a new band is added.
constexpr double grabReuseOctaves = 0.025;

// The inverse of the graph's gain axis: the top of the range sits 16 px below the graph's top.
double gainAtY (juce::Rectangle<int> graph, float rangeDb, float y)
{
    // Both floors keep the formula finite: a zero range still gives a tiny span, and a graph of 16
    // px or less still gives a divisor of 1.
    const double span = std::max ((double) std::abs (rangeDb), 0.001);
    const double usable = std::max (graph.getHeight() - 16, 1);
    // With the graph's top at 0, a height of 416 and a range of 12 dB, y = 16 gives +12, y = 216
    // gives 0 and y = 416 gives -12. Within the top 16 px the result exceeds the range (y = 0
    // gives 12.96), so callers clamp it to what a band may hold.
    return (0.5 - ((double) y - (graph.getY() + 16)) / usable) * 2.0 * span;
}

bool inside (juce::Rectangle<int> area, juce::Point<float> p)
{
    return area.toFloat().contains (p);
}
} // namespace

// Returns the slot of the closest node less than hitRadius away, or -1. It tests used, not
// enabled, so a band that is switched off can still be picked and edited.
int CadraEditor::nearest (juce::Point<float> point) const
{
    int best = -1;
    float bestDistance = hitRadius;
    for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
    {
        if (! processor.band (slot).used)
            continue;
        const auto distance = nodePosition (processor.band (slot)).getDistanceFrom (point);
        // Strictly closer only, so the lowest slot wins a tie.
        if (distance < bestDistance)
        {
            best = slot;
            bestDistance = distance;
        }
    }
    return best;
}

// The pointer shows itself only on the graph (the live marker and the hover bubble), so the graph
// is repainted for it only while the pointer is there or has just left it; moving over the header,
// the panels or onto a control leaves the graph as it is.
bool CadraEditor::pointerOnGraph() const
{
    return mouseInside && graphArea.toFloat().expanded (1.0f).contains (lastMouse);
}

void CadraEditor::mouseMove (const juce::MouseEvent& e)
{
    // Read before lastMouse changes: the graph must also be repainted on the move that leaves it,
    // or the old marker would stay behind.
    const bool wasOnGraph = pointerOnGraph();
    lastMouse = e.position;
    mouseInside = true;
    repaintChangedRegions (wasOnGraph || pointerOnGraph());
}

void CadraEditor::mouseExit (const juce::MouseEvent&)
{
    const bool wasOnGraph = pointerOnGraph();
    mouseInside = false;
    repaintChangedRegions (wasOnGraph);
}

void CadraEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // Stops the hover marker during a press. A band drag sets it again, as the pointer then shows
    // where the band goes.
    mouseInside = false;
    grabKeyboardFocus();

    const bool spectrogramView = viewBox.getSelectedId() == 2;
    if (spectrogramView && (inside (graphArea, p) || inside (pianoArea, p)))
        return;

    if (pianoButton.getToggleState() && inside (pianoArea, p))
    {
        closeEditingGestures();
        const auto note = cadra::editing::quantizeFrequency (frequencyAt (p.x));
        const auto captured = captureSelection();
        if (captured.empty())
        {
            // With nothing selected, the key adds a band at its note with 0 dB gain. A negative
            // slot means none was free, and the selection then stays as it was.
            const auto slot = processor.addBand (note, 0.0);
            if (slot >= 0)
                setSelected (slot, false);
            return;
        }

        std::vector<juce::String> ids, open;
        for (const auto& b : captured)
            ids.push_back (CadraProcessor::bandId (b.index, "frequency"));
        // open is handed from here to endCapturedGestures, so the two calls must stay paired
        // around the writes, with no return between them.
        beginCapturedGestures (open, ids, "Tune selected bands");
        // The shift is measured from selectedBand and applied as one interval to the group, which
        // keeps the bands' spacing. With selectedBand at 500 Hz and a key at 1000 Hz, the whole
        // group is given +1 octave.
        const double octaves = std::log2 (note / processor.band (selectedBand).frequency);
        // The first three flags choose frequency, gain and Q, matching the three offsets before
        // them. The last one is set only while a node is being dragged.
        applyGroup (captured, { octaves, 0.0, 0.0 }, true, false, false, false);
        endCapturedGestures (open);
        updateControls();
        resized();
        repaintChangedRegions (true);
        return;
    }

    if (inside (graphArea, p))
    {
        closeEditingGestures();
        // Found before the tool is considered, so that a press on empty ground clears the node
        // readout in each tool mode.
        const int hit = nearest (p);
        if (hit < 0)
        {
            clearNodeReadout();
            repaintChangedRegions (true);
        }

        if (toolMode == 3)
        {
            const auto source = cadra::SpectrumSource::Post;
            const auto peak = cadra::editing::spectrumPeakFrequency (
                analyzerModel.rawDb (source), analyzerModel.binCount(), analyzerModel.sampleRate(),
                (std::size_t) analyzerModel.fftSize(), frequencyAt (p.x), 0.3);
            // Written as a negation so that NaN is refused along with zero and negative results;
            // log2 below needs a positive peak.
            if (! (peak > 0.0))
            {
                statusText = "Play audio to grab a measured spectrum peak.";
                repaintChangedRegions (true);
                return;
            }

            int slot = -1;
            // Stops at the first match, so the lowest slot wins even if a later band lies closer
            // to the peak.
            for (int i = 0; i < CadraProcessor::numBands && slot < 0; ++i)
            {
                const auto b = processor.band (i);
                if (b.enabled && std::abs (std::log2 (b.frequency / peak)) < grabReuseOctaves)
                    slot = i;
            }
            // The new band takes the snapped frequency, while the status line reports the measured
            // one, so the two may differ. Its gain of 0 dB leaves the drag started below to shape
            // it.
            if (slot < 0)
                slot = processor.addBand (snappedFrequency (peak), 0.0);
            if (slot < 0)
            {
                statusText = "All 24 bands are in use.";
                repaintChangedRegions (true);
                return;
            }

            setSelected (slot, false);
            statusText = "Measured peak " + juce::String (peak, 1) + " Hz";
            startBandGesture (p);
            return;
        }

        if (toolMode == 2)
        {
            // No parameter changes while drawing. The points gather here and are fitted in
            // applySketch on release.
            sketchActive = true;
            sketchPoints.clear();
            sketchPoints.push_back ({ frequencyAt (p.x), juce::jlimit (-30.0, 30.0, gainAtY (graphArea, graphRangeDb, p.y)) });
            statusText = "Draw to replace EQ bands. Release to fit. Undo restores.";
            repaintChangedRegions (true);
            return;
        }

        if (hit < 0)
        {
            // The second press of a double click starts no marquee, because mouseDoubleClick
            // handles that action by adding a band.
            if (e.getNumberOfClicks() == 1)
            {
                marqueeStart = p;
                marqueeRect = { p.x, p.y, 0.0f, 0.0f };
                for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
                {
                    // Without Shift the base is empty, so a press on empty ground deselects the
                    // group at once. With Shift the present selection is kept and the marquee adds
                    // to it.
                    marqueeBaseSelection[slot] = e.mods.isShiftDown() && selection[slot];
                    selection[slot] = marqueeBaseSelection[slot];
                }
                marqueeActive = true;
                repaintChangedRegions (true);
            }
            return;
        }

        if (e.mods.isShiftDown())
        {
            selection[hit] = ! selection[hit];
            if (selection[hit])
            {
                setSelected (hit, true);
            }
            else if (hit == selectedBand)
            {
                // The band that set the readout has just left the group, so the lowest used slot
                // still selected takes its place. If none is left, selectedBand keeps its value
                // although it is no longer selected.
                for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
                {
                    if (selection[slot] && processor.band (slot).used)
                    {
                        setSelected (slot, true);
                        break;
                    }
                }
            }
            showNodeReadout (selectedBand);
            repaintChangedRegions (true);
            return;
        }

        // A node already in the selection passes true, as the Shift path does, so a group can be
        // dragged by any of its nodes.
        setSelected (hit, selection[hit]);
        showNodeReadout (selectedBand);
        repaintChangedRegions (true);
        if (e.getNumberOfClicks() == 1)
            startBandGesture (p);
        return;
    }

    if (inside (inspectorArea, p))
    {
        inspectorDragActive = true;
        inspectorDragStart = p;
        inspectorDragStartX = inspectorArea.getX();
    }
    else if (inside (meterArea, p))
    {
        // Clears the held peak: -100 dB lies below the meter scale's -90 dB end.
        meterHoldDb = -100.0f;
    }
}

void CadraEditor::mouseDrag (const juce::MouseEvent& e)
{
    const auto graph = graphArea.toFloat();
    // Clamped to the graph, so a pointer dragged outside keeps acting at the nearest edge.
    const juce::Point<float> q (juce::jlimit (graph.getX(), graph.getRight(), e.position.x),
                                juce::jlimit (graph.getY(), graph.getBottom(), e.position.y));

    if (sketchActive)
    {
        if (sketchPoints.size() < maxSketchPoints)
            sketchPoints.push_back ({ frequencyAt (q.x), juce::jlimit (-30.0, 30.0, gainAtY (graphArea, graphRangeDb, q.y)) });
        repaintChangedRegions (true);
        return;
    }

    if (marqueeActive)
    {
        marqueeRect = { std::min (marqueeStart.x, q.x), std::min (marqueeStart.y, q.y), std::abs (q.x - marqueeStart.x),
                        std::abs (q.y - marqueeStart.y) };
        for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
        {
            // Each event starts again from the selection at the press, so a node is released when
            // the marquee shrinks away from it.
            selection[slot] = marqueeBaseSelection[slot];
            if (! processor.band (slot).used)
                continue;
            const auto n = nodePosition (processor.band (slot));
            // The right and bottom edges are exclusive, so a marquee of no width or height catches
            // nothing.
            if (n.x >= marqueeRect.getX() && n.x < marqueeRect.getRight() && n.y >= marqueeRect.getY() && n.y < marqueeRect.getBottom())
                selection[slot] = true;
        }
        repaintChangedRegions (true);
        return;
    }

    if (bandDragActive && ! dragBands.empty())
    {
        mouseInside = true;
        lastMouse = e.position;
        // Measured from the press and applied to the values captured then, not added to the last
        // event. Rounding cannot build up, and returning to the start gives a shift of zero.
        const double octaves = std::log2 (frequencyAt (q.x) / frequencyAt (dragStart.x));
        // Screen y grows downwards, hence start minus current. With a graph 416 px high and a
        // range of 12 dB, 100 px upwards gives 100 * 24 / 400 = 6 dB. The drag's own range is
        // used, not the graph's current one.
        const double gainDb = (dragStart.y - q.y) * 2.0 * std::max ((double) std::abs (dragRangeDb), 0.001)
                            / std::max (graphArea.getHeight() - 16, 1);
        applyGroup (dragBands, { octaves, gainDb, 0.0 }, true, true, false, true);
        // Outside the 0 to 1 that an inspector drag stores, so a hand-set position is dropped
        // before resized() lays out the panel.
        inspectorPosition = -1.0;
        updateControls();
        resized();
        repaintChangedRegions (true);
        return;
    }

    if (inspectorDragActive)
    {
        // The panel's centre as a fraction of the graph's width. With the graph at x = 16 and 1000
        // wide, a 750 px panel that began at x = 100 and was dragged 50 px gives (375 + 50 + 100 -
        // 16) / 1000 = 0.509.
        const double position = (inspectorArea.getWidth() * 0.5 + (e.position.x - inspectorDragStart.x) + inspectorDragStartX
                                 - graphArea.getX())
                              / graphArea.getWidth();
        // A graph of no width can make this 0 / 0. NaN would pass through the clamp's comparisons,
        // so it is turned into 0 first.
        inspectorPosition = std::isnan (position) ? 0.0 : juce::jlimit (0.0, 1.0, position);
        // The panel and its controls repaint where they were and where they are.
        resized();
    }
}

void CadraEditor::mouseUp (const juce::MouseEvent&)
{
    endNodeDrag();
    inspectorDragActive = false;

    if (sketchActive)
    {
        sketchActive = false;
        applySketch();
    }

    if (marqueeActive)
    {
        marqueeActive = false;
        // The lowest slot caught becomes selectedBand. An empty marquee leaves selectedBand as it
        // was.
        for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
        {
            if (selection[slot] && processor.band (slot).used)
            {
                setSelected (slot, true);
                break;
            }
        }
        repaintChangedRegions (true);
    }
}

void CadraEditor::applySketch()
{
    // A click without a drag leaves a single point, which is no curve, so the bands stay
    // untouched.
    if (sketchPoints.size() < 2)
    {
        statusText = "Draw across the graph to sketch an EQ curve.";
        repaintChangedRegions (true);
        return;
    }

    // The fitted curve returns to 0 dB towards the ends of the graph.
    auto points = sketchPoints;
    // The stroke may run either way or double back, so its extent is searched for, not read from
    // its ends.
    double lowest = points.front().frequency, highest = lowest;
    for (const auto& point : points)
    {
        lowest = std::min (lowest, point.frequency);
        highest = std::max (highest, point.frequency);
    }
    if (lowest > 21.0)
        points.push_back ({ 20.0, 0.0 });
    if (highest < 19900.0)
        points.push_back ({ 20000.0, 0.0 });

    // No rate is known until the processor has been prepared; 48 kHz lets the fit run even then.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const auto fit = cadra::editing::fitSketch (points, CadraProcessor::numBands, rate);

    struct Field
    {
        const char* key;
        float fitted, other;
    };
    std::vector<std::pair<juce::String, float>> writes;
    for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
    {
        // The fit fills slots from 0 upwards and the rest are reset. With 5 fitted bands, slots 0
        // to 4 take the first column below and the later slots the second.
        const bool fitted = slot < (int) fit.bands.size();
        // One branch is a temporary, so the conditional yields a copy whose life the reference
        // extends to the end of this pass.
        const auto& b = fitted ? fit.bands[(size_t) slot] : cadra::Band {};
        // Every field of the slot, "enabled" first so a slot switched off never sounds half-set;
        // a fitted slot's own "enabled" is written once its other fields hold their targets.
        const Field fields[] = {
            { "used", 1.0f, 0.0f },
            { "dynamicAuto", 0.0f, 0.0f },
            { "thresholdOffset", 0.0f, 0.0f },
            { "detectorCutoffs", 0.0f, 0.0f },
            { "detectorLow", 10.0f, 10.0f },
            { "detectorHigh", 20000.0f, 20000.0f },
            { "spectral", 0.0f, 0.0f },
            { "spectralDensity", 0.5f, 0.5f },
            { "spectralTilt", 0.0f, 0.0f },
            { "speakers", 1.0f, 1.0f },
            { "slopeFree", 0.0f, 0.0f },
            { "slopeValue", 12.0f, 12.0f },
            { "timingPercent", 0.0f, 0.0f },
            { "attackSpeed", 0.5f, 0.5f },
            { "releaseSpeed", 0.5f, 0.5f },
            { "frequency", fitted ? (float) b.frequency : 1000.0f, 1000.0f },
            { "gain", fitted ? (float) b.gain : 0.0f, 0.0f },
            { "q", fitted ? (float) b.q : 0.707f, 0.707f },
            { "shape", 0.0f, 0.0f },
            { "routing", 0.0f, 0.0f },
            { "slope", 12.0f, 12.0f },
            { "dynamic", 0.0f, 0.0f },
            { "threshold", -24.0f, -24.0f },
            { "range", -6.0f, -6.0f },
            { "attack", 10.0f, 10.0f },
            { "release", 150.0f, 150.0f },
            { "external", 0.0f, 0.0f },
            { "detectorMode", 1.0f, 1.0f },
            { "detectorFrequency", 1000.0f, 1000.0f },
            { "detectorQ", 0.707f, 0.707f },
        };

        auto collect = [&] (const char* key, float target)
        {
            const auto id = CadraProcessor::bandId (slot, key);
            // Values already at their target are left out, so no gesture is opened for a parameter
            // that would not change.
            if (std::abs (processor.value (id) - target) > 1.0e-6f)
                writes.emplace_back (id, target);
        };

        if (! fitted)
            collect ("enabled", 0.0f);
        for (const auto& field : fields)
            collect (field.key, fitted ? field.fitted : field.other);
        if (fitted)
            collect ("enabled", 1.0f);
    }

    std::vector<juce::String> ids, open;
    // Gestures must be open before the first write, so the full list of ids is needed first.
    for (const auto& w : writes)
        ids.push_back (w.first);
    beginCapturedGestures (open, ids, "Sketch EQ curve");
    for (const auto& w : writes)
        processor.setValue (w.first, w.second, false);
    endCapturedGestures (open);

    // A solo left on a slot that the sketch has switched off or replaced would hide the new curve;
    // -1 means no solo.
    processor.soloBand.exchange (-1);
    setSelected (0, false);

    statusText = "Sketch: " + juce::String ((int) fit.bands.size()) + " bands | fit " + juce::String (fit.rmsErrorDb, 2)
               + " dB RMS | Undo restores";
    sketchPoints.clear();
    repaintChangedRegions (true);
}

void CadraEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (viewBox.getSelectedId() == 2 || toolMode != 1 || ! inside (graphArea, p))
        return;

    closeEditingGestures();
    // Drops a marquee left from the clicks, so that it cannot change the selection after the band
    // is added.
    marqueeActive = false;

    const int hit = nearest (p);
    if (hit >= 0)
    {
        // On a node the double click only selects, so bands are not stacked on top of each other.
        setSelected (hit, selection[hit]);
        return;
    }

    const auto frequency = graphActionFrequencyAt (p.x).requested;
    const auto gain = juce::jlimit (-30.0, 30.0, gainAtY (graphArea, graphRangeDb, p.y));
    const auto slot = processor.addBand (frequency, gain);
    if (slot >= 0)
        setSelected (slot, false);
}

void CadraEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto p = e.position;
    if (viewBox.getSelectedId() == 2 || toolMode != 1 || ! inside (graphArea, p))
        return;

    closeEditingGestures();
    const int hit = nearest (p);
    // Over a node the wheel acts on that node, or on its group if it is already selected. Over
    // empty ground it acts on the present selection.
    if (hit >= 0)
        setSelected (hit, selection[hit]);

    const auto captured = captureSelection();
    if (captured.empty())
        return;

    std::vector<juce::String> ids, open;
    for (const auto& b : captured)
        ids.push_back (CadraProcessor::bandId (b.index, "q"));
    beginCapturedGestures (open, ids, "Change selected bandwidths");
    // The factor is 1.22 to the power of 8 * deltaY, in octaves. A deltaY of 0.125 gives a factor
    // of 1.22 or 0.287 octaves, and the same move back cancels it exactly.
    const double qOctaves = std::log2 (std::pow (1.22, 8.0 * wheel.deltaY));
    applyGroup (captured, { 0.0, 0.0, qOctaves }, false, false, true, false);
    endCapturedGestures (open);
    updateControls();
    repaintChangedRegions (true);
}
