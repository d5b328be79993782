/*
 * Draws the band response graph: its ground and gain scale, spectra, grid, band and sum curves,
 * nodes, frequency labels and the fading readout beside a node. drawGraph first runs
 * ensureResponsePaths, which compares the processor's present inputs with the cached ones,
 * recomputes what differs and may refit the Auto range. What follows maps through xAt and yAt, so
 * it depends on that range being settled. Paths are paired with version counters that tell the
 * kept stroke outlines which geometry they belong to. Selection, drag and pointer state is read
 * here but changed elsewhere; the readout alone clears its own state while painting.
 */
#include "editor/GraphEditing.h"
#include "editor/PluginEditor.h"

#include "editor/AnalyzerDisplay.h"
#include "editor/EditorPalette.h"
#include "editor/GraphResponse.h"
#include "editor/GraphText.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using cadra::ui::caption;

using cadra::ui::palette::amber;
using cadra::ui::palette::ink;
using cadra::ui::palette::line;
using cadra::ui::palette::muted;
using cadra::ui::palette::text;

const juce::Colour zeroLine (0xff6c7e86), leftCurve (0xff8ab7e8), rightCurve (0xffd995b9);
const juce::Colour preTrace (0xff677b8a), postTrace (0xff82ada6), externalTrace (0xffbd9bd3), overlapMark (0xffdf9a7d);
const juce::Colour badgeGround (0xff151b20), badgeOutline (0xff7f8d96), badgeActive (0xffef5350);
const juce::Colour readoutGround (0xff20272d);

// 30 Hz gets a grid line but no label; the other grid lines have one in labelFrequencies.
constexpr double gridFrequencies[] { 20, 30, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
constexpr double labelFrequencies[] { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };

} // namespace

//==============================================================================
float CadraEditor::xAt (double frequencyHz) const { return cadra::ui::graphX (graphArea, frequencyHz); }
float CadraEditor::yAt (double gainDb) const { return cadra::ui::graphY (graphArea, graphRangeDb, gainDb); }
double CadraEditor::frequencyAt (float x) const { return cadra::ui::graphFrequency (graphArea, x); }
juce::Rectangle<float> CadraEditor::graphRect() const { return graphArea.toFloat(); }

juce::Point<float> CadraEditor::nodePosition (const cadra::Band& b) const
{
    // At the band's gain only where the shape has one, and never closer than 9 pixels to the
    // graph's top or bottom edge.
    const double gain = cadra::editing::shapeHasGain (b.shape) ? b.gain : 0.0;
    // A graph under 18 pixels high puts bottom above top: at y 100 and height 10 they are 109 and
    // 101. The max below then collapses the range to 109, since jlimit needs its lower limit not
    // to exceed its upper one.
    const float top = (float) graphArea.getY() + 9.0f, bottom = (float) graphArea.getBottom() - 9.0f;
    return { xAt (b.frequency), juce::jlimit (top, std::max (top, bottom), yAt (gain)) };
}

juce::Colour CadraEditor::colour (int band) const
{
    // Eight colours serve all slots. The mask repeats them, so slots 1, 9 and 17 share the second
    // entry, and it keeps the index inside the table for any int. The mask works only while the
    // table has eight entries.
    static constexpr juce::uint32 bandColours[] { 0xff74c8c1, 0xffcf9cdb, 0xff8eaff4, 0xfff2a06f,
                                                  0xffaacd78, 0xffed8a9d, 0xff84bdd8, 0xffc5b06b };
    return juce::Colour (bandColours[band & 7]);
}

// Gives the frequency for the live marker on the label row, or nothing when no marker belongs
// there. drawGraph also uses the empty result to decide that the kept label layer may be shown.
std::optional<double> CadraEditor::liveGraphFrequency()
{
    if (cadra::ui::showsSpectrogram (viewBox) || toolMode != 1 || inspectorDragActive || knobGestureActive
        || marqueeActive || sketchActive || ! mouseInside)
        return std::nullopt;

    // The right and bottom edges are excluded, so a pointer exactly on them counts as outside the
    // graph.
    const auto area = graphArea.toFloat();
    if (lastMouse.x < area.getX() || lastMouse.y < area.getY() || lastMouse.x >= area.getRight()
        || lastMouse.y >= area.getBottom())
        return std::nullopt;

    // During a drag the marker shows the band's own frequency, which can differ from the pointer's
    // through snapping or limits. If the dragged band is no longer used, the pointer's frequency
    // below is taken instead.
    if (bandDragActive && dragBand >= 0 && dragBand < CadraProcessor::numBands)
        if (const auto b = processor.band (dragBand); b.used)
            return cadra::ui::safeGraphFrequency (b.frequency);

    // Where a band added under the pointer would sit, with Snap and the parameter's own rounding.
    return graphActionFrequencyAt (lastMouse.x).stored;
}

//==============================================================================
void CadraEditor::ensureResponsePaths()
{
    using namespace cadra::ui;

    // Brings the curve tables, the Auto range and the paths up to date, and returns early when
    // nothing they depend on has changed. The order matters: inputs are compared with the caches
    // first, then the tables are computed, then the range is fitted, and only then are paths
    // built, because their y coordinates depend on the range.
    bool active = false;
    const auto now = readResponseInputs (processor, graphArea.toFloat(), graphRangeDb, active);

    // A set dirty flag skips the comparison and forces a rebuild. That is how endNodeDrag gets the
    // range refitted even though no input may have changed since the last paint.
    if (! responseDirty)
    {
        // The cached values live in separate members and are gathered here into the same struct as
        // the present ones. An input added to ResponseInputs has to be copied here and stored
        // after the rebuild too, or the comparison works on a default value.
        ResponseInputs cached;
        cached.sampleRate = cachedSampleRate;
        cached.output = cachedOutput;
        cached.gainScale = cachedGainScale;
        cached.autoGainDb = cachedAutoGain;
        cached.channels = cachedChannels;
        cached.outputPan = cachedOutputPan;
        cached.outputPanMode = cachedOutputPanMode;
        cached.rangeDb = cachedRangeDb;
        cached.bounds = cachedGraphBounds;
        cached.bands = bandCache;
        cached.offsets = dynamicOffsetCache;
        if (! responseChanged (now, cached))
            return;
    }

    dynamicBandsActive = active;
    dynamicCurvesShown = showsDynamicCurves (now);

    // A band whose record, live gain, gain scale and rate are those its curves were computed from
    // keeps them (a node drag recomputes the moved bands and the sums only).
    KeptBands kept {};
    // This must run before the caches are overwritten further down, or every band would match
    // itself. responseTablesValid keeps the first run from trusting tables that were never
    // computed. Bounds and range are left out because they move the paths, not the table values.
    for (size_t i = 0; i < (size_t) graphBands; ++i)
        kept[i] = responseTablesValid && now.bands[i] == bandCache[i] && now.offsets[i] == dynamicOffsetCache[i]
               && now.gainScale == cachedGainScale && now.sampleRate == cachedSampleRate;

    auto& tables = *responseTables;
    // The peak is gathered while the tables are computed, with a cap derived from the inputs, and
    // the band peaks are added to it only when the range is to be fitted.
    RangePeak peak;
    peak.cap = rangeCap (now);
    computeResponseTables (processor, now, tables, peak, &kept);
    responseTablesValid = true;
    channelsDiffer = tables.channelsDiffer;

    // A drag keeps the range still, so the node under the mouse does not run away; its end refits.
    if (autoRange && ! bandDragActive)
    {
        // The fit starts from the present range as well as the target, and its result replaces
        // graphRangeDb before any path is built or the gain scale is drawn.
        feedBandPeaks (processor, now, dynamicCurvesShown, peak);
        graphRangeDb = fittedGraphRange (graphRangeDb, autoRangeTarget (peak.peak));
    }

    // A band keeps its paths where its curves and the axes are those they were built on.
    const bool sameAxes = now.bounds == cachedGraphBounds && graphRangeDb == cachedRangeDb;

    static const juce::String outputPanId ("outputPan"), outputPanModeId ("outputPanMode");
    // Stored only now, since both the kept flags and sameAxes compare against the previous
    // contents.
    bandCache = now.bands;
    dynamicOffsetCache = now.offsets;
    cachedGraphBounds = now.bounds;
    cachedSampleRate = now.sampleRate;
    cachedOutput = now.output;
    cachedGainScale = now.gainScale;
    cachedOutputPan = processor.value (outputPanId);
    cachedOutputPanMode = processor.value (outputPanModeId);
    cachedAutoGain = now.autoGainDb;
    cachedChannels = now.channels;
    // The fitted range is stored, not now.rangeDb, which was read before the fit. If a fit takes
    // the range from 12 to 30, storing 12 would make the next call see a change and rebuild again.
    cachedRangeDb = graphRangeDb;
    responseDirty = false;
    // Serves as the version of both sum outlines, which are rebuilt on every pass through here.
    ++curveRebuilds;

    for (int i = 0; i < CadraProcessor::numBands; ++i)
    {
        // Both conditions are needed: unchanged tables still give different pixels after a resize
        // or a range change.
        if (kept[(size_t) i] && sameAxes)
            continue;

        auto& path = bandPaths[(size_t) i];
        auto& dynamicPath = bandDynamicPaths[(size_t) i];
        // Raised before the enabled check, so a band that is switched off also stops matching its
        // old outlines. The static and the dynamic path share this number and are therefore always
        // cleared and rebuilt together.
        ++bandPathVersions[(size_t) i];
        path.clear();
        dynamicPath.clear();
        if (! now.bands[(size_t) i].enabled)
            continue;

        buildCurvePath (path, tables.band[i], bandGridSize, bandGridFrequency, graphArea, graphRangeDb);
        // A live offset of 0.05 or less either way gets no second curve. At 0.03 the dynamic path
        // stays empty, and drawGraph takes that emptiness as the sign to draw the plain curve at
        // its normal strength.
        if (std::abs (now.offsets[(size_t) i]) > 0.05)
            buildCurvePath (dynamicPath, tables.dynamicBand[i], bandGridSize, bandGridFrequency, graphArea, graphRangeDb);
    }

    // The sums have no kept check: a change in one band alters them all.
    buildCurvePath (sumPath, tables.total, sumGridSize, sumGridFrequency, graphArea, graphRangeDb);
    dynamicSumPath.clear();
    if (dynamicCurvesShown)
        buildCurvePath (dynamicSumPath, tables.dynamicSum, sumGridSize, sumGridFrequency, graphArea, graphRangeDb);

    // Cleared even when the channels agree, so no dashed curves from an earlier state are left.
    // The dashes are stored as shapes ready to fill, which is why drawGraph fills these two paths
    // instead of stroking them.
    leftPath.clear();
    rightPath.clear();
    if (channelsDiffer)
    {
        juce::Path curve;
        buildCurvePath (curve, tables.left, sumGridSize, sumGridFrequency, graphArea, graphRangeDb);
        buildDashedCurve (leftPath, curve);
        buildCurvePath (curve, tables.right, sumGridSize, sumGridFrequency, graphArea, graphRangeDb);
        buildDashedCurve (rightPath, curve);
    }
}

//==============================================================================
juce::Rectangle<int> CadraEditor::graphGround() const
{
    // The ground reaches under the label row and the piano strip, and 30 px right for the gain scale.
    return { graphArea.getX(), graphArea.getY(), graphArea.getWidth() + 30, inspectorArea.getY() - graphArea.getY() };
}

juce::Rectangle<int> CadraEditor::gainScaleStrip() const
{
    // Short of the round corners' column.
    const auto ground = graphGround();
    // The ground reaches 30 pixels past the graph, so the strip is 30 minus groundCorner pixels
    // wide.
    return ground.withLeft (graphArea.getRight()).withTrimmedRight (groundCorner);
}

juce::Rectangle<int> CadraEditor::frequencyLabelRow() const
{
    // drawFrequencyLabels places its boxes with the same offset of 7 and height of 20. The two
    // must change together, because the label layer covers just this row.
    return { graphArea.getX(), graphArea.getBottom() + 7, graphArea.getWidth(), 20 };
}

bool CadraEditor::layersDrawnOneToOne (juce::Graphics& g)
{
    // The comparison is exact: at a display scale of 1.25 or 2 the layers are not used and their
    // content is drawn directly.
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
}

bool CadraEditor::groundLayersShown (juce::Graphics& g)
{
    // An active sketch turns the layers off because its stroke is not clipped to the graph, and
    // the label layer, painted later with an opaque black ground, would cover any part reaching
    // into the label row.
    return layersDrawnOneToOne (g) && ! (sketchActive && ! sketchPoints.empty()) && ! cadra::ui::showsSpectrogram (viewBox);
}

void CadraEditor::drawGround (juce::Graphics& g, bool withScaleStrip)
{
    // Only the right corners are round. The rest is opaque: filled as rectangles, with nothing
    // drawn beneath it (the paint leaves it out of the background).
    const auto ground = graphGround();
    g.setColour (juce::Colours::black);
    // Without the scale strip the fill stops at the graph's right edge, leaving the strip to the
    // gain scale layer, which brings its own black ground. The corner column is left out in both
    // cases and filled below.
    g.fillRect (withScaleStrip ? ground.withTrimmedRight (groundCorner) : ground.withRight (gainScaleStrip().getX()));

    juce::Graphics::ScopedSaveState saved (g);
    // The shape spans the whole ground, but the clip limits it to the corner column, so the part
    // already filled is not painted twice. The saved state drops the clip again on return.
    g.reduceClipRegion (ground.withLeft (ground.getRight() - groundCorner));
    juce::Path shape;
    shape.addRoundedRectangle ((float) ground.getX(), (float) ground.getY(), (float) ground.getWidth(),
                               (float) ground.getHeight(), (float) groundCorner, (float) groundCorner, false, true,
                               false, true);
    g.fillPath (shape);
}

void CadraEditor::drawGraph (juce::Graphics& g)
{
    const auto area = graphArea;
    const int left = area.getX(), top = area.getY(), right = area.getRight(), bottom = area.getBottom();
    const bool spectrogramView = cadra::ui::showsSpectrogram (viewBox);

    // First, since an Auto range refits here and the gain scale shows the range.
    if (! spectrogramView)
        ensureResponsePaths();

    const bool groundLayers = groundLayersShown (g);
    drawGround (g, ! groundLayers);
    // Must follow drawGround and the range fit. The range and the graph height are passed as the
    // layer's key, so the strip can follow a refit or a resize.
    if (groundLayers)
        gainScaleLayer.blit (g, gainScaleStrip(), { graphRangeDb, (float) graphArea.getHeight(), 0.0f, 0.0f },
                             [this] (juce::Graphics& layer)
                             {
                                 layer.setColour (juce::Colours::black);
                                 layer.fillRect (gainScaleStrip());
                                 drawGainScale (layer);
                             });

    // Leaves before any curve is drawn. The response caches stay as they were, and the first paint
    // back in the graph view compares them with the inputs again.
    if (spectrogramView)
    {
        drawSpectrogram (g);
        return;
    }

    // The curves' outlines are kept for the scale they were stroked at (what strokePath would use).
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // From here to restoreState everything is clipped to the graph. An early return added in
    // between would have to restore the state first.
    g.saveState();
    g.reduceClipRegion (area);

    if (analyzerSettings.showPre)
        drawSpectrum (g, cadra::SpectrumSource::Pre, preTrace, false);
    if (analyzerSettings.showPost)
        drawSpectrum (g, cadra::SpectrumSource::Post, postTrace, true);
    if (analyzerSettings.showExternal && analyzerModel.externalConnected())
        drawSpectrum (g, cadra::SpectrumSource::External, externalTrace, false);

    if (analyzerSettings.overlap)
    {
        const auto* strength = analyzerModel.overlapStrength();
        const double rate = analyzerModel.sampleRate();
        const double size = analyzerModel.fftSize();
        // Starts at 1 because bin 0 is centred on 0 Hz, which has no place on a logarithmic axis.
        for (std::size_t i = 1; strength != nullptr && i < analyzerModel.binCount(); ++i)
        {
            const float s = strength[i];
            const double centre = (double) i * rate / size;
            // Written as a negated comparison so that a NaN strength is skipped as well.
            if (! (s > 0.0f) || centre < 20.0 || centre > 20000.0)
                continue;

            // Each mark spans its bin, half a bin to either side of the centre. At 48000 Hz and a
            // size of 4096, bin 100 is centred on 1171.9 Hz and runs from about 1166.0 to 1177.7
            // Hz. High bins can be narrower than a pixel on this axis, hence the minimum width of
            // 1.
            const float x0 = xAt (((double) i - 0.5) * rate / size);
            const float x1 = xAt (((double) i + 0.5) * rate / size);
            g.setColour (overlapMark.withAlpha (0.3f * s));
            g.fillRect (x0, (float) bottom - 6.0f, std::max (x1 - x0, 1.0f), 6.0f);
        }
    }

    g.setColour (line.withAlpha (0.55f));
    for (double f : gridFrequencies)
        g.drawVerticalLine ((int) xAt (f), (float) top, (float) bottom);

    const float range = graphRangeDb;
    // A range of 12 gives lines at -12, -6, 0, 6 and 12. The zero is a literal, so the exact
    // comparison below is reliable.
    for (double gain : { -range, -range / 2.0f, 0.0f, range / 2.0f, range })
    {
        g.setColour (gain == 0.0 ? zeroLine : line.withAlpha (0.6f));
        g.drawHorizontalLine ((int) yAt (gain), (float) left, (float) right);
    }

    for (int i = 0; i < CadraProcessor::numBands; ++i)
    {
        // Reads the cached bands, not the processor's, so that the curves drawn match the paths
        // built from the same records.
        if (! bandCache[(size_t) i].enabled)
            continue;

        const bool focused = i == selectedBand;
        const float width = focused ? 1.6f : 1.0f;
        const auto c = colour (i);
        const auto& dynamicPath = bandDynamicPaths[(size_t) i];
        const auto version = bandPathVersions[(size_t) i];
        const auto& outline = bandStrokes[(size_t) i].of (bandPaths[(size_t) i], version, width, pixelScale);
        // With a dynamic curve present the static one fades to a faint reference and the live one
        // carries the emphasis.
        if (dynamicPath.isEmpty())
        {
            g.setColour (c.withAlpha (focused ? 0.8f : 0.4f));
            g.fillPath (outline);
        }
        else
        {
            g.setColour (c.withAlpha (0.25f));
            g.fillPath (outline);
            g.setColour (c.withAlpha (focused ? 1.0f : 0.7f));
            g.fillPath (bandDynamicStrokes[(size_t) i].of (dynamicPath, version, focused ? 2.0f : 1.4f, pixelScale));
        }
    }

    if (channelsDiffer)
    {
        g.setColour (leftCurve);
        g.fillPath (leftPath);
        g.setColour (rightCurve);
        g.fillPath (rightPath);
    }

    g.setColour (amber.withAlpha (dynamicCurvesShown ? 0.35f : 1.0f));
    g.fillPath (sumStroke.of (sumPath, curveRebuilds, 2.2f, pixelScale));
    if (dynamicCurvesShown)
    {
        g.setColour (amber);
        g.fillPath (dynamicSumStroke.of (dynamicSumPath, curveRebuilds, 2.5f, pixelScale));
    }

    // Nodes go over all curves and use the processor's present bands. A used but disabled band has
    // no curve, yet keeps a dimmed node so it can still be seen.
    for (int j = 0; j < CadraProcessor::numBands; ++j)
    {
        const auto b = processor.band (j);
        if (! b.used)
            continue;

        const float x = xAt (b.frequency);
        const float y = nodePosition (b).y;
        const auto nodeColour = colour (j).withAlpha (b.enabled ? 1.0f : 0.35f);

        if (selection[j])
        {
            if (j == selectedBand)
            {
                drawNodeRoutingIndicator (g, (cadra::Routing) b.routing, x, y, b.enabled);
            }
            else
            {
                g.setColour (colour (j).withAlpha (0.2f));
                g.fillEllipse (x - 12.0f, y - 12.0f, 24.0f, 24.0f);
            }
            g.setColour (nodeColour);
            // Starts 12 pixels below the node's centre, where the halo of radius 12 ends.
            g.drawVerticalLine ((int) x, y + 12.0f, (float) bottom);
        }

        g.setColour (nodeColour);
        g.fillEllipse (x - 5.0f, y - 5.0f, 10.0f, 10.0f);
        g.setColour (ink);
        g.drawEllipse (x - 5.0f, y - 5.0f, 10.0f, 10.0f, 1.0f);
    }

    g.restoreState();

    if (marqueeActive)
    {
        g.setColour (amber.withAlpha (0.09f));
        g.fillRect (marqueeRect);
        g.setColour (amber.withAlpha (0.7f));
        g.drawRect (marqueeRect, 1.0f);
    }

    if (sketchActive && ! sketchPoints.empty())
    {
        juce::Path stroke;
        stroke.startNewSubPath (xAt (sketchPoints.front().frequency), yAt (sketchPoints.front().gainDb));
        for (size_t i = 1; i < sketchPoints.size(); ++i)
            stroke.lineTo (xAt (sketchPoints[i].frequency), yAt (sketchPoints[i].gainDb));
        g.setColour (amber);
        g.strokePath (stroke, juce::PathStrokeType (2.5f));
    }

    // Frequency labels, with the live marker's box taking precedence over the labels it covers.
    const auto live = liveGraphFrequency();
    // The layer holds only the plain labels. With a live marker the set of visible labels changes
    // as the pointer moves, so the row is drawn directly.
    if (groundLayers && ! live)
        frequencyLabelLayer.blit (g, frequencyLabelRow(), {},
                                  [this] (juce::Graphics& layer)
                                  {
                                      // On the ground, which nothing else reaches in this row.
                                      layer.setColour (juce::Colours::black);
                                      layer.fillRect (frequencyLabelRow());
                                      drawFrequencyLabels (layer, std::nullopt);
                                  });
    else
        drawFrequencyLabels (g, live);

    g.setColour (line);
    g.fillRect (left, top, area.getWidth(), 1);
    g.fillRect (left, top, 1, area.getHeight());

    int enabledBands = 0;
    for (int j = 0; j < CadraProcessor::numBands; ++j)
        enabledBands += processor.band (j).enabled ? 1 : 0;

    if (enabledBands == 0)
    {
        const int cx = (int) area.toFloat().getCentreX(), cy = (int) area.toFloat().getCentreY();
        caption (g, "Double-click to place your first band", { cx - 190, cy + 25, 380, 25 }, 15.0f, text);
        caption (g, "Drag to shape. Scroll to focus. Keep every curve in view.", { cx - 250, cy + 52, 500, 22 }, 12.0f, muted);
    }
    caption (g, juce::String (enabledBands) + " / 24 bands", { right - 95, top + 8, 95, 20 }, 10.0f, muted);

    // Last, so the hover display lies over the curves, nodes and labels.
    drawSpectrumHover (g);
}

void CadraEditor::drawFrequencyLabels (juce::Graphics& g, std::optional<double> live)
{
    const int left = graphArea.getX(), right = graphArea.getRight(), bottom = graphArea.getBottom();
    juce::Rectangle<int> liveBox;
    if (live)
    {
        // Centres the 92 pixel box on the frequency, then keeps it inside the graph. With edges at
        // 0 and 600, a marker at 590 asks for 544 and gets 508. The inner max keeps a graph
        // narrower than the box from pushing it past the left edge.
        const int x = std::max (left, std::min (juce::roundToInt (xAt (*live)) - 46, std::max (left, right - 92)));
        liveBox = { x, bottom + 7, 92, 20 };
    }

    for (double f : labelFrequencies)
    {
        const auto label = f >= 1000.0 ? juce::String ((int) (f / 1000.0)) + "k" : juce::String ((int) f);
        // Labels at the ends shift inwards the same way: with a right edge of 600, the 20k label
        // moves from 580 to 560 so that its 40 pixels fit.
        const int x = std::max (left, std::min ((int) xAt (f) - 20, right - 40));
        const juce::Rectangle<int> box { x, bottom + 7, 40, 20 };
        if (live && box.intersects (liveBox))
            continue;
        caption (g, label, box, 11.0f, muted);
    }

    if (live)
        caption (g, cadra::ui::formatGraphFrequency (*live), liveBox, 9.0f, amber);
}

// Draws a 58 by 22 pixel badge centred on the node, with an arrow on each side. It is painted
// before the node's dot, which then covers its middle.
void CadraEditor::drawNodeRoutingIndicator (juce::Graphics& g, cadra::Routing routing, float x, float y, bool enabled)
{
    const float a = enabled ? 1.0f : 0.42f;

    g.setColour (badgeGround.withAlpha (0.88f * a));
    g.fillRoundedRectangle (x - 29.0f, y - 11.0f, 58.0f, 22.0f, 11.0f);
    g.setColour (badgeOutline.withAlpha (0.7f * a));
    g.drawRoundedRectangle (x - 28.5f, y - 10.5f, 57.0f, 21.0f, 11.0f, 1.0f);

    // Stereo lights both arrows, left or right lights one. Mid and side light neither and are told
    // apart by the letter below.
    const bool leftActive = routing == cadra::routingStereo || routing == cadra::routingLeft;
    const bool rightActive = routing == cadra::routingStereo || routing == cadra::routingRight;
    const auto active = badgeActive.withAlpha (a);
    const auto inactive = juce::Colours::white.withAlpha (enabled ? 0.78f : 0.35f);
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path arrow;
    arrow.startNewSubPath (x - 12.0f, y - 4.0f);
    arrow.lineTo (x - 18.0f, y);
    arrow.lineTo (x - 12.0f, y + 4.0f);
    g.setColour (leftActive ? active : inactive);
    g.strokePath (arrow, stroke);

    arrow.clear();
    arrow.startNewSubPath (x + 12.0f, y - 4.0f);
    arrow.lineTo (x + 18.0f, y);
    arrow.lineTo (x + 12.0f, y + 4.0f);
    g.setColour (rightActive ? active : inactive);
    g.strokePath (arrow, stroke);

    const char* letter = routing == cadra::routingMid ? "M" : routing == cadra::routingSide ? "S" : nullptr;
    if (letter != nullptr)
    {
        g.setColour (active);
        g.setFont (cadra::ui::uiFont (8.0f, true));
        // The letter sits at the top of the badge, since the dot takes the centre.
        g.drawText (letter, juce::Rectangle<float> (x - 5.0f, y - 11.0f, 10.0f, 7.0f), juce::Justification::centred, false);
    }
}

//==============================================================================
void CadraEditor::showNodeReadout (int band)
{
    readoutBand = band;
    // drawNodeReadout subtracts this from the time it is given, so its caller must use the same
    // millisecond clock.
    readoutShownAt = juce::Time::getMillisecondCounterHiRes();
    // The readout lies inside the graph; what else the click changed repaints by its own region.
    repaint (graphRegion());
}

void CadraEditor::clearNodeReadout()
{
    readoutBand = -1;
    repaint (graphRegion());
}

void CadraEditor::drawNodeReadout (juce::Graphics& g, double nowMs)
{
    using namespace cadra::ui;

    // Forgets the readout instead of merely hiding it, so it does not come back when the view
    // returns to the graph.
    if (cadra::ui::showsSpectrogram (viewBox) || readoutBand < 0)
    {
        readoutBand = -1;
        return;
    }

    const double a = nodeReadoutOpacity (nowMs - readoutShownAt);
    // Ends the readout once it has faded out, and also when its band was removed meanwhile. The
    // index is checked before the band is read.
    if (! (a > 0.0) || readoutBand >= CadraProcessor::numBands || ! processor.band (readoutBand).used)
    {
        readoutBand = -1;
        return;
    }

    // Read afresh on each paint, so the values and the position follow a band that changes while
    // its readout is visible.
    const auto b = processor.band (readoutBand);
    const auto texts = formatNodeReadout (b.gain, b.frequency, b.q);
    const float x = xAt (b.frequency);
    const float y = nodePosition (b).y;

    const NodeReadoutRect bounds { graphArea.getX(), graphArea.getY(), graphArea.getWidth(), graphArea.getHeight() };
    // Repeats the badge geometry of drawNodeRoutingIndicator and has to follow any change there.
    const NodeReadoutRect badge { juce::roundToInt (x - 29.0f), juce::roundToInt (y - 11.0f), 58, 22 };
    const auto r = placeNodeReadout (bounds, { x, y }, {}, nodeReadoutWidth, nodeReadoutHeight, nodeReadoutGap,
                                     nodeReadoutMargin, badge);
    const juce::Rectangle<float> box ((float) r.x, (float) r.y, (float) r.width, (float) r.height);
    const float alpha = (float) a;

    g.saveState();
    g.reduceClipRegion (graphArea);

    g.setColour (amber.withAlpha (alpha));
    // Clamping the node to the box gives the box's nearest point. A node at (100, 60) and a box
    // spanning 120 to 220 by 40 to 90 join at (120, 60); a node inside the box gives a line of no
    // length.
    g.drawLine (x, y, juce::jlimit (box.getX(), box.getRight(), x), juce::jlimit (box.getY(), box.getBottom(), y), 1.0f);

    g.setColour (readoutGround.withAlpha (0.94f * alpha));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (amber.withAlpha (alpha));
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, std::max (box.getWidth() - 1.0f, 0.0f),
                            std::max (box.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);

    const char* labels[] { "Gain", "Freq", "Q" };
    // Must stay in the order of the labels, as both arrays share one index.
    const std::string* values[] { &texts.gain, &texts.frequency, &texts.q };
    for (int i = 0; i < 3; ++i)
    {
        // Rows start 5, 21 and 37 pixels below the box's top and the last ends at 53, so
        // nodeReadoutHeight has to leave room for that.
        const int rowTop = r.y + 5 + 16 * i;
        g.setColour (juce::Colours::white.withAlpha (0.8f * alpha));
        g.setFont (uiFont (10.0f));
        g.drawText (labels[i], juce::Rectangle<int> (r.x + 8, rowTop, 36, 16), juce::Justification::centredLeft, false);
        g.setColour (juce::Colours::white.withAlpha (alpha));
        g.setFont (uiFont (11.0f));
        g.drawText (juce::String (*values[i]), juce::Rectangle<int> (r.x + 44, rowTop, r.width - 52, 16),
                    juce::Justification::centredRight, false);
    }

    g.restoreState();
}
