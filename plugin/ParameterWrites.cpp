#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The processor whose pending MIDI values this thread is publishing right now; its own parameter
// listener must then leave the pending words alone.
thread_local const CadraProcessor* publishingMidi = nullptr;

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
uint64_t CadraProcessor::packMidiWord (uint32_t sequence, float plainValue) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &plainValue, sizeof (bits));
    return ((uint64_t) sequence << 32) | bits;
}

int CadraProcessor::midiIndexFor (const juce::String& parameterID) const noexcept
{
    const auto found = listenedRoles.find (parameterID);
    return found != listenedRoles.end() ? found->second.fastSlot : -1;
}

void CadraProcessor::clearMidiUpdates() noexcept
{
    for (size_t k = 0; k < fastSlots.size(); ++k)
    {
        pendingWords[k].store (0);
        fastSlots[k].publish.store (0);
    }
    liveInputsMoved();

    // Queued changes carry the generation they were made in; older ones are dropped when drained.
    ++midiGeneration;
}

void CadraProcessor::flushMidiUpdates()
{
    if (! onMessageThread())
        return;

    // Bands switched on outside the write rules become used in the parameters too. The words below are
    // looked at before they are taken: nearly always nothing is set, and taking a word claims its cache
    // line from the threads that set them, 30 times a second.
    for (int b = 0; b < numBands; ++b)
    {
        const auto i = (size_t) b;
        if (implicitCommit[i].load() && implicitCommit[i].exchange (false) && implicitUsed[i].load()
            && ! implicitUnused[i].load() && bandPointers[i].fields[16]->load() < 0.5f)
            commitImplicitUse (b);
    }

    const auto* previous = publishingMidi;
    publishingMidi = this;

    for (size_t k = 0; k < fastSlots.size(); ++k)
    {
        auto& s = fastSlots[k];
        if (s.publish.load() == 0)
            continue;

        const auto old = s.publish.exchange (0);
        if (old == 0 || pendingWords[k].load() != old)
            continue;

        const float normalised = s.parameter->convertTo0to1 (midiWordValue (old));
        if (s.gestures.load() != 0)
        {
            s.parameter->setValueNotifyingHost (normalised);
        }
        else
        {
            s.parameter->beginChangeGesture();
            s.parameter->setValueNotifyingHost (normalised);
            s.parameter->endChangeGesture();
        }

        auto expected = old;
        if (pendingWords[k].compare_exchange_strong (expected, 0))
            liveInputsMoved();
    }

    publishingMidi = previous;

    completeMidiLearn();
    flushMidiLearnQueue();
}

//==============================================================================
bool CadraProcessor::changesLatency (const juce::String& id)
{
    return id.endsWith ("_spectral") || id == "saturation" || id == "processingMode";
}

float CadraProcessor::value (const juce::String& id) const
{
    const int slot = midiIndexFor (id);
    if (slot >= 0)
        return midiValue (slot);

    if (auto* raw = parameters.getRawParameterValue (id))
        return raw->load();

    return 0.0f;
}

void CadraProcessor::syncParameterTree()
{
    // copyState flushes the parameters' values into the tree; that is when the undo manager sees them.
    parameters.copyState();
}

void CadraProcessor::beginUndoStep (const juce::String& name)
{
    // The tree hands changes to the undo manager only when it syncs: without this, edits not yet
    // synced would fall into the new step and an early Undo would undo the previous one.
    syncParameterTree();
    undoManager.beginNewTransaction (name);
}

void CadraProcessor::setValue (const juce::String& id, float plainValue, bool gesture)
{
    if (! (std::abs (plainValue) <= std::numeric_limits<float>::max()))
        return;

    if (auto* parameter = parameters.getParameter (id))
    {
        const int slot = midiIndexFor (id);
        if (slot >= 0)
        {
            if (pendingWords[(size_t) slot].exchange (0) != 0)
                liveInputsMoved();
            fastSlots[(size_t) slot].publish.store (0);
        }

        if (gesture)
            beginGesture (id);

        writeWithRules (*parameter, plainValue, [] (juce::RangedAudioParameter& p, float normalised)
                        { p.setValueNotifyingHost (normalised); });

        if (gesture)
        {
            if (auto* again = parameters.getParameter (id))
            {
                again->endChangeGesture();
                if (slot >= 0)
                    --fastSlots[(size_t) slot].gestures;
            }

            // The edit is one undo step of its own, closed now rather than at the tree's next sync.
            syncParameterTree();
        }
    }

    if (changesLatency (id) && onMessageThread())
        refreshSpectralLatency();
}

void CadraProcessor::writeWithRules (juce::RangedAudioParameter& parameter, float plainValue,
                                     const std::function<void (juce::RangedAudioParameter&, float)>& writer)
{
    const auto id = parameter.getParameterID();

    if (id == "receiveMidi" && plainValue < 0.5f)
        flushMidiUpdates();

    for (int b = 0; b < numBands; ++b)
    {
        if (id == usedIds[(size_t) b])
        {
            const bool used = plainValue > 0.5f, unused = plainValue < 0.5f;
            bool moved = implicitUsed[(size_t) b].exchange (used) != used;
            moved = (implicitUnused[(size_t) b].exchange (unused) != unused) || moved;
            implicitCommit[(size_t) b].exchange (false);
            if (moved)
                liveInputsMoved();
            break;
        }
    }

    if (id.endsWith ("_enabled") && plainValue > 0.5f)
        if (auto* used = parameters.getParameter (id.dropLastCharacters (7) + "used"))
            writer (*used, 1.0f);

    if (id.endsWith ("_used") && plainValue < 0.5f)
        if (auto* enabled = parameters.getParameter (id.dropLastCharacters (4) + "enabled"))
            writer (*enabled, 0.0f);

    writer (parameter, parameter.convertTo0to1 (plainValue));
}

void CadraProcessor::commitImplicitUse (int b)
{
    const auto i = (size_t) b;
    auto* used = parameters.getParameter (usedIds[i]);
    setValue (usedIds[i], 1.0f, false);

    // A host thread may write the parameter while this write is under way. Its value is then the
    // parameter's, but the host may have been told ours last, and the band-use flags may say ours
    // as well: the value the host wrote wins everywhere.
    const float held = used->getValue();
    if (held == 1.0f)
        return;

    const bool on = held > 0.5f;
    implicitUsed[i].store (on);
    implicitUnused[i].store (! on);
    liveInputsMoved();
    used->sendValueChangedMessageToListeners (held);
}

void CadraProcessor::beginGesture (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    flushMidiUpdates();
    beginUndoStep(); // everything before this point belongs to the previous step

    const int slot = midiIndexFor (id);
    if (slot >= 0)
        ++fastSlots[(size_t) slot].gestures;

    parameter->beginChangeGesture();
}

void CadraProcessor::endGesture (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    parameter->endChangeGesture();

    const int slot = midiIndexFor (id);
    if (slot >= 0)
        --fastSlots[(size_t) slot].gestures;
}

void CadraProcessor::clearImplicitUse() noexcept
{
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        implicitUsed[b].store (false);
        implicitUnused[b].store (false);
        implicitCommit[b].store (false);
    }
    liveInputsMoved();
}

void CadraProcessor::parameterChanged (const juce::String& id, float newValue)
{
    const auto found = listenedRoles.find (id);
    if (found == listenedRoles.end())
        return;
    const auto& role = found->second;

    if (role.usedBand >= 0)
    {
        const auto b = (size_t) role.usedBand;
        const bool on = newValue > 0.5f;
        bool moved = implicitUsed[b].exchange (on) != on;
        moved = (implicitUnused[b].exchange (! on) != ! on) || moved;
        implicitCommit[b].store (false);
        if (moved)
            liveInputsMoved();
        return;
    }

    if (role.enabledBand >= 0)
    {
        if (newValue > 0.5f)
        {
            const auto b = (size_t) role.enabledBand;
            bool moved = ! implicitUsed[b].exchange (true);
            moved = implicitUnused[b].exchange (false) || moved;
            implicitCommit[b].store (true);
            if (moved)
                liveInputsMoved();
        }
        return;
    }

    if (publishingMidi == this)
        return;

    // A change that did not come from MIDI supersedes a pending controller value.
    if (role.fastSlot >= 0)
    {
        if (pendingWords[(size_t) role.fastSlot].exchange (0) != 0)
            liveInputsMoved();
        fastSlots[(size_t) role.fastSlot].publish.store (0);
    }
}

//==============================================================================
int CadraProcessor::gestureCount (int index) const noexcept
{
    if (index < 0 || index >= (int) allParameters.size())
        return 0;

    return parameterGestures[(size_t) index].load();
}

void CadraProcessor::GestureTracker::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (index < 0 || index >= (int) owner.allParameters.size())
        return;

    auto& counter = owner.parameterGestures[(size_t) index];
    auto current = counter.load();
    while (! counter.compare_exchange_weak (current, current < 0 ? 0 : current + 1))
    {
    }
}

void CadraProcessor::GestureTracker::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (index < 0 || index >= (int) owner.allParameters.size())
        return;

    auto& counter = owner.parameterGestures[(size_t) index];
    auto current = counter.load();
    while (! counter.compare_exchange_weak (current, current < 2 ? 0 : current - 1))
    {
    }
}
