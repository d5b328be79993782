#pragma once

#include "plugin/PluginProcessor.h"
#include "state/CompressorPresets.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace harlune::test
{
// A fixture with an empty directory of its own, removed with everything in it after the test.
class TemporaryDirectoryTest : public ::testing::Test
{
protected:
    juce::TemporaryFile directoryHolder;
    juce::File directory;

    void SetUp() override
    {
        directory = directoryHolder.getFile();
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override { directory.deleteRecursively(); }
};

// Compressor values with every band set alike: compression, the three crossovers, then each
// band's seven fields (enabled, threshold, ratio, attack, release, knee, makeup).
inline CompressorValues compressorValues (float compression, const std::array<float, 3>& crossovers,
                                          const std::array<float, 7>& band)
{
    CompressorValues v {};
    v[0] = compression;

    for (size_t i = 0; i < crossovers.size(); ++i)
        v[1 + i] = crossovers[i];

    for (int b = 0; b < 4; ++b)
        for (int f = 0; f < 7; ++f)
            v[(size_t) cadra::compressorpreset::bandPosition (b, f)] = band[(size_t) f];

    return v;
}

// One to four random edits of `text`: a character of `alphabet` replaced or inserted, a few
// characters erased, or the rest cut off.
inline std::string mutatedText (std::string text, juce::Random& random, const std::string& alphabet)
{
    const int edits = 1 + random.nextInt (4);

    for (int e = 0; e < edits && ! text.empty(); ++e)
    {
        const auto at = (size_t) random.nextInt ((int) text.size());

        switch (random.nextInt (4))
        {
            case 0: text[at] = alphabet[(size_t) random.nextInt ((int) alphabet.size())]; break;
            case 1: text.erase (at, 1 + (size_t) random.nextInt (8)); break;
            case 2: text.insert (at, 1, alphabet[(size_t) random.nextInt ((int) alphabet.size())]); break;
            default: text.resize (at); break;
        }
    }

    return text;
}

inline juce::RangedAudioParameter& parameterOf (CadraProcessor& processor, const juce::String& id)
{
    auto* found = processor.parameters.getParameter (id);
    EXPECT_NE (found, nullptr) << id;
    return *found;
}

// As the host would move a parameter: no write rules, no gesture, the tree not yet told.
inline void hostSet (CadraProcessor& processor, const juce::String& id, float plain)
{
    auto& target = parameterOf (processor, id);
    target.setValueNotifyingHost (target.convertTo0to1 (plain));
}

// The tree in step with the parameters and no undo history: where a test's own changes start.
inline void settle (CadraProcessor& processor)
{
    processor.syncParameterTree();
    processor.undoManager.clearUndoHistory();
}

// Every parameter's raw value, in host order.
inline std::vector<float> rawValues (CadraProcessor& processor)
{
    std::vector<float> values;

    for (auto* param : processor.getParameters())
        values.push_back (processor.parameters
                              .getRawParameterValue (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID())
                              ->load());

    return values;
}

inline void expectSameRawValues (CadraProcessor& processor, const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ (a.size(), b.size());
    const auto& all = processor.getParameters();

    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i], b[i]) << dynamic_cast<juce::RangedAudioParameter*> (all[(int) i])->getParameterID();
}
} // namespace harlune::test
