/*
 * Maps parameter ids to learn targets and back, and runs the arm, finish, cancel and forget steps
 * of MIDI learn. A target of kind 1 is a field of the selected band, and one of kind 2 is a single
 * parameter by index. Calls that arm a learn or remove assignments first complete a learn already
 * under way. Removals then edit learnMap under midiLock and call publishLearnTable once the lock
 * is released.
 */
#include "plugin/PluginProcessor.h"

namespace
{
// The slot in learnBandFields that "thresholdOffset" shares. learnName reads the array at this
// index, so reordering the fields means changing this number too.
constexpr int fieldThreshold = 3;

// The position of a band field key among the learnable fields, or -1.
int learnFieldPosition (const juce::String& key)
{
    for (int f = 0; f < CadraProcessor::numLearnFields; ++f)
        if (key == CadraProcessor::learnBandFields[(size_t) f])
            return f;

    return -1;
}

// A band number of one or more digits with a value of 1 to 24.
bool isBandNumber (const juce::String& number)
{
    if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        return false;

    // Checking the limit after each digit stops a long number before it can overflow: "250" gives
    // 2, then 25, and fails there. Leading zeros pass, so "07" is 7.
    int value = 0;
    for (auto c : number)
    {
        value = value * 10 + (int) (c - '0');
        if (value > CadraProcessor::numBands)
            return false;
    }

    return value >= 1;
}
} // namespace

//==============================================================================
cadra::midi::Target CadraProcessor::learnTargetFor (const juce::String& id) const
{
    if (id.startsWith ("band") && id.containsChar ('_'))
    {
        // For "band12_gain" the underscore is at 6, so characters 4 and 5 give "12" and the rest
        // gives "gain". An id of this shape with a bad number or an unlearnable field ends as an
        // invalid target and never reaches the parameter lookup below.
        const int underscore = id.indexOfChar ('_');
        if (! isBandNumber (id.substring (4, underscore)))
            return {};

        // Every band's control of one field drives that field of the selected band.
        const auto field = id.substring (underscore + 1);
        if (field == "thresholdOffset")
            return { 1, fieldThreshold };

        const int position = learnFieldPosition (field);
        return position >= 0 ? cadra::midi::Target { 1, position } : cadra::midi::Target {};
    }

    // The index is later used to read allParameters, so that list has to keep the processor's own
    // parameter order.
    if (auto* parameter = parameters.getParameter (id))
        return { 2, parameter->getParameterIndex() };

    return {};
}

// Gives the name that the saved map stores and learnTargetNamed reads back. Any kind other than 1
// is taken as an index into allParameters, and an index out of range gives an empty name.
std::string CadraProcessor::learnName (const cadra::midi::Target& target) const
{
    if (target.kind == 1)
        return target.index >= 0 && target.index < numLearnFields ? learnBandFields[(size_t) target.index] : "";

    if (target.index < 0 || target.index >= (int) allParameters.size())
        return {};

    return allParameters[(size_t) target.index]->getParameterID().toStdString();
}

// Reverses learnName by building a full id and sending it through learnTargetFor. The kind is
// checked afterwards, so a band field id stored under another kind is rejected and not quietly
// turned into a selected-band target.
cadra::midi::Target CadraProcessor::learnTargetNamed (const std::string& kind, const std::string& name) const
{
    if (kind == "band")
    {
        const auto t = learnTargetFor (bandId (0, juce::String::fromUTF8 (name.c_str())));
        return t.kind == 1 ? t : cadra::midi::Target {};
    }

    const auto t = learnTargetFor (juce::String::fromUTF8 (name.c_str()));
    return t.kind == 2 ? t : cadra::midi::Target {};
}

juce::String CadraProcessor::learnLabel (const cadra::midi::Target& target) const
{
    int parameterIndex = -1;
    // A band field has no parameter of its own, so the first band's parameter supplies the name.
    if (target.kind == 1 && target.index >= 0 && target.index < numLearnFields)
        parameterIndex = learnIndex[(size_t) target.index][0];
    else if (target.kind == 2)
        parameterIndex = target.index;

    if (parameterIndex < 0 || parameterIndex >= (int) allParameters.size())
        return {};

    auto name = allParameters[(size_t) parameterIndex]->getName (64);
    if (target.kind != 1)
        return name;

    // The prefix is 7 characters long with its space, so "Band 1 Gain" becomes "Gain (selected
    // band)".
    if (name.startsWith ("Band 1 "))
        name = name.substring (7);
    return name + " (selected band)";
}

//==============================================================================
bool CadraProcessor::beginMidiLearn (const juce::String& id)
{
    // This runs before the id is checked, so an earlier learn is completed even when the call
    // returns false.
    completeMidiLearn();

    const auto target = learnTargetFor (id);
    if (! target.isValid())
        return false;

    // Without it the audio callback never hands a controller to the learn.
    if (pReceiveMidi->load() < 0.5f)
        setValue ("receiveMidi", 1.0f, true);

    // Zero stands for no learn, as midiLearnArmed tests, so a valid target must not pack to zero.
    armedLearn.store (target.packed());
    return true;
}

void CadraProcessor::cancelMidiLearn()
{
    armedLearn.store (0);

    // A caught controller is not assigned; the rebuild drops its provisional word.
    if (pendingLearn.exchange (0) != 0)
        publishLearnTable();
}

// Unlike cancelMidiLearn, this leaves a caught controller in pendingLearn for completeMidiLearn to
// deal with.
void CadraProcessor::finishMidiLearn()
{
    armedLearn.store (0);
    completeMidiLearn();
}

bool CadraProcessor::midiLearnArmed() const noexcept { return armedLearn.load() != 0; }

// Bands share one target per field, so while "band1_gain" is armed this is also true for
// "band7_gain".
bool CadraProcessor::midiLearnArmedFor (const juce::String& id) const
{
    const auto target = learnTargetFor (id);
    return target.isValid() && target.packed() == armedLearn.load();
}

//==============================================================================
juce::String CadraProcessor::midiAssignmentText (const juce::String& id) const
{
    const juce::ScopedLock lock (midiLock);

    const auto target = learnTargetFor (id);
    if (! target.isValid())
        return {};

    // The map runs channel by channel, so entry numControllers + 7 reads "Ch 2 CC7". With several
    // controllers on one target, the lowest channel and then the lowest controller is shown.
    for (int e = 0; e < cadra::midi::numEntries; ++e)
        if (learnMap[(size_t) e] == target)
            return "Ch " + juce::String (e / cadra::midi::numControllers + 1) + " CC"
                 + juce::String (e % cadra::midi::numControllers);

    return {};
}

bool CadraProcessor::forgetMidi (const juce::String& id)
{
    completeMidiLearn();

    bool forgotten = false;
    {
        const juce::ScopedLock lock (midiLock);
        const auto target = learnTargetFor (id);
        if (target.isValid())
        {
            // Several controllers may drive one target, so the loop goes on after a match. For a
            // band field this removes the assignment for the whole set of bands, since they share
            // it.
            for (auto& t : learnMap)
            {
                if (t == target)
                {
                    t = {};
                    forgotten = true;
                }
            }
        }
    }

    publishLearnTable();
    return forgotten;
}

bool CadraProcessor::forgetMidiPair (int channel, int controller)
{
    completeMidiLearn();

    bool forgotten = false;
    {
        const juce::ScopedLock lock (midiLock);
        // Channels count from 1 and controllers from 0. The test keeps entryFor within the map; a
        // pair outside the range changes nothing and returns false.
        if (channel >= 1 && channel <= cadra::midi::numChannels && controller >= 0
            && controller < cadra::midi::numUsableControllers)
        {
            auto& t = learnMap[(size_t) cadra::midi::entryFor (channel, controller)];
            forgotten = t.isValid();
            t = {};
        }
    }

    publishLearnTable();
    return forgotten;
}

void CadraProcessor::clearMidiAssignments()
{
    completeMidiLearn();

    {
        const juce::ScopedLock lock (midiLock);
        learnMap.fill ({});
    }

    publishLearnTable();
}

std::vector<CadraProcessor::MidiAssignmentInfo> CadraProcessor::midiAssignments() const
{
    const juce::ScopedLock lock (midiLock);

    std::vector<MidiAssignmentInfo> list;
    for (int e = 0; e < cadra::midi::numEntries; ++e)
    {
        const auto& target = learnMap[(size_t) e];
        if (target.isValid())
            list.push_back ({ e / cadra::midi::numControllers + 1, e % cadra::midi::numControllers, learnLabel (target) });
    }

    return list;
}
