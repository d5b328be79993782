// Painting the main window: background, header, graph captions, output meter, piano strip, the
// control section's panel and the footer.
#include "editor/AnalyzerDisplay.h"
#include "editor/EditorCaptions.h"
#include "editor/EditorPalette.h"
#include "editor/GraphEditing.h"
#include "editor/GraphText.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace palette = cadra::ui::palette;
using cadra::ui::caption;

const juce::Colour kHeaderOutline (0xff376b9c);
const juce::Colour kTextureTint (0xff101f2d);
const juce::Colour kPreCaption (0xff879aa8);
const juce::Colour kPostCaption (0xff95c2b9);
const juce::Colour kExternalCaption (0xffbd9bd3);
const juce::Colour kScaleCaption (0xff8ab7e8);  // gain scale, "EQ" and "L"
const juce::Colour kOverlapCaption (0xffdf9a7d);
const juce::Colour kMeterBar (0xff80b9a0);
const juce::Colour kMeterOver (0xffe88375);
const juce::Colour kWhiteKey (0xffb8c5c6);

// The window's ground: the background texture stretched over the window under a thin ink veil.
juce::Image composeBackground (const juce::Image& texture, juce::Rectangle<int> window)
{
    // The image is left uncleared because fillAll covers each pixel next. RGB without alpha suits
    // a ground that is always opaque.
    juce::Image image (juce::Image::RGB, window.getWidth(), window.getHeight(), false);
    juce::Graphics g (image);
    // Comes first so that a texture that failed to load still leaves a plain ground, not undefined
    // pixels.
    g.fillAll (palette::ink);
    if (texture.isValid())
    {
        g.drawImage (texture, window.toFloat(), juce::RectanglePlacement::fillDestination);
        g.fillAll (palette::ink.withAlpha (0.15f));
    }
    return image;
}

// The panels' ground: one window-sized texture, tinted; each panel shows the part of it that lies
// behind it.
juce::Image composePanelGround (const juce::Image& texture, juce::Rectangle<int> window)
{
    juce::Image image (juce::Image::RGB, window.getWidth(), window.getHeight(), false);
    juce::Graphics g (image);
    g.fillAll (palette::ink);
    if (texture.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (texture, window.toFloat(), juce::RectanglePlacement::fillDestination);
    }
    // Drawn with or without a texture. It keeps a quarter of the texture's contrast: a red value
    // of 200 under the tint's 16 becomes 0.75 * 16 + 0.25 * 200 = 62.
    g.fillAll (kTextureTint.withAlpha (0.75f));
    return image;
}

// A panel is the composed ground seen through its own rounded clip: no texture copy per panel.
void fillTexturedPanel (juce::Graphics& g, const juce::Image& ground, juce::Rectangle<float> area, float cornerSize)
{
    // Restores the clip on return; otherwise whatever is drawn after the panel would be cut to its
    // shape.
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path shape;
    shape.addRoundedRectangle (area, cornerSize);
    g.reduceClipRegion (shape);
    // Drawn at 0, 0 and not at the panel's corner, so neighbouring panels show one continuous
    // texture. This needs g to have the window's origin.
    g.drawImageAt (ground, 0, 0);
}

juce::Rectangle<int> box (int x, int y, int w, int h) { return { x, y, w, h }; }
} // namespace

void CadraEditor::paint (juce::Graphics& g)
{
    const bool spectrogramView = cadra::ui::showsSpectrogram (viewBox);

    const auto window = getLocalBounds();
    // Rebuilt only when the window's size differs, since stretching a texture over the window on
    // each repaint would be costly.
    if (backgroundCache.getBounds() != window)
        backgroundCache = composeBackground (backgroundTexture, window);
    if (panelCache.getBounds() != window)
        panelCache = composePanelGround (panelTexture, window);
    {
        // Not beneath what covers it whole: the graph's ground but its round corners, and the
        // meter, which is a layer but its round corners.
        juce::Graphics::ScopedSaveState saved (g);
        const auto ground = graphGround();
        // Together the two exclusions leave only the right-hand corner squares. For a ground of
        // 800 by 400 and a corner of 8, this one removes 792 by 400 and the next removes 8 by 384,
        // so the background is still drawn behind the two rounded corners.
        g.excludeClipRegion (ground.withTrimmedRight (groundCorner));
        g.excludeClipRegion (ground.withLeft (ground.getRight() - groundCorner).reduced (0, groundCorner));
        // Holds only if drawMeter will use its layer in this same paint, as it then redraws the
        // background in the corners itself. Otherwise the background must be laid here, or the
        // corners would show nothing behind them.
        if (layersDrawnOneToOne (g) && g.clipRegionIntersects (meterRegion()))
            g.excludeClipRegion (meterGround().getIntersection (meterRegion()));
        g.drawImageAt (backgroundCache, 0, 0);
    }

    // A region outside the clip is skipped whole: its drawing would leave no pixel, but laying out
    // its text and paths would still cost.
    if (g.clipRegionIntersects (headerRegion()))
        paintHeader (g);
    if (g.clipRegionIntersects (graphRegion()))
    {
        // The order is the stacking: piano and captions go over the graph, and the node readout
        // goes last so that nothing here covers it.
        drawGraph (g);
        drawPiano (g);
        if (! spectrogramView)
            paintGraphCaptions (g);
        drawNodeReadout (g, juce::Time::getMillisecondCounterHiRes());
    }
    if (g.clipRegionIntersects (meterRegion()))
        drawMeter (g);
    if (g.clipRegionIntersects (inspectorRegion()))
        paintInspector (g);
    if (g.clipRegionIntersects (footerRegion()))
        paintFooter (g);

    forgetLooksPaintedDifferently (g);
}

void CadraEditor::paintHeader (juce::Graphics& g)
{
    const int W = getWidth();
    g.setColour (palette::line);
    g.drawHorizontalLine (145, 16.0f, (float) (W - 16));

    // Images are drawn with the opacity of the current colour, so the colour set here also governs
    // the two pictures below.
    g.setColour (palette::text);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (wordmarkImage, { 8.0f, 8.0f, 154.0f, 34.0f }, juce::RectanglePlacement::centred);
    g.drawImage (makerLogoImage, { 31.0f, 46.0f, 108.0f, 36.0f }, juce::RectanglePlacement::centred);

    // The header panel stops growing leftwards below the smallest width.
    const int P = std::max (W, 920);
    // The right edge stays 12 px inside the window from 920 px upwards: at 1200 the panel is 1014
    // wide and ends at 1188. At 800 it keeps the width for 920 and runs past the window's edge, so
    // its contents are not squeezed.
    const juce::Rectangle<float> header (174.0f, 8.0f, (float) (P - 186), 76.0f);
    fillTexturedPanel (g, panelCache, header, 6.0f);
    g.setColour (kHeaderOutline);
    g.drawRoundedRectangle (header, 6.0f, 1.2f);

    g.setColour (palette::muted);
    g.setFont (cadra::ui::uiFont (9.0f));
    // Placed from P, not from the window's width, so it keeps its distance to the header panel in
    // a narrow window. Up to two lines are allowed.
    g.drawFittedText (cadra::ui::saturationDriveCaption, box (P - 548, 88, 60, 30), juce::Justification::centred, 2);
    caption (g, "Scale", box (12, 120, 42, 20), 10.0f, palette::muted);
    caption (g, "Output", box (184, 120, 44, 20), 10.0f, palette::muted);
}

void CadraEditor::paintGraphCaptions (juce::Graphics& g)
{
    const int gx = graphArea.getX(), gy = graphArea.getY(), gw = graphArea.getWidth(), gh = graphArea.getHeight();
    const int outputChannels = processor.getMainBusNumOutputChannels();

    {
        const auto& s = analyzerSettings;
        // PRE and POST are dimmed when their trace is hidden, so their places stay readable. The
        // external caption is left out instead.
        caption (g, "PRE", box (gx + 247, gy + 8, 35, 19), 10.0f, kPreCaption.withAlpha (s.showPre ? 1.0f : 0.3f));
        caption (g, "POST", box (gx + 310, gy + 8, 40, 19), 10.0f, kPostCaption.withAlpha (s.showPost ? 1.0f : 0.3f));
        if (s.showExternal)
            caption (g, cadra::ui::externalTraceCaption (analyzerModel.externalConnected()),
                     box (gx + 372, gy + 8, 137, 19), 9.0f, kExternalCaption);
        caption (g, cadra::ui::analyzerStatusText (s, spectrumSeen, analyzerWaiting, analyzerModel.fftSize()),
                 box (gx + gw - 255, gy + 8, 137, 19), 9.0f, palette::muted);
        // In the gain scale's layer, unless that is drawn in its turn.
        if (! groundLayersShown (g))
            drawGainScale (g);

        if (s.overlap)
            caption (g, "Post / external overlap", box (gx + 12, gy + gh - 24, 145, 18), 9.0f, kOverlapCaption);

        // Only the cache index is clamped, to its 24 entries; the caption itself receives
        // selectedBand unchanged.
        caption (g, cadra::ui::responseCaption (dynamicBandsActive, selectedBand,
                                                dynamicOffsetCache[(size_t) juce::jlimit (0, 23, selectedBand)], outputChannels),
                 box (gx + 12, gy + 8, 190, 19), 10.0f, palette::amber);
        // The two letters matter only while the channels have different curves; with one shared
        // curve there is nothing to tell apart.
        if (channelsDiffer)
        {
            caption (g, "L", box (gx + 208, gy + 8, 20, 19), 10.0f, kScaleCaption);
            caption (g, "R", box (gx + 233, gy + 8, 20, 19), 10.0f, juce::Colour (0xffd995b9));
        }
    }

}

void CadraEditor::drawGainScale (juce::Graphics& g)
{
    const int gx = graphArea.getX(), gw = graphArea.getWidth(), iy = inspectorArea.getY();
    // Placed by the inspector's top and not by the scale, so it follows the panel when the layout
    // changes.
    caption (g, "EQ", box (gx + gw + 1, iy - 20, 28, 18), 11.0f, kScaleCaption);

    const auto scale = cadra::ui::gainScale (graphArea, graphRangeDb);
    // y, shown and graphGainLabels are parallel, so one index serves all three. A label not marked
    // as shown is skipped, and the offset of 9 centres its 18 px box on its line.
    for (size_t i = 0; i < scale.y.size(); ++i)
        if (scale.shown[i])
            caption (g, cadra::ui::gainLabelText (cadra::ui::graphGainLabels[i]), box (gx + gw + 1, scale.y[i] - 9, 28, 18),
                     cadra::ui::gainLabelHeight, kScaleCaption);
}

void CadraEditor::paintInspector (juce::Graphics& g)
{
    const int ix = inspectorArea.getX(), iy = inspectorArea.getY();
    const int outputChannels = processor.getMainBusNumOutputChannels();

    // The control section's panel.
    fillTexturedPanel (g, panelCache, inspectorArea.toFloat(), 8.0f);
    g.setColour (palette::inspectorRed);
    g.drawRoundedRectangle (inspectorArea.toFloat(), 8.0f, 1.8f);

    const auto band = processor.band (selectedBand);
    caption (g, "FREQUENCY", box (ix + 12, iy + 43, 92, 17), 10.0f, palette::inspectorText);
    caption (g, "GAIN", box (ix + 110, iy + 43, 92, 17), 10.0f, palette::inspectorText);
    caption (g, "Q", box (ix + 208, iy + 43, 92, 17), 10.0f, palette::inspectorText);
    // The hint turns amber while selectedBand points at an unused slot, where the controls have no
    // band to act on.
    caption (g, cadra::ui::inspectorHint (selectionCount(), band.used), box (ix + 12, iy + 164, 288, 18), 10.0f,
             band.used ? palette::inspectorText : palette::amber);
    g.setColour (palette::line);
    // Divides the band's own values on the left from the chosen section, whose captions start at
    // 316.
    g.drawVerticalLine (ix + 307, (float) (iy + 43), (float) (iy + 180));

    // Places a section's caption relative to the panel's corner, so all of them follow when the
    // inspector is dragged.
    const auto sectionCaption = [&] (const char* text, int x, int y, int w, int h, float height,
                                     juce::Colour colour = palette::inspectorText)
    { caption (g, text, box (ix + x, iy + y, w, h), height, colour); };

    // The id's Value: looking it up among the items allocates.
    switch ((int) sectionBox.getSelectedIdAsValue().getValue())
    {
        // The cases draw captions only. Their offsets must match where the section's controls are
        // laid out, so a control that moves needs its caption moved too.
        case 1:
            sectionCaption ("SHAPE", 316, 40, 150, 16, 9.0f);
            sectionCaption ("STEREO PLACEMENT", 480, 40, 180, 16, 9.0f);
            sectionCaption ("SLOPE", 316, 91, 420, 16, 9.0f);
            sectionCaption ("SPEAKERS", 316, 139, 420, 15, 9.0f);
            break;
        case 2:
            sectionCaption ("THRESHOLD", 316, 77, 86, 16, 9.0f);
            sectionCaption ("RANGE", 411, 77, 86, 16, 9.0f);
            sectionCaption ("ATTACK", 523, 77, 86, 16, 9.0f);
            sectionCaption ("RELEASE", 618, 77, 86, 16, 9.0f);
            break;
        case 3:
        {
            // The same two fields serve both detector modes, so their captions follow the button:
            // two cutoffs when it is on, frequency and Q when it is off.
            const bool free = cutoffsButton.getToggleState();
            sectionCaption (free ? "Low cutoff Hz" : "Detector Hz", 316, 86, 120, 28, 10.0f);
            sectionCaption (free ? "High cutoff Hz" : "Detector Q", 316, 134, 120, 28, 10.0f);
            break;
        }
        case 4:
            sectionCaption ("DENSITY", 316, 94, 96, 25, 10.0f);
            sectionCaption ("Low: wider correction   /   High: narrow detail", 316, 130, 420, 20, 10.0f);
            sectionCaption ("Spectral processing adds 2560 samples of latency.", 316, 157, 420, 20, 10.0f,
                            palette::amber);
            break;
        // Takes each remaining id, so an unexpected one still shows the output captions and not an
        // empty panel.
        default:
            caption (g, cadra::ui::outputBalanceCaption (outputChannels), box (ix + 316, iy + 79, 420, 15), 9.0f,
                     palette::inspectorText);
            sectionCaption ("Saturation and Drive are always available above the graph.", 469, 130, 267, 27, 10.0f);
            break;
    }

}

void CadraEditor::paintFooter (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const bool spectrogramView = cadra::ui::showsSpectrogram (viewBox);
    caption (g, cadra::ui::footerLatencyText (processor.getLatencySamples()), box (20, H - 26, 270, 20), 10.0f,
             palette::muted);
    // An active solo is passed along with the ordinary status, as it changes what is heard and can
    // be reported as a warning.
    const auto status = cadra::ui::statusLine (processor.soloBand.load() >= 0, statusText, spectrogramView);
    // Anchored to the right: in a window 1200 px wide the text runs from 590 to 1095, clear of the
    // latency text, which ends at 290.
    caption (g, status.text, box (W - 610, H - 26, 505, 20), 10.0f,
             status.soloWarning ? palette::amber : palette::muted);
}

void CadraEditor::paintOverChildren (juce::Graphics& g)
{
    // Runs after the child components have been painted, so the outline lies over the controls;
    // drawn in paint() they would hide it.
    midiLearnOutline.paint (g);
}

juce::Rectangle<int> CadraEditor::meterGround() const
{
    // Reaches from the graph's top to the meter's bottom, because the scale inside is measured
    // from the graph and not from the meter's own area.
    return { meterArea.getX(), graphArea.getY(), meterArea.getWidth(), meterArea.getBottom() - graphArea.getY() };
}

void CadraEditor::drawMeter (juce::Graphics& g)
{
    const int mx = meterArea.getX(), my = meterArea.getY(), mw = meterArea.getWidth(), mh = meterArea.getHeight();
    const int gy = graphArea.getY();

    // The ground, the ticks and labels and "OUT" are a layer; the bars are drawn over it and the
    // ticks again over the bars, as they would be drawn in their turn. The round corners are drawn
    // afresh on the background: a curve drawn at another origin, as in the layer, is flattened a
    // little differently.
    const bool layered = layersDrawnOneToOne (g);
    // Shared with paint(), which leaves out the background beneath exactly this rectangle; the two
    // must stay the same.
    const auto ground = meterGround();
    if (layered)
    {
        // The graph's height goes along with the ground because the scale's length, and with it
        // each tick and label, depends on it.
        meterScaleLayer.blit (g, ground, { (float) graphArea.getHeight(), 0.0f, 0.0f, 0.0f },
                              [this] (juce::Graphics& layer) { drawMeterScale (layer); });
        // Two full-width bands, each as high as a corner, at the top and the bottom; the rest of
        // the layer stays as it was copied.
        for (const auto corners : { ground.withHeight (meterCorner), ground.withTop (ground.getBottom() - meterCorner) })
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (corners);
            // Replaces the layer's corner pixels before the black shape is drawn again. Without it
            // the new antialiased edge would blend over the old one and come out darker.
            g.drawImageAt (backgroundCache, 0, 0);
            g.setColour (juce::Colours::black);
            g.fillRoundedRectangle (ground.toFloat(), (float) meterCorner);
        }
    }
    else
    {
        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (ground.toFloat(), (float) meterCorner);
    }

    // 0 dB at the graph's +range line, -90 dB one and a half graph spans further down.
    const auto top = (float) (gy + 16);
    // Derived from the graph's height, as in drawMeterTicks, so bars and ticks share one scale.
    const int length = cadra::ui::meterScaleLength (graphArea.getHeight());

    for (int channel = 0; channel < 2; ++channel)
    {
        // The bars start 3 and 10 px from the left and are 5 px wide, which leaves a gap of 2 px.
        // drawMeterTicks repeats these numbers, so change both together.
        const auto x = (float) (mx + 3 + 7 * channel);
        g.setColour (juce::Colours::black);
        // Clears the full bar first, which also wipes out the ticks the layer drew there; that is
        // why they are drawn again after the loop.
        g.fillRect (x, top, 5.0f, (float) length);
        const float level = meterDb[channel];
        const float from = cadra::ui::meterLevelPosition (level, top, length);
        // Exactly 0 dB still has the normal colour; only a level above it takes the over colour.
        g.setColour (level > 0.0f ? kMeterOver : kMeterBar);
        // Fills from the level down to the scale's end. With top at 16, a length of 600 and a
        // level position of 116, the height is 16 + 600 - 116 = 500.
        g.fillRect (x, from, 5.0f, top + (float) length - from);
    }

    drawMeterTicks (g, ! layered);

    // Drawn on each pass and kept out of the layer, because the held value changes while the
    // ground does not. OUT is fixed, so it is drawn here only without the layer.
    caption (g, cadra::ui::meterHoldText (meterHoldDb), box (mx, my + mh - 43, mw, 20), 11.0f, palette::meterLabel);
    if (! layered)
        caption (g, "OUT", box (mx, my + mh - 23, mw, 20), 11.0f, palette::meterLabel);
}

void CadraEditor::drawMeterScale (juce::Graphics& g)
{
    const int mx = meterArea.getX(), my = meterArea.getY(), mw = meterArea.getWidth(), mh = meterArea.getHeight();
    g.setColour (juce::Colours::black);
    // Kept to what depends on sizes alone. A level or another changing value drawn here would stay
    // frozen in the layer.
    g.fillRoundedRectangle (meterGround().toFloat(), (float) meterCorner);
    drawMeterTicks (g, true);
    // Below the bars and apart from the hold readout above it.
    caption (g, "OUT", box (mx, my + mh - 23, mw, 20), 11.0f, palette::meterLabel);
}

void CadraEditor::drawMeterTicks (juce::Graphics& g, bool labelled)
{
    // Unlabelled: only where the bars cross the ticks, the rest of each tick being the layer's.
    const int mx = meterArea.getX();
    const auto top = (float) (graphArea.getY() + 16);
    const int length = cadra::ui::meterScaleLength (graphArea.getHeight());
    for (const float v : cadra::ui::outputMeterLabels)
    {
        // Rounded to a whole pixel by the same sum in both passes, so the short pieces over the
        // bars join the layer's ticks without a step.
        const int y = (int) std::lround (cadra::ui::meterLevelPosition (v, top, length));
        g.setColour (palette::line);
        if (! labelled)
        {
            // From 3 to 8 and from 10 to 15 px, exactly the two bars, so the layer's labels and
            // outer tick ends are not drawn twice.
            for (int channel = 0; channel < 2; ++channel)
                g.drawHorizontalLine (y, (float) (mx + 3 + 7 * channel), (float) (mx + 8 + 7 * channel));
            continue;
        }
        // Runs under both bars and 2 px beyond them, up to where the label begins.
        g.drawHorizontalLine (y, (float) (mx + 2), (float) (mx + 17));
        caption (g, juce::String ((int) v), box (mx + 17, y - 8, 22, 16), 11.0f, palette::meterLabel);
    }
}

void CadraEditor::drawPiano (juce::Graphics& g)
{
    if (cadra::ui::showsSpectrogram (viewBox) || ! pianoButton.getToggleState())
        return;

    // The strip covers its area whole, so its picture may stand for it whatever lies beneath.
    if (layersDrawnOneToOne (g))
        pianoLayer.blit (g, pianoArea, { (float) graphArea.getX(), (float) graphArea.getWidth(), 0.0f, 0.0f },
                         [this] (juce::Graphics& layer) { drawPianoKeys (layer); });
    else
        drawPianoKeys (g);
}

void CadraEditor::drawPianoKeys (juce::Graphics& g)
{
    const auto area = pianoArea.toFloat();
    const float py = area.getY(), ph = area.getHeight();
    // Keys outside 20 Hz..20 kHz collapse onto the strip's edges.
    const auto noteX = [this] (double note)
    { return xAt (cadra::editing::frequencyForMidi (note)); };

    juce::Graphics::ScopedSaveState saved (g);
    // Clipped to the strip because the keys are drawn from a wider range of notes than the graph
    // shows.
    g.reduceClipRegion (pianoArea);
    g.setColour (palette::graphInk);
    g.fillRect (area);

    // In standard tuning notes 0 to 149 run from about 8 Hz to well past 20 kHz, so no part of the
    // strip is left without keys.
    for (int note = 0; note < 150; ++note)
    {
        if (cadra::ui::isBlackKey (note))
            continue;
        // A white key reaches beneath its black neighbours, so its span is wider than one semitone
        // and its ends come from a helper.
        const auto [from, to] = cadra::ui::whiteKeySpan (note);
        const float left = noteX (from), right = noteX (to);
        g.setColour (kWhiteKey);
        g.fillRect (left, py, right - left, ph);
        g.setColour (palette::ink);
        g.drawVerticalLine ((int) right, py, py + ph);
        // Multiples of 12 are the Cs, such as 60. Labelling one key per octave keeps the narrow
        // keys readable.
        if (note % 12 == 0)
            caption (g, cadra::ui::pianoKeyLabel (note), box ((int) left, (int) (py + 7.0f), (int) (right - left), 10),
                     8.0f, palette::ink);
    }

    g.setColour (palette::ink);
    // A second pass after all the white keys, since the next white key would otherwise paint over
    // half of each black one.
    for (int note = 0; note < 150; ++note)
        if (cadra::ui::isBlackKey (note))
        {
            // A black key is 0.72 semitones wide, centred on its note, and covers the upper 62 %
            // of the strip: 24.8 px of 40. The lower part is left to the white keys.
            const float left = noteX (note - 0.36), right = noteX (note + 0.36);
            g.fillRect (left, py, right - left, 0.62f * ph);
        }
}
