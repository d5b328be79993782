#include "state/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace cadra::state
{
namespace
{
// Our documents nest three levels (CadraState, Parameters, PARAM); anything far deeper is not ours.
constexpr int kMaxNesting = 32;

// Counts element nesting the way the parser will see it: quoted attribute values are skipped, a
// tag closed by "/>" or "?>" does not open a level. Over-counting only refuses more, never less.
template <typename CharAt>
bool nestsTooDeep (size_t length, CharAt at)
{
    int depth = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (at (i) != '<')
            continue;

        if (i + 1 < length && at (i + 1) == '/')
        {
            --depth;
            continue;
        }

        size_t j = i + 1;
        bool selfClosing = false;
        for (; j < length; ++j)
        {
            const auto c = at (j);
            if (c == '"' || c == '\'')
            {
                for (++j; j < length && at (j) != c; ++j)
                {
                }
                continue;
            }
            if (c == '>')
            {
                selfClosing = at (j - 1) == '/' || at (j - 1) == '?';
                break;
            }
        }

        if (! selfClosing && ++depth > kMaxNesting)
            return true;

        i = j;
    }

    return false;
}

// A "<?" is allowed only as the XML declaration at the very start (after blanks), closed by the first
// "?>"; any later one is refused.
bool holdsProcessingInstruction (const char* utf8, size_t numBytes)
{
    size_t i = 0;
    while (i < numBytes && (utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\r' || utf8[i] == '\n'))
        ++i;

    if (numBytes - i >= 5 && std::memcmp (utf8 + i, "<?xml", 5) == 0)
    {
        for (i += 5; i + 1 < numBytes && ! (utf8[i] == '?' && utf8[i + 1] == '>'); ++i)
        {
        }
        i += 2;
    }

    for (; i + 1 < numBytes; ++i)
        if (utf8[i] == '<' && utf8[i + 1] == '?')
            return true;

    return false;
}

// The text of a document in byte form, read as UTF-8 up to its first zero byte. A malformed
// sequence becomes U+FFFD (JUCE's own reading would turn it into a control character or a zero
// that cuts the text short, and a damaged preset name would then refuse the whole document).
std::string utf8TextWithReplacements (const char* data, size_t numBytes)
{
    const auto* in = reinterpret_cast<const uint8_t*> (data);
    const auto* end = in + numBytes;
    std::string valid;
    valid.reserve (numBytes);

    while (in < end && *in != 0)
    {
        const auto lead = *in;
        int length = 0;
        uint8_t low = 0x80, high = 0xbf; // the range of the second byte

        if (lead < 0x80)                       length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf) length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) { length = 3; low = lead == 0xe0 ? 0xa0 : 0x80; high = lead == 0xed ? 0x9f : 0xbf; }
        else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; low = lead == 0xf0 ? 0x90 : 0x80; high = lead == 0xf4 ? 0x8f : 0xbf; }

        // The longest valid start of a sequence is replaced as one character.
        int taken = 1;
        for (; length > 1 && taken < length && in + taken < end; ++taken)
        {
            const auto next = in[taken];
            if (taken == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xbf))
                break;
        }

        if (length > 0 && taken == length)
            valid.append (reinterpret_cast<const char*> (in), (size_t) length);
        else
            valid += "\xef\xbf\xbd";

        in += taken;
    }

    return valid;
}
} // namespace

juce::String boundedPresetIdentity (const juce::String& name)
{
    juce::String bounded;
    int count = 0;

    for (auto p = name.getCharPointer(); ! p.isEmpty() && count < maxPresetNameCharacters; ++count)
    {
        const auto c = p.getAndAdvance();
        bounded += (c < 0x21 || c == 0x7f) ? (juce::juce_wchar) ' ' : c;
    }

    bounded = bounded.trim();
    return bounded.isEmpty() ? juce::String ("Untitled") : bounded;
}

juce::String identityFromXml (const juce::XmlElement& root)
{
    return boundedPresetIdentity (root.getStringAttribute ("presetName", "Untitled"));
}

bool isUnsafeXml (const char* utf8, size_t numBytes)
{
    for (size_t i = 0; i + 1 < numBytes; ++i)
        if (utf8[i] == '<' && utf8[i + 1] == '!')
            return true;

    return holdsProcessingInstruction (utf8, numBytes)
        || nestsTooDeep (numBytes, [utf8] (size_t i) { return (juce::juce_wchar) (unsigned char) utf8[i]; });
}

bool isUnsafeXml (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return isUnsafeXml (utf8, std::strlen (utf8));
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    const auto valid = utf8TextWithReplacements (utf8, numBytes);

    if (valid.empty() || isUnsafeXml (valid.data(), valid.size()))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (valid.data(), (int) valid.size()));
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text)
{
    // The raw bytes, counted as bytes: a string built from unchecked UTF-8 may hold anything, and
    // JUCE's own byte count decodes the characters first.
    const auto* utf8 = text.toRawUTF8();
    return parseOutsideXml (utf8, std::strlen (utf8));
}

std::unique_ptr<juce::XmlElement> readDocumentBytes (const void* data, size_t numBytes)
{
    // Magic number, text length, text: anything shorter holds no document.
    constexpr size_t headerBytes = 8;
    constexpr uint32_t magic = 0x21324356; // "VC2!"

    if (data == nullptr || numBytes <= headerBytes || numBytes > (size_t) maxDocumentBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic || declared <= 0)
        return {};

    // Only the text is read, as far as the header says it reaches: the length itself may hold the
    // bytes "<!" (a text of 8508 bytes), and whatever follows the text is not read.
    return parseOutsideXml (bytes + headerBytes, std::min ((size_t) declared, numBytes - headerBytes));
}

void replaceParameterState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    parameters.replaceState (tree);

    for (const auto& child : parameters.state)
        if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
            if (const auto target = parameter->convertTo0to1 ((float) child.getProperty ("value"));
                parameter->getValue() != target)
                parameter->setValueNotifyingHost (target);
}

bool replaceFileWithBytes (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // JUCE's File::replaceWithData ignores a failed write of its temporary file and would then move
    // a truncated file over the target; here every step is checked.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace cadra::state
