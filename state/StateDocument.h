#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// Rules shared by every reader and writer of the "CadraState" document (host state, preset files,
// preset text).
namespace juce
{
class AudioProcessorValueTreeState;
}

namespace cadra::state
{
// Host state and preset files: 1 byte to 1 MiB. Preset text: at most 1 MiB characters.
constexpr int maxDocumentBytes = 1048576;
constexpr int maxPresetTextCharacters = 1048576;
constexpr int maxPresetNameCharacters = 128;

// The preset name as stored: at most 128 characters, control characters and blanks turned into
// blanks, trimmed, "Untitled" when nothing remains.
juce::String boundedPresetIdentity (const juce::String& name);

// The document's "presetName", bounded; "Untitled" when the attribute is missing.
juce::String identityFromXml (const juce::XmlElement& root);

// The one road from outside text to an element tree: the text (up to its first zero byte) is
// re-encoded as valid UTF-8 with every malformed sequence taken as U+FFFD, refused when it holds a
// declaration ("<!") anywhere, and read by expat, which refuses anything not well-formed. Elements
// nested far deeper or with far more attributes than any of ours are refused too; a reference to
// U+FFFE, U+FFFF or a surrogate (JUCE writes them for such characters) reads as U+FFFD. Null when
// refused. JUCE's own XML parser never sees outside text.
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes);
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text);

// The compact byte form of a document (JUCE's copyXmlToBinary), checked for size and safety
// before it is parsed; null when refused. The text is read as UTF-8 with every malformed
// sequence taken as U+FFFD.
std::unique_ptr<juce::XmlElement> readDocumentBytes (const void* data, size_t numBytes);

// Replaces the parameter tree (which clears the undo history) and then leaves every parameter at
// exactly the normalised value of its restored plain value: JUCE skips a parameter whose plain
// value did not change, so a switch or choice the host left in between (a switch at 0.42 reads as
// off) would keep the host's value.
void replaceParameterState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree);

// Writes the bytes to a temporary file next to the target and only then replaces the target; a
// failed write leaves the target as it was and reports false.
bool replaceFileWithBytes (const juce::File& target, const juce::MemoryBlock& bytes);
} // namespace cadra::state
