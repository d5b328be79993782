/*
 * Checks the conversion of foreign TorvikCompPreset XML into compressor preset text. The document
 * helper writes a preset of a chosen version with selected attributes changed, run converts it
 * against a fixed set of current values, and decoded reads the resulting text back into numbers.
 * The tests look at the three parts of each result together: the ok flag, the preset text and the
 * summary shown for it. They cover value limits and snapping, the attributes each version
 * requires, malformed input, file size, decimal-comma locales and random damage.
 */
#include "state/TorvikCompImport.h"
#include "state/CommaLocale.h"
#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace cadra;
using namespace cadra::compressorpreset;

namespace
{
// The order matters: a version's required attributes are the first countFor (version) names, so a
// name inserted in the middle would shift what the versions contain.
const char* const allNames[] = {
    "threshold_db", "ratio", "knee_db", "range_db", "attack_ms", "release_ms", "hold_ms", "wet_db", "dry_db",
    "input_gain_db", "output_gain_db", "stereo_link", "sidechain_external",
    "sc_1_shape", "sc_1_freq", "sc_1_gain", "sc_1_q", "sc_2_shape", "sc_2_freq", "sc_2_gain", "sc_2_q",
    "sc_3_shape", "sc_3_freq", "sc_3_gain", "sc_3_q", "sc_4_shape", "sc_4_freq", "sc_4_gain", "sc_4_q",
    "sc_5_shape", "sc_5_freq", "sc_5_gain", "sc_5_q", "sc_6_shape", "sc_6_freq", "sc_6_gain", "sc_6_q",
    "auto_gain", "sc_1_shape_ext", "sc_2_shape_ext", "sc_3_shape_ext", "sc_4_shape_ext", "sc_5_shape_ext",
    "sc_6_shape_ext", "sc_1_slope", "sc_2_slope", "sc_3_slope", "sc_4_slope", "sc_5_slope", "sc_6_slope",
    "style", "saturation_enabled", "saturation_amount",
};

// Takes versions 1 to 9 and gives the total number of attributes, not the number added. Version 1
// has 9 names, up to dry_db; version 2 has 11, adding input_gain_db and output_gain_db.
int countFor (int version)
{
    const int counts[] = { 9, 11, 12, 37, 38, 44, 50, 51, 53 };
    return counts[version - 1];
}

// A foreign preset of `version` with every required attribute; the five converted controls get
// ordinary values unless `overrides` says otherwise ("" removes an attribute).
juce::String document (int version, const std::map<juce::String, juce::String>& overrides = {})
{
    // Attributes outside these five are written as 0.5 unless overridden, so they are valid
    // numbers that play no part in the conversion.
    std::map<juce::String, juce::String> values { { "threshold_db", "-20" }, { "ratio", "4" }, { "attack_ms", "10" },
                                                   { "release_ms", "100" }, { "knee_db", "6" } };
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TorvikCompPreset version=\"" + juce::String (version) + "\"";

    for (int i = 0; i < countFor (version); ++i)
    {
        const juce::String name = allNames[i];
        auto value = values.count (name) != 0 ? values[name] : juce::String ("0.5");

        if (overrides.count (name) != 0)
            value = overrides.at (name);

        // An empty value drops the attribute only when it comes from an override.
        if (overrides.count (name) == 0 || value.isNotEmpty())
            text << " " << name << "=\"" << value << "\"";
    }

    // Overrides with names the version does not have are appended as extra attributes, which lets
    // a test give a document one attribute too many or a wrong name.
    for (const auto& [name, value] : overrides)
        if (! juce::StringArray (allNames, countFor (version)).contains (name) && value.isNotEmpty())
            text << " " << name << "=\"" << value << "\"";

    return text + "/>\n";
}

CompressorValues current()
{
    // Chosen to differ from the converted result: compression and the bands are off and makeup is
    // 4.5, while a conversion must give on, on and 0. Only the three crossovers should come
    // through unchanged.
    return harlune::test::compressorValues (0.0f, { 150.0f, 1500.5f, 7000.0f }, { 0.0f, -30.0f, 2.0f, 5.0f, 80.0f, 3.0f, 4.5f });
}

// The value the parameter at `position` holds after being set to `v`: the nearest step of its
// interval counted from the range start.
float legal (int position, float v) { return layoutRanges()[(size_t) position]->range.snapToLegalValue (v); }

CompressorImport run (const juce::String& text) { return torvik::convert (text, current(), layoutRanges()); }

// A failed decode is recorded as a test failure but does not stop the caller, which still receives
// the array.
CompressorValues decoded (const CompressorImport& result)
{
    CompressorValues values {};
    EXPECT_TRUE (decode (result.presetText, layoutRanges(), values));
    return values;
}

// The blank line at the end of this text and the newline at the start of the closing text enclose
// the control lines, so each of those has a newline on both sides.
const juce::String opening = "Experimental Torvik Comp conversion: shared controls will be applied to all four Harlune bands.\n\n";
const juce::String closing = "\nCompression and all four bands will be enabled. Current crossovers are kept and band makeup is set to 0 dB.\n\n"
                             "Torvik Comp input/output trim, wet/dry mix, hold, range, side-chain, stereo link, auto gain, style and "
                             "saturation are not converted. Harlune, analyzer and global output remain unchanged. This is a starting "
                             "point; the broadband sound is not reproduced.";
} // namespace

TEST (TorvikCompImport, ConvertsSharedControlsIntoAllBandsAndKeepsCrossovers)
{
    const auto result = run (document (1));
    ASSERT_TRUE (result.ok);

    // The whole text is compared, which also fixes the order of the lines: they follow the band
    // fields, with knee last, not the attribute order of the foreign preset, where knee comes
    // third.
    EXPECT_EQ (result.summary, opening
                                   + "threshold_db: -20.000 -> -20.000\n"
                                     "ratio: 4.000 -> 4.000\n"
                                     "attack_ms: 10.000 -> 10.000\n"
                                     "release_ms: 100.000 -> 100.000\n"
                                     "knee_db: 6.000 -> 6.000\n"
                                   + closing);

    const auto values = decoded (result);
    EXPECT_EQ (values[0], 1.0f);
    EXPECT_EQ (values[1], 150.0f);
    EXPECT_EQ (values[2], 1500.5f);
    EXPECT_EQ (values[3], 7000.0f);

    for (int b = 0; b < 4; ++b)
    {
        // In band field order: enabled, threshold, ratio, attack, release, knee, makeup. Each goes
        // through legal before the exact comparison, because snapping to a step can give a float
        // slightly different from the literal.
        const float expected[] = { 1.0f, -20.0f, 4.0f, 10.0f, 100.0f, 6.0f, 0.0f };

        for (int f = 0; f < 7; ++f)
            EXPECT_EQ (values[(size_t) bandPosition (b, f)], legal (bandPosition (b, f), expected[f])) << "band " << b << " field " << f;
    }

    // Writing the decoded values again must give the same text, so the converter's output is
    // already in the form toText produces.
    EXPECT_EQ (result.presetText, toText (values));
}

TEST (TorvikCompImport, EachControlIsRefusedLimitedOrSnappedByItsOwnRule)
{
    struct Case
    {
        const char* source;
        const char* value;
        // Position within a band's seven fields, from 1 for threshold to 5 for knee. A null line
        // means the summary is not checked for that case.
        int field;
        bool ok;
        float expected;
        const char* line;
    };

    // Threshold is limited at both ends, so -100 becomes -60 and 6 becomes 0. The other four have
    // a lowest acceptable source value, 1 for ratio and 0 for the rest, below which the whole
    // preset is refused. From there up, values are limited to the range and then snapped: a
    // release of 2 is raised to 10, and 123.6 becomes 124.
    const Case cases[] {
        { "threshold_db", "-100", 1, true, -60.0f, "threshold_db: -100.000 -> -60.000" },
        { "threshold_db", "6", 1, true, 0.0f, "threshold_db: 6.000 -> 0.000" },
        { "threshold_db", "-12.34", 1, true, -12.3f, "threshold_db: -12.340 -> -12.300" },
        { "threshold_db", "-1e300", 1, true, -60.0f, nullptr },
        { "ratio", "0.5", 2, false, 0, nullptr },
        { "ratio", "0.999", 2, false, 0, nullptr },
        { "ratio", "1", 2, true, 1.0f, "ratio: 1.000 -> 1.000" },
        { "ratio", "2.345", 2, true, 2.35f, "ratio: 2.345 -> 2.350" },
        { "ratio", "25", 2, true, 20.0f, "ratio: 25.000 -> 20.000" },
        { "attack_ms", "-1", 3, false, 0, nullptr },
        { "attack_ms", "0", 3, true, 0.1f, "attack_ms: 0.000 -> 0.100" },
        { "attack_ms", "500", 3, true, 300.0f, "attack_ms: 500.000 -> 300.000" },
        { "attack_ms", "12.36", 3, true, 12.4f, "attack_ms: 12.360 -> 12.400" },
        { "release_ms", "-0.5", 4, false, 0, nullptr },
        { "release_ms", "2", 4, true, 10.0f, "release_ms: 2.000 -> 10.000" },
        { "release_ms", "123.6", 4, true, 124.0f, "release_ms: 123.600 -> 124.000" },
        { "release_ms", "9000", 4, true, 5000.0f, "release_ms: 9000.000 -> 5000.000" },
        { "knee_db", "-0.1", 5, false, 0, nullptr },
        { "knee_db", "0", 5, true, 0.0f, "knee_db: 0.000 -> 0.000" },
        { "knee_db", "30", 5, true, 24.0f, "knee_db: 30.000 -> 24.000" },
    };

    for (const auto& c : cases)
    {
        const auto result = run (document (3, { { c.source, c.value } }));
        EXPECT_EQ (result.ok, c.ok) << c.source << " " << c.value;

        if (! c.ok)
        {
            // A value the other compressor could not hold is not "unsupported": no message at all.
            EXPECT_TRUE (result.presetText.isEmpty());
            EXPECT_TRUE (result.summary.isEmpty());
            continue;
        }

        const auto values = decoded (result);

        // A control is shared, so the same result is expected in all four bands.
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ (values[(size_t) bandPosition (b, c.field)], legal (bandPosition (b, c.field), c.expected)) << c.source << " " << c.value;

        if (c.line != nullptr)
        {
            // The newlines around the line make the match cover a whole line, so extra text before
            // or after the numbers would fail.
            EXPECT_TRUE (result.summary.contains ("\n" + juce::String (c.line) + "\n")) << result.summary;
        }
    }
}

TEST (TorvikCompImport, SummaryWritesHugeNumbersInFull)
{
    // 2^160: 49 digits, more than juce::String (double, 3) can hold.
    const auto result = run (document (1, { { "threshold_db", "1461501637330902918203684832716283019655932542976" } }));
    ASSERT_TRUE (result.ok);
    // A double holds this power of two exactly, so each digit can be compared. The result is 0
    // because a positive threshold is limited to the top of the range.
    EXPECT_TRUE (result.summary.contains ("\nthreshold_db: 1461501637330902918203684832716283019655932542976.000 -> 0.000\n"))
        << result.summary;
}

TEST (TorvikCompImport, EveryVersionNeedsExactlyItsAttributes)
{
    // For version 1, with nine names, adding input_gain_db makes ten and dropping dry_db leaves
    // eight. Version 9 uses the full list, so its extra attribute needs a made-up name.
    for (int version = 1; version <= 9; ++version)
    {
        EXPECT_TRUE (run (document (version)).ok) << version;

        // The first attribute of the next version is one too many; a missing one is one too few.
        const juce::String extra = version < 9 ? allNames[countFor (version)] : "unknown_control";
        EXPECT_EQ (run (document (version, { { extra, "1" } })).summary, torvik::notSupportedMessage) << version;
        EXPECT_EQ (run (document (version, { { allNames[countFor (version) - 1], "" } })).summary, torvik::notSupportedMessage)
            << version;

        // The right count with a wrong name.
        EXPECT_EQ (run (document (version, { { "hold_ms", "" }, { "holdtime_ms", "1" } })).summary, torvik::notSupportedMessage)
            << version;
    }
}

TEST (TorvikCompImport, RefusesDocumentsThatAreNotSupportedPresets)
{
    // Entries derived from this text change one thing in a preset that converts, so a refusal can
    // be put down to that change.
    const auto v1 = document (1);
    // The padded entry is exactly one byte over the limit, as the text is plain ASCII. The unused
    // control entries show that attributes which are not converted must still be finite numbers.
    // The empty one is given as a space because document would leave out an attribute whose
    // override is "".
    const std::vector<std::pair<const char*, juce::String>> refused {
        { "empty", {} },
        { "over 65536 bytes", v1 + juce::String::repeatedString (" ", 65537 - v1.length()) },
        { "comment", v1.replace ("<TorvikCompPreset", "<!-- made by hand -->\n<TorvikCompPreset") },
        { "doctype", v1.replace ("<TorvikCompPreset", "<!DOCTYPE TorvikCompPreset>\n<TorvikCompPreset") },
        { "not xml", "threshold_db=-20" },
        { "other root", v1.replace ("TorvikCompPreset", "TorvikPreset") },
        { "child element", v1.replace ("/>", "><Extra/></TorvikCompPreset>") },
        { "text content", v1.replace ("/>", ">text</TorvikCompPreset>") },
        { "no version", v1.replace ("version=\"1\"", "") },
        { "version 10", v1.replace ("version=\"1\"", "version=\"10\"") },
        { "version 01", v1.replace ("version=\"1\"", "version=\"01\"") },
        { "version 1.0", v1.replace ("version=\"1\"", "version=\"1.0\"") },
        { "version 0", v1.replace ("version=\"1\"", "version=\"0\"") },
        { "version 2 with nine", v1.replace ("version=\"1\"", "version=\"2\"") },
        { "threshold abc", document (1, { { "threshold_db", "abc" } }) },
        { "unused control abc", document (9, { { "saturation_amount", "abc" } }) },
        { "unused control inf", document (4, { { "sc_3_q", "inf" } }) },
        { "unused control overflow", document (4, { { "sc_3_freq", "1e999" } }) },
        { "unused control empty", document (2, { { "wet_db", " " } }) },
        { "v9 missing one", document (9, { { "sc_4_slope", "" } }) },
    };

    for (const auto& [what, text] : refused)
    {
        const auto result = run (text);
        EXPECT_FALSE (result.ok) << what;
        EXPECT_TRUE (result.presetText.isEmpty()) << what;
        // The message is spelled out here, while other tests compare with the constant, so a
        // change to the constant's wording shows up in this test.
        EXPECT_EQ (result.summary, "Not a supported Torvik Comp preset.") << what;
    }
}

TEST (TorvikCompImport, ConversionThatFailsItsOwnCheckGivesEmptyFailure)
{
    // The foreign preset is valid here. The failure comes from the current values, whose first
    // crossover is carried into the result and cannot be read back.
    auto broken = current();
    broken[1] = 5.0f; // a crossover the document may not hold

    const auto result = torvik::convert (document (1), broken, layoutRanges());
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.presetText.isEmpty());
    EXPECT_TRUE (result.summary.isEmpty());
}

TEST (TorvikCompImport, FilesAreSizeCheckedBeforeReading)
{
    juce::TemporaryFile holder;
    const auto directory = holder.getFile();
    ASSERT_TRUE (directory.createDirectory());

    const auto v1 = document (1);
    const auto exact = directory.getChildFile ("exact.torvikcompreset");
    const auto over = directory.getChildFile ("over.torvikcompreset");
    const auto empty = directory.getChildFile ("empty.torvikcompreset");
    // Trailing spaces after the root element are allowed in XML, so this file sits exactly at the
    // limit of 65536 bytes and must still convert.
    const auto padded = v1 + juce::String::repeatedString (" ", 65536 - v1.length());
    // A null line ending writes the newlines as they are. The default would turn each into two
    // characters and push this file over the limit.
    ASSERT_TRUE (exact.replaceWithText (padded, false, false, nullptr));
    ASSERT_TRUE (over.replaceWithText (padded + " ", false, false, nullptr));
    ASSERT_TRUE (empty.create());

    EXPECT_TRUE (torvik::convertFile (exact, current(), layoutRanges()).ok);

    // One byte too many, no bytes at all and no file: each gives the same message as an
    // unsupported preset.
    for (const auto& file : { over, empty, directory.getChildFile ("absent.torvikcompreset") })
    {
        const auto result = torvik::convertFile (file, current(), layoutRanges());
        EXPECT_FALSE (result.ok) << file.getFileName();
        EXPECT_EQ (result.summary, torvik::notSupportedMessage) << file.getFileName();
    }

    directory.deleteRecursively();
}

TEST (TorvikCompImport, NumbersAndSummaryIgnoreACommaDecimalLocale)
{
    // Streams take the global C++ locale; the C library's number reading takes the thread's.
    CompressorImport result;
    // Stays in force to the end of the test, so decoding the preset text below is also done under
    // the comma locale.
    harlune::test::ScopedCommaLocale comma;

    {
        // The stream locale is changed for the conversion alone and restored before the checks.
        harlune::test::ScopedCommaStreamLocale streams;
        result = run (document (1, { { "ratio", "2.5" }, { "knee_db", "1.25" } }));
    }

    ASSERT_TRUE (result.ok);
    // A number reader that follows the locale would stop at the full stop and take 2.5 as 2, and a
    // stream that follows it would print 2,500.
    EXPECT_TRUE (result.summary.contains ("\nratio: 2.500 -> 2.500\n")) << result.summary;
    EXPECT_TRUE (result.summary.contains ("\nknee_db: 1.250 -> 1.300\n")) << result.summary;
    EXPECT_EQ (decoded (result)[(size_t) bandPosition (2, 2)], legal (bandPosition (2, 2), 2.5f));

    // Comes after the checks, so they have run even when the test is reported as skipped.
    if (! comma.active())
        GTEST_SKIP() << "no C locale with a decimal comma is available; only streams were checked";
}

TEST (TorvikCompImportFuzz, MutatedPresetsAreRefusedOrConvertCleanly)
{
    juce::Random random (424242);
    // Version 9 carries the full set of attributes, which gives the edits the most to damage.
    const auto valid = document (9).toStdString();
    const std::string alphabet = "<>/=\" !-0123456789.eE+_abcdgiklmnoqrstvwxy\n";

    for (int round = 0; round < 3000; ++round)
    {
        const auto text = harlune::test::mutatedText (valid, random, alphabet);

        const auto result = run (juce::String::fromUTF8 (text.data(), (int) text.size()));

        // There is no separate prediction of the outcome, so either one is accepted as long as the
        // three parts of the result agree with each other.
        if (result.ok)
        {
            CompressorValues values {};
            // An accepted preset has to be readable by the compressor's own decoder, however odd
            // the source text was.
            ASSERT_TRUE (decode (result.presetText, layoutRanges(), values)) << text;
            ASSERT_TRUE (result.summary.startsWith (opening) && result.summary.endsWith (closing)) << text;
        }
        else
        {
            ASSERT_TRUE (result.presetText.isEmpty()) << text;
            // Both kinds of failure are allowed: an empty summary for a refused value, or the
            // fixed message for an unsupported document. Neither may come with preset text.
            ASSERT_TRUE (result.summary.isEmpty() || result.summary == torvik::notSupportedMessage) << text;
        }
    }
}
