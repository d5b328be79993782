/*
 * Checks that Pro-Q 4 preset text is turned into a complete state document, or refused with an
 * empty state and a one-line error log. Preset builds the text field by field, the ProQ4Import
 * fixture converts it against a registry taken from a live processor, and values() reads the
 * resulting XML back into an id-to-value map. The first tests cover reading the text, the next
 * ones the mapping of values, the registry and the log. The last group runs the same text through
 * files and CadraProcessor, where undo history, solo band, analyzer settings and MIDI assignments
 * must also come out right.
 */
#include "plugin/PluginProcessor.h"
#include "state/CommaLocale.h"
#include "state/ProQ4PresetImport.h"
#include "state/StateFixture.h"
#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using cadra::proq4::Result;
using cadra::proq4::TargetParameter;

namespace
{
// A Pro-Q 4 preset whose Parameters section is edited field by field.
class Preset
{
public:
    // Starts from the smallest content the converter accepts: the seven global fields plus a Used
    // flag of 0 for all 24 bands. The refusal tests take one of these away to provoke "Missing
    // required field", so a new required global has to be added here too.
    Preset()
    {
        // The element type of the braced list is deduced from the first entry alone, which is why
        // that one spells out std::pair and the rest can stay bare braces.
        for (auto [name, value] : { std::pair { "Processing Mode", "0" }, { "Character", "0" }, { "Gain Scale", "1" },
                                    { "Output Level", "0" }, { "Auto Gain", "0" }, { "Bypass", "0" },
                                    { "Output Invert Phase", "0" } })
            set (name, value);

        // A Used flag is required even for bands that are off; removing the one for band 24 is a
        // refusal case below.
        for (int band = 1; band <= 24; ++band)
            set (bandField (band, "Used"), "0");
    }

    // The band number is written without padding, as in "Band 7 Gain". The converter matches names
    // exactly, so "Band 01 Gain" counts as an unknown field.
    static std::string bandField (int band, const std::string& suffix)
    {
        return "Band " + std::to_string (band) + " " + suffix;
    }

    // Overwrites a field in place or appends a new one, so a name occurs once however often it is
    // set. Repeated names are refused by the reader, so tests that want a duplicate add a raw line
    // to the text instead.
    Preset& set (const std::string& name, const std::string& value)
    {
        for (auto& field : fields)
            if (field.first == name)
            {
                field.second = value;
                return *this;
            }

        fields.emplace_back (name, value);
        return *this;
    }

    // Changes one band field without switching the band on: unless useBand ran or Used is set, the
    // converter leaves the value out of the mapping.
    Preset& setBand (int band, const std::string& suffix, const std::string& value)
    {
        return set (bandField (band, suffix), value);
    }

    // Drops a field so that its absence can be tested. An unknown name is ignored, and one erase
    // is enough because set keeps names unique.
    Preset& remove (const std::string& name)
    {
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (it->first == name)
            {
                // Erasing invalidates the iterator, so the loop has to stop here.
                fields.erase (it);
                break;
            }
        return *this;
    }

    // A used band whose values all convert without rounding: an enabled 1024 Hz bell, q 1, 12 dB/oct.
    Preset& useBand (int band)
    {
        // Call this before setBand, because it resets these fields. In the units of the preset,
        // frequency is a power of two (10 gives 1024 Hz), Q is 0.025 * 1600^x (0.5 gives 1), slope
        // 2 is 2 * 6 dB/oct, threshold 0.6 is 60 * (0.6 - 1) = -24 dB, and attack 50 is 0.5.
        // Speakers and Speaker Group are left out because they are optional.
        for (auto [suffix, value] : { std::pair { "Used", "1" }, { "Enabled", "1" }, { "Shape", "0" },
                                      { "Stereo Placement", "2" }, { "Frequency", "10" }, { "Gain", "0" },
                                      { "Q", "0.5" }, { "Slope", "2" }, { "Dynamics Enabled", "0" },
                                      { "Dynamic Range", "0" }, { "Threshold", "0.6" }, { "Dynamics Auto", "0" },
                                      { "Attack", "50" }, { "Release", "50" }, { "External Side Chain", "0" },
                                      { "Side Chain Filtering", "0" }, { "Side Chain Low Frequency", "5" },
                                      { "Side Chain High Frequency", "14" }, { "Spectral Enabled", "0" } })
            setBand (band, suffix, value);
        return *this;
    }

    // Parameters comes last and the text ends with a newline, so a line that a test appends is
    // read as another field of that section.
    std::string text() const
    {
        std::string result = "[Preset]\nSignature=FQ4p\n\n[Parameters]\n";
        for (const auto& field : fields)
            result += field.first + "=" + field.second + "\n";
        return result;
    }

private:
    // A vector rather than a map keeps the fields in the order they were set, which is the order
    // they appear in the text.
    std::vector<std::pair<std::string, std::string>> fields;
};

juce::MemoryBlock bytes (const std::string& text)
{
    // The length comes from the string rather than from a terminator, so embedded NUL bytes reach
    // the reader, as the encoding cases need.
    return juce::MemoryBlock (text.data(), text.size());
}

// The element that convert must carry into the document unchanged. The two raw literals join into
// one tag, which is why the first ends in a space.
std::unique_ptr<juce::XmlElement> analyzerElement()
{
    return juce::parseXML (R"(<Analyzer fftSize="8192" floorDb="-120" releaseMs="1200" tiltDbPerOctave="4.5" )"
                           R"(showPre="0" showPost="1" showExternal="1" freeze="0" overlap="1"/>)");
}

// The registry comes from a real processor's parameters, so the tests see the layout's own ranges,
// snapping and float precision.
class ProQ4Import : public ::testing::Test
{
protected:
    // One processor serves the whole suite, since these tests only read its parameters. It is
    // released when the suite ends instead of waiting for static destruction.
    static void SetUpTestSuite() { processor = std::make_unique<CadraProcessor>(); }
    static void TearDownTestSuite() { processor.reset(); }

    static inline std::unique_ptr<CadraProcessor> processor;
    // Not static, so it is rebuilt with the fixture object that googletest creates for each test.
    std::unique_ptr<juce::XmlElement> analyzer = analyzerElement();

    // The index follows the processor's own parameter order. It must be in range and name a ranged
    // parameter, because the cast result is dereferenced directly.
    static const juce::RangedAudioParameter& parameterAt (size_t index)
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[(int) index]);
    }

    // Takes the first count parameters in processor order. Shorter registries select earlier
    // document versions, for example 753 entries for version 5. The vector is a fresh copy, so a
    // test can damage entries without affecting others.
    static std::vector<TargetParameter> registry (size_t count = 818)
    {
        std::vector<TargetParameter> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back (cadra::proq4::makeTargetParameter (parameterAt (i)));
        return result;
    }

    // Goes through the converter with a newly built registry, so a loop with many rounds is better
    // off building the registry once and calling cadra::proq4::convert itself.
    Result convert (const std::string& text, size_t registrySize = 818)
    {
        return cadra::proq4::convert (bytes (text), registry (registrySize), *analyzer);
    }

    Result convert (const Preset& preset, size_t registrySize = 818) { return convert (preset.text(), registrySize); }

    // Parameter values of a converted document, with the document's own shape checked on the way.
    std::map<juce::String, double> values (const Result& result)
    {
        // Reading an absent id with [] yields 0.0 and inserts it, so a test of whether a parameter
        // exists has to use count().
        std::map<juce::String, double> out;
        auto root = juce::parseXML (result.state);

        if (root == nullptr)
        {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded here and an empty map goes back. Callers therefore check that the state is
            // not empty first.
            ADD_FAILURE() << "no document; log: " << result.log;
            return out;
        }

        for (auto* param : root->getChildByName ("Parameters")->getChildIterator())
            out[param->getStringAttribute ("id")] = param->getStringAttribute ("value").getDoubleValue();

        return out;
    }

    // getDefaultValue is normalised to 0..1, while the document holds real units, so the default
    // is converted before it is compared.
    double defaultOf (const juce::String& id)
    {
        const auto* p = processor->parameters.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    }

    // The full log of a refusal by the converter: prefix, message and one newline.
    static juce::String error (const juce::String& message) { return "error: " + message + "\n"; }

    // The message is passed without its prefix. Comparing the whole log also proves that no info
    // line was written before the refusal, and the context identifies the failing case when this
    // runs in a loop.
    void expectRefused (const Result& result, const juce::String& message, const std::string& context = {})
    {
        EXPECT_TRUE (result.state.isEmpty()) << context;
        EXPECT_EQ (result.log, error (message)) << context;
    }
};

//==============================================================================
// Reader

TEST_F (ProQ4Import, RefusesMalformedFilesWithTheMessageOfTheFirstFailingCheck)
{
    const auto valid = Preset().text();
    // The added line falls in the Parameters section, because the valid text ends inside it.
    const auto withLine = [&] (const std::string& line) { return valid + line + "\n"; };
    // One character more than the 128 that a name or number may have.
    const std::string longToken (129, '1');

    const juce::String size = "FFP must contain between 1 byte and 1 MiB.";
    const juce::String encoding = "FFP must be UTF-8 text without embedded NUL bytes.";
    const juce::String section = "Malformed FFP section.";
    const juce::String field = "Malformed FFP field.";
    const juce::String signature = "Unrecognised FFP signature.";
    const juce::String limit = "FFP parameter name or numeric token exceeds the supported limit.";
    const juce::String notPreset = "Not a recognised Pro-Q 4 text FFP preset.";

    // The cases follow the order of the checks: size of the file, encoding of the whole text, then
    // the lines one by one, then whether it is a preset at all. Padding to 1048577 bytes is 1 MiB
    // plus one. Blanks around a name and its value are trimmed, so "Band 1 Used  =  0" is a
    // duplicate. "1e400" is well-formed but exceeds a double, hence "Invalid numeric" instead of
    // "Invalid decimal". Band 1 is unused here, so number syntax is checked even for bands that
    // are not mapped.
    const std::vector<std::pair<std::string, juce::String>> cases {
        { "", size },
        { valid + std::string (1048577 - valid.size(), '\n'), size },
        { withLine ("X=\xC0\x80"), encoding },
        { withLine ("X=\xC1\xBF"), encoding },
        { withLine ("X=\x80"), encoding },
        { withLine ("X=\xED\xA0\x80"), encoding },          // surrogate
        { withLine ("X=\xF4\x90\x80\x80"), encoding },      // above U+10FFFF
        { withLine ("X=\xE0\x80\x80"), encoding },          // overlong 3-byte
        { withLine ("X=\xF0\x80\x80\x80"), encoding },      // overlong 4-byte
        { withLine ("X=\xF5"), encoding },
        { withLine ("X=\xC3\x28"), encoding },              // continuation out of range
        { valid + "X=\xE2\x82", encoding },                  // cut off by the end of the file
        { valid + std::string (1, '\0'), encoding },
        { std::string ("[Preset]\0\xFF", 10) + valid, encoding },
        { withLine ("[]"), section },
        { withLine ("[Extra"), section },
        { withLine ("[Extra] ; note"), section },
        { withLine ("[Parameters]"), "Duplicate FFP section." },
        { withLine ("=1"), field },
        { withLine ("Gain"), field },
        { withLine ("Gain\n\xFF"), encoding },           // the encoding is checked before any line
        { withLine ("[]\nBand 1 Used=1"), section },      // lines are checked in order
        { withLine ("Band 1 Used=1"), "Duplicate FFP field: Band 1 Used" },
        { withLine ("Band 1 Used  =  0"), "Duplicate FFP field: Band 1 Used" },
        { withLine ("Signature=fq4p"), signature },
        { withLine ("Signature=FQ4P"), signature },
        { withLine ("[Other]\nSignature=FQ4p"), signature },
        { valid + "[Preset2]\nX=1\n[Preset3]\nSignature=FQ4p\n", signature },
        { "[Preset]\nSignature=FQ4p\nSignature=FQ4p\n[Parameters]\nGain Scale=1\n", "Duplicate FFP field: Signature" },
        { withLine ("Band 1 Gain=" + longToken), limit },
        { withLine (longToken + "=1"), limit },
        { withLine ("Band 1 Gain=" + std::string (129, 'x')), limit },  // limit comes before the syntax test
        { withLine ("Band 1 Gain=1,5"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain="), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=0x10"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=."), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=1e"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=--1"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=1 5"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=inf"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=nan"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=1=2"), "Invalid decimal field: Band 1 Gain" },
        { withLine ("Band 1 Gain=1e400"), "Invalid numeric field: Band 1 Gain" },
        { withLine ("Band 1 Gain=-1E+309"), "Invalid numeric field: Band 1 Gain" },
        { "[Preset]\nSignature=FQ4p\nGain Scale=1\n[Other]\nGain Scale=1\n", notPreset },
        { "[Parameters]\nGain Scale=1\n", notPreset },
        { "[Preset]\nSignature=FQ4p\n[Parameters]\n", notPreset },
        { "\xEF\xBB\xBF\xEF\xBB\xBFSignature=FQ4p\n[Parameters]\nGain Scale=1\n", notPreset },
        { "Signature=FQ4p\n[ Parameters ]\nGain Scale=1\n", notPreset },
    };

    // The defect is mostly at the end of a long text, so the last 120 bytes serve as the context.
    for (const auto& [text, message] : cases)
        expectRefused (convert (text), message, text.substr (text.size() > 120 ? text.size() - 120 : 0));
}

TEST_F (ProQ4Import, ReaderAcceptsTheFormsTheFormatAllows)
{
    // The chained calls return a reference to a temporary; plain auto copies it before the
    // temporary is destroyed.
    auto preset = Preset().useBand (1).useBand (2).useBand (3).useBand (4);
    // Covers a plus sign without integer digits, a trailing point, and both exponent letters with
    // a negative power: -2.5E-1 is -0.25 and 12e-1 is 1.2.
    preset.setBand (1, "Gain", "+.5").setBand (2, "Gain", "5.").setBand (3, "Gain", "-2.5E-1").setBand (4, "Gain", "12e-1");
    // The decorated variant keeps the body from its Parameters header onwards and replaces what
    // stands before it. Its signature comes ahead of any section, and its lines end in CRLF, lone
    // CR or LF. "Signature2=x=y" passes because numbers are demanded only inside Parameters.
    const auto body = preset.text();

    // Comments, blank lines, an unrelated section that reuses a field name, a signature with blanks,
    // a section name with inner blanks (not the Parameters section, so its odd values are ignored).
    const auto decorated = "\xEF\xBB\xBF; exported preset\r\n# comment\r\n\r\n"
                           "   Signature   =   FQ4p   \r"
                           "[ Parameters ]\rBand 1 Gain=not a number\r"
                           "[Other]\nBand 1 Used = 1\nSignature2=x=y\n"
                         + body.substr (body.find ("[Parameters]"));

    // Both texts must give the same values, which shows that the decoration has no effect.
    for (const auto& text : { body, decorated })
    {
        const auto result = convert (text);
        ASSERT_FALSE (result.state.isEmpty()) << result.log;

        auto v = values (result);
        EXPECT_EQ (v["band1_gain"], 0.5);
        EXPECT_EQ (v["band2_gain"], 5.0);
        EXPECT_EQ (v["band3_gain"], -0.25);
        EXPECT_NEAR (v["band4_gain"], 1.2, 1e-5); // the 0.01 dB grid is counted in float from -30
    }
}

TEST_F (ProQ4Import, ReaderAcceptsAFileOfExactlyOneMebibyteAndTokensOfExactly128Characters)
{
    auto preset = Preset().useBand (1);
    // "1." and 126 zeros make exactly 128 characters, the longest number token allowed.
    preset.setBand (1, "Gain", "1." + std::string (126, '0'));
    preset.set (std::string (128, 'N'), "0");
    const auto text = preset.text();

    // A name of 128 characters passes the length check, so the refusal comes from the later lookup
    // of known names. Getting that other message is what proves the limit is inclusive.
    const auto refusedName = convert (text);
    expectRefused (refusedName, "Unrecognised parameter field: " + juce::String (std::string (128, 'N')));

    // Without the unknown name the preset converts again, so the next part tests file size alone.
    preset.remove (std::string (128, 'N'));
    auto padded = preset.text();
    // Blank lines are ignored, so newlines can bring the text to exactly 1048576 bytes without
    // changing its meaning.
    padded.append (1048576 - padded.size(), '\n');
    ASSERT_EQ (padded.size(), 1048576u);

    const auto result = convert (padded);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    EXPECT_EQ (values (result)["band1_gain"], 1.0);
}

TEST_F (ProQ4Import, NumbersReadAndPrintTheSameUnderADecimalCommaLocale)
{
    // The locale must be in force before the conversions below and stays so until the end of the
    // scope.
    harlune::test::ScopedCommaLocale comma;
    if (! comma.active())
        GTEST_SKIP() << "no decimal-comma locale available";

    auto preset = Preset().useBand (1).useBand (3);
    preset.setBand (1, "Gain", "1.234").setBand (3, "Gain", "1.234").set ("Character", "1.5");
    // Parsing that followed the locale would stop at the point and read 1.5 as 1, and printing
    // would show a comma. The message with 1.500000000000 rules out both.
    expectRefused (convert (preset), "Unsupported Character: 1.500000000000");

    preset.set ("Character", "0");
    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    // Gain lies on a 0.01 dB grid, so 1.234 becomes 1.23. The two bands share a line because
    // parameter, source value and result agree.
    EXPECT_TRUE (result.log.contains ("info: Bands 1, 3 gain: 1.234 -> 1.23000\n")) << result.log;
    EXPECT_NEAR (values (result)["band1_gain"], 1.23, 1e-6);
}

// Throws damaged text at the converter and checks its contract rather than particular values: a
// parsable document with a summary line, or no document and exactly one error line.
TEST_F (ProQ4Import, RandomlyMutatedPresetsAreEitherConvertedOrRefusedWithOneErrorLine)
{
    auto preset = Preset().useBand (1).useBand (7);
    preset.setBand (7, "Gain", "1.234").setBand (7, "Shape", "3").setBand (7, "Slope", "1");
    // Holds a value that is rounded and a second shape and slope, so the mutations also reach the
    // rounding log and the slope limits.
    const auto seed = preset.text();
    // Built once, because the fixture's convert would create all 818 entries again in each of the
    // 1500 rounds.
    const auto targets = registry();

    // A fixed seed gives the same number sequence in each run, so a failure can be reproduced.
    std::mt19937 random (20261216u);
    // Weighted towards brackets, separators, digits and bytes outside ASCII, so that many edits
    // hit the structure or the encoding instead of harmless letters.
    const std::string alphabet = "[]=;#\r\n \t.+-eE0123456789FQ4pSignatureParameters\xEF\xBB\xBF\xC3\xA9\x80\xFF";
    int converted = 0, refused = 0;

    for (int round = 0; round < 1500; ++round)
    {
        auto text = seed;
        const auto edits = 1 + (int) (random() % 6);

        for (int e = 0; e < edits; ++e)
        {
            // Earlier erasures can empty the text, and a modulo by zero must then be avoided.
            // Position 0 is still valid for the insertion in case 1.
            const auto at = text.empty() ? 0 : random() % text.size();
            const auto c = alphabet[random() % alphabet.size()];

            // The edits are: replace with an alphabet byte, insert one, erase 1 to 8 bytes, copy
            // up to 39 bytes from elsewhere in the text, or write an arbitrary byte. The copy
            // tends to create duplicate fields and sections. Except for the insertion, they need a
            // text that is not empty.
            switch (random() % 5)
            {
                case 0:  if (! text.empty()) text[at] = c; break;
                case 1:  text.insert (text.begin() + (long) at, c); break;
                case 2:  if (! text.empty()) text.erase (at, 1 + random() % 8); break;
                case 3:  if (! text.empty()) text.insert (at, text.substr (random() % text.size(), random() % 40)); break;
                default: if (! text.empty()) text[at] = (char) (random() % 256); break;
            }
        }

        const auto result = cadra::proq4::convert (bytes (text), targets, *analyzer);

        if (result.state.isNotEmpty())
        {
            ++converted;
            EXPECT_TRUE (result.log.startsWith ("info: Converted ")) << result.log;
            EXPECT_NE (juce::parseXML (result.state), nullptr);
        }
        else
        {
            ++refused;
            EXPECT_TRUE (result.log.startsWith ("error: ")) << result.log;
            EXPECT_TRUE (result.log.endsWithChar ('\n'));
            // The first newline being the last character means that the log holds one line and
            // nothing more.
            EXPECT_EQ (result.log.indexOfChar ('\n'), result.log.length() - 1) << result.log;
        }
    }

    // Both outcomes must actually be exercised for the run to mean anything.
    EXPECT_GT (converted, 0);
    EXPECT_GT (refused, 0);
}

//==============================================================================
// Mapping

TEST_F (ProQ4Import, WritesACompleteDocumentWithDefaultsForUnmappedParameters)
{
    // With no occupied band, what remains are the globals, whose values in Preset equal the
    // parameter defaults.
    const auto result = convert (Preset());
    ASSERT_FALSE (result.state.isEmpty()) << result.log;

    EXPECT_EQ (result.log, "info: Converted 0 occupied bands into Revised1. Filter and dynamics calibration remains pending.\n"
                           "info: Analyzer preferences are preserved. The structured report retains every original and mapped value.\n");

    EXPECT_TRUE (result.state.startsWith ("<?xml"));
    auto root = juce::parseXML (result.state);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "CadraState");
    EXPECT_EQ (root->getNumAttributes(), 1);
    EXPECT_EQ (root->getStringAttribute ("version"), "10");
    ASSERT_EQ (root->getNumChildElements(), 2);

    auto* parameters = root->getChildElement (0);
    EXPECT_EQ (parameters->getTagName(), "Parameters");
    ASSERT_EQ (parameters->getNumChildElements(), 818);

    // Advances with the XML children, so ids must appear in registry order and not merely be
    // present.
    int index = 0;
    for (auto* param : parameters->getChildIterator())
    {
        const auto& p = parameterAt ((size_t) index++);
        EXPECT_EQ (param->getTagName(), "PARAM");
        ASSERT_EQ (param->getNumAttributes(), 2);
        EXPECT_EQ (param->getAttributeName (0), "id");
        EXPECT_EQ (param->getAttributeName (1), "value");
        EXPECT_EQ (param->getStringAttribute ("id"), p.getParameterID());

        // dspModel is the one exception to the defaults here: a converted document sets it to 1
        // whatever the preset contains.
        const auto expected = p.getParameterID() == "dspModel" ? 1.0 : defaultOf (p.getParameterID());
        // Parameters hold floats, so both sides are narrowed before the comparison; the digits in
        // the document need not match the default as a double.
        EXPECT_EQ ((float) param->getStringAttribute ("value").getDoubleValue(), (float) expected) << p.getParameterID();
    }

    // Passing false makes the order of the attributes count as well as their values.
    EXPECT_TRUE (root->getChildElement (1)->isEquivalentTo (analyzer.get(), false));
}

TEST_F (ProQ4Import, MapsEveryFieldOfAUsedBand)
{
    auto preset = Preset().useBand (5);
    // Most values differ from what useBand sets, so a field that is dropped or swapped with
    // another shows up. Spectral Density and Spectral Tilt are accepted but must not reach the
    // document.
    for (auto [suffix, value] : { std::pair { "Enabled", "0" }, { "Shape", "3" }, { "Stereo Placement", "4" },
                                  { "Frequency", "11" }, { "Gain", "-7.5" }, { "Q", "0.25" }, { "Slope", "8" },
                                  { "Dynamics Enabled", "1" }, { "Dynamic Range", "-12.5" }, { "Threshold", "0.2" },
                                  { "Attack", "25" }, { "Release", "75" }, { "External Side Chain", "1" },
                                  { "Side Chain Filtering", "1" }, { "Side Chain Low Frequency", "6" },
                                  { "Side Chain High Frequency", "13" }, { "Speakers", "0" }, { "Speaker Group", "0" },
                                  { "Spectral Density", "0.9" }, { "Spectral Tilt", "1" } })
        preset.setBand (5, suffix, value);

    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    auto v = values (result);

    // Keys are parameter ids without the band prefix. Frequency 11 is 2^11 = 2048 Hz, threshold
    // 0.2 is 60 * (0.2 - 1) = -48 dB, attack 25 is 0.25, and the side chain limits 6 and 13 are 64
    // and 8192 Hz. The slope goes to slopeValue with slopeFree on, while the separate slope
    // parameter stays at 12.
    const std::map<std::string, double> expected {
        { "used", 1 }, { "enabled", 0 }, { "shape", 3 }, { "routing", 4 },
        { "frequency", 2048 }, { "gain", -7.5 }, { "q", 0.158 }, // 0.025 * 1600^0.25 on the 0.001 grid
        { "slopeFree", 1 }, { "slopeValue", 72 },            // 48 + 24 * (8 - 7)
        { "dynamic", 1 }, { "range", -12.5 }, { "thresholdAuto", 0 }, { "threshold", -48 },
        { "thresholdOffset", 0 }, { "dynamicAuto", 0 }, { "timingPercent", 1 },
        { "attackSpeed", 0.25 }, { "releaseSpeed", 0.75 }, { "external", 1 },
        { "detectorCutoffs", 1 }, { "detectorMode", 2 }, { "detectorLow", 64 }, { "detectorHigh", 8192 },
        // not mapped: keep their defaults
        { "slope", 12 }, { "detectorFrequency", 1000 }, { "spectral", 0 }, { "spectralDensity", 0.5 },
        { "spectralTilt", 0 }, { "speakers", 0 },
    };

    // The tolerance grows with the value to allow for float storage, about 0.016 at 8192, and the
    // constant part keeps it above zero when 0 is expected.
    for (const auto& [key, value] : expected)
        EXPECT_NEAR (v["band5_" + juce::String (key)], value, std::abs (value) * 2e-6 + 1e-6) << key;

    EXPECT_EQ (v["dspModel"], 1.0);
    EXPECT_EQ (v["band4_used"], 0.0);
    EXPECT_EQ (v["band4_frequency"], defaultOf ("band4_frequency"));
    EXPECT_TRUE (result.log.startsWith ("info: Converted 1 occupied bands"));
    // The log shows the value after the unit conversion and before the grid, not the 0.25 that
    // stands in the preset.
    EXPECT_TRUE (result.log.contains ("\ninfo: Bands 5 q: 0.158113883008 -> 0.158000\n")) << result.log;
}

TEST_F (ProQ4Import, MapsShapesAndStereoPlacements)
{
    // The position is the number in the preset and the entry is the number in the document, so
    // shape 1 becomes 2, shape 5 becomes 1 and placement 0 becomes 1.
    const int shapes[] = { 0, 2, 4, 3, 5, 1, 6, 7, 8, 9 };
    const int routings[] = { 1, 2, 0, 3, 4 };

    auto preset = Preset();
    // Slope 3, which is 18 dB/oct, is within the limits of all ten shapes, so no shape is refused
    // on account of its slope. Shapes use bands 1 to 10 and placements 11 to 15, which lets one
    // conversion cover both tables.
    for (int i = 0; i < 10; ++i)
        preset.useBand (i + 1).setBand (i + 1, "Shape", std::to_string (i)).setBand (i + 1, "Slope", "3");
    for (int i = 0; i < 5; ++i)
        preset.useBand (i + 11).setBand (i + 11, "Stereo Placement", std::to_string (i));

    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    auto v = values (result);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (v["band" + juce::String (i + 1) + "_shape"], shapes[i]) << "shape index " << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (v["band" + juce::String (i + 11) + "_routing"], routings[i]) << "placement " << i;
}

TEST_F (ProQ4Import, MapsSlopesWithinEachShapesLimits)
{
    // Shape and slope are the preset's text; expected is the slope in dB/oct.
    struct Case { const char* shape; const char* slope; double expected; };
    // The slope scale has three parts: 6 dB per step up to 6, 12 from 6 to 7, and 24 above that.
    // So 0.25 gives 1.5, 6.5 gives 36 + 6 = 42, 7.5 gives 48 + 12 = 60 and 9 gives 96. The
    // smallest slope depends on the shape: 0 is accepted for shape 2, while the entries for shape
    // 0 begin at 12.
    const Case accepted[] = {
        { "2", "0", 0 }, { "4", "0", 0 }, { "6", "0", 0 }, { "3", "1", 6 }, { "1", "1", 6 }, { "0", "2", 12 },
        { "5", "2", 12 }, { "0", "6", 36 }, { "0", "6.5", 42 }, { "0", "7", 48 }, { "0", "7.5", 60 }, { "9", "9", 96 },
        { "2", "0.25", 1.5 },
    };

    for (const auto& c : accepted)
    {
        const auto result = convert (Preset().useBand (2).setBand (2, "Shape", c.shape).setBand (2, "Slope", c.slope));
        ASSERT_FALSE (result.state.isEmpty()) << result.log;
        auto v = values (result);
        EXPECT_NEAR (v["band2_slopeValue"], c.expected, 1e-5) << c.shape << " " << c.slope;
        EXPECT_EQ (v["band2_slopeFree"], 1.0);
    }

    // The range of the preset value is checked before the limit of the shape. The first message
    // therefore quotes the raw number, such as 9.5, and the second the converted slope: 1.5 for
    // shape 5 is reported as 9, below the 12 that this shape accepts.
    const std::pair<Case, juce::String> refused[] = {
        { { "0", "9.5", 0 }, "Unsupported Band 2 Slope (Brickwall is unsupported): 9.500000000000" },
        { { "0", "-1", 0 }, "Unsupported Band 2 Slope (Brickwall is unsupported): -1.000000000000" },
        { { "0", "1", 0 }, "Unsupported Band 2 Slope (unsupported for this shape): 6.000000000000" },
        { { "5", "1.5", 0 }, "Unsupported Band 2 Slope (unsupported for this shape): 9.000000000000" },
        { { "1", "0", 0 }, "Unsupported Band 2 Slope (unsupported for this shape): 0.000000000000" },
        { { "8", "0.5", 0 }, "Unsupported Band 2 Slope (unsupported for this shape): 3.000000000000" },
    };

    for (const auto& [c, message] : refused)
        expectRefused (convert (Preset().useBand (2).setBand (2, "Shape", c.shape).setBand (2, "Slope", c.slope)), message,
                       std::string (c.shape) + " " + c.slope);
}

TEST_F (ProQ4Import, MapsThresholdsAndAutomaticThreshold)
{
    struct Case { const char* threshold; const char* automatic; double thresholdAuto; double threshold_dB; };
    // A manual threshold is 60 * (t - 1) dB, so 0.5 is -30, and 0.998 is -0.12, which the grid
    // turns into -0.1. From 0.999 in this table, or with Dynamics Auto on, the band becomes
    // automatic and its threshold stays at -24 whatever the preset says.
    const Case cases[] = {
        { "0.5", "0", 0, -30 }, { "0.2", "0", 0, -48 }, { "0.998", "0", 0, -0.1 }, { "0.999", "0", 1, -24 },
        { "1", "0", 1, -24 },   { "0.2", "1", 1, -24 }, { "0.75", "1", 1, -24 },
    };

    for (const auto& c : cases)
    {
        const auto result = convert (Preset().useBand (9).setBand (9, "Threshold", c.threshold)
                                         .setBand (9, "Dynamics Auto", c.automatic));
        ASSERT_FALSE (result.state.isEmpty()) << result.log;
        auto v = values (result);
        EXPECT_EQ (v["band9_thresholdAuto"], c.thresholdAuto) << c.threshold << " " << c.automatic;
        EXPECT_NEAR (v["band9_threshold"], c.threshold_dB, 1e-5) << c.threshold << " " << c.automatic;
        // Automatic operation is expressed through thresholdAuto alone; this parameter stays 0
        // even when Dynamics Auto is 1.
        EXPECT_EQ (v["band9_dynamicAuto"], 0.0);
    }

    // 0.1 would be -54 dB and 1.5 would be +30 dB. Both are refused rather than clamped, with the
    // raw number in the message.
    expectRefused (convert (Preset().useBand (9).setBand (9, "Threshold", "0.1")), "Unsupported Band 9 Threshold: 0.100000000000");
    expectRefused (convert (Preset().useBand (9).setBand (9, "Threshold", "1.5")), "Unsupported Band 9 Threshold: 1.500000000000");
    // Dynamics Auto is validated even when the threshold alone already makes the band automatic.
    expectRefused (convert (Preset().useBand (9).setBand (9, "Threshold", "1").remove ("Band 9 Dynamics Auto")),
                   "Missing required field: Band 9 Dynamics Auto");
}

TEST_F (ProQ4Import, MapsSideChainFilteringAndCutoffs)
{
    // With filtering off, the detector mode is 1 and its cutoffs are disabled.
    const auto off = convert (Preset().useBand (1));
    ASSERT_FALSE (off.state.isEmpty()) << off.log;
    EXPECT_EQ (values (off)["band1_detectorMode"], 1.0);
    EXPECT_EQ (values (off)["band1_detectorCutoffs"], 0.0);

    // Equal limits are allowed: 9 on both sides gives 2^9 = 512 Hz twice.
    const auto equal = convert (Preset().useBand (1).setBand (1, "Side Chain Filtering", "1")
                                    .setBand (1, "Side Chain Low Frequency", "9").setBand (1, "Side Chain High Frequency", "9"));
    ASSERT_FALSE (equal.state.isEmpty()) << equal.log;
    auto v = values (equal);
    EXPECT_EQ (v["band1_detectorMode"], 2.0);
    EXPECT_EQ (v["band1_detectorCutoffs"], 1.0);
    EXPECT_NEAR (v["band1_detectorLow"], 512.0, 1e-3);
    EXPECT_NEAR (v["band1_detectorHigh"], 512.0, 1e-3);

    // The low limit is 2^10 = 1024 Hz and the high one 2^9.5, about 724 Hz. Filtering is still off
    // in this preset, so the order of the limits is checked regardless of that switch.
    expectRefused (convert (Preset().useBand (1).setBand (1, "Side Chain Low Frequency", "10")
                                .setBand (1, "Side Chain High Frequency", "9.5")),
                   "Reversed sidechain cutoffs.");
}

TEST_F (ProQ4Import, MapsGlobals)
{
    // Output Level is scaled by 36 dB, so 0.5 gives 18. The two pan fields are not in the default
    // preset, which makes them optional, and 0 is accepted when they are present.
    const auto result = convert (Preset().set ("Gain Scale", "0.5").set ("Output Level", "0.5").set ("Auto Gain", "1")
                                     .set ("Bypass", "1").set ("Output Invert Phase", "1").set ("Output Pan", "0")
                                     .set ("Output Pan Mode", "0"));
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    auto v = values (result);
    EXPECT_EQ (v["gainScale"], 0.5);
    EXPECT_EQ (v["output"], 18.0);
    EXPECT_EQ (v["autoGain"], 1.0);
    EXPECT_EQ (v["bypass"], 1.0);
    EXPECT_EQ (v["invert"], 1.0);
    EXPECT_EQ (v["outputPan"], 0.0);
    EXPECT_EQ (v["processingMode"], 0.0);

    // The bottom of the range: -0.8333 * 36 is -30 dB. A little lower, -0.84 would be -30.24 and
    // is refused in the next test.
    const auto lowest = convert (Preset().set ("Output Level", "-0.8333333333333334"));
    ASSERT_FALSE (lowest.state.isEmpty()) << lowest.log;
    EXPECT_EQ (values (lowest)["output"], -30.0);
}

TEST_F (ProQ4Import, RefusesUnsupportedContentWithItsMessage)
{
    // Returns a new preset per call, so the edits of one case do not carry over to another.
    const auto used = [] { return Preset().useBand (1); };

    // Among several unknown names the alphabetically first is reported, so Alpha wins although
    // Zeta was set earlier. A switch set to 0.5 is "Non-boolean", while -1 or 2 is out of range.
    // Messages with a target id such as band1_q quote the converted value: Q 0 gives 0.025 *
    // 1600^0 = 0.025, and frequency 15 gives 32768. Messages with a preset name quote the raw
    // value.
    const std::vector<std::pair<Preset, juce::String>> cases {
        { Preset().set ("Band 25 Gain", "0"), "Unrecognised parameter field: Band 25 Gain" },
        { Preset().set ("Band 01 Gain", "0"), "Unrecognised parameter field: Band 01 Gain" },
        { Preset().set ("band 1 Gain", "0"), "Unrecognised parameter field: band 1 Gain" },
        { Preset().set ("Zeta", "0").set ("Alpha", "0"), "Unrecognised parameter field: Alpha" },
        { Preset().set ("signature", "1"), "Unrecognised parameter field: signature" },
        { Preset().remove ("Band 24 Used"), "Missing required field: Band 24 Used" },
        { Preset().remove ("Processing Mode"), "Missing required field: Processing Mode" },
        { Preset().remove ("Output Invert Phase"), "Missing required field: Output Invert Phase" },
        { Preset().set ("Character", "1"), "Unsupported Character: 1.000000000000" },
        { Preset().set ("Processing Mode", "2"), "Unsupported Processing Mode: 2.000000000000" },
        { Preset().set ("Output Pan", "0.5"), "Unsupported Output Pan: 0.500000000000" },
        { Preset().set ("Output Pan Mode", "1"), "Unsupported Output Pan Mode: 1.000000000000" },
        { Preset().set ("Output Level", "0.6"), "Unsupported Output Level (unverified lower tail or range): 0.600000000000" },
        { Preset().set ("Output Level", "-0.84"), "Unsupported Output Level (unverified lower tail or range): -0.840000000000" },
        { Preset().set ("Gain Scale", "2.5"), "Unsupported gainScale: 2.500000000000" },
        { Preset().set ("Bypass", "0.5"), "Non-boolean field: Bypass" },
        { Preset().set ("Auto Gain", "-1"), "Unsupported Auto Gain: -1.000000000000" },
        { Preset().setBand (3, "Used", "2"), "Unsupported Band 3 Used: 2.000000000000" },
        { used().setBand (1, "Enabled", "0.5"), "Non-boolean field: Band 1 Enabled" },
        { used().setBand (1, "Shape", "10"), "Unsupported Band 1 Shape: 10.000000000000" },
        { used().setBand (1, "Shape", "2.5"), "Fractional shape or routing enum." },
        { used().setBand (1, "Stereo Placement", "5"), "Unsupported Band 1 Stereo Placement: 5.000000000000" },
        { used().setBand (1, "Stereo Placement", "0.5"), "Fractional shape or routing enum." },
        { used().setBand (1, "Q", "0"), "Unsupported band1_q: 0.025000000000" },
        { used().setBand (1, "Frequency", "15"), "Unsupported band1_frequency: 32768.000000000000" },
        { used().setBand (1, "Gain", "30.5"), "Unsupported band1_gain: 30.500000000000" },
        { used().setBand (1, "Dynamic Range", "-31"), "Unsupported band1_range: -31.000000000000" },
        { used().setBand (1, "Attack", "101"), "Unsupported Band 1 Attack: 101.000000000000" },
        { used().setBand (1, "Release", "-1"), "Unsupported Band 1 Release: -1.000000000000" },
        { used().setBand (1, "Spectral Enabled", "1"), "Unsupported active spectral processing in band 1" },
        { used().setBand (1, "Speakers", "1"), "Unsupported speaker group in band 1" },
        { used().setBand (1, "Speaker Group", "-3"), "Unsupported speaker group in band 1" },
        { used().remove ("Band 1 Release"), "Missing required field: Band 1 Release" },
        { used().remove ("Band 1 Side Chain High Frequency"), "Missing required field: Band 1 Side Chain High Frequency" },
        { used().remove ("Band 1 Spectral Enabled"), "Missing required field: Band 1 Spectral Enabled" },
        // A failure late in the file still discards everything converted before it.
        { used().useBand (2).useBand (24).setBand (24, "Gain", "99"), "Unsupported band24_gain: 99.000000000000" },
    };

    for (const auto& [preset, message] : cases)
        expectRefused (convert (preset), message, preset.text());
}

TEST_F (ProQ4Import, UnusedBandsAreNotReadAndKeepTheirDefaults)
{
    auto preset = Preset();
    // Shape 42 and the active spectral flag would be refused in a used band. That the preset still
    // converts shows that ranges are checked only where Used is 1.
    for (auto [suffix, value] : { std::pair { "Shape", "42" }, { "Gain", "-99" }, { "Slope", "12" }, { "Spectral Enabled", "1" },
                                  { "Speakers", "5" }, { "Enabled", "0.5" } })
        preset.setBand (6, suffix, value);

    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    auto v = values (result);

    for (auto* key : { "used", "enabled", "shape", "gain", "slope", "slopeValue", "spectral", "speakers" })
        EXPECT_EQ (v["band6_" + juce::String (key)], defaultOf ("band6_" + juce::String (key))) << key;
}

TEST_F (ProQ4Import, RegistrySizeSelectsTheDocumentVersion)
{
    const auto preset = Preset().useBand (2);

    // A registry of one of these exact sizes decides the version attribute and the number of
    // parameters written.
    for (auto [size, version] : { std::pair { 753, 5 }, { 755, 6 }, { 787, 7 }, { 788, 8 }, { 794, 9 }, { 818, 10 } })
    {
        const auto result = convert (preset, (size_t) size);
        ASSERT_FALSE (result.state.isEmpty()) << result.log;
        auto root = juce::parseXML (result.state);
        EXPECT_EQ (root->getStringAttribute ("version"), juce::String (version));
        EXPECT_EQ (root->getChildByName ("Parameters")->getNumChildElements(), size);
        // thresholdOffset exists only in the full registry. Looking it up with count keeps the
        // absent case distinct from a stored 0.
        EXPECT_EQ (values (result).count ("band2_thresholdOffset"), size == 818 ? 1u : 0u);
    }

    // Sizes next to a valid one are refused, not rounded to the nearest version.
    for (size_t size : { 0u, 752u, 754u, 817u })
        expectRefused (convert (preset, size), "Invalid target registry or analyzer.", std::to_string (size));

    auto oversized = registry();
    oversized.push_back (oversized.back());
    // The copied entry gets an id of its own, so the refusal is due to the count of 819 and not to
    // a repeated id.
    oversized.back().id = "extra";
    expectRefused (cadra::proq4::convert (bytes (preset.text()), oversized, *analyzer), "Invalid target registry or analyzer.");

    // The tag comparison is case-sensitive; convert expects "Analyzer".
    auto wrongTag = juce::XmlElement ("analyzer");
    expectRefused (cadra::proq4::convert (bytes (preset.text()), registry(), wrongTag),
                   "Invalid target registry or analyzer.");
}

TEST_F (ProQ4Import, RefusesABrokenRegistry)
{
    const auto text = Preset().useBand (1).text();
    // Keeps text and analyzer constant, so the registry is the sole thing that differs between
    // these calls.
    const auto run = [&] (const std::vector<TargetParameter>& entries)
    { return cadra::proq4::convert (bytes (text), entries, *analyzer); };

    auto noLegalise = registry();
    // An entry without a callable makes the whole registry invalid, even though the preset itself
    // is fine.
    noLegalise[400].legalise = nullptr;
    expectRefused (run (noLegalise), "Invalid target parameter registry.");

    auto nanDefault = registry();
    nanDefault[3].defaultValue = std::numeric_limits<double>::quiet_NaN();
    expectRefused (run (nanDefault), "Invalid target parameter registry.");

    auto repeated = registry();
    // The last entry takes an id that already exists while the count stays 818, so uniqueness is
    // what fails.
    repeated[817].id = "output";
    expectRefused (run (repeated), "Invalid target parameter registry.");

    // Size and uniqueness remain intact here, so the refusal comes from the lookup of the required
    // id, and the message names it.
    auto renamed = registry();
    for (auto& entry : renamed)
        if (entry.id == "dspModel")
            entry.id = "dspModelRenamed";
    expectRefused (run (renamed), "Missing target parameter: dspModel");

    // The preset's gain of 0 is legal, so these cases prove that the result of legalise is checked
    // again: it must be finite and inside the range, and 31 is above the gain limit.
    for (auto broken : { std::numeric_limits<double>::infinity(), 31.0 })
    {
        auto badLegalise = registry();
        for (auto& entry : badLegalise)
            if (entry.id == "band1_gain")
                entry.legalise = [broken] (double) { return broken; };
        expectRefused (run (badLegalise), "Target normalization failed.");
    }
}

TEST_F (ProQ4Import, LogsRoundedValuesGroupedInKeyOrder)
{
    auto preset = Preset().useBand (1).useBand (2).useBand (3);
    // Attack 12.34 is divided by 100 before the 0.001 grid, giving 0.1234 and then 0.123.
    preset.setBand (1, "Gain", "1.234").setBand (3, "Gain", "1.234").setBand (2, "Attack", "12.34")
        .set ("Gain Scale", "1.0004");

    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    // The groups are ordered by parameter name and not by band, so attackSpeed of band 2 comes
    // before gain of bands 1 and 3. Globals are listed in the same sequence but labelled "Global".
    EXPECT_EQ (result.log,
               "info: Converted 3 occupied bands into Revised1. Filter and dynamics calibration remains pending.\n"
               "info: Bands 2 attackSpeed: 0.1234 -> 0.123000\n"
               "info: Bands 1, 3 gain: 1.234 -> 1.23000\n"
               "info: Global gainScale: 1.0004 -> 1.000000\n"
               "info: Analyzer preferences are preserved. The structured report retains every original and mapped value.\n");

    auto v = values (result);
    EXPECT_FLOAT_EQ ((float) v["band1_gain"], 1.23f);
    EXPECT_FLOAT_EQ ((float) v["band3_gain"], 1.23f);
    EXPECT_FLOAT_EQ ((float) v["band2_attackSpeed"], 0.123f);
    EXPECT_FLOAT_EQ ((float) v["gainScale"], 1.0f);
}

TEST_F (ProQ4Import, LogsAtMost24RoundingGroups)
{
    auto preset = Preset();
    // The band number is part of each gain, such as 7.004, so no two bands share a group and 24
    // groups result.
    for (int band = 1; band <= 24; ++band)
        preset.useBand (band).setBand (band, "Gain", std::to_string (band) + ".004");
    // Adds six more groups, from 10.04 to 60.04, for 30 in total, six beyond the limit.
    for (int band = 1; band <= 6; ++band)
        preset.setBand (band, "Release", std::to_string (band) + "0.04");

    const auto result = convert (preset);
    ASSERT_FALSE (result.state.isEmpty()) << result.log;

    juce::StringArray lines;
    lines.addLines (result.log.trimEnd());
    // The trailing newline is trimmed first so that it cannot count as an extra line. That leaves
    // the summary, 24 groups, the remainder notice and the closing analyzer line.
    ASSERT_EQ (lines.size(), 1 + 24 + 2);
    EXPECT_EQ (lines[1], "info: Bands 1 gain: 1.004 -> 1.000000");
    EXPECT_EQ (lines[2], "info: Bands 10 gain: 10.004 -> 10.00000"); // keys compare as text
    EXPECT_EQ (lines[25], "info: 6 additional rounding groups are retained in the structured report.");
    EXPECT_TRUE (lines[26].startsWith ("info: Analyzer preferences"));

    // The release groups sort after the gain groups, so they are the ones left out.
    EXPECT_FALSE (result.log.contains ("releaseSpeed"));
}
//==============================================================================
// The processor's import: registry from the live parameters, one undoable step, nothing on refusal.

class ProQ4ProcessorImport : public harlune::test::TemporaryDirectoryTest
{
protected:
    // A processor per test, in contrast to the suite above, because a successful import changes
    // its state.
    CadraProcessor processor;

    void SetUp() override
    {
        // The base class has to run first, since it provides the directory that write uses.
        TemporaryDirectoryTest::SetUp();
        harlune::test::learnSomething (processor);
        processor.cancelMidiLearn();

        // A state that differs from the defaults everywhere the import will touch or must keep.
        processor.setValue ("band3_used", 1.0f, false);
        processor.setValue ("band3_enabled", 1.0f, false);
        processor.setValue ("band3_gain", 5.5f, false);
        processor.setValue ("output", -3.0f, false);
        cadra::AnalyzerSettings settings;
        settings.fftSize = 16384;
        settings.tiltDbPerOctave = -4.5;
        settings.freeze = true;
        processor.setAnalyzerSettings (settings, false);
        processor.setPresetDisplayName ("Before import", false);
        // The history is cleared after all the preparation, so the import is the only step that
        // can be undone and one undo must lead back to exactly this state.
        processor.syncParameterTree();
        processor.undoManager.clearUndoHistory();
        // Neither -1 nor a default, so a test can tell a solo that was reset by an import from one
        // left alone by a refusal.
        processor.soloBand = 2;
    }

    // The name matters beyond the path: after a successful import the part before the extension
    // becomes the preset's display name.
    juce::File write (const juce::String& name, const std::string& content)
    {
        auto file = directory.getChildFile (name);
        file.replaceWithData (content.data(), content.size());
        return file;
    }
};

TEST_F (ProQ4ProcessorImport, AppliesTheConvertedStateAsOneUndoableStep)
{
    using harlune::test::rawValue;
    // Must be taken before the import, as it is the reference for both the preserved analyzer
    // settings and the state after undo.
    const harlune::test::Snapshot before (processor);

    auto preset = Preset().useBand (1);
    preset.setBand (1, "Gain", "1.234");
    const auto result = processor.importProQ4Preset (write ("Warm Vocal.ffp", preset.text()));

    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    EXPECT_EQ (result.log,
               "info: Converted 1 occupied bands into Revised1. Filter and dynamics calibration remains pending.\n"
               "info: Bands 1 gain: 1.234 -> 1.23000\n"
               "info: Analyzer preferences are preserved. The structured report retains every original and mapped value.\n");

    EXPECT_FLOAT_EQ (rawValue (processor, "band1_gain"), 1.23f);
    EXPECT_EQ (rawValue (processor, "band1_used"), 1.0f);
    EXPECT_EQ (rawValue (processor, "dspModel"), 1.0f);
    EXPECT_EQ (rawValue (processor, "band3_used"), 0.0f); // every unmapped parameter back at its default
    EXPECT_EQ (rawValue (processor, "band3_gain"), 0.0f);
    EXPECT_EQ (rawValue (processor, "output"), 0.0f);
    EXPECT_EQ (processor.presetDisplayName(), "Warm Vocal");
    // A successful import ends the solo of band 2 that SetUp left on.
    EXPECT_EQ (processor.soloBand.load(), -1);
    EXPECT_EQ (processor.analyzerWord.load(), before.analyzerWord);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Import Pro-Q 4 preset");
    EXPECT_EQ (processor.midiAssignments().size(), 2u) << "the MIDI map is not part of an import";

    // Importing the same file again changes nothing, so it adds no step: one undo goes all the way back.
    EXPECT_FALSE (processor.importProQ4Preset (write ("Warm Vocal.ffp", preset.text())).state.isEmpty());

    // If the repeated import had recorded a step of its own, this single undo would not reach the
    // earlier values, and canUndo would still be true at the end.
    ASSERT_TRUE (processor.undoManager.undo());
    const harlune::test::Snapshot undone (processor);
    EXPECT_EQ (undone.values, before.values);
    EXPECT_EQ (undone.presetName, "Before import");
    EXPECT_EQ (undone.analyzerWord, before.analyzerWord);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (ProQ4ProcessorImport, RefusedImportsChangeNothing)
{
    // This text comes from the processor's own reading step, so it has neither the "error: "
    // prefix nor the final newline of a converter message.
    const juce::String readFailure = "Could not read this preset, or it exceeds the 1 MiB import limit.";
    auto oversized = Preset().text();
    // One byte above the limit, the counterpart to the last test, which uses exactly 1 MiB.
    oversized.append (1048577 - oversized.size(), '\n');

    // Covers a path that does not exist, a directory, and content that the converter rejects. In
    // the last case band 1 is fine and band 24 fails, so nothing converted earlier may be applied.
    const std::vector<std::pair<juce::File, juce::String>> cases {
        { directory.getChildFile ("missing.ffp"), readFailure },
        { write ("empty.ffp", ""), readFailure },
        { write ("large.ffp", oversized), readFailure },
        { directory, readFailure },
        { write ("plain.ffp", "just text\n"), "error: Malformed FFP field.\n" },
        { write ("late.ffp", Preset().useBand (1).useBand (24).setBand (24, "Speakers", "2").text()),
          "error: Unsupported speaker group in band 24\n" },
    };

    for (const auto& [file, message] : cases)
    {
        // Taken anew for each file, so a change is blamed on the import that caused it.
        const harlune::test::Snapshot before (processor);
        const auto result = processor.importProQ4Preset (file);

        EXPECT_TRUE (result.state.isEmpty()) << file.getFileName();
        EXPECT_EQ (result.log, message) << file.getFileName();
        EXPECT_TRUE (harlune::test::Snapshot (processor) == before) << file.getFileName();
        // The solo is reset on success alone, so it must still be 2 after a refusal.
        EXPECT_EQ (processor.soloBand.load(), 2) << file.getFileName();
        EXPECT_EQ (processor.midiAssignments().size(), 2u) << file.getFileName();
    }
}

TEST_F (ProQ4ProcessorImport, AFileOfExactlyOneMebibyteReachesTheConverter)
{
    auto text = Preset().useBand (2).text();
    // The file reader and the converter each have a size limit, and both must admit 1048576 bytes
    // for this import to succeed.
    text.append (1048576 - text.size(), '\n');

    const auto result = processor.importProQ4Preset (write ("Full.ffp", text));
    ASSERT_FALSE (result.state.isEmpty()) << result.log;
    EXPECT_EQ (harlune::test::rawValue (processor, "band2_used"), 1.0f);
}
} // namespace
