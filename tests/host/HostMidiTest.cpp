#include "harness/VstHost.h"

#include <gtest/gtest.h>

#include <cstring>

#if JUCE_LINUX
 #define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>
#endif

namespace
{
// A hosted instance fed MIDI controllers through the host's MIDI buffer: JUCE's hosting turns
// them into the plug-in's MIDI-CC parameters, and the plug-in's wrapper back into controllers.
class HostMidi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loaded = harlune::host::loadPlugin (HARLUNE_VST3_BUNDLE);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (plugin().setBusesLayout (layout));
        plugin().prepareToPlay (48000.0, blockSize);
    }

    void TearDown() override
    {
        if (loaded.instance != nullptr)
            plugin().releaseResources();
    }

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    juce::AudioProcessorParameter& parameter (const juce::String& name)
    {
        for (auto* p : plugin().getParameters())
            if (p->getName (128) == name)
                return *p;
        ADD_FAILURE() << "no parameter " << name;
        return *plugin().getParameters()[0];
    }

    // One block of constant input, with the given controllers; returns the output's left channel.
    std::vector<float> process (std::initializer_list<std::array<int, 4>> controllers = {}, float input = 0.25f)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, blockSize);
        juce::MidiBuffer midi;
        for (const auto& c : controllers)
            midi.addEvent (juce::MidiMessage::controllerEvent (c[0], c[1], c[2]), c[3]);
        plugin().processBlock (buffer, midi);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize };
    }

    // The plug-in publishes controller values from its own 30 Hz timer; wait for one to arrive.
    static bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 400 && ! condition(); ++i)
            juce::Thread::sleep (5);
        return condition();
    }

    static constexpr int blockSize = 512;
    harlune::host::LoadedPlugin loaded;
};

// The component state inside the host's state blob, with the plug-in's "midiMap" replaced.
juce::MemoryBlock withMidiMap (const juce::MemoryBlock& hostState, const juce::String& map)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (outer == nullptr)
        return {};
    auto* component = outer->getChildByName ("IComponent");
    if (component == nullptr)
        return {};

    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding (component->getAllSubText());

    // Our document is the first thing in the component state; the wrapper's own data follows.
    auto* bytes = static_cast<const char*> (componentState.getData());
    const auto documentSize = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4) + 9;
    auto document = juce::AudioProcessor::getXmlFromBinary (bytes, (int) documentSize);
    if (document == nullptr)
        return {};
    document->setAttribute ("midiMap", map);

    juce::MemoryBlock replaced;
    juce::AudioProcessor::copyXmlToBinary (*document, replaced);
    replaced.append (bytes + documentSize, componentState.getSize() - documentSize);

    component->deleteAllTextElements();
    component->addTextElement (replaced.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*outer, out);
    return out;
}
} // namespace

TEST_F (HostMidi, OutputControllerChangesTheAudioAndReachesTheHost)
{
    // Natural Phase mode runs the real equaliser, whose output gain the controller moves.
    auto& output = parameter ("Output");
    parameter ("Receive MIDI").setValueNotifyingHost (1.0f);
    parameter ("Processing Mode").setValueNotifyingHost (0.5f);
    process();
    plugin().releaseResources();
    plugin().prepareToPlay (48000.0, blockSize);

    std::vector<float> out;
    for (int i = 0; i < 20; ++i)
        out = process();
    ASSERT_NEAR (out.back(), 0.25f, 1e-3f) << "unity gain before the controller";
    ASSERT_FLOAT_EQ (output.getValue(), 30.0f / 48.0f);

    // JUCE 7's hosting hands a mapped controller over as a parameter change at the start of the
    // block, so the sample position is checked on the processor itself; here the block as a whole.
    out = process ({ { 1, 7, 127, 300 } });
    EXPECT_GT (out.back(), 0.3f) << "the gain rises from there on";

    for (int i = 0; i < 20; ++i)
        out = process();
    EXPECT_NEAR (out.back(), 0.25f * std::pow (10.0f, 18.0f / 20.0f), 0.02f);

    EXPECT_TRUE (waitFor ([&] { return output.getValue() == 1.0f; })) << "the host sees the new value";
}

TEST_F (HostMidi, DefaultMapMovesBandOneAndControllersFrom120DoNothing)
{
    parameter ("Receive MIDI").setValueNotifyingHost (1.0f);
    process();

    std::vector<float> before;
    for (auto* p : plugin().getParameters())
        before.push_back (p->getValue());

    process ({ { 1, 120, 127, 0 }, { 1, 121, 127, 1 }, { 1, 123, 127, 2 }, { 1, 127, 127, 3 } });
    process ({ { 1, 16, 0, 10 }, { 1, 17, 127, 20 }, { 1, 18, 127, 30 }, { 1, 19, 0, 40 }, { 1, 20, 127, 50 } });

    auto& range = parameter ("Band 1 Dynamic Range");
    ASSERT_TRUE (waitFor ([&] { return range.getValue() == 1.0f; }));
    EXPECT_TRUE (waitFor ([&] { return parameter ("Band 1 Frequency").getValue() == 0.0f; }));
    EXPECT_EQ (parameter ("Band 1 Gain").getValue(), 1.0f);
    EXPECT_EQ (parameter ("Band 1 Q").getValue(), 1.0f);
    EXPECT_EQ (parameter ("Band 1 Threshold").getValue(), 0.0f);

    const std::set<juce::String> moved { "Band 1 Frequency", "Band 1 Gain", "Band 1 Q", "Band 1 Threshold", "Band 1 Dynamic Range" };
    const auto& all = plugin().getParameters();
    for (int i = 0; i < 818; ++i) // our parameters; the wrapper's MIDI-CC ones follow
        if (moved.count (all[i]->getName (128)) == 0)
        {
            EXPECT_EQ (all[i]->getValue(), before[(size_t) i]) << all[i]->getName (128);
        }
}

TEST_F (HostMidi, LearnedAssignmentSurvivesSaveAndRestore)
{
    parameter ("Receive MIDI").setValueNotifyingHost (1.0f);
    process();

    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);
    const auto learned = withMidiMap (saved, "v1;2,30,param,compBand1_makeup");
    ASSERT_GT (learned.getSize(), 0u);

    // Restore into a fresh instance, save there, and restore that into another one.
    SetUp();
    plugin().setStateInformation (learned.getData(), (int) learned.getSize());
    juce::MemoryBlock resaved;
    plugin().getStateInformation (resaved);
    SetUp();
    plugin().setStateInformation (resaved.getData(), (int) resaved.getSize());
    process();

    auto& makeup = parameter ("Comp Band 1 Makeup");
    EXPECT_EQ (makeup.getValue(), 0.5f);
    process ({ { 2, 30, 127, 0 } });
    EXPECT_TRUE (waitFor ([&] { return makeup.getValue() == 1.0f; })) << "channel 2 controller 30 still drives it";
}

#if JUCE_LINUX
// A host's IMidiMapping query asked as a DAW asks it: a controller of our own, created from the
// bundle's factory and connected to the hosted component, queried with channels and controllers in
// and out of range. Out of range there is no mapping (and no read outside the controller table).
TEST_F (HostMidi, MidiMappingQueryAnswersOnlyInsideTheControllerTable)
{
    using namespace Steinberg;
    auto* component = static_cast<Vst::IComponent*> (plugin().getPlatformSpecificData());
    ASSERT_NE (component, nullptr);

    juce::DynamicLibrary module;
    const auto binary = juce::File (HARLUNE_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Harlune.so");
    ASSERT_TRUE (module.open (binary.getFullPathName()));
    using GetFactory = IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    IPtr<IPluginFactory> factory (getFactory(), false);

    TUID controllerId {};
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    Vst::IEditController* rawController = nullptr;
    ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &rawController), kResultOk);
    IPtr<Vst::IEditController> controller (rawController, false);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    FUnknownPtr<Vst::IConnectionPoint> controllerPoint (controller);
    FUnknownPtr<Vst::IConnectionPoint> componentPoint (component);
    ASSERT_TRUE (controllerPoint && componentPoint);
    ASSERT_EQ (controllerPoint->connect (componentPoint), kResultTrue);

    FUnknownPtr<Vst::IMidiMapping> mapping (controller);
    ASSERT_TRUE (mapping);

    const int channels[] = { -1, 0, 15, 16, 1000 };
    const int controllers[] = { -1, 0, 129, 130, 10000 };
    Vst::ParamID first = 0;
    ASSERT_EQ (mapping->getMidiControllerAssignment (0, 0, 0, first), kResultTrue);
    for (const int channel : channels)
    {
        for (const int cc : controllers)
        {
            const bool inside = channel >= 0 && channel < 16 && cc >= 0 && cc < Vst::kCountCtrlNumber;
            Vst::ParamID id = 0xdeadbeef;
            const auto result = mapping->getMidiControllerAssignment (0, (int16) channel, (Vst::CtrlNumber) cc, id);
            SCOPED_TRACE (juce::String ("channel ") + juce::String (channel) + ", controller " + juce::String (cc));
            if (inside)
            {
                // The wrapper's emulated controllers: one parameter per channel and controller, in order.
                EXPECT_EQ (result, kResultTrue);
                EXPECT_EQ (id, first + (Vst::ParamID) (channel * Vst::kCountCtrlNumber + cc));
            }
            else
            {
                EXPECT_EQ (result, kResultFalse);
                EXPECT_EQ (id, 0xdeadbeefu);
            }
        }
    }

    controllerPoint->disconnect (componentPoint);
    controller->terminate();
}
#endif

namespace
{
class HostMidiOnScreen : public HostMidi
{
protected:
    void SetUp() override
    {
        HostMidi::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display: run under scripts/with-display";
    }
};
} // namespace

// An editor attached through the host's run loop stops the plug-in's own message thread, and
// closing it starts that thread again: from then on the 30 Hz timer publishes controller values
// to the host as before, every time.
TEST_F (HostMidiOnScreen, ControllerValuesReachTheHostAgainOnceTheEditorIsClosed)
{
    parameter ("Receive MIDI").setValueNotifyingHost (1.0f);
    process();
    auto& output = parameter ("Output");

    for (int value : { 127, 0, 127 })
    {
        {
            std::unique_ptr<juce::AudioProcessorEditor> window (plugin().createEditorIfNeeded());
            ASSERT_NE (window, nullptr);
            harlune::host::showEditorWindow (*window);
            ASSERT_NE (window->getPeer(), nullptr);
        }

        process ({ { 1, 7, value, 0 } });
        EXPECT_TRUE (waitFor ([&] { return output.getValue() == (float) value / 127.0f; })) << "controller value " << value;
    }
}
