/*
 * Supports tests that save, damage and restore the state of a CadraProcessor. Some helpers move
 * state between the processor, its binary form and an XML document a test can edit, so a change
 * goes from stateDocument through bytesOf to restore. Others fill a processor with random
 * settings, or with a learned controller and an armed learn. Snapshot records what a refused
 * change has to preserve: take one before the operation and compare it with another taken
 * afterwards.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace harlune::test
{
// Gives the plain value in the parameter's own units, not the normalised one. The id has to exist,
// because the looked-up pointer is dereferenced at once.
inline float rawValue (CadraProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Everything a refused document or text must leave alone.
struct Snapshot
{
    std::vector<float> values;  // normalised, host index order
    uint32_t analyzerWord = 0;
    juce::String presetName;
    bool canUndo = false;
    juce::String undoDescription;
    juce::String midiMap;
    bool learnArmed = false;

    explicit Snapshot (CadraProcessor& p)
        : analyzerWord (p.analyzerWord.load()),
          presetName (p.presetDisplayName()),
          canUndo (p.undoManager.canUndo()),
          undoDescription (p.undoManager.getUndoDescription()),
          learnArmed (p.midiLearnArmed())
    {
        // The controller map is taken from the saved document and compared as text; it stays empty
        // if the bytes give no document.
        juce::MemoryBlock bytes;
        p.getStateInformation (bytes);
        if (auto doc = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize()))
            midiMap = doc->getStringAttribute ("midiMap");

        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
    }

    // Floats are compared exactly, so a refused operation that wrote a value back with a rounding
    // difference still counts as a change.
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && analyzerWord == o.analyzerWord && presetName == o.presetName
            && canUndo == o.canUndo && undoDescription == o.undoDescription && midiMap == o.midiMap
            && learnArmed == o.learnArmed;
    }
};

inline juce::RangedAudioParameter& parameterAt (CadraProcessor& p, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}

inline juce::MemoryBlock stateBytes (CadraProcessor& p)
{
    juce::MemoryBlock bytes;
    p.getStateInformation (bytes);
    return bytes;
}

inline std::unique_ptr<juce::XmlElement> stateDocument (CadraProcessor& p)
{
    const auto bytes = stateBytes (p);
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

inline juce::MemoryBlock bytesOf (const juce::XmlElement& document)
{
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (document, bytes);
    return bytes;
}

inline void restore (CadraProcessor& p, const juce::MemoryBlock& bytes)
{
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

// Puts every parameter, the analyser settings and the name at random values, as a host would, and
// lets the timer's band-use commit run so the parameters hold what the audio thread applies.
inline void randomise (CadraProcessor& p, juce::Random& random, const juce::String& name)
{
    // Snapped values, as the parameters themselves would report them back.
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (random.nextFloat())));
    }

    // Random values can leave a band with enabled at 1 and used at 0; that pair gets used set to
    // 1, the other combinations stay.
    for (int b = 0; b < CadraProcessor::numBands; ++b)
        if (p.value (CadraProcessor::bandId (b, "enabled")) > 0.5f && p.value (CadraProcessor::bandId (b, "used")) < 0.5f)
            p.setValue (CadraProcessor::bandId (b, "used"), 1.0f, false);

    p.flushMidiUpdates();

    cadra::AnalyzerSettings s;
    s.fftSize = 2048 << random.nextInt (4);
    s.floorDb = std::array<double, 3> { -60.0, -96.0, -120.0 }[(size_t) random.nextInt (3)];
    s.releaseMs = std::array<double, 3> { 100.0, 350.0, 1200.0 }[(size_t) random.nextInt (3)];
    // Half steps from -6 to 6: a draw of 0 gives -6, 12 gives 0 and 24 gives 6.
    s.tiltDbPerOctave = random.nextInt (25) * 0.5 - 6.0;
    s.showPre = random.nextBool();
    s.showPost = random.nextBool();
    s.showExternal = random.nextBool();
    s.freeze = random.nextBool();
    s.overlap = random.nextBool();
    p.setAnalyzerSettings (s, false);
    p.setPresetDisplayName (name, false);
    // Comes last, because the host-style changes above reach the parameters without the tree being
    // told.
    p.syncParameterTree();
}

// Gives the processor a learned controller and an armed learn, which refusals and preset loads
// must leave alone.
inline void learnSomething (CadraProcessor& p)
{
    juce::MemoryBlock bytes;
    p.getStateInformation (bytes);
    auto doc = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    doc->setAttribute ("midiMap", "v1;1,7,param,output;2,30,param,compBand1_threshold");
    juce::AudioProcessor::copyXmlToBinary (*doc, bytes);
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
    // Armed after the restore, so the restore itself has no say in whether the learn is still
    // pending.
    p.beginMidiLearn ("band1_gain");
}

// A document's PARAM child of the given identifier.
inline juce::XmlElement* paramElement (juce::XmlElement& document, const juce::String& id)
{
    // The first match wins if an id occurs twice. The document keeps ownership, so the pointer is
    // valid only while the document and that child exist.
    if (auto* params = document.getChildByName ("Parameters"))
        for (auto* child : params->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                return child;
    return nullptr;
}
} // namespace harlune::test
