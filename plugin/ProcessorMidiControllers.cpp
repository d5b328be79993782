/*
 * Routes MIDI controller messages to parameters and lets the user assign controllers by moving
 * them. receiveController takes no lock: it looks the controller up in learnTable, then either
 * stores a packed word for a fast slot or queues the value for flushMidiLearnQueue, which writes
 * it to the parameter. A controller caught while learning is handed to completeMidiLearn, which
 * updates learnMap under midiLock and republishes it as the atomic learnTable. initialiseMidiLearn
 * must run first, since the other methods index the tables it sizes and fills.
 */
#include "plugin/PluginProcessor.h"
#include "state/ValueEquality.h"

#include <cmath>
#include <limits>

// A position in this list is the index carried by a band target's code, and thresholdField relies
// on "threshold" being at 3, so reordering changes what existing codes mean.
const std::array<const char*, CadraProcessor::numLearnFields> CadraProcessor::learnBandFields {
    "frequency", "gain", "q", "threshold", "range", "attack", "release", "detectorFrequency", "detectorQ",
    "detectorLow", "detectorHigh", "spectralDensity", "attackSpeed", "releaseSpeed", "slopeValue", "shape",
    "routing", "detectorMode", "speakers", "enabled", "dynamic", "external", "used", "dynamicAuto",
    "thresholdAuto", "detectorCutoffs", "spectral", "spectralTilt", "timingPercent"
};

namespace
{
// Positions in a cached band (storage order of the band fields).
constexpr size_t cachedDynamicAuto = 17;
constexpr size_t cachedThresholdAuto = 30;
// The learnable field that follows the automatic threshold when it is on.
constexpr int thresholdField = 3;

// Queued values lie between 0 and 1, so NaN can mark an empty entry. It has to be tested with
// isnan, because NaN is not equal to itself.
constexpr float noQueuedValue = std::numeric_limits<float>::quiet_NaN();
} // namespace

void CadraProcessor::initialiseMidiLearn()
{
    const auto indexOf = [this] (const juce::String& id)
    {
        auto* parameter = parameters.getParameter (id);
        return parameter != nullptr ? parameter->getParameterIndex() : -1;
    };

    for (int f = 0; f < numLearnFields; ++f)
        for (int b = 0; b < numBands; ++b)
            learnIndex[(size_t) f][(size_t) b] = indexOf (bandId (b, learnBandFields[(size_t) f]));

    // One extra row after the learnable fields holds the offset that replaces the threshold while
    // that is automatic.
    for (int b = 0; b < numBands; ++b)
        learnIndex[(size_t) numLearnFields][(size_t) b] = indexOf (bandId (b, "thresholdOffset"));

    // dependents[p] lists the switches to turn on when parameter p is moved by a controller, so
    // that the move has an effect: setting "slopeValue" turns on "slopeFree".
    dependents.assign (allParameters.size(), {});
    const auto depend = [&] (int b, const char* key, std::initializer_list<const char*> switchedOn)
    {
        const int p = indexOf (bandId (b, key));
        if (p < 0)
            return;
        for (const auto* other : switchedOn)
            if (const int d = indexOf (bandId (b, other)); d >= 0)
                dependents[(size_t) p].push_back (d);
    };
    for (int b = 0; b < numBands; ++b)
    {
        depend (b, "slopeValue", { "slopeFree" });
        depend (b, "used", { "enabled" });
        depend (b, "spectral", { "used", "enabled", "dynamic", "spectralTilt" });
    }

    latestQueued.assign (allParameters.size(), noQueuedValue);
    latestGeneration.assign (allParameters.size(), 0);
    // A parameter is listed at most once per list, so this capacity is enough and later push_back
    // calls do not allocate.
    collectingQueued.reserve (allParameters.size());
    writingQueued.reserve (allParameters.size());

    for (auto& word : learnTable)
        word.store (0);
    learnMap.fill ({});
}

//==============================================================================
void CadraProcessor::receiveController (int channel, int controller, int value) noexcept
{
    if (controller >= cadra::midi::numUsableControllers)
        return;

    const int entry = cadra::midi::entryFor (channel, controller);

    // Learning: the first controller after arming is caught; its own value changes nothing, but
    // its provisional table word lets the next messages move the target at once.
    if (armedLearn.load() != 0)
    {
        // The exchange decides, not the load before it: if learning was disarmed in between, it
        // yields 0 and the message is handled as an ordinary one.
        if (const auto code = armedLearn.exchange (0); code != 0)
        {
            learnTable[(size_t) entry].store (code);
            // The target code goes in the upper 32 bits and the entry plus one in the lower: entry
            // 7 travels as 8, and completeMidiLearn takes the one off again.
            pendingLearn.store (((uint64_t) code << 32) + (uint64_t) (entry + 1));
            return;
        }
    }

    // The editor writes the selection; it is an index here and must stay inside the bands.
    const int sel = juce::jlimit (0, numBands - 1, selectedBand.load());
    const auto code = learnTable[(size_t) entry].load();

    int parameterIndex = -1;
    int slot = -1;

    if (code != 0)
    {
        // The code holds the kind above the low 16 bits and the index in them: 65539 is 65536 + 3,
        // so kind 1 and index 3, the selected band's threshold. Kind 2 carries a parameter index
        // directly.
        const auto kind = code / 65536u;
        const auto index = (int) (code % 65536u);

        if (kind == 1)
        {
            if (index >= numLearnFields)
                return;

            const auto& cached = bandPointers[(size_t) sel];
            const bool automatic = cached.fields[cachedDynamicAuto]->load() > 0.5f
                                || cached.fields[cachedThresholdAuto]->load() > 0.5f;
            // With either automatic mode on, a controller learned for the threshold moves the
            // threshold offset instead.
            parameterIndex = automatic && index == thresholdField ? learnIndex[(size_t) numLearnFields][(size_t) sel]
                                                                  : learnIndex[(size_t) index][(size_t) sel];
            if (parameterIndex < 0)
                return;
        }
        else if (kind == 2)
        {
            parameterIndex = index;
        }
        else
        {
            return;
        }

        if (parameterIndex >= (int) allParameters.size())
            return;

        // A negative slot means the parameter has no fast slot, and its value goes through the
        // queue below.
        slot = slotOfParameter[(size_t) parameterIndex];
    }
    else
    {
        // The default map: output, output pan and the selected band's main controls.
        if (controller == 7)
            slot = 0;
        else if (controller == 10)
            slot = 1;
        else if (controller >= 16 && controller <= 20)
            slot = 2 + 5 * sel + (controller - 16);
    }

    const float v = (float) juce::jlimit (0, 127, value) / 127.0f;

    if (slot >= 0)
    {
        // Slots 0 and 1 are output and output pan, followed by five per band: controller 18 with
        // band index 2 selected gives 2 + 5 * 2 + 2 = 14.
        auto& s = fastSlots[(size_t) slot];
        const float x = s.parameter->convertFrom0to1 (v);

        // Zero is skipped when the counter wraps, because a pending word of 0 is taken as nothing
        // pending.
        auto sequence = midiSequence + 1;
        if (sequence == 0)
            ++sequence;
        midiSequence = sequence;

        const auto word = packMidiWord (sequence, x);
        pendingWords[(size_t) slot].store (word);
        liveInputsMoved();
        s.publish.store (word);
        return;
    }

    if (parameterIndex < 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    midiFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return; // full: the controller's next message carries its value again

    // A single item lies in one of the two regions, so the one with a size is used. The generation
    // lets the flush drop values queued before it changed.
    midiQueue[(size_t) (size1 > 0 ? start1 : start2)] = { parameterIndex, v, midiGeneration.load() };
    midiFifo.finishedWrite (1);
}

//==============================================================================
void CadraProcessor::publishLearnTable()
{
    const juce::ScopedLock lock (midiLock);

    for (int e = 0; e < cadra::midi::numEntries; ++e)
    {
        const auto& target = learnMap[(size_t) e];
        const bool usable = e % cadra::midi::numControllers < cadra::midi::numUsableControllers;
        // A stored 0 sends the controller to the default map in receiveController.
        learnTable[(size_t) e].store (usable && target.isValid() ? target.packed() : 0u);
    }
}

void CadraProcessor::completeMidiLearn()
{
    // Taking the word and clearing it in one step means a caught controller is completed once.
    const auto caught = pendingLearn.exchange (0);
    if (caught == 0)
        return;

    {
        const juce::ScopedLock lock (midiLock);

        const auto target = cadra::midi::Target::fromPacked ((uint32_t) (caught >> 32));
        // Signed, so that a lower half of 0 becomes -1 and fails the range check below instead of
        // wrapping to a huge index.
        const auto entry = (int64_t) (caught & 0xffffffffu) - 1;
        const auto channelIndex = entry / cadra::midi::numControllers;
        const auto controller = entry % cadra::midi::numControllers;

        if (entry >= 0 && channelIndex < cadra::midi::numChannels
            && controller < cadra::midi::numUsableControllers && target.isValid())
        {
            // A target has one controller: learning it again moves the assignment.
            for (auto& t : learnMap)
                if (t == target)
                    t = {};

            learnMap[(size_t) entry] = target;
        }
    }

    // Also drops the provisional word of a caught learn that was discarded.
    publishLearnTable();
}

void CadraProcessor::writeQueued (juce::RangedAudioParameter& parameter, float normalised)
{
    if (cadra::valuesEqual (parameter.getValue(), normalised))
        return;

    // A gesture already open on this parameter, such as a drag in progress, covers the write; JUCE
    // does not expect gestures on one parameter to nest.
    if (gestureCount (parameter.getParameterIndex()) != 0)
    {
        parameter.setValueNotifyingHost (normalised);
        return;
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

void CadraProcessor::flushMidiLearnQueue()
{
    // Coalesce: each parameter is listed once per drain and keeps only its newest value.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    midiFifo.prepareToRead (midiFifo.getNumReady(), start1, size1, start2, size2);

    const auto take = [this] (int start, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& e = midiQueue[(size_t) (start + i)];
            const auto p = (size_t) e.parameter;
            if (p >= latestQueued.size())
                continue;

            // NaN means the parameter is not listed yet. Three messages 10, 20 and 30 for one
            // parameter leave one list entry and the value 30 / 127.
            if (std::isnan (latestQueued[p]))
                collectingQueued.push_back (e.parameter);
            latestQueued[p] = e.value;
            latestGeneration[p] = e.generation;
        }
    };
    take (start1, size1);
    take (start2, size2);
    // The space is handed back only after both regions are read, or new messages could overwrite
    // them.
    midiFifo.finishedRead (size1 + size2);

    // A write below can switch "receiveMidi" off, which flushes again: what that call collected
    // waits for the next flush.
    if (! writingQueued.empty())
        return;

    // The loop below walks its own list, so a nested flush can add to collectingQueued without
    // disturbing it.
    std::swap (collectingQueued, writingQueued);

    const std::function<void (juce::RangedAudioParameter&, float)> writer =
        [this] (juce::RangedAudioParameter& parameter, float normalised) { writeQueued (parameter, normalised); };

    for (const int p : writingQueued)
    {
        const auto i = (size_t) p;
        const float v = latestQueued[i];
        // Emptied before the write, so that a value arriving during a nested flush is listed again
        // for the next round and not lost.
        latestQueued[i] = noQueuedValue;

        if (std::isnan (v) || latestGeneration[i] != midiGeneration.load())
            continue;

        auto& parameter = *allParameters[i];
        const int steps = parameter.getNumSteps();
        float norm = parameter.convertTo0to1 (parameter.convertFrom0to1 (v));

        // Stepped parameters cut the 128 controller values into equal zones.
        if (steps >= 2 && steps <= 128)
        {
            const auto cc = (int) std::nearbyint (v * 127.0f);
            // With 3 steps, controller values 0 to 42 give step 0, 43 to 85 step 1 and 86 to 127
            // step 2, which become 0, 0.5 and 1.
            const int k = juce::jmin (cc * steps / 128, steps - 1);
            norm = (float) k / (float) (steps - 1);
        }

        // Read before the write, because the check below needs to know whether a switch has just
        // gone from off to on.
        const float old = parameter.getValue();
        writeWithRules (parameter, parameter.convertFrom0to1 (norm), writer);

        // Turning a switch off, or repeating "on", leaves its dependents alone; parameters that
        // are not two-step switches turn theirs on with any value.
        if (steps != 2 || (norm > 0.5f && old < 0.5f))
        {
            for (const int d : dependents[i])
            {
                auto& dependent = *allParameters[(size_t) d];
                if (dependent.getValue() < 0.5f)
                    writeWithRules (dependent, 1.0f, writer);
            }
        }

        if (changesLatency (parameter.getParameterID()))
            refreshSpectralLatency();
    }

    // The list doubles as the mark that a flush is running: left filled, it would make later
    // flushes return before writing anything.
    writingQueued.clear();
}
