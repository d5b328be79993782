#include "panels/HelpTopics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

using cadra::help::Match;
using cadra::help::Topic;

namespace
{
// A small table where every scoring place can be told apart.
const std::vector<Topic>& fixture()
{
    static const std::vector<Topic> table {
        { "a", "Spectrum Grab", "peak", "click a measured peak; grab it" },
        { "b", "Bell curve", "grab peak", "plain body" },
        { "c", "Output", "trim", "grab here, also caf\xc3\xa9" },
        { "d", "Another output", "trim", "nothing else" },
    };
    return table;
}

std::vector<std::pair<std::string, int>> scoresOf (const std::vector<Topic>& table, std::string_view query)
{
    std::vector<std::pair<std::string, int>> result;
    for (const auto& match : cadra::help::rank (table, query))
        result.emplace_back (table[match.index].id, match.score);
    return result;
}

using Scores = std::vector<std::pair<std::string, int>>;

std::size_t indexOf (std::string_view id)
{
    const auto& all = cadra::help::topics();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == id)
            return i;
    return all.size();
}
} // namespace

TEST (HelpSearchRules, EachWordScoresOnceInItsBestPlaceAndEveryWordMustOccur)
{
    const struct
    {
        const char* query;
        Scores expected;
    } cases[] = {
        // Title 8 beats keywords 4 beats body 1; equal scores keep table order.
        { "grab", { { "a", 8 }, { "b", 4 }, { "c", 1 } } },
        // Exact title adds 32 after folding case and punctuation.
        { "  spectrum--GRAB! ", { { "a", 48 } } },
        // A word missing from a topic drops it, whatever the other words score.
        { "grab trim", { { "c", 5 } } },
        { "grab zzz", {} },
        // Repeated words count once; case folds.
        { "PEAK peak Peak", { { "a", 4 }, { "b", 4 } } },
        // Substrings count, not only whole words.
        { "rab", { { "a", 8 }, { "b", 4 }, { "c", 1 } } },
        // Two titles contain "output"; only the exact one gets the bonus.
        { "output", { { "c", 40 }, { "d", 8 } } },
        // Bytes from 0x80 up compare as they are: no folding outside ASCII.
        { "caf\xc3\xa9", { { "c", 1 } } },
        { "CAF\xc3\x89", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scoresOf (fixture(), c.query), c.expected) << "query: " << c.query;
}

TEST (HelpSearchRules, AQueryWithoutWordsKeepsEveryTopicInTableOrder)
{
    for (const char* query : { "", "   ", " ,.;-- / ", "\n\t" })
        EXPECT_EQ (scoresOf (fixture(), query), (Scores { { "a", 0 }, { "b", 0 }, { "c", 0 }, { "d", 0 } }))
            << "query: '" << query << "'";
}

TEST (HelpSearchRules, OnlyTheFirst32DistinctWordsAndTheFirst512BytesCount)
{
    std::string words;
    std::string title;
    for (int i = 0; i < 32; ++i)
    {
        words += "w" + std::to_string (i) + " ";
        title += (i == 0 ? "" : " ") + std::string ("w") + std::to_string (i);
    }
    const std::vector<Topic> table { { "t", title, "", "" }, { "u", "w1", "", "" } };

    // All 32 words in the title plus the exact-title bonus: the highest score there is.
    EXPECT_EQ (scoresOf (table, title), (Scores { { "t", 288 } }));

    // A 33rd distinct word that occurs nowhere is ignored (a repeat does not use up a place).
    EXPECT_EQ (scoresOf (table, "w0 w0 " + words + "zzz"), (Scores { { "t", 256 } }));

    // Everything after byte 512 is ignored ...
    const std::string padding (509, ' ');
    EXPECT_EQ (scoresOf (table, padding + "w1 zzz"), (Scores { { "u", 40 }, { "t", 8 } }));

    // ... even inside a character: the leading byte of a cut UTF-8 sequence stays as a word.
    const std::vector<Topic> accents { { "e", "caf\xc3\xa9", "", "" }, { "o", "cafe", "", "" } };
    EXPECT_EQ (scoresOf (accents, std::string (511, ' ') + "\xc3\xa9"), (Scores { { "e", 8 } }));
}

TEST (HelpTopicTable, HoldsTwentyFiveDistinctWellFormedTopics)
{
    const auto& all = cadra::help::topics();
    ASSERT_EQ (all.size(), 25u);
    EXPECT_EQ (&all, &cadra::help::topics());
    EXPECT_EQ (all.front().id, "overview");
    EXPECT_EQ (all.back().id, "preview-limits");

    std::set<std::string> ids;
    for (const auto& topic : all)
    {
        EXPECT_TRUE (ids.insert (topic.id).second) << topic.id;
        EXPECT_TRUE (std::all_of (topic.id.begin(), topic.id.end(),
                                  [] (char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
            << topic.id;
        EXPECT_FALSE (topic.title.empty()) << topic.id;
        EXPECT_FALSE (topic.keywords.empty()) << topic.id;
        EXPECT_FALSE (topic.body.empty()) << topic.id;
    }

    EXPECT_EQ (cadra::help::findTopic ("overview"), &all.front());
    EXPECT_EQ (cadra::help::findTopic ("grab"), &all[indexOf ("grab")]);
    EXPECT_EQ (cadra::help::findTopic ("Overview"), nullptr);
    EXPECT_EQ (cadra::help::findTopic (""), nullptr);
    EXPECT_EQ (cadra::help::findTopic ("overview "), nullptr);
}

TEST (HelpTopicSearch, RanksTheRealTopics)
{
    const auto& all = cadra::help::topics();
    const auto score = [&] (std::string_view query, std::string_view id) -> int
    {
        for (const auto& match : cadra::help::rank (all, query))
            if (all[match.index].id == id)
                return match.score;
        return -1;
    };

    EXPECT_EQ (score ("Spectrum Grab", "grab"), 48);
    EXPECT_EQ (score ("auto gain", "auto-gain"), 16);
    EXPECT_EQ (score ("Static Auto Gain", "auto-gain"), 56);

    const struct
    {
        const char* query;
        const char* first;
    } firsts[] = {
        { "Spectrum Grab", "grab" },
        { "auto gain", "auto-gain" },
        { "Static Auto Gain", "auto-gain" },
        { "spectrogram", "spectrogram" },
        { "compressor torvik", "compressor" },
        { "midi learn", "midi" },
        { "linear phase", "modes" },
    };
    for (const auto& f : firsts)
    {
        const auto found = cadra::help::search (f.query);
        ASSERT_FALSE (found.empty()) << f.query;
        EXPECT_EQ (all[found.front()].id, f.first) << f.query;
    }

    std::vector<std::size_t> everything (all.size());
    std::iota (everything.begin(), everything.end(), std::size_t { 0 });
    EXPECT_EQ (cadra::help::search (""), everything);
    EXPECT_EQ (cadra::help::search (" ?! "), everything);

    EXPECT_EQ (cadra::help::search ("GAIN gain"), cadra::help::search ("gain"));
    EXPECT_EQ (cadra::help::search ("band-pass"), cadra::help::search ("band pass"));
    EXPECT_TRUE (cadra::help::search ("zzz").empty());
    EXPECT_TRUE (cadra::help::search ("gain zzz").empty());

    // "q" is a substring of far more than the topics about Q.
    EXPECT_GT (cadra::help::search ("q").size(), 10u);

    // A fact stated in one body only finds that body.
    EXPECT_EQ (cadra::help::search ("CC16"), std::vector<std::size_t> { indexOf ("midi") });
    EXPECT_EQ (score ("CC16", "midi"), 1);

    // A caption found in no title or keyword list still finds the topic that explains it.
    const auto assignments = cadra::help::search ("Assignments...");
    EXPECT_NE (std::find (assignments.begin(), assignments.end(), indexOf ("midi")), assignments.end());
}

TEST (HelpContextLinks, ControlIdentifiersAndWordsLeadToTheirTopics)
{
    const struct
    {
        const char* control;
        const char* topic;
    } cases[] = {
        // Header, band, dynamics and view controls of the editor.
        { "band.frequency", "graph" }, { "Band Frequency", "graph" }, { "  band--FREQUENCY ", "graph" },
        { "band.gain", "graph" }, { "band.q", "graph" }, { "band.enabled", "graph" }, { "band.add", "graph" },
        { "band.remove", "graph" }, { "band.reset", "graph" }, { "graph.range", "graph" },
        { "band.shape", "shapes" }, { "band.slope", "shapes" }, { "band.routing", "routing" },
        { "band.solo", "meters-solo" }, { "detector.mode", "detectors" }, { "detector.frequency", "detectors" },
        { "detector.q", "detectors" }, { "detector.external", "detectors" },
        { "analyzer.view", "analyzer" }, { "analyzer.freeze", "analyzer" }, { "analyzer.spectrogram", "spectrogram" },
        { "global.autoGain", "auto-gain" }, { "global.bypass", "levels" }, { "global.gainScale", "levels" },
        { "global.output", "levels" }, { "global.polarity", "levels" },
        { "history.undo", "state" }, { "history.redo", "state" }, { "notes.piano", "notes" }, { "notes.snap", "notes" },
        { "processing.mode", "modes" }, { "state.compare", "state" }, { "state.copy", "state" },
        { "state.load", "state" }, { "state.paste", "state" }, { "state.presets", "state" }, { "state.save", "state" },
        // Control section.
        { "band.used", "precision" }, { "band.selection", "precision" }, { "band.sections", "precision" },
        { "band.precision", "precision" }, { "band.dynamicAuto", "dynamics" }, { "band.timingPercent", "dynamics" },
        { "band.detectorCutoffs", "detectors" }, { "band.spectral", "spectral" }, { "band.spectralTilt", "spectral" },
        { "band.spectralDensity", "spectral" }, { "global.receiveMidi", "midi" },
        // Musical Smoothing page.
        { "smoothing", "smoothing" }, { "smoothing.depth", "smoothing" }, { "smoothing.sensitivity", "smoothing" },
        { "smoothing.sharpness", "smoothing" }, { "smoothing.attack", "smoothing" }, { "smoothing.release", "smoothing" },
        // Plain control words.
        { "dynamics", "dynamics" }, { "Dynamic Range", "dynamics" }, { "Linear Phase", "modes" },
        { "compressor", "compressor" }, { "comp band", "compressor" }, { "Preview limits", "preview-limits" },
        // Identifiers without an entry, and nothing at all.
        { "band.thresholdAuto", "overview" }, { "global.saturation", "overview" },
        { "global.saturationDrive", "overview" }, { "help.overview", "overview" }, { "", "overview" },
        { "band", "overview" }, { "band frequency x", "overview" },
    };

    for (const auto& c : cases)
    {
        const auto topic = cadra::help::topicForControl (c.control);
        EXPECT_EQ (topic, c.topic) << "control: " << c.control;
        EXPECT_NE (cadra::help::findTopic (topic), nullptr) << topic;
    }

    // Only the first 512 bytes are read.
    EXPECT_EQ (cadra::help::topicForControl (std::string (508, ' ') + "snap" + std::string (20, 'x')), "notes");
}
