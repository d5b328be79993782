#include "state/StateDocument.h"
#include "state/StateFixture.h"
#include "state/StateTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace harlune::test;

namespace
{
// The compact byte form of a document text, as hosts and preset files carry it.
juce::MemoryBlock framed (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size() + 1);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A text that stops inside an attribute value on the lead byte of a four-byte sequence, padded so
// that the string's buffer ends right at its terminator: a parser stepping over the cut sequence
// reads past the end of the allocation.
std::string cutInsideAttribute (const std::string& tag)
{
    std::string text = "<" + tag + " a=\"";
    while ((text.size() + 2) % 4 != 0)
        text += ' ';
    return text + "\xf0";
}

struct EntryPoint
{
    const char* name;
    const char* tag;
    std::function<bool (CadraProcessor&, const std::string&, const juce::File&)> apply;
};

bool writeAndLoad (const juce::File& file, const void* data, size_t size, std::function<bool()> load)
{
    return file.replaceWithData (data, size) && load();
}

juce::String rawString (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

const std::vector<EntryPoint>& entryPoints()
{
    static const std::vector<EntryPoint> all {
        { "host state", "CadraState", [] (CadraProcessor& p, const std::string& t, const juce::File&)
          {
              const auto bytes = framed (t);
              const auto before = stateBytes (p);
              p.setStateInformation (bytes.getData(), (int) bytes.getSize());
              return stateBytes (p) != before;
          } },
        { "preset file", "CadraState", [] (CadraProcessor& p, const std::string& t, const juce::File& dir)
          {
              const auto bytes = framed (t);
              const auto file = dir.getChildFile ("hostile.cadra");
              return writeAndLoad (file, bytes.getData(), bytes.getSize(), [&] { return p.loadPreset (file); });
          } },
        { "preset text", "CadraState", [] (CadraProcessor& p, const std::string& t, const juce::File&)
          { return p.pastePresetText (rawString (t)); } },
        { "band text", "CadraBand", [] (CadraProcessor& p, const std::string& t, const juce::File&)
          { return p.pasteBandText (0, rawString (t)); } },
        { "compressor text", "CadraCompressorPreset", [] (CadraProcessor& p, const std::string& t, const juce::File&)
          { return p.applyCompressorPresetText (rawString (t)); } },
        { "compressor file", "CadraCompressorPreset", [] (CadraProcessor& p, const std::string& t, const juce::File& dir)
          {
              const auto file = dir.getChildFile ("hostile.cadracomp");
              return writeAndLoad (file, t.data(), t.size(), [&] { return p.loadCompressorPreset (file); });
          } },
        { "Torvik file", "TorvikCompPreset", [] (CadraProcessor& p, const std::string& t, const juce::File& dir)
          {
              const auto file = dir.getChildFile ("hostile.xml");
              return writeAndLoad (file, t.data(), t.size(), [&] { return p.convertTorvikCompressorPreset (file).ok; });
          } },
    };
    return all;
}

// Ends the test run when a reader has not returned within ten seconds: a hang then fails the test
// instead of stalling it.
class Watchdog
{
public:
    explicit Watchdog (std::string what) : thread ([this, w = std::move (what)]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! cv.wait_for (lock, std::chrono::seconds (10), [this] { return finished; }))
        {
            std::fprintf (stderr, "%s: the reader did not return\n", w.c_str());
            std::_Exit (1);
        }
    })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        cv.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread thread;
};

class HostileXml : public TemporaryDirectoryTest
{
};
} // namespace

TEST_F (HostileXml, EveryEntryPointRefusesItQuicklyAndChangesNothing)
{
    for (const auto& entry : entryPoints())
    {
        const std::string tag (entry.tag);
        const std::vector<std::pair<const char*, std::string>> cases {
            // Each of these once made JUCE's parser loop forever or read past the end of its text.
            { "instruction inside the root", "<" + tag + "><?x?>y</" + tag + ">" },
            { "instruction after the declaration", "<?xml version=\"1.0\"?>\n<" + tag + " version=\"1\">\n <?pi a?> x</" + tag + ">" },
            { "instruction after the root", "<" + tag + " version=\"1\"/><?pi?>" },
            { "cut multi-byte sequence at the end", cutInsideAttribute (tag) },
            { "cut sequence before the closing quote", "<" + tag + " version=\"1\xf0\"/>" },
            { "unterminated hexadecimal reference", "<a>&#X" },
            { "unterminated lower-case hexadecimal reference", "<a>&#x" },
            { "unterminated reference in the root", "<" + tag + " version=\"1\">&#x" },
            { "unterminated reference in a value", "<?xml version=\"1.0\"?>\n<" + tag + " version=\"1\" ratio=\"4&#x" },
            { "declaration", "<!DOCTYPE x [<!ENTITY a \"b\">]><" + tag + "/>" },
            { "entity declaration alone", "<!ENTITY a \"b\"><" + tag + "/>" },
            { "truncated document", "<?xml version=\"1.0\"?>\n<" + tag + " version=\"1\"><PARAM id=\"x\" value=\"1\"/>" },
            { "mismatched closing tag", "<" + tag + " version=\"1\"></" + tag + "x>" },
        };

        for (const auto& [what, text] : cases)
        {
            SCOPED_TRACE (std::string (entry.name) + ": " + what);

            CadraProcessor processor;
            learnSomething (processor);
            const Snapshot before (processor);

            const Watchdog watchdog (std::string (entry.name) + ": " + what);
            EXPECT_FALSE (entry.apply (processor, text, directory));
            EXPECT_TRUE (Snapshot (processor) == before);
        }
    }
}

TEST (HostileXmlText, MalformedBytesInPastedTextReadAsReplacementCharacters)
{
    // As the host state reads them: a damaged byte in the name does not refuse the preset, and the
    // parser does not swallow the quote after it.
    CadraProcessor source, target;
    auto xml = juce::parseXML (source.copyPresetText());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("presetName", "AxB");
    auto text = xml->toString().toStdString();
    text.replace (text.find ("AxB"), 3, "A\xf0" "B");

    ASSERT_TRUE (target.pastePresetText (juce::String::fromUTF8 (text.data(), (int) text.size())));
    EXPECT_EQ (target.presetDisplayName(), juce::String (juce::CharPointer_UTF8 ("A\xef\xbf\xbd" "B")));
}

namespace
{
std::string nestedTo (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

std::string withAttributes (int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";
    return text + "/>";
}
} // namespace

TEST (OutsideXml, EachDocumentIsRefusedOrReadSafely)
{
    // The tree expected, as well-formed text that JUCE's own parser reads; empty: refused.
    const std::vector<std::pair<std::string, std::string>> cases {
        // Unterminated references, which JUCE's parser read past the end of its text.
        { "<a>&#X", "" },
        { "<a>&#x", "" },
        { "<a>&#", "" },
        { "<a>&", "" },
        { "<a>&#x41", "" },
        { "<a>&#65", "" },
        { "<a b=\"&#x", "" },
        { "<?xml version=\"1.0\"?><TorvikCompPreset version=\"1\" ratio=\"&#X", "" },
        { "<a b=\"&#x41;&quot;\">&#x42;&#67;&amp;&lt;</a>", "<a b=\"A&quot;\">BC&amp;&lt;</a>" },
        // Processing instructions, after which JUCE's parser looped forever, are read over.
        { "<a><?pi x?>y</a>", "<a>y</a>" },
        { "<?xml version=\"1.0\"?>\n<a>\n <?pi a?> x</a>", "<a>\n  x</a>" },
        { "<a/><?pi?>", "<a/>" },
        // Malformed UTF-8 reads as U+FFFD, wherever it is cut.
        { "<a b=\"x\xf0\"/>", "<a b=\"x\xef\xbf\xbd\"/>" },
        { "<a b=\"\xed\xa0\x80\xc0\xaf\"/>", "<a b=\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"/>" },
        { "<a b=\"\xf0", "" },
        // References to characters XML does not allow: those JUCE writes for a name read as U+FFFD,
        // control characters, which no writer of ours writes, are refused.
        { "<a b=\"&#65535;&#xFFFE;&#xd800;&#x10000;\"/>", "<a b=\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xf0\x90\x80\x80\"/>" },
        { "<a b=\"&#1;\"/>", "" },
        // The text is UTF-8 whatever the declaration says.
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xc3\xa9\"/>", "<a b=\"\xc3\xa9\"/>" },
        // Declarations of any kind, and what only a document type could define.
        { "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "" },
        { "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", "" },
        { "<a><!-- c --></a>", "" },
        { "<a><![CDATA[x]]></a>", "" },
        { "<a>&e;</a>", "" },
        // Not well-formed, or not a document at all.
        { "", "" },
        { "text", "" },
        { "<a", "" },
        { "<a><b/>", "" },
        { "<a></b>", "" },
        { "<a/><b/>", "" },
        { "<a b=1/>", "" },
        { "<a b=\"1\" b=\"2\"/>", "" },
        // Blank text is dropped, other text kept whole, as JUCE reads it.
        { "<a>\r\n <b c=\"1\"/> t\r\nu <b/>\n</a>", "<a><b c=\"1\"/> t\nu <b/></a>" },
        // Nesting and attributes up to their limits.
        { nestedTo (32), nestedTo (32) },
        { nestedTo (33), "" },
        { withAttributes (1024), withAttributes (1024) },
        { withAttributes (1025), "" },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        const auto read = cadra::state::parseOutsideXml (text.data(), text.size());

        if (expected.empty())
        {
            EXPECT_EQ (read, nullptr);
            continue;
        }

        const auto tree = juce::parseXML (juce::String::fromUTF8 (expected.data(), (int) expected.size()));
        ASSERT_NE (tree, nullptr);
        ASSERT_NE (read, nullptr);
        EXPECT_TRUE (read->isEquivalentTo (tree.get(), false)) << read->toString().toStdString();
    }
}

TEST (OutsideXml, WhatOurWritersWriteReadsAsJuceReadIt)
{
    CadraProcessor source;
    juce::Random random (43);
    randomise (source, random, juce::String (juce::CharPointer_UTF8 ("Quote \" amp & lt < gt > apos ' \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9b")));
    learnSomething (source);

    // Host state, current and of an older version, and preset files: the byte form.
    auto older = stateDocument (source);
    older->setAttribute ("version", 3);
    for (const auto& bytes : { stateBytes (source), bytesOf (*older) })
    {
        const auto read = cadra::state::readDocumentBytes (bytes.getData(), bytes.getSize());
        const auto old = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        ASSERT_NE (read, nullptr);
        ASSERT_NE (old, nullptr);
        EXPECT_TRUE (read->isEquivalentTo (old.get(), false));
    }

    // Text: preset text, band text, compressor presets as text and as saved (CR LF), a foreign preset.
    const auto compressorFile = juce::File::createTempFile ("cadracomp");
    ASSERT_TRUE (source.saveCompressorPreset (compressorFile));
    const std::vector<juce::String> texts {
        source.copyPresetText(),
        source.bandText (3),
        compressorFile.loadFileAsString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TorvikCompPreset version=\"1\" threshold_db=\"-20\" ratio=\"4\" "
        "knee_db=\"6\" range_db=\"0.5\" attack_ms=\"10\" release_ms=\"100\" hold_ms=\"0.5\" wet_db=\"0.5\" dry_db=\"0.5\"/>\r\n",
    };
    compressorFile.deleteFile();

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 80).toStdString());
        const auto read = cadra::state::parseOutsideXml (text);
        const auto old = juce::parseXML (text);
        ASSERT_NE (read, nullptr);
        ASSERT_NE (old, nullptr);
        EXPECT_TRUE (read->isEquivalentTo (old.get(), false));
    }
}

TEST (OutsideXml, ANameWithANonCharacterStillRestores)
{
    // JUCE writes U+FFFF as a reference that XML does not allow; the session must load all the same.
    CadraProcessor source, target;
    source.setPresetDisplayName (juce::String (juce::CharPointer_UTF8 ("A\xef\xbf\xbf" "B")), false);
    const auto bytes = stateBytes (source);
    target.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (target.presetDisplayName(), juce::String (juce::CharPointer_UTF8 ("A\xef\xbf\xbd" "B")));
}
