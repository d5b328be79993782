// Selection, focus and the bookkeeping that turns one user edit into one undo step with host
// change gestures on exactly the parameters it writes.

#include "editor/PluginEditor.h"

#include "plugin/PluginProcessor.h"
#include "state/ValueEquality.h"

#include <algorithm>
#include <cmath>

namespace
{
// Note snapping keeps a snapped frequency inside the 10 Hz to 30 kHz parameter range: notes 4
// (about 10.3 Hz) to 142 (about 29.83 kHz).
double snapToNote (double hz) noexcept
{
    return cadra::editing::frequencyForMidi (std::clamp (cadra::editing::nearestMidi (hz), 4, 142));
}

double roundToHundredths (double hz) noexcept { return std::round (hz * 100.0) / 100.0; }
} // namespace

int CadraEditor::selectionCount() const
{
    int count = 0;
    for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
        if (selection[slot] && processor.band (slot).used)
            ++count;
    return count;
}

std::vector<cadra::editing::EditableBand> CadraEditor::captureSelection() const
{
    std::vector<cadra::editing::EditableBand> bands;
    for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
    {
        if (! selection[slot])
            continue;
        const auto b = processor.band (slot);
        if (b.used)
            bands.push_back ({ slot, b.frequency, b.gain, b.q, cadra::editing::shapeHasGain (b.shape) });
    }
    return bands;
}

void CadraEditor::beginCapturedGestures (std::vector<juce::String>& open, const std::vector<juce::String>& ids,
                                         const juce::String& transactionName)
{
    open.clear();

    // Each gesture the processor begins closes the step before it (values written so far stay
    // there, MIDI values still pending are published first) and counts the gesture, so MIDI does
    // not wrap its own gesture around a parameter the user is holding.
    for (const auto& id : ids)
    {
        if (processor.parameters.getParameter (id) == nullptr)
            continue;
        processor.beginGesture (id);
        open.push_back (id);
    }

    // Then the edit's own named step; the tree was brought up to date above or is now.
    processor.beginUndoStep (transactionName);
    namedTransactionList = &open;
}

void CadraEditor::endCapturedGestures (std::vector<juce::String>& open)
{
    // A list that opened the named step closes it even when it captured nothing: otherwise the
    // name would stay pending and label the next unrelated change.
    const bool ownsTransaction = namedTransactionList == &open;
    if (open.empty() && ! ownsTransaction)
        return;

    const auto ids = std::move (open);
    open.clear();
    if (ownsTransaction)
        namedTransactionList = nullptr;

    for (const auto& id : ids)
        processor.endGesture (id); // skips ids whose parameter is gone

    // The edit's last values land in its step; later changes start a new one.
    processor.beginUndoStep();
}

void CadraEditor::endNodeDrag()
{
    const bool dragWasActive = bandDragActive;
    dragBand = -1;
    dragHasGain = false;
    bandDragActive = false;
    dragBands.clear();
    endCapturedGestures (dragGestureIds);
    if (dragWasActive && autoRange)
    {
        // The Auto range is refitted once the drag has ended.
        responseDirty = true;
        repaint (graphRegion());
    }
}

void CadraEditor::closeEditingGestures()
{
    endNodeDrag();
    finishParameterGesture();
    inspectorDragActive = false;
}

void CadraEditor::finishParameterGesture()
{
    knobGestureId.clear();
    knobGestureField.clear();
    knobGestureActive = false;
    knobBands.clear();
    endCapturedGestures (knobGestureIds);
}

void CadraEditor::applyGroup (const std::vector<cadra::editing::EditableBand>& bands, cadra::editing::GroupDelta delta,
                              bool frequency, bool gain, bool q, bool roundFrequency)
{
    if (frequency && snapButton.getToggleState())
        delta.octaves = cadra::editing::quantizedGroupOctaves (bands, selectedBand, delta.octaves);

    for (const auto& b : cadra::editing::applyDelta (bands, delta))
    {
        if (frequency)
        {
            auto hz = b.frequency;
            if (roundFrequency)
                hz = roundToHundredths (std::clamp (hz, cadra::editing::minFrequency, cadra::editing::maxFrequency));
            processor.setValue (CadraProcessor::bandId (b.index, "frequency"), (float) hz, false);
        }
        if (gain && b.hasGain)
            processor.setValue (CadraProcessor::bandId (b.index, "gain"), (float) b.gain, false);
        if (q)
            processor.setValue (CadraProcessor::bandId (b.index, "q"), (float) b.q, false);
    }
}

double CadraEditor::snappedFrequency (double hz) const
{
    return snapButton.getToggleState() ? snapToNote (hz) : hz;
}

CadraEditor::ActionFrequency CadraEditor::graphActionFrequencyAt (float x) const
{
    // The graph's axis: logarithmic, 20 Hz at the left edge to 20 kHz at the right.
    const double rel = ((double) x - graphArea.getX()) / (double) graphArea.getWidth();
    double f = rel < 0.0 ? 20.0 : 20.0 * std::pow (1000.0, std::min (rel, 1.0));
    if (snapButton.getToggleState())
        f = snapToNote (f);

    ActionFrequency result;
    if (! std::isfinite (f))
        result.requested = 20.0;
    else if (f < 10.0)
        result.requested = 10.0;
    else
        result.requested = roundToHundredths (std::min (f, 30000.0));
    result.stored = result.requested;

    // What the parameter of the band this action would add really holds after quantisation.
    int slot = 0;
    for (int b = 0; b < CadraProcessor::numBands; ++b)
    {
        if (! processor.band (b).used)
        {
            slot = b;
            break;
        }
    }

    const auto id = CadraProcessor::bandId (slot, "frequency");
    auto* parameter = processor.parameters.getParameter (id);
    auto* raw = processor.parameters.getRawParameterValue (id);
    if (parameter != nullptr && raw != nullptr)
    {
        auto legal = (float) result.requested;
        for (int pass = 0; pass < 2; ++pass)
            legal = parameter->convertFrom0to1 (parameter->convertTo0to1 (legal));
        const auto current = raw->load();
        result.stored = cadra::valuesEqual (current, legal) ? current : legal;
    }
    return result;
}

void CadraEditor::beginParameterGesture (const juce::String& id)
{
    closeEditingGestures();

    knobGestureId = id;
    knobGestureActive = true;
    knobGestureField.clear();
    knobBands = captureSelection();

    for (const char* key : { "frequency", "gain", "q" })
        if (id == CadraProcessor::bandId (selectedBand, key))
            knobGestureField = key;

    std::vector<juce::String> ids;
    if (knobBands.size() > 1 && knobGestureField.isNotEmpty())
    {
        for (const auto& b : knobBands)
            if (knobGestureField != "gain" || b.hasGain)
                ids.push_back (CadraProcessor::bandId (b.index, knobGestureField));
    }
    else
    {
        ids.push_back (id);
    }

    beginCapturedGestures (knobGestureIds, ids, knobBands.size() > 1 ? "Edit selected bands" : "Edit parameter");
}

void CadraEditor::applyParameterValue (const juce::String& field, double value)
{
    if (knobGestureActive && knobBands.size() > 1 && field == knobGestureField)
    {
        const auto focused = std::find_if (knobBands.begin(), knobBands.end(),
                                           [this] (const auto& b) { return b.index == selectedBand; });
        if (focused != knobBands.end())
        {
            // Measured from the values captured at the start, so a long movement accumulates no drift.
            cadra::editing::GroupDelta delta;
            if (field == "frequency")
                delta.octaves = std::log2 (std::max (value, 10.0) / focused->frequency);
            else if (field == "gain")
                delta.gainDb = value - focused->gain;
            else
                delta.qOctaves = std::log2 (std::max (value, 0.1) / focused->q);

            applyGroup (knobBands, delta, field == "frequency", field == "gain", field == "q", false);
            return;
        }
    }

    const auto id = knobGestureActive ? knobGestureId : CadraProcessor::bandId (selectedBand, field);
    if (field == "frequency" && snapButton.getToggleState())
        value = snapToNote (value);

    // Outside a knob gesture (a typed value, a reset) the write is its own step with its own gesture.
    processor.setValue (id, (float) value, ! knobGestureActive);
}

void CadraEditor::startBandGesture (juce::Point<float> position)
{
    closeEditingGestures();

    dragBands = captureSelection();
    if (dragBands.empty())
        return;

    dragBand = selectedBand;
    dragHasGain = cadra::editing::shapeHasGain (processor.band (selectedBand).shape);
    dragStart = position;
    dragRangeDb = autoRange ? 30.0f : graphRangeDb;

    std::vector<juce::String> ids;
    for (const auto& b : dragBands)
    {
        ids.push_back (CadraProcessor::bandId (b.index, "frequency"));
        if (b.hasGain)
            ids.push_back (CadraProcessor::bandId (b.index, "gain"));
    }
    beginCapturedGestures (dragGestureIds, ids, dragBands.size() > 1 ? "Move selected bands" : "Move band");

    bandDragActive = true;
    mouseInside = true;
    lastMouse = position;
}

void CadraEditor::setSelected (int band, bool keepSelection)
{
    band = std::clamp (band, 0, CadraProcessor::numBands - 1);
    if (band != selectedBand)
        closeEditingGestures();

    selectedBand = band;
    processor.selectedBand.exchange (band); // the band the MIDI "selected band" controls address

    if (! keepSelection)
        for (int slot = 0; slot < CadraProcessor::numBands; ++slot)
            selection[slot] = slot == band;

    inspectorPosition = -1.0;

    // An active solo follows the focus.
    if (processor.soloBand.load() >= 0)
        processor.soloBand.exchange (band);

    updateControls();
    resized();
    repaintChangedRegions (false);
}

void CadraEditor::setSelectedRouting (int itemId)
{
    if (itemId < 1 || updatingControls)
        return;

    processor.setValue (CadraProcessor::bandId (selectedBand, "routing"), (float) (itemId - 1), true);
    updateControls();
    repaintChangedRegions (false);
}
