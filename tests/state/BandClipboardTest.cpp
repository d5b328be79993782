/*
 * Copies a band to XML text with bandText() and puts it into a band with pasteBandText(), checking
 * which texts are accepted, which values they write and how the paste sits in the undo history.
 * Valid and damaged elements are built by the fixture's helpers from one map of required fields,
 * so a case differs from a good element only in what it names. Results are read as raw parameter
 * values, mostly as whole-processor snapshots, so a stray write to another band shows up too.
 * Changes made with hostSet() reach the parameters before the tree, and some tests rely on that
 * gap while others close it with settle().
 */
#include "plugin/PluginProcessor.h"
#include "state/CommaLocale.h"
#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Keys = std::vector<std::string>;
using harlune::test::expectSameRawValues;
using harlune::test::parameterOf;
using harlune::test::rawValues;
using harlune::test::settle;

class BandClipboard : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    // Takes the zero-based band index, as do the other helpers; index 2 is the band whose ids
    // start with "band3_".
    static float raw (CadraProcessor& processor, int b, const char* key)
    {
        return processor.parameters.getRawParameterValue (CadraProcessor::bandId (b, key))->load();
    }

    // As the host would move it: no write rules, the tree not yet told.
    static void hostSet (CadraProcessor& processor, int b, const char* key, float plain)
    {
        harlune::test::hostSet (processor, CadraProcessor::bandId (b, key), plain);
    }

    // Every band field at a random value of its range, the band switched off.
    static void randomiseBand (CadraProcessor& processor, int b, juce::Random& random)
    {
        for (auto* key : CadraProcessor::kBandFieldKeys)
            parameterOf (processor, CadraProcessor::bandId (b, key)).setValueNotifyingHost (random.nextFloat());

        // Comes after the loop because "enabled" is one of the fields just randomised. With the
        // source band off, an enabled target can only be the work of the paste.
        hostSet (processor, b, "enabled", 0.0f);
        settle (processor);
    }

    // The twelve fields every band element must carry, at values in their ranges.
    static std::map<std::string, std::string> requiredFields()
    {
        // Values are kept as text so that a case can replace one with something that is not a
        // number.
        return { { "frequency", "250" }, { "gain", "-4.5" },    { "q", "2" },          { "slope", "24" },
                 { "shape", "2" },       { "routing", "1" },    { "dynamic", "1" },    { "threshold", "-30" },
                 { "range", "3" },       { "attack", "20" },    { "release", "200" },  { "external", "0" } };
    }

    // Values go in verbatim, without XML escaping. A map iterates in key order, so attributes come
    // out alphabetically, from attack to threshold, and not in the tree order that bandText()
    // uses; a paste must accept either.
    static juce::String element (const std::map<std::string, std::string>& fields, const juce::String& tag = "CadraBand")
    {
        juce::String text = "<" + tag;

        for (const auto& [key, value] : fields)
            text << " " << juce::String (key) << "=\"" << juce::String (value) << "\"";

        return text + "/>";
    }

    // Replaces a required field or adds one that the map lacks, such as "speakers" or "used".
    static juce::String with (const char* key, const char* value)
    {
        auto fields = requiredFields();
        fields[key] = value;
        return element (fields);
    }

    // Leaves exactly one required field out, so a refusal can be put down to that field.
    static juce::String without (const char* key)
    {
        auto fields = requiredFields();
        fields.erase (key);
        return element (fields);
    }
};
} // namespace

TEST_F (BandClipboard, CopiedBandPastesIntoAnotherInstanceUsedAndEnabled)
{
    juce::Random random (7);
    auto target = std::make_unique<CadraProcessor>();

    // The same target takes all twenty pastes, so each round also has to overwrite everything the
    // one before it left.
    for (int round = 0; round < 20; ++round)
    {
        randomiseBand (*p, 2, random);
        ASSERT_TRUE (target->pasteBandText (6, p->bandText (2)));

        for (auto* key : CadraProcessor::kBandFieldKeys)
        {
            const std::string k = key;
            // These two fields do not follow the source: a pasted band is always in use and
            // switched on, even though the source was switched off.
            if (k == "used" || k == "enabled")
                EXPECT_EQ (raw (*target, 6, key), 1.0f) << key;
            else
                EXPECT_EQ (raw (*target, 6, key), raw (*p, 2, key)) << key << " in round " << round;
        }
    }
}

TEST_F (BandClipboard, CopiedTextIsOneCadraBandElementWithEveryFieldInTreeOrder)
{
    // There is no settle() here, so the copied text has to carry the live parameter value and not
    // the older one in the tree. -7.25 is exact in binary, which allows the plain equality below.
    hostSet (*p, 2, "gain", -7.25f);
    const auto xml = juce::parseXML (p->bandText (2));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "CadraBand");
    EXPECT_EQ (xml->getNumChildElements(), 0);
    EXPECT_EQ (xml->getDoubleAttribute ("gain"), -7.25);

    // The same order as the children of the parameter tree.
    juce::StringArray treeKeys;
    // Keeps what follows the first underscore, so "band3_gain" gives "gain". The underscore in the
    // prefix also keeps out any id that merely begins with the same digits.
    for (const auto& child : p->parameters.copyState())
        if (child.getProperty ("id").toString().startsWith ("band3_"))
            treeKeys.add (child.getProperty ("id").toString().fromFirstOccurrenceOf ("_", false, false));

    ASSERT_EQ (xml->getNumAttributes(), CadraProcessor::numBandFields);
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), treeKeys[i]);

    // One index below and one above the valid 0 to 23. Both still give a well-formed element, only
    // without attributes.
    for (int outside : { -1, 24 })
    {
        const auto empty = juce::parseXML (p->bandText (outside));
        ASSERT_NE (empty, nullptr);
        EXPECT_EQ (empty->getTagName(), "CadraBand");
        EXPECT_EQ (empty->getNumAttributes(), 0);
    }
}

TEST_F (BandClipboard, NumbersAreWrittenAndReadWithAPointInAnyLocale)
{
    hostSet (*p, 2, "gain", -7.25f);
    hostSet (*p, 2, "q", 3.5f);
    settle (*p);

    // Writing and reading are tested under different locales, because C++ streams follow the
    // global C++ locale while the C number functions follow the thread's locale.
    juce::String text;
    {
        harlune::test::ScopedCommaStreamLocale streams;
        text = p->bandText (2);
    }
    EXPECT_TRUE (text.contains ("gain=\"-7.25\"")) << text;

    // Comes after the writing check, so a system without such a locale skips only the reading
    // half.
    harlune::test::ScopedCommaLocale commaLocale;
    if (! commaLocale.active())
        GTEST_SKIP() << "no decimal-comma locale available";

    ASSERT_TRUE (p->pasteBandText (9, text));
    EXPECT_EQ (raw (*p, 9, "gain"), -7.25f);
    EXPECT_EQ (raw (*p, 9, "q"), 3.5f);
}

TEST_F (BandClipboard, OlderElementsTakeTheListedValuesForMissingFields)
{
    // A band that already differs from the listed values in every optional field.
    juce::Random random (3);
    randomiseBand (*p, 4, random);
    // Set by hand so that it surely differs from the listed 1, whatever the random draw gave.
    hostSet (*p, 4, "speakers", 0.0f);

    ASSERT_TRUE (p->pasteBandText (4, element (requiredFields())));

    // The values a paste must write for each field that the text leaves out. Keeping the band's
    // old value instead would fail here, because the band was randomised first.
    const std::pair<const char*, float> listed[] {
        { "detectorMode", 1.0f },    { "detectorFrequency", 1000.0f }, { "detectorQ", 0.707f },   { "dynamicAuto", 0.0f },
        { "thresholdAuto", 0.0f },   { "thresholdOffset", 0.0f },      { "detectorCutoffs", 0.0f }, { "detectorLow", 10.0f },
        { "detectorHigh", 20000.0f }, { "spectral", 0.0f },            { "spectralDensity", 0.5f }, { "spectralTilt", 0.0f },
        { "speakers", 1.0f },        { "slopeFree", 0.0f },            { "slopeValue", 12.0f },     { "timingPercent", 0.0f },
        { "attackSpeed", 0.5f },     { "releaseSpeed", 0.5f },
    };

    for (const auto& [key, value] : listed)
        EXPECT_FLOAT_EQ (raw (*p, 4, key), value) << key;

    for (const auto& [key, value] : requiredFields())
        EXPECT_FLOAT_EQ (raw (*p, 4, key.c_str()), std::stof (value)) << key;

    // The element names neither field, so both come from the paste itself.
    EXPECT_EQ (raw (*p, 4, "used"), 1.0f);
    EXPECT_EQ (raw (*p, 4, "enabled"), 1.0f);
}

TEST_F (BandClipboard, AcceptedTextsAndTheValuesTheyWrite)
{
    struct Case
    {
        const char* label;
        juce::String text;
        const char* key;
        float expected;
    };

    // The first two cases lie 0.00009 outside the range and are pulled back to its end, while
    // 30.0002 is refused in the next test; the tolerance lies between these distances. Choices are
    // not required to be whole, so a shape of 2.4 is stored as 2.
    const Case cases[] {
        { "just above the range", with ("gain", "30.00009"), "gain", 30.0f },
        { "just below the range", with ("gain", "-30.00009"), "gain", -30.0f },
        { "no whole-number test for choices", with ("shape", "2.4"), "shape", 2.0f },
        { "white space around the number", with ("gain", "  6.5\t"), "gain", 6.5f },
        { "exponent", with ("frequency", "2.5e3"), "frequency", 2500.0f },
        // The number that passed the check is the number written: a reader that took "0x10" as 0
        // would put the band at the bottom of its range (10 Hz).
        { "hexadecimal", with ("frequency", "0x10"), "frequency", 16.0f },
        // strtod reads it completely as a finite 0; only non-finite numbers are refused.
        { "value too small for a double", with ("gain", "1e-400"), "gain", 0.0f },
        { "tag in other letter case", element (requiredFields(), "cadraband"), "gain", -4.5f },
        { "XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element (requiredFields()), "q", 2.0f },
        { "unknown attributes and \"enabled\" ignored", with ("enabled", "0").replace ("/>", " colour=\"red\"/>"), "enabled", 1.0f },
        { "\"used\" tested but not written", with ("used", "0"), "used", 1.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so an expected value cannot be left over from the case
        // before.
        auto fresh = std::make_unique<CadraProcessor>();
        EXPECT_TRUE (fresh->pasteBandText (5, c.text)) << c.label;
        EXPECT_FLOAT_EQ (raw (*fresh, 5, c.key), c.expected) << c.label;
    }
}

TEST_F (BandClipboard, RefusedTextsChangeNothing)
{
    // The unharmed element that most cases below damage. It is also pasted as it stands at the end
    // of the test.
    const auto valid = element (requiredFields());

    struct Case
    {
        const char* label;
        juce::String text;
        int band = 5;
    };

    // Apart from the two bad band indices, which come with a valid text, each case spoils the text
    // itself. The cut-off case keeps eight characters from the start of gain=, so the text ends at
    // gain="-4 with the quote still open. The length case pads the valid element with leading
    // spaces to 8193 characters in total.
    const Case cases[] {
        { "band index below 0", valid, -1 },
        { "band index above 23", valid, 24 },
        { "empty", "" },
        { "not XML", "frequency=250 gain=-4.5" },
        { "cut off inside a value", valid.substring (0, valid.indexOf ("gain=") + 8) },
        { "other root", element (requiredFields(), "CadraState") },
        { "document type", "<!DOCTYPE CadraBand>" + valid },
        { "comment", "<!-- band -->" + valid },
        { "self-referring entities",
          "<?xml version=\"1.0\"?><!DOCTYPE b [<!ENTITY a \"&a;&a;\">]><CadraBand frequency=\"&a;\"/>" },
        { "8193 characters", juce::String::repeatedString (" ", 8193 - valid.length()) + valid },
        { "missing q", without ("q") },
        { "missing external", without ("external") },
        { "gain above the range", with ("gain", "31") },
        { "gain beyond the tolerance", with ("gain", "30.0002") },
        { "shape as a name", with ("shape", "Bell") },
        { "empty value", with ("gain", "") },
        { "only white space", with ("gain", "  ") },
        { "unit after the number", with ("gain", "1.5dB") },
        { "decimal comma", with ("gain", "1,5") },
        { "two numbers", with ("gain", "1 2") },
        { "NaN", with ("gain", "nan") },
        { "infinity", with ("frequency", "inf") },
        { "overflow", with ("frequency", "1e999") },
        // 32 would be read as 0 by a reader that does not know hexadecimal.
        { "hexadecimal out of range", with ("gain", "0x20") },
        { "optional field out of range", with ("speakers", "18") },
        { "optional field not a number", with ("detectorQ", "wide") },
        { "\"used\" out of range", with ("used", "2") },
    };

    // Taken once for all cases: they share one processor, so a change that slipped through would
    // also fail each case after it.
    auto before = rawValues (*p);

    for (const auto& c : cases)
    {
        // A refusal has three parts: the call returns false, no undo step appears, and no raw
        // value moves in any band.
        EXPECT_FALSE (p->pasteBandText (c.band, c.text)) << c.label;
        EXPECT_FALSE (p->undoManager.canUndo()) << c.label;
        expectSameRawValues (*p, rawValues (*p), before);
    }

    // Pastes into the same band of the same processor, which shows that the refusals came from the
    // texts and indices and not from the state of the target.
    ASSERT_TRUE (p->pasteBandText (5, valid)) << "the valid element itself is accepted";
}

TEST_F (BandClipboard, PasteIsOneUndoStepOfItsOwnChanges)
{
    juce::Random random (11);
    randomiseBand (*p, 2, random);
    const auto text = p->bandText (2);

    // The paste must record this edit as a step of its own before it writes. Merged into the
    // paste, the edit would be lost by the second undo below.
    hostSet (*p, 8, "gain", 5.0f); // an earlier edit the tree has not recorded yet
    // The snapshot already holds the gain of 5, so it is the state just before the paste and not
    // the state before both changes.
    const auto before = rawValues (*p);

    ASSERT_TRUE (p->pasteBandText (8, text));
    const auto pasted = rawValues (*p);
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Paste band");

    hostSet (*p, 0, "gain", 3.0f); // a later change: not part of the paste
    // Passes the later change to the tree, where it becomes a separate step on top of the paste.
    // Without this the first undo would take back the paste instead.
    p->syncParameterTree();

    // Steps come off in reverse order: this undo removes the change to band 1 and must leave the
    // whole paste standing.
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_EQ (raw (*p, 0, "gain"), 0.0f);
    expectSameRawValues (*p, rawValues (*p), pasted);

    // Removes the paste alone. The edit made before it stays, as the gain of 5 confirms.
    ASSERT_TRUE (p->undoManager.undo());
    expectSameRawValues (*p, rawValues (*p), before);
    EXPECT_EQ (raw (*p, 8, "gain"), 5.0f) << "the earlier edit is its own step";

    // Brings back the paste and nothing more; the later change to band 1 is still undone.
    ASSERT_TRUE (p->undoManager.redo());
    expectSameRawValues (*p, rawValues (*p), pasted);
}

TEST_F (BandClipboard, FuzzedBandTextsAreRefusedOrPastedAsOneStep)
{
    // The fixed seed makes a failing text come up again at the same round.
    juce::Random random (2024);
    randomiseBand (*p, 2, random);
    const auto seed = p->bandText (2);
    settle (*p);
    // The state that every round must end in, whether its text was refused or was pasted and then
    // undone.
    const auto before = rawValues (*p);

    // Pieces of markup, entities and number syntax. Inserting them reaches the parser's special
    // cases far more often than single random characters would.
    const char* const fragments[] { "<", ">", "/>", "\"", "=", "&amp;", "&#x41;", "&x;", "<!", "<CadraBand ",
                                    "gain=\"", "e", "-", ".", "0x", "inf", "nan", " ", "\n", "9" };
    int accepted = 0;

    for (int i = 0; i < 1500; ++i)
    {
        auto text = seed;

        // Makes one to four edits: the counter is lowered before the test, so a start value of 1
        // runs the body exactly once.
        for (int edits = 1 + random.nextInt (4); --edits >= 0;)
        {
            // The end of the text is a possible position too, so a fragment can be appended. A
            // text already cut to nothing gives position 0.
            const int at = random.nextInt (text.length() + 1);

            // The four edits are inserting a fragment, deleting one to eight characters, cutting
            // off the rest, and replacing one character. The replacement has a code from 1 to 126,
            // never 0, which would end the string early.
            switch (random.nextInt (4))
            {
                case 0: text = text.substring (0, at) + fragments[random.nextInt ((int) std::size (fragments))] + text.substring (at); break;
                case 1: text = text.substring (0, at) + text.substring (at + 1 + random.nextInt (8)); break;
                case 2: text = text.substring (0, at); break;
                default: text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (1 + random.nextInt (126))) + text.substring (at + 1); break;
            }
        }

        if (p->pasteBandText (3, text))
        {
            ++accepted;
            ASSERT_EQ (p->undoManager.getUndoDescription(), "Paste band") << text;
            EXPECT_EQ (raw (*p, 3, "used"), 1.0f);
            EXPECT_EQ (raw (*p, 3, "enabled"), 1.0f);
            // A single undo has to be enough: the comparison below would show any value the paste
            // wrote outside its one step.
            ASSERT_TRUE (p->undoManager.undo());
            settle (*p);
        }

        // Runs for refused texts as well, so a refusal that left a step or a value behind stops
        // the test at the text that caused it.
        ASSERT_FALSE (p->undoManager.canUndo()) << text;
        const auto now = rawValues (*p);
        ASSERT_TRUE (now == before) << text;
    }

    // If every text were refused, the branch for accepted ones would never run and the test would
    // prove little.
    EXPECT_GT (accepted, 0) << "some mutations keep the element valid";
}
