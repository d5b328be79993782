/*
 * Tests the text form of the learned MIDI map, first alone and then inside the plug-in state that
 * the host saves. The text is a v1 header followed by entries of channel, controller, kind and
 * name, split by semicolons and commas. Reading and writing use the processor's own functions to
 * turn names into targets and back. The main checks are that unusable entries are dropped, that a
 * written map reads back the same, and that restoring a state replaces the map and ends a running
 * learn.
 */
#include "state/MidiMapText.h"
#include "state/MidiProcessorFixture.h"

#include <random>

using cadra::midi::LearnMap;
using cadra::midi::Target;

namespace
{
// The processor's own naming and resolving functions, as the host state uses them.
class MidiMapText : public ::testing::Test
{
protected:
    std::string write (const LearnMap& map) const
    {
        return cadra::midi::serialise (map, [this] (const Target& t) { return p.learnName (t); });
    }

    LearnMap read (const std::string& text) const
    {
        return cadra::midi::parse (text, [this] (const std::string& k, const std::string& n) { return p.learnTargetNamed (k, n); });
    }

    // Every map the reader gives must keep the map's rules.
    static void expectWellFormed (const LearnMap& map)
    {
        // Holds the targets met so far in packed form; a failed insert means that two controllers
        // share one target. The ASSERT macros return from this helper only, so the calling test
        // carries on after a failure.
        std::set<uint32_t> seen;
        for (int e = 0; e < cadra::midi::numEntries; ++e)
        {
            const auto& t = map[(size_t) e];
            // An empty entry must equal the default target in both numbers, because the tests
            // compare whole maps with ==.
            if (! t.isValid())
            {
                ASSERT_EQ (t, Target {});
                continue;
            }
            // An entry's place is (channel - 1) * 128 + controller, so the remainder is the
            // controller number, which must stay below 120.
            ASSERT_LT (e % 128, 120);
            ASSERT_TRUE (seen.insert (t.packed()).second) << "a target assigned twice";
        }
    }

    CadraProcessor p;
};
} // namespace

TEST_F (MidiMapText, SplitKeepsEveryPart)
{
    using V = std::vector<std::string>;
    // The number of parts is the number of separators plus one, so even an empty text gives one
    // empty part. Spaces are kept, which is why the reader can refuse entries that contain them.
    EXPECT_EQ (cadra::midi::detail::split ("", ';'), V { "" });
    EXPECT_EQ (cadra::midi::detail::split ("v1;", ';'), (V { "v1", "" }));
    EXPECT_EQ (cadra::midi::detail::split (";;a; b ", ';'), (V { "", "", "a", " b " }));
    EXPECT_EQ (cadra::midi::detail::split ("1,7,param,output", ','), (V { "1", "7", "param", "output" }));
}

// The header must match exactly or nothing is read, while a bad entry costs only itself. Numbers
// may have leading zeros up to three digits, so 007 is read and 0007 is not. If a controller or a
// target appears twice, the first entry wins. The writer sorts by channel and controller and
// writes thresholdOffset as threshold.
TEST_F (MidiMapText, ReadsWhatParsesAndSkipsTheRest)
{
    // Input text, then the map it gives written back by the writer.
    const std::pair<std::string, std::string> cases[] {
        { "v1", "v1" },
        { "", "v1" },
        { "v1;", "v1" },
        { "V1;1,7,param,output", "v1" },
        { " v1;1,7,param,output", "v1" },
        { "v1 ;1,7,param,output", "v1" },
        { "v2;1,7,param,output", "v1" },
        { "v1;1,7,param,output;1,16,band,frequency;2,30,param,compBand1_threshold",
          "v1;1,7,param,output;1,16,band,frequency;2,30,param,compBand1_threshold" },
        { "v1;2,30,param,compBand1_threshold;1,16,band,frequency", "v1;1,16,band,frequency;2,30,param,compBand1_threshold" },
        { "v1;1,7,param,output;2,7,param,output", "v1;1,7,param,output" },
        { "v1;1,7,param,output;1,7,param,outputPan", "v1;1,7,param,output" },
        { "v1;17,7,param,output", "v1" },
        { "v1;0,7,param,output", "v1" },
        { "v1;1,120,param,output", "v1" },
        { "v1;1,119,param,output", "v1;1,119,param,output" },
        { "v1;16,0,param,output", "v1;16,0,param,output" },
        { "v1;1,0007,param,output", "v1" },
        { "v1;0001,7,param,output", "v1" },
        { "v1;01,007,param,output", "v1;1,7,param,output" },
        { "v1; 1,7,param,output", "v1" },
        { "v1;1,7,param,output ", "v1" },
        { "v1;1,-7,param,output", "v1" },
        { "v1;+1,7,param,output", "v1" },
        { "v1;1,7,param,output,x", "v1" },
        { "v1;1,7,param", "v1" },
        { "v1;1,7,,output", "v1" },
        { "v1;1,7,Param,output", "v1" },
        { "v1;1,7,param,", "v1" },
        { "v1;1,16,band,output", "v1" },
        { "v1;1,16,param,gain", "v1" },
        { "v1;1,16,param,band3_gain", "v1" },
        { "v1;1,16,band,slope", "v1" },
        { "v1;1,16,band,thresholdOffset", "v1;1,16,band,threshold" },
        { "v1;1,16,band,thresholdOffset;1,17,band,threshold", "v1;1,16,band,threshold" },
        { "v1;;1,7,param,output", "v1;1,7,param,output" },
        { "v1;1,7,param,out-put;1,8,param,output", "v1;1,8,param,output" },
        { "v1;1,7,param,outp\xc3\xa9t", "v1" },
        { std::string ("v1;1,7,param,output\0", 20), "v1" },
        { "v1;1,7,param," + std::string (65, 'a'), "v1" },
        { "v1;1,5,band,gain;1,6,band,gain;1,5,param,output", "v1;1,5,band,gain" },
    };
    // One case is built with an explicit length of 20, so its closing zero byte belongs to the
    // name and spoils the entry. A plain literal would have stopped before it.
    for (const auto& [input, expected] : cases)
    {
        const auto map = read (input);
        expectWellFormed (map);
        EXPECT_EQ (write (map), expected) << input;
    }
}

TEST_F (MidiMapText, ReadsUpTo65536Bytes)
{
    std::string text = "v1;1,7,param,output;";
    // Fills up with separators, which make empty parts that the reader skips, so the length is the
    // one thing that changes.
    text += std::string (65536 - text.size(), ';');
    ASSERT_EQ (text.size(), 65536u);
    EXPECT_EQ (write (read (text)), "v1;1,7,param,output");

    // One byte more and the whole text is refused, including the good entry at its start.
    text += ';';
    EXPECT_EQ (write (read (text)), "v1");
}

TEST_F (MidiMapText, WriterLeavesOutNamesThatWouldNotReadBack)
{
    LearnMap map {};
    map[0] = { 2, 1 };
    map[1] = { 2, 2 };
    map[2] = { 2, 3 };
    map[3] = { 2, 4 };
    map[130] = { 1, 5 };
    map[200] = { 3, 5 };  // no such kind
    map[201] = { 2, 70000 }; // index out of range
    // Chooses the name by index alone. Entries 200 and 201 therefore get the valid name of 64
    // letters, and the writer must drop them for their kind and their index, not for their name.
    const auto nameOf = [] (const Target& t) -> std::string
    {
        switch (t.index)
        {
            case 1: return "ok_Name9";
            case 2: return "";
            case 3: return "bad name";
            case 4: return std::string (65, 'x');
            default: return std::string (64, 'y');
        }
    };
    // Place 130 is 1 * 128 + 2, written as channel 2 controller 2. A name of 64 characters still
    // fits, while 65 is too long.
    EXPECT_EQ (cadra::midi::serialise (map, nameOf), "v1;1,0,param,ok_Name9;2,2,band," + std::string (64, 'y'));
    EXPECT_EQ (cadra::midi::serialise (LearnMap {}, nameOf), "v1");
}

TEST_F (MidiMapText, RandomMapsRoundTrip)
{
    // The fixed seed repeats the same maps in each run, so a failure can be reproduced.
    std::mt19937 random (11);
    for (int round = 0; round < 50; ++round)
    {
        LearnMap map {};
        std::set<uint32_t> used;
        for (int n = 0; n < 60; ++n)
        {
            // Picks one of 16 channels and a controller from 0 to 119, the places a valid map may
            // fill.
            const int entry = (int) (random() % 16) * 128 + (int) (random() % 120);
            const bool bandField = random() % 2 == 0;
            Target t { (uint8_t) (bandField ? 1 : 2), (int32_t) (bandField ? random() % 29 : random() % 818) };
            if (! bandField && p.learnTargetFor (p.learnName (t)).kind != 2)
                continue; // band parameters are learned as fields of the selected band
            // The place is tested first, so a target is marked as used only when it is really
            // stored. Repeated targets are left out because the reader would keep just the first
            // of them and the round trip would differ.
            if (map[(size_t) entry].isValid() || ! used.insert (t.packed()).second)
                continue;
            map[(size_t) entry] = t;
        }
        EXPECT_EQ (read (write (map)), map);
    }
}

TEST_F (MidiMapText, ParserFuzz)
{
    // Mutations of valid texts and random bytes: the reader never fails, always returns a
    // well-formed map, and what it gives reads back the same.
    const std::string seeds[] { "v1;1,7,param,output;1,16,band,frequency;2,30,param,compBand1_threshold",
                                "v1;16,119,band,thresholdOffset;;3,3,param,smoothingDepth" };
    const std::string alphabet = "v1;,0123456789bandparmoutpt_ \xff\x80";
    std::mt19937 random (5);
    for (int round = 0; round < 3000; ++round)
    {
        // Each round starts again from a seed text, so at most 8 edits separate it from a valid
        // one and much of it often still parses.
        std::string text = seeds[random() % 2];
        const int edits = 1 + (int) (random() % 8);
        for (int e = 0; e < edits; ++e)
        {
            // An empty text has no position to pick, and a remainder by zero is undefined, so the
            // position is 0 then.
            const auto at = text.empty() ? 0 : random() % text.size();
            switch (random() % 4)
            {
                case 0: if (! text.empty()) text.erase (at, 1); break;
                case 1: text.insert (at, 1, alphabet[random() % alphabet.size()]); break;
                // The new byte can have any value, including zero and bytes outside ASCII.
                case 2: if (! text.empty()) text[at] = (char) (random() % 256); break;
                default: text += text.substr (at, random() % 20); break;
            }
        }
        const auto map = read (text);
        expectWellFormed (map);
        // The mutated text itself need not come back, since bad parts are lost, but the map read
        // from it must survive being written and read again.
        ASSERT_EQ (read (write (map)), map) << text;
    }
}

//==============================================================================
namespace
{
class MidiMapInHostState : public harlune::test::MidiProcessorTest
{
protected:
    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        p->getStateInformation (block);
        return block;
    }

    // Edits the map inside a saved state while leaving the rest as it was. A null text removes the
    // attribute, which is a different case from an empty text: the first keeps the current map and
    // the second clears it.
    static juce::MemoryBlock withMidiMap (const juce::MemoryBlock& block, const char* text)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (text == nullptr)
            xml->removeAttribute ("midiMap");
        else
            xml->setAttribute ("midiMap", text);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }

    void restore (const juce::MemoryBlock& block) { p->setStateInformation (block.getData(), (int) block.getSize()); }

    // Gives an empty string if the attribute is absent. The block must hold XML in JUCE's binary
    // form, as state() returns it.
    static juce::String mapAttribute (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->getStringAttribute ("midiMap");
    }
};
} // namespace

TEST_F (MidiMapInHostState, LearnedAssignmentsTravelWithTheState)
{
    learn ("output", 1, 7);
    learn ("band3_thresholdOffset", 2, 30);
    learn ("compBand4_makeup", 16, 119);
    const auto saved = state();
    // The offset learned on band3 is saved as the shared field threshold, without a band number.
    EXPECT_EQ (mapAttribute (saved), "v1;1,7,param,output;2,30,band,threshold;16,119,param,compBand4_makeup");

    SetUp(); // a fresh instance
    restore (saved);
    EXPECT_EQ (p->midiAssignmentText ("output"), "Ch 1 CC7");
    // Any band's control shows the restored assignment, so band1 answers for what was learned on
    // band3.
    EXPECT_EQ (p->midiAssignmentText ("band1_threshold"), "Ch 2 CC30");
    EXPECT_EQ (p->midiAssignmentText ("compBand4_makeup"), "Ch 16 CC119");
    EXPECT_EQ (mapAttribute (state()), mapAttribute (saved));

    play ({ { 16, 119, 127, 0 } });
    p->flushMidiUpdates();
    EXPECT_EQ (raw ("compBand4_makeup"), 12.0f) << "the restored map drives the audio thread";
}

TEST_F (MidiMapInHostState, RestoreReplacesTheMapAndEndsALearn)
{
    learn ("output", 1, 7);
    // Supplies the document that the cases edit. Its own map does not matter, because withMidiMap
    // replaces or removes it before a restore.
    const auto empty = state();
    learn ("outputPan", 1, 10);

    struct Case
    {
        const char* what;
        const char* map; // nullptr: no attribute
        const char* output;
        const char* pan;
    };
    const Case cases[] {
        { "no attribute keeps the map", nullptr, "Ch 1 CC7", "Ch 1 CC10" },
        { "the document's map replaces it", "v1;3,3,param,outputPan", "", "Ch 3 CC3" },
        { "bad entries are skipped", "v1;3,3,param,outputPan;x;1,200,param,output", "", "Ch 3 CC3" },
        { "an empty text clears it", "", "", "" },
        { "a wrong header clears it", "v2;1,7,param,output", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        learn ("output", 1, 7);
        learn ("outputPan", 1, 10);
        ASSERT_TRUE (p->beginMidiLearn ("invert"));
        // Leaves a learn halfway: the controller is caught, but no flush has turned it into an
        // assignment when the restore arrives.
        play ({ { 5, 5, 0, 0 } }); // caught, not completed

        restore (withMidiMap (empty, c.map));
        EXPECT_FALSE (p->midiLearnArmed());
        EXPECT_EQ (p->midiAssignmentText ("output"), c.output);
        EXPECT_EQ (p->midiAssignmentText ("outputPan"), c.pan);
        EXPECT_EQ (p->midiAssignmentText ("invert"), "") << "the caught controller is dropped";

        // If the catch had survived, this message would switch invert to 1 after the flush.
        play ({ { 5, 5, 127, 0 } });
        p->flushMidiUpdates();
        EXPECT_EQ (raw ("invert"), 0.0f);
    }
}

TEST_F (MidiMapInHostState, ARefusedDocumentChangesNothingNotEvenAnArmedLearn)
{
    learn ("output", 1, 7);
    // A valid document with an empty map. Accepting it would clear the output assignment, so a
    // refusal can be told from an acceptance.
    auto good = withMidiMap (state(), "v1");
    ASSERT_TRUE (p->beginMidiLearn ("invert"));

    auto badVersion = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    // Only the version differs from the good document, so a refusal can come from nothing else.
    badVersion->setAttribute ("version", "010");
    juce::MemoryBlock refused;
    juce::AudioProcessor::copyXmlToBinary (*badVersion, refused);

    restore (refused);
    // The second refusal is a call with size 0, which must be turned down although the pointer
    // leads to a valid document.
    p->setStateInformation (good.getData(), 0);
    EXPECT_TRUE (p->midiLearnArmedFor ("invert"));
    EXPECT_EQ (p->midiAssignmentText ("output"), "Ch 1 CC7");

    // The unchanged document is accepted, ending the learn and clearing the map. This shows that
    // the checks above would have noticed a restore.
    restore (good);
    EXPECT_FALSE (p->midiLearnArmed());
    EXPECT_EQ (p->midiAssignmentText ("output"), "");
}
