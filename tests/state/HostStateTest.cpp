/*
 * Checks the binary state a host stores and hands back: its layout, exact round trips, the
 * documents and bytes that must be refused, and the loading of older versions. The fixture fills a
 * source and a target processor with different random states and keeps the source's document,
 * which tests copy, damage and restore into the target. A refused restore must leave the target's
 * snapshot equal to the one taken before, whereas an accepted one replaces the state and leaves
 * nothing to undo. Further tests cover values still pending when state is written or restored,
 * number formatting under a comma locale, analyser settings and preset names.
 */
#include "state/NumberText.h"
#include "state/StateDocument.h"
#include "state/CommaLocale.h"
#include "state/StateFixture.h"

#include <cstring>
#include <functional>

using namespace harlune::test;

namespace
{
// Indexed by document version, with an unused entry for version 0. Versions 2 and 3 share 389
// because version 3 added the analyser element and no parameters. The last entry must match the
// current parameter count, so a new version needs an entry here.
constexpr int kCountByVersion[] { 0, 316, 389, 389, 728, 753, 755, 787, 788, 794, 818 };

// Takes the band number counted from 1, as the ids do: bandParam (1, "used") gives band1_used. The
// processor's band() counts from 0 instead.
juce::String bandParam (int band1, const char* key) { return "band" + juce::String (band1) + "_" + key; }

// A processor with a full random state, and the document it writes.
class HostState : public ::testing::Test
{
protected:
    // The two fixed seeds make source and target differ in a repeatable way, so a restore that did
    // nothing cannot pass for one that worked.
    void SetUp() override
    {
        juce::Random random (20261216);
        randomise (source, random, "Source preset");
        document = stateDocument (source);
        ASSERT_NE (document, nullptr);

        juce::Random other (99);
        randomise (target, other, "Target preset");
        learnSomething (target);
        // Refusals are only a real test when there is something to lose, so the setup confirms
        // that learning is armed and that two assignments exist.
        ASSERT_TRUE (target.midiLearnArmed());
        ASSERT_EQ (target.midiAssignments().size(), 2u);
        // An undo step the refused documents must not clear.
        target.setValue ("band3_gain", 4.5f, true);
        // This step serves the accepted case too: RoundTripIsBitExact expects the history to be
        // empty after the restore.
        ASSERT_TRUE (target.undoManager.canUndo());
    }

    // The document is written from source in SetUp and does not follow later changes to it. Tests
    // that alter source have to write a new one.
    CadraProcessor source, target;
    std::unique_ptr<juce::XmlElement> document;
};

// Keeps the PARAM children of the first `count` parameters of the creation order.
void keepFirstParameters (juce::XmlElement& doc, CadraProcessor& p, int count)
{
    auto* params = doc.getChildByName ("Parameters");
    // Children are collected first and removed afterwards, because removing one during the loop
    // would delete the element the iterator stands on.
    std::vector<juce::XmlElement*> later;
    for (auto* child : params->getChildIterator())
        if (p.parameters.getParameter (child->getStringAttribute ("id"))->getParameterIndex() >= count)
            later.push_back (child);
    for (auto* child : later)
        params->removeChildElement (child, true);
}

// A version-v document: the first N parameters of the creation order, and no analyser element
// before version 3.
std::unique_ptr<juce::XmlElement> olderDocument (const juce::XmlElement& current, CadraProcessor& p, int version)
{
    // Works on a deep copy, so the caller's document can serve for several versions. The version
    // must lie from 1 to 10, since it indexes the count table directly.
    auto doc = std::make_unique<juce::XmlElement> (current);
    doc->setAttribute ("version", version);
    keepFirstParameters (*doc, p, kCountByVersion[version]);
    if (version <= 2)
        doc->removeChildElement (doc->getChildByName ("Analyzer"), true);
    return doc;
}
} // namespace

// Comparing the written bytes shows that writing, reading and writing again is stable. The loop
// then checks the parameters themselves, as an error made alike in both writes would not show in
// the bytes.
TEST_F (HostState, RoundTripIsBitExact)
{
    const auto bytes = stateBytes (source);
    restore (target, bytes);

    EXPECT_EQ (stateBytes (target), bytes);
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
    EXPECT_EQ (target.analyzerWord.load(), source.analyzerWord.load());
    EXPECT_FALSE (target.undoManager.canUndo()) << "restoring host state is not undoable";

    for (auto* element : document->getChildByName ("Parameters")->getChildIterator())
    {
        const auto id = element->getStringAttribute ("id");
        const float stored = (float) element->getStringAttribute ("value").getDoubleValue();
        const float restored = target.parameters.getRawParameterValue (id)->load();
        // memcmp compares the bits, which tells 0 from -0 where == would not.
        ASSERT_EQ (std::memcmp (&stored, &restored, sizeof (float)), 0) << id;
        ASSERT_EQ (restored, source.parameters.getRawParameterValue (id)->load()) << id;
    }
}

// Pins down the format that saved sessions depend on, including the order of attributes and
// children. A deliberate change to the format has to be made here as well.
TEST_F (HostState, DocumentLayout)
{
    EXPECT_EQ (document->getTagName(), "CadraState");
    ASSERT_EQ (document->getNumAttributes(), 3);
    EXPECT_EQ (document->getAttributeName (0), "version");
    EXPECT_EQ (document->getAttributeValue (0), "10");
    EXPECT_EQ (document->getAttributeName (1), "presetName");
    EXPECT_EQ (document->getAttributeName (2), "midiMap");
    EXPECT_EQ (document->getAttributeValue (2), "v1");
    ASSERT_EQ (document->getNumChildElements(), 2);
    EXPECT_EQ (document->getChildElement (0)->getNumChildElements(), 818);
    const auto* analyzer = document->getChildElement (1);
    EXPECT_EQ (analyzer->getTagName(), "Analyzer");
    const char* names[] { "fftSize", "floorDb", "releaseMs", "tiltDbPerOctave", "showPre", "showPost", "showExternal", "freeze", "overlap" };
    ASSERT_EQ (analyzer->getNumAttributes(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (analyzer->getAttributeName (i), names[i]);

    // The envelope adds 9 bytes to the text: four of magic, four of length and a closing zero. The
    // length field counts the text alone, hence the size minus 9.
    const auto bytes = stateBytes (source);
    ASSERT_GT (bytes.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes.getData(), "VC2!", 4), 0);
    uint32_t length = 0;
    std::memcpy (&length, static_cast<const char*> (bytes.getData()) + 4, 4);
    EXPECT_EQ (length, bytes.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], 0);
}

// Every case damages one fresh copy of a valid document. Restoring it must leave the target as it
// was, and decoding it directly must report failure.
TEST_F (HostState, RefusedDocumentsChangeNothing)
{
    struct Case
    {
        // The label appears in failure messages, the only way to tell which case of the table went
        // wrong.
        const char* what;
        std::function<void (juce::XmlElement&)> damage;
    };
    auto param = [] (juce::XmlElement& d, const char* id) { return paramElement (d, id); };
    auto params = [] (juce::XmlElement& d) { return d.getChildByName ("Parameters"); };
    auto analyzer = [] (juce::XmlElement& d) { return d.getChildByName ("Analyzer"); };

    // The cases probe strictness as much as plain errors: "010" and "10.0" are refused although
    // they are numerically 10. The value -30.0002 is refused while AcceptedEdgesOfTheDocument
    // takes -30.00005, so the tolerance at the range's end lies between the two.
    const Case cases[] {
        { "wrong root", [] (auto& d) { d.setTagName ("CadraStates"); } },
        { "version 010", [] (auto& d) { d.setAttribute ("version", "010"); } },
        { "version 10.0", [] (auto& d) { d.setAttribute ("version", "10.0"); } },
        { "version with blank", [] (auto& d) { d.setAttribute ("version", " 10"); } },
        { "version 0", [] (auto& d) { d.setAttribute ("version", "0"); } },
        { "version 11", [] (auto& d) { d.setAttribute ("version", "11"); } },
        { "no version", [] (auto& d) { d.removeAttribute ("version"); } },
        { "analyser at version 2", [&] (auto& d) {
              // Trimming to the 389 parameters of version 2 makes the rest of the document right
              // for that version, leaving the analyser element as the only fault.
              d.setAttribute ("version", 2);
              keepFirstParameters (d, source, 389);
          } },
        { "817 parameters", [&] (auto& d) { params (d)->removeChildElement (param (d, "band24_thresholdOffset"), true); } },
        { "819 parameters", [&] (auto& d) { params (d)->addChildElement (new juce::XmlElement (*param (d, "output"))); } },
        { "duplicate id", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("id", "band1_q"); } },
        { "unknown id", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("id", "band1_gian"); } },
        { "id in wrong case", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("id", "Band1_gain"); } },
        { "value not a number", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "loud"); } },
        { "value overflows", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "1e999"); } },
        { "value NaN", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "nan"); } },
        { "value infinite", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "-inf"); } },
        { "trailing characters", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "1.5dB"); } },
        { "empty value", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", " "); } },
        { "no value", [&] (auto& d) { param (d, "band1_gain")->removeAttribute ("value"); } },
        { "below range", [&] (auto& d) { param (d, "band1_gain")->setAttribute ("value", "-30.0002"); } },
        { "above range", [&] (auto& d) { param (d, "output")->setAttribute ("value", "18.0002"); } },
        { "half a switch", [&] (auto& d) { param (d, "band1_dynamic")->setAttribute ("value", "0.5"); } },
        { "half a choice", [&] (auto& d) { param (d, "band1_shape")->setAttribute ("value", "2.5"); } },
        { "PARAM in wrong case", [&] (auto& d) { param (d, "band1_gain")->setTagName ("Param"); } },
        { "PARAM with a child", [&] (auto& d) { param (d, "band1_gain")->createNewChildElement ("X"); } },
        { "children swapped", [&] (auto& d) {
              // The copy must be made before the original is removed, since removing deletes it.
              // The document then owns the copy, placed in front of Parameters.
              auto* a = new juce::XmlElement (*analyzer (d));
              d.removeChildElement (analyzer (d), true);
              d.insertChildElement (a, 0);
          } },
        { "third child", [] (auto& d) { d.createNewChildElement ("Extra"); } },
        { "analyser renamed", [&] (auto& d) { analyzer (d)->setTagName ("Analyser"); } },
        { "fftSize 1024", [&] (auto& d) { analyzer (d)->setAttribute ("fftSize", 1024); } },
        { "floorDb -90", [&] (auto& d) { analyzer (d)->setAttribute ("floorDb", -90); } },
        { "releaseMs 500", [&] (auto& d) { analyzer (d)->setAttribute ("releaseMs", 500); } },
        { "tilt 0.25", [&] (auto& d) { analyzer (d)->setAttribute ("tiltDbPerOctave", 0.25); } },
        { "tilt 6.5", [&] (auto& d) { analyzer (d)->setAttribute ("tiltDbPerOctave", 6.5); } },
        { "freeze 2", [&] (auto& d) { analyzer (d)->setAttribute ("freeze", 2); } },
        { "flag not a number", [&] (auto& d) { analyzer (d)->setAttribute ("overlap", "yes"); } },
        { "tenth attribute", [&] (auto& d) { analyzer (d)->setAttribute ("colour", 1); } },
        { "missing attribute", [&] (auto& d) { analyzer (d)->removeAttribute ("showPre"); } },
        { "analyser with a child", [&] (auto& d) { analyzer (d)->createNewChildElement ("X"); } },
        { "name of 129 characters", [] (auto& d) { d.setAttribute ("presetName", juce::String::repeatedString ("n", 129)); } },
        { "name with a tab", [] (auto& d) { d.setAttribute ("presetName", "a\tb"); } },
        { "name with DEL", [] (auto& d) { d.setAttribute ("presetName", juce::String ("a") + juce::String::charToString (0x7f)); } },
    };

    // The undamaged document is accepted, so each refusal below is the damage's doing.
    {
        CadraProcessor check;
        restore (check, bytesOf (*document));
        ASSERT_EQ (check.presetDisplayName(), "Source preset");
    }

    // Taken once for all cases, so damage from one refused document would also show in the cases
    // after it.
    const Snapshot before (target);
    for (const auto& c : cases)
    {
        // A new copy each time keeps the damage of one case from reaching the next.
        juce::XmlElement damaged (*document);
        c.damage (damaged);
        restore (target, bytesOf (damaged));
        EXPECT_TRUE (Snapshot (target) == before) << c.what;

        // setStateInformation returns nothing, so a refusal shows there only as an unchanged
        // state. decodeXml gives the answer directly.
        juce::ValueTree tree;
        cadra::AnalyzerSettings settings;
        EXPECT_FALSE (target.decodeXml (damaged, tree, settings)) << c.what;
    }
}

// Damages the envelope and the raw text, below the level of the XML tree: magic, length field,
// total size, declarations and nesting depth.
TEST_F (HostState, RefusedBytesChangeNothing)
{
    const auto good = stateBytes (source);
    const auto text = document->toString (juce::XmlElement::TextFormat().singleLine());

    // Overwrites the four length bytes behind the magic and leaves the text alone, so the header
    // and the content disagree.
    auto withLength = [&] (uint32_t length)
    {
        auto b = good;
        std::memcpy (static_cast<char*> (b.getData()) + 4, &length, 4);
        return b;
    };
    // Growing the block fills the new bytes with zeros, which land behind the text and its
    // terminator.
    auto padded = [&] (size_t size)
    {
        auto b = good;
        b.setSize (size, true);
        return b;
    };
    // Builds a correct envelope around any text, so that only the content can be the reason for a
    // refusal. The magic is written with its lowest byte first: 0x21324356 becomes 56 43 32 21,
    // the characters "VC2!".
    auto wrapped = [] (const juce::String& xmlText)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        // The stream may have grown the block beyond what was written. Flushing trims it to the
        // real size before it is returned.
        out.flush();
        return b;
    };
    auto magic = good;
    static_cast<char*> (magic.getData())[0] = 'X';

    const auto withDoctype = text.replaceFirstOccurrenceOf ("?>", "?><!DOCTYPE CadraState [<!ENTITY a \"a\">]>");
    const auto withComment = text.replaceFirstOccurrenceOf ("<Parameters>", "<!-- x --><Parameters>");
    std::string deepText = "<?xml version=\"1.0\"?>";
    // 300000 tags of three bytes make about 900 KB, below the limit of 1048576 bytes, so the size
    // check cannot be what refuses this text.
    for (int i = 0; i < 300000; ++i)
        deepText += "<a>";
    const juce::String deep (deepText);

    // A length of 0x80000000 is the smallest negative number when read as a signed 32-bit value.
    // The truncated block keeps its original length field, which then promises more text than
    // there is.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", juce::MemoryBlock() },
        { "wrong magic", magic },
        { "length 0", withLength (0) },
        { "length cuts the text", withLength ((uint32_t) good.getSize() / 2) },
        { "negative length", withLength (0x80000000u) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 3) },
        { "header only", juce::MemoryBlock (good.getData(), 8) },
        { "plain text", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) },
        { "over 1 MiB", padded (1048577) },
        { "document type declaration", wrapped (withDoctype) },
        { "comment", wrapped (withComment) },
        { "deep nesting", wrapped (deep) },
    };

    const Snapshot before (target);
    for (const auto& [what, bytes] : cases)
    {
        restore (target, bytes);
        EXPECT_TRUE (Snapshot (target) == before) << what;
    }
    // A null pointer with a positive size and a good pointer with a negative size each have to be
    // refused before any byte is read.
    target.setStateInformation (nullptr, 100);
    target.setStateInformation (good.getData(), -1);
    EXPECT_TRUE (Snapshot (target) == before);

    // The limit itself is allowed: 1 MiB exactly, padding after the text ignored.
    restore (target, padded (1048576));
    // The name was "Target preset" until here, so this shows that the restore took place.
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
}

// A search for "<!" over the whole block would be misled by a length field that happens to hold
// those two characters. The search has to cover the text and nothing before or after it.
TEST (HostStateBytes, OnlyTheDocumentTextIsCheckedForDeclarations)
{
    // A text of 8508 bytes has the length bytes 3C 21 00 00, "<!" in the header.
    juce::XmlElement doc ("CadraState");
    doc.setAttribute ("presetName", "");
    // Measures the document with an empty name. Each x then adds one byte, so the name can bring
    // the text to exactly 8508 bytes, which is 0x213C.
    const auto bare = doc.toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();
    doc.setAttribute ("presetName", juce::String::repeatedString ("x", 8508 - (int) bare));
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (doc, bytes);
    // Confirms the construction before it is used: without "<!" in the header the test would prove
    // nothing.
    ASSERT_EQ (bytes.getSize(), 8508u + 9u);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 4, "<!", 2), 0);

    const auto read = cadra::state::readDocumentBytes (bytes.getData(), bytes.getSize());
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->hasTagName ("CadraState"));

    // Bytes after the text are not part of the document, as JUCE reads it.
    juce::MemoryBlock trailing (bytes);
    trailing.append ("<!-- -->", 8);
    EXPECT_NE (cadra::state::readDocumentBytes (trailing.getData(), trailing.getSize()), nullptr);

    // Inside the text a declaration is still refused.
    juce::XmlElement declared ("CadraState");
    // The text x gives the replacement below a place to put the comment.
    declared.addTextElement ("x");
    juce::AudioProcessor::copyXmlToBinary (declared, bytes);
    auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, (int) bytes.getSize() - 9);
    text = text.replace (">x<", "><!-- x --><");
    juce::MemoryBlock withComment;
    juce::MemoryOutputStream out (withComment, false);
    // The comment made the text longer, so the envelope is written anew with the new length
    // instead of patching the old block.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    EXPECT_EQ (cadra::state::readDocumentBytes (withComment.getData(), withComment.getSize()), nullptr);
}

TEST (HostStateBytes, MalformedBytesInThePresetNameReadAsReplacementCharacters)
{
    // The six digits are placeholders to be overwritten by six bytes in place, so neither the text
    // length nor the header has to change.
    CadraProcessor source;
    source.setPresetDisplayName ("A123456B", false);
    source.setValue ("band2_gain", 5.0f, false);
    const auto good = stateBytes (source);
    // The size is passed explicitly because the header can hold zero bytes, which would end a
    // plain C string early. Offsets found in this string are also offsets in the block.
    const std::string text (static_cast<const char*> (good.getData()), good.getSize());
    // Skips the 13 characters of presetName="A and lands on the first digit. If find fails, the
    // sum wraps around, which is why the next line compares with npos + 13 and not with npos.
    const auto at = text.find ("presetName=\"A123456B\"") + 13;
    ASSERT_NE (at, std::string::npos + 13);

    // A lone continuation byte, a lead byte without its continuation, a cut-off three-byte
    // sequence and an overlong form: each one character U+FFFD, the document otherwise intact.
    auto damaged = good;
    auto* name = static_cast<char*> (damaged.getData()) + at;
    const unsigned char bytes[] { 0x81, 0xc0, 0xe2, 0x82, 0xc1, 0xbf };
    std::memcpy (name, bytes, sizeof (bytes));

    CadraProcessor p;
    restore (p, damaged);
    // The six damaged bytes read as five replacement characters, and the A and B around them
    // survive.
    const juce::String expected = juce::String ("A") + juce::String::repeatedString (juce::String::charToString (0xfffd), 5) + "B";
    EXPECT_EQ (p.presetDisplayName(), expected);
    EXPECT_EQ (p.value ("band2_gain"), 5.0f);
}

// The counterpart of RefusedDocumentsChangeNothing: unusual input that must still load, with the
// value each case ends up as. The -30.00005 becomes -30, 1.2345 snaps to 1.23, and -1e-400
// underflows to zero.
TEST_F (HostState, AcceptedEdgesOfTheDocument)
{
    auto doc = std::make_unique<juce::XmlElement> (*document);
    paramElement (*doc, "band2_gain")->setAttribute ("value", "-30.00005");  // inside the margin
    paramElement (*doc, "band3_gain")->setAttribute ("value", " 1.2345 ");    // blanks and an unsnapped value
    paramElement (*doc, "band4_gain")->setAttribute ("value", "0x1p1");       // strtod reads hex
    paramElement (*doc, "band5_gain")->setAttribute ("value", "-1e-400");     // finite, though it underflows
    doc->getChildByName ("Analyzer")->setAttribute ("tiltDbPerOctave", "1e-400");
    // The longest name allowed, as 129 characters are refused. Consisting only of blanks, it reads
    // as "Untitled".
    doc->setAttribute ("presetName", juce::String::repeatedString (" ", 128));
    doc->setTagName ("cadrastate");                                           // tag comparison ignores case

    // Solo is set beforehand so that the check below can see the restore clear it to -1.
    target.soloBand.store (5);
    restore (target, bytesOf (*doc));

    EXPECT_EQ (target.presetDisplayName(), "Untitled");
    EXPECT_EQ (target.value ("band2_gain"), -30.0f);
    EXPECT_NEAR (target.value ("band3_gain"), 1.23f, 1e-6f);
    EXPECT_EQ (target.value ("band4_gain"), 2.0f);
    EXPECT_EQ (target.value ("band5_gain"), 0.0f);
    EXPECT_EQ (target.analyzerSettings().tiltDbPerOctave, 0.0);
    EXPECT_EQ (target.soloBand.load(), -1);
    EXPECT_FALSE (target.undoManager.canUndo()) << "snapping restored values must not leave an undo step";

    doc->removeAttribute ("presetName");
    restore (target, bytesOf (*doc));
    EXPECT_EQ (target.presetDisplayName(), "Untitled");
}

// Restores a document cut down to each version from 1 to 10 and checks every parameter: those the
// version knew come from the document, the later ones from the defaults, with special rules for
// dynamics and band use up to version 3.
TEST_F (HostState, OlderVersionsLoadWithLaterParametersAtDefaults)
{
    // Band 1 is a dynamic Flat Tilt band that is switched on but not marked used.
    source.parameters.getParameter ("band1_shape")->setValueNotifyingHost (source.parameters.getParameter ("band1_shape")->convertTo0to1 (8));
    for (const char* key : { "dynamic", "enabled" })
        source.parameters.getParameter (bandParam (1, key))->setValueNotifyingHost (1.0f);
    // Band 2 is the opposite of band 1, marked used but switched off. A version that derives use
    // from the switch gets both bands visibly different from the stored flags.
    source.parameters.getParameter ("band2_enabled")->setValueNotifyingHost (0.0f);
    auto current = stateDocument (source);
    // The flags are edited in the document and not on the processor, because writing state can
    // itself mark a switched-on band as used.
    paramElement (*current, "band1_used")->setAttribute ("value", 0.0);
    paramElement (*current, "band2_used")->setAttribute ("value", 1.0);

    CadraProcessor defaults;
    for (int version = 1; version <= 10; ++version)
    {
        SCOPED_TRACE (version);
        auto doc = olderDocument (*current, source, version);
        CadraProcessor p;
        // Starting from random values proves that the defaults of later parameters are set by the
        // restore and were not simply there already.
        juce::Random random (version);
        randomise (p, random, "Other");
        restore (p, bytesOf (*doc));
        ASSERT_EQ (p.presetDisplayName(), "Source preset");

        const int count = kCountByVersion[version];
        for (int i = 0; i < CadraProcessor::numParameters; ++i)
        {
            auto& parameter = parameterAt (p, i);
            const auto id = parameter.getParameterID();
            // Shape 8 is Flat Tilt. Up to version 3 its stored dynamic switch is ignored and read
            // as off, while other shapes keep theirs.
            if (version <= 3 && id.endsWith ("_dynamic")
                && (int) paramElement (*current, id.replace ("_dynamic", "_shape"))->getDoubleAttribute ("value") == 8)
            {
                EXPECT_EQ (rawValue (p, id), 0.0f) << id << ": Flat Tilt had no dynamics before version 4";
                continue;
            }
            // Band use follows the enabled switch in these versions, whatever the document says,
            // and is checked after the loop.
            if (version <= 3 && id.endsWith ("_used"))
                continue;
            // A stored value passes through the normalised scale to meet the same snapping as a
            // restored one. An index at or beyond the count was not in the document, so the
            // default applies.
            const float expected = i < count ? parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) paramElement (*current, id)->getDoubleAttribute ("value")))
                                             : rawValue (defaults, id);
            EXPECT_FLOAT_EQ (rawValue (p, id), expected) << id;
        }

        if (version <= 3)
        {
            for (int b = 1; b <= 24; ++b)
                EXPECT_EQ (p.value (bandParam (b, "used")), p.value (bandParam (b, "enabled"))) << b;
        }
        else
        {
            // From version 4 on the stored flags count as they are: band 1 stays unused though
            // switched on, and band 2 used though off.
            EXPECT_EQ (p.value ("band1_used"), 0.0f);
            EXPECT_EQ (p.value ("band2_used"), 1.0f);
            EXPECT_EQ (p.value ("band1_dynamic"), 1.0f);
        }

        // Versions 1 and 2 carry no analyser element, so the settings fall back to the defaults
        // instead of keeping those of the randomised processor.
        const auto expectedAnalyzer = version <= 2 ? cadra::defaultAnalyzerWord : source.analyzerWord.load();
        EXPECT_EQ (p.analyzerWord.load(), expectedAnalyzer);
    }
}

// The values 0.5 for a switch and 1.5 for a choice are refused in the current version but must
// decode here, or sessions saved with them would no longer open.
TEST_F (HostState, HalfSwitchesAreAcceptedBeforeVersion4)
{
    auto doc = olderDocument (*document, source, 3);
    paramElement (*doc, "band1_dynamic")->setAttribute ("value", "0.5");
    paramElement (*doc, "band1_shape")->setAttribute ("value", "1.5");
    juce::ValueTree tree;
    cadra::AnalyzerSettings settings;
    EXPECT_TRUE (target.decodeXml (*doc, tree, settings));
}

// A host can change a band's switches before the timer has brought the flags into agreement. The
// document has to hold what is heard at that moment, not the raw flags.
TEST_F (HostState, WrittenStateHoldsBandUseTheAudioThreadApplies)
{
    CadraProcessor p;
    // The host switches band 7 on; the timer has not committed its use yet.
    p.parameters.getParameter ("band7_enabled")->setValueNotifyingHost (1.0f);
    ASSERT_EQ (p.value ("band7_used"), 0.0f);
    auto doc = stateDocument (p);
    EXPECT_EQ (paramElement (*doc, "band7_used")->getDoubleAttribute ("value"), 1.0);
    EXPECT_EQ (paramElement (*doc, "band7_enabled")->getDoubleAttribute ("value"), 1.0);

    // The host takes band 8 out of use while it stays switched on: silent at once, stored as off.
    p.parameters.getParameter ("band8_enabled")->setValueNotifyingHost (1.0f);
    p.parameters.getParameter ("band8_used")->setValueNotifyingHost (1.0f);
    // The sequence of on, used, unused matters: the band was in use and is then taken out, unlike
    // band 7, which was never marked. The document settles the conflict by storing it as switched
    // off.
    p.parameters.getParameter ("band8_used")->setValueNotifyingHost (0.0f);
    doc = stateDocument (p);
    EXPECT_EQ (paramElement (*doc, "band8_enabled")->getDoubleAttribute ("value"), 0.0);
}

// A controller value counts at once in value() but reaches the parameter only when it is
// published. Writing has to include it, and restoring has to discard it.
TEST_F (HostState, WrittenStateHoldsPendingControllerValuesAndRestoreDropsThem)
{
    CadraProcessor p;
    // The controller's maximum of 127 maps to the top of the output range, 18 dB. The two checks
    // below establish the pending state: raw value 0, effective value 18.
    p.receiveController (1, 7, 127);  // the default map's output controller, not yet published
    ASSERT_EQ (rawValue (p, "output"), 0.0f);
    ASSERT_EQ (p.value ("output"), 18.0f);
    const auto doc = stateDocument (p);
    EXPECT_EQ (paramElement (*doc, "output")->getDoubleAttribute ("value"), 18.0);

    // A value still pending when a document is restored is not applied on top of it.
    CadraProcessor fresh;
    const auto defaults = stateBytes (fresh);
    restore (p, defaults);
    // Publishes by hand whatever is still pending. Had the restore kept the controller value, the
    // output would now jump back to 18.
    p.flushMidiUpdates();
    EXPECT_EQ (rawValue (p, "output"), 0.0f);
    EXPECT_EQ (p.value ("output"), 0.0f);
}

TEST_F (HostState, RestoreDropsImplicitBandUse)
{
    // Band 3 switched on by the host, not yet committed; the restored document has it off.
    CadraProcessor p;
    const auto off = stateBytes (p);
    p.parameters.getParameter ("band3_enabled")->setValueNotifyingHost (1.0f);
    // Index 2 is band 3. The band already counts as used although band3_used has not been
    // committed, which is the pending state the restore must drop.
    ASSERT_TRUE (p.band (2).used);
    restore (p, off);
    EXPECT_FALSE (p.band (2).used);
    EXPECT_FALSE (p.band (2).enabled);
    // Does the commit at once instead of waiting for the timer, so leftover use would show in the
    // check below.
    p.flushMidiUpdates();
    EXPECT_EQ (p.value ("band3_used"), 0.0f) << "the timer must not commit use from before the restore";
}

// Both ways a program can pick up a comma are covered: the C++ stream locale and the C library's
// number functions.
TEST_F (HostState, ReadsAndWritesNumbersWhateverTheProcessLocale)
{
    // A host that switches to a comma locale must neither write nor read "0,5".
    const ScopedCommaStreamLocale streams;
    const ScopedCommaLocale numbers;

    // The fixture wrote its document before the locale changed, so the bytes are written again
    // here, under the comma locale.
    const auto bytes = stateBytes (source);
    restore (target, bytes);
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
    EXPECT_EQ (stateBytes (target), bytes);

    using namespace cadra::numbertext;
    double half = 0.0;
    EXPECT_EQ (cadra::numbertext::read ("0.5", half, Syntax::cLibrary), Reading::number);
    EXPECT_EQ (half, 0.5);
    // A reader that followed the locale would take "0,5" as a half.
    EXPECT_NE (cadra::numbertext::read ("0,5", half, Syntax::cLibrary), Reading::number);
    EXPECT_EQ (cadra::numbertext::write (0.5, Digits::shortest), "0.5");
    EXPECT_EQ (cadra::numbertext::write (12000.0, Digits::shortest), "12000");

    // Comes last so that the checks above run on every machine. The skip only records that the C
    // library part had no comma locale to work against.
    if (! numbers.active())
        GTEST_SKIP() << "no C library comma locale on this machine; only the stream locale was tested";
}

// Checks that settings are brought to supported values, that they pack into one word, and that the
// host hears only of real changes it was meant to hear of.
TEST (AnalyzerSettingsOnProcessor, PackedWordAndHostNotification)
{
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only changes outside the parameters are counted, the kind that tells a host its saved
        // state is out of date.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { count += d.nonParameterStateChanged ? 1 : 0; }
        int count = 0;
    } counter;

    CadraProcessor p;
    EXPECT_EQ (p.analyzerSettings(), cadra::AnalyzerSettings {});
    EXPECT_EQ (p.analyzerWord.load(), 0x1b14u);
    p.addListener (&counter);

    cadra::AnalyzerSettings s;
    // Several of these values are deliberately not supported: 3000 is read back as 2048, -100 as
    // -96, and 2.25, halfway between two steps, as 2.5.
    s.fftSize = 3000;
    s.floorDb = -100.0;
    s.releaseMs = 1200.0;
    s.tiltDbPerOctave = 2.25;
    s.freeze = true;
    // One notification is expected from these three calls: the second repeats the first and
    // changes nothing, and the third changes the settings but passes false.
    p.setAnalyzerSettings (s, true);
    p.setAnalyzerSettings (s, true);
    p.setAnalyzerSettings (cadra::AnalyzerSettings {}, false);

    // The call before this one put the defaults back, so the settings are applied again before
    // reading, silently to keep the count at 1.
    const auto read = [&] { p.setAnalyzerSettings (s, false); return p.analyzerSettings(); }();
    EXPECT_EQ (read.fftSize, 2048);
    EXPECT_EQ (read.floorDb, -96.0);
    EXPECT_EQ (read.releaseMs, 1200.0);
    EXPECT_EQ (read.tiltDbPerOctave, 2.5);
    EXPECT_TRUE (read.freeze);
    EXPECT_EQ (counter.count, 1);

    // Only the first of these adds to the count, making 2: the second sets the same name, and the
    // third asks for no notification.
    p.setPresetDisplayName ("A", true);
    p.setPresetDisplayName ("A", true);
    p.setPresetDisplayName ("B", false);
    EXPECT_EQ (counter.count, 2);
    p.removeListener (&counter);
}

TEST (PresetName, IsBounded)
{
    using cadra::state::boundedPresetIdentity;
    EXPECT_EQ (boundedPresetIdentity (""), "Untitled");
    EXPECT_EQ (boundedPresetIdentity ("  \t "), "Untitled");
    // Control characters inside the name become spaces, while those at the ends are trimmed away.
    EXPECT_EQ (boundedPresetIdentity (" Warm\tvocal\n"), "Warm vocal");
    EXPECT_EQ (boundedPresetIdentity (juce::String::repeatedString ("x", 200)).length(), 128);
    // The cut to 128 characters comes before the trimming. The other order would strip the blanks
    // first and return "late".
    EXPECT_EQ (boundedPresetIdentity (juce::String::repeatedString (" ", 128) + "late"), "Untitled");
    // The literal is split before the last e because e is a hex digit and would otherwise be read
    // as part of the escape.
    EXPECT_EQ (boundedPresetIdentity (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f""e")), juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f""e")));
}
