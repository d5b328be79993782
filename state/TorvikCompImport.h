#pragma once

#include "state/CompressorPresets.h"

namespace cadra
{
// The result of converting a Torvik Comp preset: on success a complete compressor preset text and
// the summary shown to the user before applying it.
struct CompressorImport
{
    bool ok = false;
    juce::String presetText;
    juce::String summary;
};

namespace torvik
{
// Shown for every file that is not a readable Torvik Comp preset.
extern const char* const notSupportedMessage;

// Converts a Torvik Comp preset document. `current` holds the compressor values of the moment
// (its crossovers are kept); `ranges` are those of the compressor parameters.
CompressorImport convert (const juce::String& text, const CompressorValues& current,
                          const compressorpreset::ParameterRanges& ranges);

// Reads a ".torvikcompreset" file (1 to 65536 bytes) and converts it.
CompressorImport convertFile (const juce::File& file, const CompressorValues& current,
                              const compressorpreset::ParameterRanges& ranges);
} // namespace torvik
} // namespace cadra
