/*
 * Tests the compressor preset format at three levels: the XML text made by encode() and toText()
 * and read by decode(), the number reader beneath it, and the files handled by writeFile() and
 * readFile(). Settings are a fixed array of 32 floats whose positions match parameterIds() and the
 * range table, so one index serves all three. Round trips are compared bit for bit, since a preset
 * must give back exactly what was saved. The refusal tests start from a valid document and spoil
 * one thing at a time, and the fuzz test checks that whatever is still accepted stays inside the
 * ranges.
 */
#include "state/CompressorPresets.h"
#include "state/CommaLocale.h"
#include "state/NumberText.h"
#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace cadra::compressorpreset;
using cadra::numbertext::Reading;
using cadra::numbertext::Syntax;

namespace
{
const ParameterRanges& ranges() { return layoutRanges(); }

// Compression off, three crossovers, then seven values that apply to each of the four bands: 1 + 3
// + 4 x 7 = 32. The seven start with enabled, threshold and ratio and end with knee and makeup.
// Many expected texts below, such as the threshold of -24.0, come from here.
CompressorValues defaults()
{
    return harlune::test::compressorValues (0.0f, { 200.0f, 2000.0f, 8000.0f }, { 1.0f, -24.0f, 1.2f, 30.0f, 150.0f, 12.0f, 0.0f });
}

// Any value the reader must accept: switches 0 or 1, others anywhere inside the range (not
// snapped: the document keeps what it is given).
CompressorValues randomValues (juce::Random& random)
{
    CompressorValues v {};

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto& r = *ranges()[i];

        if (r.isSwitch)
            v[i] = random.nextBool() ? 1.0f : 0.0f;
        else
            v[i] = r.range.start + random.nextFloat() * (r.range.end - r.range.start);

        // Rounding in the sum above can land just past the end of the range, and the reader would
        // then rightly refuse the value.
        v[i] = juce::jlimit (r.range.start, r.range.end, v[i]);
    }

    return v;
}

// Compares memory instead of using ==, which treats 0 and -0 as equal and would miss a lost sign.
bool sameBits (const CompressorValues& a, const CompressorValues& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

// The document of `v` with the value attribute of `id` replaced by `value` (verbatim text).
juce::String withValue (const juce::String& id, const juce::String& value)
{
    // The value is changed in the element tree and not in the text, so the rest of the document
    // stays well formed. An id that matches no child gives the unchanged document.
    auto xml = encode (defaults());

    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            child->setAttribute ("value", value);

    return xml->toString();
}

// For changes to structure: the callback gets the root of a valid document and may alter its
// children in any way before it is written out.
juce::String mutateXml (const std::function<void (juce::XmlElement&)>& change)
{
    auto xml = encode (defaults());
    change (*xml);
    return xml->toString();
}
} // namespace

TEST (CompressorPresetIds, OrderIsCompressionCrossoversThenBandsFieldByField)
{
    // A band field sits at 4 + 7 x band + field, counting from 0. The knee of band 2 is 4 + 7 + 5
    // = 16, and the makeup of band 4 is 4 + 21 + 6 = 31, the last entry.
    const auto& ids = parameterIds();
    ASSERT_EQ (ids.size(), 32);
    EXPECT_EQ (ids[0], "compression");
    EXPECT_EQ (ids[3], "compCross3");
    EXPECT_EQ (ids[4], "compBand1_enabled");
    EXPECT_EQ (ids[10], "compBand1_makeup");
    EXPECT_EQ (ids[11], "compBand2_enabled");
    EXPECT_EQ (ids[16], "compBand2_knee");
    EXPECT_EQ (ids[31], "compBand4_makeup");
}

TEST (CompressorPresetDocument, RandomSettingsRoundTripBitForBit)
{
    juce::Random random (0x5eed);

    for (int round = 0; round < 500; ++round)
    {
        const auto values = randomValues (random);
        CompressorValues back {};
        // Passing in the generated values also shows that decode() stores them unsnapped; rounding
        // to a parameter's step would change the bits.
        ASSERT_TRUE (decode (toText (values), ranges(), back)) << toText (values);
        ASSERT_TRUE (sameBits (values, back)) << toText (values);
    }
}

TEST (CompressorPresetDocument, RangeEndsAndTinyValuesRoundTrip)
{
    CompressorValues low {}, high {}, tiny = defaults();

    // Every parameter sits at the same end of its range at once, which also covers both states of
    // each switch.
    for (size_t i = 0; i < low.size(); ++i)
    {
        low[i] = ranges()[i]->range.start;
        high[i] = ranges()[i]->range.end;
    }

    // Too small for a normal float but an ordinary number as a double. It therefore has to pass
    // the reader, which refuses only what is too small for a normal double, such as 1e-320.
    tiny[(size_t) bandPosition (0, 5)] = 1.0e-40f; // subnormal knee
    tiny[(size_t) bandPosition (1, 6)] = -3.0e-7f;
    // Just below 0, the upper end of the threshold range, where careless rounding would give 0 or
    // a value outside it.
    tiny[(size_t) bandPosition (2, 1)] = -1.0e-6f;

    for (const auto& values : { low, high, tiny })
    {
        CompressorValues back {};
        ASSERT_TRUE (decode (toText (values), ranges(), back)) << toText (values);
        EXPECT_TRUE (sameBits (values, back)) << toText (values);
    }
}

TEST (CompressorPresetDocument, TextIsJuceDefaultFormWithOneParamLinePerId)
{
    auto values = defaults();
    values[0] = 1.0f;
    const auto text = toText (values);

    // Fixes the exact bytes: CR LF line ends, an empty line after the declaration, two spaces of
    // indent, and whole numbers written with ".0".
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                              "<CadraCompressorPreset version=\"1\">\r\n"
                              "  <PARAM id=\"compression\" value=\"1.0\"/>\r\n"
                              "  <PARAM id=\"compCross1\" value=\"200.0\"/>\r\n";
    EXPECT_TRUE (text.startsWith (head)) << text;
    EXPECT_TRUE (text.endsWith ("  <PARAM id=\"compBand4_makeup\" value=\"0.0\"/>\r\n</CadraCompressorPreset>\r\n")) << text;
    EXPECT_TRUE (text.contains ("  <PARAM id=\"compBand1_threshold\" value=\"-24.0\"/>\r\n"));

    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    ASSERT_EQ (lines.size(), 3 + 32 + 2); // declaration, empty line, root, params, closing tag, final line end

    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE (lines[3 + i].startsWith ("  <PARAM id=\"" + parameterIds()[i] + "\" value=\"")) << lines[3 + i];
}

TEST (CompressorPresetDocument, ValuesAreWrittenAsJuceWritesDoubleAttributes)
{
    juce::Random random (3);

    for (int round = 0; round < 300; ++round)
    {
        // The values need not lie in any range, because encode() only formats them; range checks
        // belong to decode().
        CompressorValues values {};

        for (auto& v : values)
        {
            switch (random.nextInt (3))
            {
                case 0:
                {
                    // Random bits reach subnormals, huge values and both signs. Infinities and NaN
                    // are replaced by 0.
                    const auto bits = (juce::uint32) random.nextInt();
                    std::memcpy (&v, &bits, sizeof (v));
                    v = std::isfinite (v) ? v : 0.0f;
                    break;
                }
                // Whole numbers test the trailing ".0"; the upper bound itself is not drawn.
                case 1: v = (float) random.nextInt ({ -100000, 100000 }); break;
                // Magnitudes spread evenly over the powers of ten from 1e-7 to 1e7, which crosses
                // the points where the notation may change.
                default: v = (random.nextBool() ? 1.0f : -1.0f) * std::pow (10.0f, random.nextFloat() * 14.0f - 7.0f); break;
            }
        }

        const auto xml = encode (values);
        size_t i = 0;

        for (auto* child : xml->getChildIterator())
        {
            // The expected text comes from JUCE itself and not from a fixed string, so the test
            // follows the number format of the JUCE in use.
            juce::XmlElement reference ("R");
            reference.setAttribute ("v", (double) values[i]);
            ASSERT_EQ (child->getStringAttribute ("value"), reference.getStringAttribute ("v")) << values[i];
            ++i;
        }
    }
}

TEST (CompressorPresetDocument, WriterIgnoresACommaDecimalStreamLocale)
{
    juce::Random random (11);
    const auto values = randomValues (random);
    // Written before the comma locale is in force, to serve as the reference.
    const auto expected = toText (values);
    juce::String written;

    {
        harlune::test::ScopedCommaStreamLocale comma;
        written = toText (values);
    }

    EXPECT_EQ (written, expected);
}

TEST (CompressorPresetDocument, RefusesEveryMalformedOrOutOfRangeText)
{
    const auto valid = toText (defaults());

    struct Case
    {
        const char* what;
        juce::String text;
    };

    // Children 5 and 6 are the threshold and ratio of band 1. The repeated id keeps the count at
    // 32, so counting alone cannot catch it. Range checks have to be made on the double: 1e-50 is
    // above the threshold's upper end of 0, but as a float it would be 0 and pass. 1e39 is a
    // normal double but too large for a float, and 1e-320 is refused as an underflow.
    const std::vector<Case> refused {
        { "empty", {} },
        { "over 65536 bytes", valid + juce::String::repeatedString (" ", maxBytes + 1 - valid.length()) },
        { "comment", valid.replace ("</CadraCompressorPreset>", "<!-- note --></CadraCompressorPreset>") },
        { "doctype", valid.replace ("<CadraCompressorPreset", "<!DOCTYPE CadraCompressorPreset>\r\n<CadraCompressorPreset") },
        { "cdata", valid.replace ("</CadraCompressorPreset>", "<![CDATA[x]]></CadraCompressorPreset>") },
        { "not xml", "compression=1" },
        { "cut in half", valid.substring (0, valid.length() / 2) },
        { "wrong root", valid.replace ("CadraCompressorPreset", "CadraPreset") },
        { "root case", valid.replace ("CadraCompressorPreset", "cadraCompressorPreset") },
        { "version 1.0", valid.replace ("version=\"1\">", "version=\"1.0\">") },
        { "version space", valid.replace ("version=\"1\">", "version=\" 1\">") },
        { "version 2", valid.replace ("version=\"1\">", "version=\"2\">") },
        { "no version", valid.replace (" version=\"1\">", ">") },
        { "root with name", valid.replace ("version=\"1\">", "version=\"1\" name=\"x\">") },
        { "root text", valid.replace ("</CadraCompressorPreset>", "text</CadraCompressorPreset>") },
        { "31 children", mutateXml ([] (juce::XmlElement& x) { x.removeChildElement (x.getChildElement (5), true); }) },
        { "33 children", mutateXml ([] (juce::XmlElement& x) { x.addChildElement (new juce::XmlElement (*x.getChildElement (5))); }) },
        { "repeated id", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->setAttribute ("id", "compBand1_enabled"); }) },
        { "unknown id", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->setAttribute ("id", "compBand5_threshold"); }) },
        { "id case", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->setAttribute ("id", "compband1_ratio"); }) },
        { "missing id", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->removeAttribute ("id"); x.getChildElement (6)->setAttribute ("name", "x"); }) },
        { "other tag", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->setTagName ("PARAMETER"); }) },
        { "extra attribute", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->setAttribute ("unit", "dB"); }) },
        { "missing value", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->removeAttribute ("value"); x.getChildElement (6)->setAttribute ("v", "1"); }) },
        { "child element", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->createNewChildElement ("X"); }) },
        { "text in param", mutateXml ([] (juce::XmlElement& x) { x.getChildElement (6)->addTextElement ("1"); }) },
        { "value not a number", withValue ("compBand1_ratio", "abc") },
        { "value empty", withValue ("compBand1_ratio", "") },
        { "value with unit", withValue ("compBand1_ratio", "2 dB") },
        { "value comma", withValue ("compBand1_ratio", "2,5") },
        { "value inf", withValue ("compBand1_ratio", "inf") },
        { "value nan", withValue ("compBand1_ratio", "nan") },
        { "value overflow", withValue ("compCross1", "1e999") },
        { "value underflow", withValue ("compBand1_knee", "1e-320") },
        { "beyond float", withValue ("compCross1", "1e39") },
        { "threshold below range", withValue ("compBand1_threshold", "-61") },
        { "threshold above range", withValue ("compBand1_threshold", "0.01") },
        { "tiny positive on range ending at 0", withValue ("compBand1_threshold", "1e-50") },
        { "tiny negative on range starting at 0", withValue ("compBand1_knee", "-1e-50") },
        { "knee above range", withValue ("compBand3_knee", "24.01") },
        { "crossover below range", withValue ("compCross2", "19.99") },
        { "switch half", withValue ("compression", "0.5") },
        { "switch two", withValue ("compBand2_enabled", "2") },
        { "switch negative", withValue ("compBand2_enabled", "-1") },
    };

    for (const auto& c : refused)
    {
        CompressorValues values {};
        EXPECT_FALSE (decode (c.text, ranges(), values)) << c.what;
    }
}

TEST (CompressorPresetDocument, AcceptsRangeEdgesAndPlainNumberSpellings)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };

    // The mirror of the refusals above: -1e-50 lies inside the threshold range and 1e-50 inside
    // the knee range, so both are accepted and become 0 as floats. Switches may be spelt "1" or
    // "1.0", and white space around a number, a plus sign, hexadecimal and exponents are allowed.
    const Case accepted[] {
        { "compBand1_threshold", "-60", -60.0f },
        { "compBand1_threshold", "-1e-50", 0.0f },
        { "compression", "1", 1.0f },
        { "compression", "0", 0.0f },
        { "compBand2_enabled", "1.0", 1.0f },
        { "compBand1_knee", "1e-50", 0.0f },
        { "compBand1_knee", " 7 ", 7.0f },
        { "compBand1_knee", "+2", 2.0f },
        { "compBand1_knee", "0x10", 16.0f },
        { "compBand1_knee", "1e1", 10.0f },
        { "compBand4_makeup", "12", 12.0f },
        { "compCross3", "20000", 20000.0f },
        { "compBand1_ratio", "2.345", 2.345f }, // stored as given; the parameter snaps it
    };

    for (const auto& c : accepted)
    {
        CompressorValues values {};
        ASSERT_TRUE (decode (withValue (c.id, c.text), ranges(), values)) << c.id << " " << c.text;
        // The value is looked up through the id list, so this also checks that decode() puts it at
        // the position belonging to its id.
        EXPECT_EQ (values[(size_t) parameterIds().indexOf (c.id)], c.expected) << c.id << " " << c.text;
    }
}

TEST (CompressorPresetDocument, SizeLimitIsInclusive)
{
    const auto valid = toText (defaults());
    // The limit counts UTF-8 bytes. Spaces after the closing tag are accepted, so padding can
    // reach exactly maxBytes without changing the content.
    const auto padded = valid + juce::String::repeatedString (" ", maxBytes - (int) valid.getNumBytesAsUTF8());
    ASSERT_EQ (padded.getNumBytesAsUTF8(), (size_t) maxBytes);

    CompressorValues values {};
    EXPECT_TRUE (decode (padded, ranges(), values));
    EXPECT_FALSE (decode (padded + " ", ranges(), values));
}

TEST (CompressorPresetDocument, MissingParameterRefusesTheDocument)
{
    auto incomplete = ranges();
    // Position 17 is 4 + 7 + 6, the makeup of band 2. The document itself is complete; only the
    // table lacks an entry, and decode() must then refuse instead of skipping that value.
    incomplete[17].reset();

    CompressorValues values {};
    EXPECT_FALSE (decode (toText (defaults()), incomplete, values));
}

TEST (CompressorPresetNumber, FollowsTheCLibraryRulesStrictly)
{
    struct Case
    {
        const char* text;
        bool ok;
        double expected;
    };

    const Case cases[] {
        { "1e3", true, 1000.0 }, { "+2", true, 2.0 }, { "0x10", true, 16.0 }, { " 7 ", true, 7.0 },
        { "\t-0.25\r\n", true, -0.25 }, { "1.5", true, 1.5 }, { ".5", true, 0.5 }, { "5.", true, 5.0 },
        { "", false, 0 }, { "   ", false, 0 }, { "7 dB", false, 0 }, { "1e999", false, 0 }, { "-1e999", false, 0 },
        { "1e-320", false, 0 }, { "inf", false, 0 }, { "-infinity", false, 0 }, { "nan", false, 0 }, { "1,5", false, 0 },
        { "1 2", false, 0 }, { "--1", false, 0 }, { "e5", false, 0 },
    };

    for (const auto& c : cases)
    {
        // The marker value shows that a failed read leaves the output as it was.
        double d = -123.0;
        EXPECT_EQ (cadra::numbertext::read (c.text, d, Syntax::cLibraryInRange) == Reading::number, c.ok) << c.text;

        EXPECT_EQ (d, c.ok ? c.expected : -123.0) << c.text;
    }

    double d = 0.0;
    EXPECT_NE (cadra::numbertext::read (juce::String::fromUTF8 ("7\xc2\xa0"), d, Syntax::cLibraryInRange), Reading::number); // no-break space is not white space to the C library
}

TEST (CompressorPresetNumber, IgnoresACommaDecimalLocale)
{
    harlune::test::ScopedCommaLocale comma;

    if (! comma.active())
        GTEST_SKIP() << "no locale with a decimal comma is available";

    // The locale is in force: the plain C library now stops at the point.
    char* end = nullptr;
    const char* text = "1.5";
    std::strtod (text, &end);
    ASSERT_EQ (end, text + 1);

    // The reader must keep to the point even now: "1.5" is read whole and "1,5" is still refused.
    double d = 0.0;
    EXPECT_EQ (cadra::numbertext::read ("1.5", d, Syntax::cLibraryInRange), Reading::number);
    EXPECT_EQ (d, 1.5);
    EXPECT_NE (cadra::numbertext::read ("1,5", d, Syntax::cLibraryInRange), Reading::number);

    juce::Random random (7);
    const auto values = randomValues (random);
    CompressorValues back {};
    // Covers writer and reader together under the comma locale. A comma on both sides would cancel
    // out here, which is why the spellings are checked separately above.
    ASSERT_TRUE (decode (toText (values), ranges(), back));
    EXPECT_TRUE (sameBits (values, back));
}

// The tests count the entries in the directory to find files left behind, so each of them has to
// start with an empty one.
class CompressorPresetFile : public harlune::test::TemporaryDirectoryTest
{
};

TEST_F (CompressorPresetFile, WritesCrLfUtf8WithoutBomAndReadsItBack)
{
    juce::Random random (99);
    const auto values = randomValues (random);
    const auto file = directory.getChildFile ("a.cadracomp");

    ASSERT_TRUE (writeFile (file, values, ranges()));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto raw = bytes.toString();
    EXPECT_TRUE (raw.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // Looks at the raw bytes for a line feed without a carriage return before it. The test for
    // index 0 comes first so that bytes[i - 1] is never read there.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        ASSERT_FALSE (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) << "bare line feed at " << i;

    // Equality with the text also rules out a byte order mark and any translation of line ends on
    // the way to disk.
    EXPECT_EQ (raw, toText (values));

    juce::String text;
    CompressorValues back {};
    ASSERT_TRUE (readFile (file, text));
    ASSERT_TRUE (decode (text, ranges(), back));
    EXPECT_TRUE (sameBits (values, back));
    EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no temporary left behind
}

TEST_F (CompressorPresetFile, ReplacesAnExistingFileWhole)
{
    const auto file = directory.getChildFile ("a.cadracomp");
    // About 24,000 bytes, far longer than a preset, so overwriting without truncating would leave
    // old text at the end.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old content ", 2000)));

    ASSERT_TRUE (writeFile (file, defaults(), ranges()));
    EXPECT_EQ (file.loadFileAsString(), toText (defaults()));
}

TEST_F (CompressorPresetFile, RefusedWritesLeaveTheTargetAlone)
{
    const auto existing = directory.getChildFile ("keep.cadracomp");
    ASSERT_TRUE (existing.replaceWithText ("previous"));

    auto invalid = defaults();
    // The threshold range ends at 0. writeFile() has to check the values before it touches the
    // target, whose old content is compared next.
    invalid[(size_t) bandPosition (0, 1)] = 5.0f; // threshold above its range

    EXPECT_FALSE (writeFile (existing, invalid, ranges()));
    EXPECT_EQ (existing.loadFileAsString(), "previous");

    // A missing parent folder is an error and must not be created on the way.
    EXPECT_FALSE (writeFile (directory.getChildFile ("missing/a.cadracomp"), defaults(), ranges()));
    EXPECT_FALSE (directory.getChildFile ("missing").exists());

    // A folder that already has the target's name cannot be replaced by a file and has to survive
    // the attempt.
    const auto folder = directory.getChildFile ("folder.cadracomp");
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_FALSE (writeFile (folder, defaults(), ranges()));
    EXPECT_TRUE (folder.isDirectory());

    // Only the kept file and the folder remain, so no failed write left a temporary file.
    EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (CompressorPresetFile, ReadRefusesEmptyMissingAndOverlongFiles)
{
    const auto valid = toText (defaults());
    const auto exact = directory.getChildFile ("exact.cadracomp");
    const auto over = directory.getChildFile ("over.cadracomp");
    const auto empty = directory.getChildFile ("empty.cadracomp");

    const auto padded = valid + juce::String::repeatedString (" ", maxBytes - (int) valid.getNumBytesAsUTF8());
    // The null line-end argument leaves the text's line ends alone, and no byte order mark is
    // written, so the file has exactly the size that was worked out.
    ASSERT_TRUE (exact.replaceWithText (padded, false, false, nullptr));
    ASSERT_TRUE (over.replaceWithText (padded + " ", false, false, nullptr));
    ASSERT_TRUE (empty.create());
    ASSERT_EQ (exact.getSize(), maxBytes);

    // Each of the three failed reads must leave the caller's text untouched.
    juce::String text = "unchanged";
    EXPECT_FALSE (readFile (over, text));
    EXPECT_FALSE (readFile (empty, text));
    EXPECT_FALSE (readFile (directory.getChildFile ("absent.cadracomp"), text));
    EXPECT_EQ (text, "unchanged");

    // The file at exactly the limit is read and still decodes, so readFile() and decode() agree on
    // where the limit lies.
    ASSERT_TRUE (readFile (exact, text));
    CompressorValues values {};
    EXPECT_TRUE (decode (text, ranges(), values));
}

TEST (CompressorPresetFuzz, MutatedDocumentsNeverYieldInvalidValues)
{
    juce::Random random (20261216);
    const auto valid = toText (defaults()).toStdString();
    // Made of characters that occur in valid documents and numbers, so that many changes give a
    // near miss instead of plain rubbish.
    const std::string alphabet = "<>/=\" !-0123456789.eE+xPARAMidvalue_compBand\r\n\t";

    for (int round = 0; round < 4000; ++round)
    {
        const auto text = harlune::test::mutatedText (valid, random, alphabet);

        CompressorValues values {};

        // A refusal is a valid outcome for a damaged text; only accepted documents are examined
        // further.
        if (decode (juce::String::fromUTF8 (text.data(), (int) text.size()), ranges(), values))
        {
            for (size_t i = 0; i < values.size(); ++i)
            {
                const auto& r = *ranges()[i];
                // Also fails for NaN, since every comparison with it is false.
                ASSERT_TRUE (values[i] >= r.range.start && values[i] <= r.range.end) << text;

                ASSERT_TRUE (! r.isSwitch || values[i] == 0.0f || values[i] == 1.0f) << text;
            }

            // Whatever was accepted must be writable again and come back with the same bits, so a
            // strange spelling cannot produce a setting that could not be saved.
            CompressorValues again {};
            ASSERT_TRUE (decode (toText (values), ranges(), again));
            ASSERT_TRUE (sameBits (values, again));
        }
    }
}
