#include "state/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace cadra::state
{
namespace
{
// Our documents nest three levels (CadraState, Parameters, PARAM); anything far deeper is not ours.
constexpr int kMaxNesting = 32;

// JUCE's element looks through the attributes it holds for every one it is given, so a tree built
// from an element with very many of them takes quadratic time. Ours carry at most a few dozen.
constexpr int kMaxAttributes = 1024;

// Declarations ("<!": document types, entities, comments, CDATA) are refused wherever they stand.
bool holdsDeclaration (const char* utf8, size_t numBytes)
{
    for (size_t i = 0; i + 1 < numBytes; ++i)
        if (utf8[i] == '<' && utf8[i + 1] == '!')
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

// JUCE writes every character of a value that is not plain ASCII as a numeric reference, also
// U+FFFE, U+FFFF and lone surrogates (a preset name may hold them), which XML does not allow and
// expat refuses. Such a reference reads as U+FFFD, so that a document of ours still loads.
std::string withNonCharacterReferencesReplaced (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    size_t copied = 0;

    for (size_t from = text.find ("&#"); from != std::string::npos; from = text.find ("&#", from + 2))
    {
        size_t i = from + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;

        uint32_t value = 0;
        const auto digitsStart = i;
        for (; i < text.size() && i - digitsStart < 8; ++i)
        {
            const auto c = text[i];
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0)
                break;
            value = value * (hex ? 16u : 10u) + (uint32_t) digit;
        }

        if (i > digitsStart && i < text.size() && text[i] == ';'
            && (value == 0xfffe || value == 0xffff || (value >= 0xd800 && value <= 0xdfff)))
        {
            out.append (text, copied, from - copied);
            out += "&#65533;";
            copied = i + 1;
        }
    }

    out.append (text, copied, std::string::npos);
    return out;
}

// Builds JUCE's element tree from expat's reading of a document, as JUCE's own parser would have
// built it: attributes in document order, text runs that hold more than blanks as text elements.
// Expat checks that the document is well-formed; a document type, a nesting deeper than kMaxNesting
// or an element with more than kMaxAttributes attributes stops it.
class TreeBuilder
{
public:
    TreeBuilder() : parser (XML_ParserCreate ("UTF-8")) // the text is UTF-8 whatever it declares
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characters);
        XML_SetStartDoctypeDeclHandler (parser, doctype);
        XML_SetEntityDeclHandler (parser, entity);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~TreeBuilder()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    TreeBuilder (const TreeBuilder&) = delete;
    TreeBuilder& operator= (const TreeBuilder&) = delete;

    std::unique_ptr<juce::XmlElement> read (const std::string& text)
    {
        if (parser == nullptr || text.size() > (size_t) std::numeric_limits<int>::max())
            return {};

        if (XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_OK || refused || root == nullptr)
            return {};

        return std::move (root);
    }

private:
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        std::string text;
    };

    static void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = *static_cast<TreeBuilder*> (user);
        if (self.refused)
            return;

        if ((int) self.open.size() >= kMaxNesting)
            return self.refuse();

        int count = 0;
        for (auto** a = attributes; *a != nullptr; a += 2)
            if (++count > kMaxAttributes)
                return self.refuse();

        if (! self.open.empty())
            self.endText();

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        for (auto** a = attributes; *a != nullptr; a += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));

        self.open.push_back ({ std::move (element), {}, {} });
    }

    static void XMLCALL endElement (void* user, const XML_Char*)
    {
        auto& self = *static_cast<TreeBuilder*> (user);
        if (self.refused) // expat may still report the end of the element whose start stopped it
            return;

        self.endText();

        auto closed = std::move (self.open.back());
        self.open.pop_back();

        // Prepended from the last: JUCE's append walks the whole list each time.
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (child->release());

        if (self.open.empty())
            self.root = std::move (closed.element);
        else
            self.open.back().children.push_back (std::move (closed.element));
    }

    static void XMLCALL characters (void* user, const XML_Char* text, int length)
    {
        auto& self = *static_cast<TreeBuilder*> (user);
        if (! self.refused && ! self.open.empty())
            self.open.back().text.append (text, (size_t) length);
    }

    static void XMLCALL doctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (user)->refuse();
    }

    static void XMLCALL entity (void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TreeBuilder*> (user)->refuse();
    }

    // The text since the last tag becomes a text element unless it is only blanks.
    void endText()
    {
        auto& current = open.back();
        if (current.text.empty())
            return;

        const auto text = juce::String::fromUTF8 (current.text.data(), (int) current.text.size());
        current.text.clear();

        if (text.containsNonWhitespaceChars())
            current.children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (text)));
    }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    XML_Parser parser;
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    bool refused = false;
};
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

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    const auto valid = utf8TextWithReplacements (utf8, numBytes);

    if (valid.empty() || holdsDeclaration (valid.data(), valid.size()))
        return {};

    return TreeBuilder().read (withNonCharacterReferencesReplaced (valid));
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
