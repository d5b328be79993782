/*
 * Carries complete host state between two plug-in instances and checks that it arrives intact, or
 * that a damaged document changes nothing in the receiver. The state is nested: the host's XML
 * holds a base64 chunk, and the chunk starts with our document in JUCE's binary XML form, followed
 * by the wrapper's data. ourDocument unpacks those layers and withDocument packs an edited
 * document back into them. After random values are set through the host, a block is run before the
 * state is read, so that the plug-in has taken them over.
 */
#include "harness/VstHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Two instances of the built bundle, loaded through JUCE's VST3 hosting as a DAW would.
class HostStateTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference both instances without checking them again.
        for (auto* slot : { &first, &second })
        {
            *slot = harlune::host::loadPlugin (HARLUNE_VST3_BUNDLE);
            ASSERT_NE (slot->instance, nullptr) << slot->error;
        }
    }

    // The host's order is kept, which lets the tests compare two instances index by index.
    static std::vector<juce::AudioProcessorParameter*> automatable (juce::AudioPluginInstance& p)
    {
        std::vector<juce::AudioProcessorParameter*> out;
        for (auto* parameter : p.getParameters())
            if (parameter->isAutomatable())
                out.push_back (parameter);
        return out;
    }

    // Values the parameters can hold (a host's knob goes through the parameter's own text), so
    // what the host remembers sending is what the plug-in keeps.
    static void setRandomValues (juce::AudioPluginInstance& p, int seed)
    {
        // The seed fixes the whole sequence, so a failing run can be repeated with the same
        // values.
        juce::Random random (seed);
        for (auto* parameter : automatable (p))
            parameter->setValueNotifyingHost (parameter->getValueForText (parameter->getText (random.nextFloat(), 64)));

        // A band that is switched on is in use, as the plug-in's own timer would otherwise make it.
        const auto parameters = automatable (p);
        // Band names count from 1. "Used" is only ever raised here: a band whose "Enabled" came
        // out below 0.5 keeps the random "Used" value it was given.
        for (int band = 1; band <= 24; ++band)
        {
            juce::AudioProcessorParameter* enabled = nullptr;
            juce::AudioProcessorParameter* used = nullptr;
            for (auto* parameter : parameters)
            {
                if (parameter->getName (64) == "Band " + juce::String (band) + " Enabled") enabled = parameter;
                if (parameter->getName (64) == "Band " + juce::String (band) + " Used") used = parameter;
            }
            // A fatal assertion leaves only this helper; the calling test is marked as failed but
            // runs on.
            ASSERT_TRUE (enabled != nullptr && used != nullptr);
            if (enabled->getValue() >= 0.5f)
                used->setValueNotifyingHost (1.0f);
        }
    }

    // Normalised values as the host reports them, in the order of automatable().
    static std::vector<float> values (juce::AudioPluginInstance& p)
    {
        std::vector<float> out;
        for (auto* parameter : automatable (p))
            out.push_back (parameter->getValue());
        return out;
    }

    static juce::MemoryBlock hostState (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // The host keeps the plug-in's own chunk base64-encoded inside its "VST3PluginState"; JUCE's
    // plug-in wrapper appends its private data after our document.
    static juce::MemoryBlock componentChunk (const juce::MemoryBlock& state)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        juce::MemoryBlock chunk;
        // Unreadable XML or a missing component leaves the chunk empty, which ourDocument then
        // turns into a null result.
        if (xml != nullptr)
            if (auto* component = xml->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText());
        return chunk;
    }

    static std::unique_ptr<juce::XmlElement> ourDocument (const juce::MemoryBlock& state)
    {
        const auto chunk = componentChunk (state);
        // JUCE's binary XML has a 4-byte marker, a 4-byte text length, the text and a closing
        // zero: 9 bytes besides the text. A shorter chunk cannot hold a document.
        if (chunk.getSize() < 9)
            return {};
        uint32_t length = 0;
        std::memcpy (&length, static_cast<const char*> (chunk.getData()) + 4, 4);
        // A text length of 100 makes the document 109 bytes long; whatever follows is the
        // wrapper's. The length is widened before 9 is added so the sum cannot wrap in 32 bits,
        // and the minimum keeps the read inside the chunk.
        return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) juce::jmin ((size_t) length + 9, chunk.getSize()));
    }

    // The host state with our document replaced, JUCE's private data kept.
    static juce::MemoryBlock withDocument (const juce::MemoryBlock& state, const juce::MemoryBlock& ours)
    {
        // Needs a state that really holds a document, since nothing is checked here. The callers
        // make sure of that by asserting on ourDocument first.
        auto chunk = componentChunk (state);
        uint32_t length = 0;
        std::memcpy (&length, static_cast<const char*> (chunk.getData()) + 4, 4);
        juce::MemoryBlock replaced (ours);
        // The tail is measured by the old document's length, not the new one's: in a chunk of 150
        // bytes with a text length of 100, the 41 bytes from offset 109 are kept.
        replaced.append (static_cast<const char*> (chunk.getData()) + length + 9, chunk.getSize() - length - 9);

        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml->getChildByName ("IComponent");
        // The old text has to go first, because reading the component back joins all its text and
        // would run both encodings together.
        component->deleteAllTextElements();
        component->addTextElement (replaced.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }

    // One silent block is enough to deliver pending parameter changes. The release at the end
    // leaves the instance unprepared again.
    void runOneBlock (juce::AudioPluginInstance& p)
    {
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        p.releaseResources();
    }

    harlune::host::LoadedPlugin first, second;
};
} // namespace

TEST_F (HostStateTransfer, StateSavedByOneInstanceRestoresExactlyInAnother)
{
    auto& a = *first.instance;
    auto& b = *second.instance;
    const auto parametersA = automatable (a);
    ASSERT_EQ (parametersA.size(), 818u);

    setRandomValues (a, 818);
    runOneBlock (a);

    const auto state = hostState (a);
    const auto document = ourDocument (state);
    ASSERT_NE (document, nullptr) << "the host's chunk must hold our document";
    EXPECT_EQ (document->getTagName(), "CadraState");
    EXPECT_EQ (document->getStringAttribute ("version"), "10");

    b.setStateInformation (state.getData(), (int) state.getSize());
    const auto expected = values (a);
    const auto restored = values (b);
    ASSERT_EQ (restored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1e-6f) << parametersA[i]->getName (64);

    // And what the second instance now saves is the same document.
    const auto again = ourDocument (hostState (b));
    ASSERT_NE (again, nullptr);
    // Passing false makes the order of attributes count too, so the two documents must match in
    // sequence as well as in content.
    EXPECT_TRUE (again->isEquivalentTo (document.get(), false));
}

TEST_F (HostStateTransfer, AnalyserSettingsAndPresetNameTravelWithTheProject)
{
    auto& a = *first.instance;
    auto& b = *second.instance;
    const auto state = hostState (a);
    auto document = ourDocument (state);
    ASSERT_NE (document, nullptr);

    document->setAttribute ("presetName", "Session vocal");
    auto* analyzer = document->getChildByName ("Analyzer");
    analyzer->setAttribute ("fftSize", 8192);
    // Written as text but compared as numbers below, so the plug-in may save "-120.0" for "-120".
    // Both values are exact in binary, which allows an equality check.
    analyzer->setAttribute ("floorDb", "-120");
    analyzer->setAttribute ("tiltDbPerOctave", "4.5");
    analyzer->setAttribute ("freeze", 1);
    juce::MemoryBlock ours;
    juce::AudioProcessor::copyXmlToBinary (*document, ours);

    const auto edited = withDocument (state, ours);
    b.setStateInformation (edited.getData(), (int) edited.getSize());

    const auto saved = ourDocument (hostState (b));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("presetName"), "Session vocal");
    const auto* restored = saved->getChildByName ("Analyzer");
    EXPECT_EQ (restored->getIntAttribute ("fftSize"), 8192);
    EXPECT_EQ (restored->getDoubleAttribute ("floorDb"), -120.0);
    EXPECT_EQ (restored->getDoubleAttribute ("tiltDbPerOctave"), 4.5);
    EXPECT_EQ (restored->getIntAttribute ("freeze"), 1);
}

TEST_F (HostStateTransfer, DamagedChunkKeepsTheCurrentSettings)
{
    auto& a = *first.instance;
    auto& b = *second.instance;
    // The receiver gets values of its own first; otherwise a failed restore that fell back to
    // defaults could pass for settings that were kept.
    setRandomValues (b, 5);
    runOneBlock (b);
    const auto valuesBefore = values (b);
    const auto documentBefore = ourDocument (hostState (b));
    ASSERT_NE (documentBefore, nullptr);

    const auto state = hostState (a);
    auto document = ourDocument (state);
    ASSERT_NE (document, nullptr);
    // One unreadable value in otherwise well-formed XML. The sender still has its default values,
    // so applying just the readable parameters would show up as changes in the receiver.
    document->getChildByName ("Parameters")->getChildElement (3)->setAttribute ("value", "not a number");
    juce::MemoryBlock ours;
    juce::AudioProcessor::copyXmlToBinary (*document, ours);
    auto truncated = ours;
    // Only the bytes are cut; the length in the header still states the full text, so the document
    // ends in the middle of its XML.
    truncated.setSize (ours.getSize() / 2);

    // Both passes use the same receiver and the same snapshot, so the second also relies on the
    // first having left no trace.
    for (const auto& damaged : { ours, truncated })
    {
        const auto edited = withDocument (state, damaged);
        b.setStateInformation (edited.getData(), (int) edited.getSize());
        const auto after = values (b);
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_NEAR (after[i], valuesBefore[i], 1e-6f) << i;
        const auto documentAfter = ourDocument (hostState (b));
        ASSERT_NE (documentAfter, nullptr);
        EXPECT_TRUE (documentAfter->isEquivalentTo (documentBefore.get(), false));
    }
}
