#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Rules shared by every reader and writer of the "CadraState" document (host state, preset files,
// preset text).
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

// True when the text holds a markup declaration ("<!": DOCTYPE, comment, CDATA) or elements nested
// deeper than any document of ours. JUCE's XML parser recurses on both (entity expansion, one
// stack frame per nesting level), so such input is refused before it is parsed.
bool isUnsafeXml (const char* utf8, size_t numBytes);
bool isUnsafeXml (const juce::String& text);

// The compact byte form of a document (JUCE's copyXmlToBinary), checked for size and safety
// before it is parsed; null when refused. The text is read as UTF-8 with every malformed
// sequence taken as U+FFFD.
std::unique_ptr<juce::XmlElement> readDocumentBytes (const void* data, size_t numBytes);

// Writes the bytes to a temporary file next to the target and only then replaces the target; a
// failed write leaves the target as it was and reports false.
bool replaceFileWithBytes (const juce::File& target, const juce::MemoryBlock& bytes);
} // namespace cadra::state
