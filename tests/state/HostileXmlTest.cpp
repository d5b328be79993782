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
            // Text after a processing instruction inside an element never advances JUCE's parser.
            { "instruction inside the root", "<" + tag + "><?x?>y</" + tag + ">" },
            { "instruction after the declaration", "<?xml version=\"1.0\"?>\n<" + tag + " version=\"1\">\n <?pi a?> x</" + tag + ">" },
            { "instruction after the root", "<" + tag + " version=\"1\"/><?pi?>" },
            { "cut multi-byte sequence at the end", cutInsideAttribute (tag) },
            { "cut sequence before the closing quote", "<" + tag + " version=\"1\xf0\"/>" },
            { "declaration", "<!DOCTYPE x [<!ENTITY a \"b\">]><" + tag + "/>" },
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
