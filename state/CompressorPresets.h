#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>

// The 32 compressor parameter values in plain units, in the order of
// cadra::compressorpreset::parameterIds(). Switches hold 0 or 1.
using CompressorValues = std::array<float, 32>;

// Compressor presets: the "CadraCompressorPreset" document, its writer, its strict reader and the
// ".cadracomp" files that hold it. Everything here is independent of the processor: the reader is
// given the ranges of the live parameters, so the same code checks a document against the real
// parameter tree and, in tests, against the layout as it is created.
namespace cadra::compressorpreset
{
constexpr int numValues = 32;

// Preset text and preset files are at most this many bytes of UTF-8.
constexpr int maxBytes = 65536;

// "compression", the three crossovers, then per compressor band 1 to 4 its seven fields.
const juce::StringArray& parameterIds();

// The position of compressor band `band` (0 to 3) field `field` (0 enabled, 1 threshold, 2 ratio,
// 3 attack, 4 release, 5 knee, 6 makeup) in CompressorValues.
constexpr int bandPosition (int band, int field) { return 4 + 7 * band + field; }

struct ParameterRange
{
    juce::NormalisableRange<float> range;
    bool isSwitch = false;
};

// One entry per position; empty where the parameter does not exist.
using ParameterRanges = std::array<std::optional<ParameterRange>, numValues>;

// The compressor parameters' ranges as the parameter layout creates them.
const ParameterRanges& layoutRanges();

std::unique_ptr<juce::XmlElement> encode (const CompressorValues& values);

// The document in JUCE's default XML text form (declaration, one child per line, CR LF line ends).
juce::String toText (const CompressorValues& values);

// Strict reader: true only for a complete, valid document; `values` is only meaningful on true.
bool decode (const juce::String& text, const ParameterRanges& ranges, CompressorValues& values);

// Writes the document of `values` through a temporary file that then replaces `file`, so the
// target is either the complete new file or untouched. False for a missing parent directory, a
// directory as target, values the reader would refuse, or a failed write.
bool writeFile (const juce::File& file, const CompressorValues& values, const ParameterRanges& ranges);

// Reads a preset file's text; false without reading for an empty, missing or over-long file.
bool readFile (const juce::File& file, juce::String& text);
} // namespace cadra::compressorpreset
