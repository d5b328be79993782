#pragma once

#include "harness/VstHost.h"

#include <gtest/gtest.h>

namespace harlune::test
{
// A fixture that loads the built bundle once per suite through JUCE's VST3 hosting, as a DAW does.
class HostedPlugin : public ::testing::Test
{
public:
    static juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioChannelSet& main,
                                                       const juce::AudioChannelSet& side = juce::AudioChannelSet::disabled());

protected:
    static void SetUpTestSuite() { loaded = new host::LoadedPlugin (host::loadPlugin (HARLUNE_VST3_BUNDLE)); }

    static void TearDownTestSuite()
    {
        delete loaded;
        loaded = nullptr;
    }

    void SetUp() override { ASSERT_NE (loaded->instance, nullptr) << loaded->error; }

    juce::AudioPluginInstance& plugin() { return *loaded->instance; }

    // Sets one of our parameters through the host, by plain value (converted with our own ranges).
    void setPlain (const juce::String& id, float plain);

    static inline host::LoadedPlugin* loaded = nullptr;
};
} // namespace harlune::test
