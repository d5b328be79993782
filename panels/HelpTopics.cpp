/*
 * Holds the table of help topics and answers three kinds of lookup on it: by exact id, by
 * free-text query, and by the name of a control. Topic heads sit in a constant table here and are
 * joined by position with the bodies from topicBody to form one list, built on first use and then
 * shared. Queries, control names and topic texts go through the same normalisation, so case and
 * punctuation do not affect a match. A search splits the query into words, scores the topics that
 * contain them and returns table positions, while a control lookup returns a topic id that
 * findTopic accepts.
 */
#include "panels/HelpTopics.h"

#include "panels/HelpTexts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace cadra::help
{
namespace
{
// Queries and control texts are cut to this many bytes before anything else is done with them.
constexpr std::size_t maxInputBytes = 512;
// Counts distinct words, so repeats do not use up the limit. Together with the byte limit it
// bounds the number of substring searches per topic. Words past the limit are ignored rather than
// making the query fail.
constexpr std::size_t maxQueryWords = 32;

// The constant part of a topic. The pointers refer to string literals, so they stay valid for the
// whole run.
struct TopicHead
{
    // Matched exactly by findTopic and repeated as a target in topicForControl. Renaming an id in
    // one place still compiles, but the control lookup then yields an id that findTopic answers
    // with nullptr.
    const char* id;
    const char* title;
    // Extra search terms, worth less than a title hit and more than a body hit.
    const char* keywords;
};

// The order matters twice: entry i is paired with topicBody (i), and equally scored search results
// keep this order. Insert or move an entry together with its body. The size is explicit, so a
// number larger than the list would compile and leave null pointers in the last entries.
constexpr std::array<TopicHead, 25> topicHeads { {
    { "overview", "Start here", "overview quick start help keyboard F1 preview" },
    { "graph", "Graph and band controls", "frequency gain q width node add remove reset slider numeric text" },
    { "shapes", "Filter shapes and cut slopes", "bell notch low high shelf cut band pass tilt flat all pass slope brickwall" },
    { "routing", "Stereo, Left, Right, Mid and Side", "routing channels stereo left right mid side mono correlation" },
    { "groups", "Select and edit several bands", "group multi selection shift marquee relative frequency gain q undo delete" },
    { "dynamics", "Dynamic Bell and Shelves", "dynamic threshold range attack release compression expansion bell shelf" },
    { "detectors", "Detector filtering and external trigger", "detector full band follow custom frequency q external side chain trigger" },
    { "sketch", "Sketch replace", "draw curve sketch fit rms approximation replace bell undo" },
    { "spectrogram", "Spectrogram view", "spectrogram spectral layer history time frequency colour heatmap graph view freeze" },
    { "spectrum-peaks", "Spectrum peak readouts", "hover yellow round circle node milky translucent fill peak decibel dBFS post no click" },
    { "grab", "Spectrum Grab", "grab measured peak analyzer post spectrum frequency reuse silence tilt" },
    { "notes", "Piano and note snapping", "piano key notes snap musical frequency A4 440 equal temperament octave" },
    { "auto-gain", "Static Auto Gain", "auto gain compensation pink spectrum energy output trim dynamic loudness" },
    { "analyzer", "Spectrum analyzer", "analyzer fft pre post external resolution floor range release speed tilt freeze view" },
    { "overlap", "Post / external overlap", "overlap collision heuristic ribbon post external threshold persistence" },
    { "levels", "Gain Scale, Output and polarity", "output trim gain scale polarity invert level static gain" },
    { "state", "Presets, clipboard, Undo and A/B", "preset copy paste clipboard save load undo redo compare A B full settings" },
    { "meters-solo", "Output meter and Solo", "meter peak dBFS overload reset solo audition band pass" },
    { "precision", "Precision controls and band slots", "fine shift drag used enabled precision section panel percentage" },
    { "spectral", "Spectral dynamics, density and tilt", "spectral density tilt latency linear phase resonance threshold" },
    { "midi", "Receive MIDI, MIDI Learn and selected-band controls", "receive midi learn controller cc channel assign forget clear output pan frequency gain q threshold range" },
    { "modes", "Processing Modes: Zero, Natural and Linear Phase", "processing mode zero latency natural linear phase pdc delay fir" },
    { "smoothing", "Musical Smoothing and Resonance Control", "smoothing resonance dynamic suppression depth sensitivity sharpness attack release" },
    { "compressor", "Multiband Compressor", "compressor multiband bands crossover threshold ratio attack release knee makeup presets save load torvik" },
    { "preview-limits", "Current preview limits", "preview limits phase spectral natural linear character brickwall Atmos MIDI scaling fullscreen GPU instance match" },
} };

// Lower-case words separated by single blanks, no blank at either end. Only ASCII letters fold;
// bytes from 0x80 up (UTF-8 sequences) are kept as they are, so they compare byte for byte.
std::string normalise (std::string_view text)
{
    std::string result;
    result.reserve (text.size());
    // Starting as true makes leading separators vanish, since a blank is written only after a kept
    // byte.
    bool separated = true;

    for (const char c : text)
    {
        // Plain char may be signed, in which case UTF-8 bytes would be negative and fail the test
        // against 0x80.
        const auto byte = static_cast<unsigned char> (c);

        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte >= 0x80)
        {
            result.push_back (c);
            separated = false;
        }
        else if (byte >= 'A' && byte <= 'Z')
        {
            result.push_back (static_cast<char> (byte - 'A' + 'a'));
            separated = false;
        }
        else
        {
            // A run of separators gives one blank: "Gain Scale, Output" becomes "gain scale
            // output", with the comma writing the blank and the space after it adding nothing.
            if (! separated)
                result.push_back (' ');
            separated = true;
        }
    }

    // Runs are already collapsed, so there is at most one trailing blank to remove.
    if (! result.empty() && result.back() == ' ')
        result.pop_back();

    return result;
}

// Expects the output of normalise: a doubled blank would produce an empty word, which every text
// contains. The returned views point into the caller's string, which must outlive them. Words keep
// the order of their first appearance.
std::vector<std::string_view> distinctWords (std::string_view normalised)
{
    std::vector<std::string_view> words;

    while (! normalised.empty() && words.size() < maxQueryWords)
    {
        const auto end = normalised.find (' ');
        const auto word = normalised.substr (0, end);

        // Dropping repeats keeps "gain gain" from scoring twice as much as "gain".
        if (std::find (words.begin(), words.end(), word) == words.end())
            words.push_back (word);

        if (end == std::string_view::npos)
            break;

        normalised.remove_prefix (end + 1);
    }

    return words;
}

// Matches parts of words too, so "snap" is found in "snapping" and "q" in "frequency".
bool contains (const std::string& text, std::string_view word)
{
    return text.find (word) != std::string::npos;
}
} // namespace

// The list is constant once built, so references, pointers and positions taken from it stay valid
// until static objects are destroyed at exit.
const std::vector<Topic>& topics()
{
    // A function-local static is initialised once, on the first call, even if several threads
    // arrive together.
    static const std::vector<Topic> content = []
    {
        std::vector<Topic> table;
        table.reserve (topicHeads.size());

        for (std::size_t i = 0; i < topicHeads.size(); ++i)
        {
            const auto& head = topicHeads[i];
            table.push_back ({ head.id, head.title, head.keywords, std::string (topicBody (i)) });
        }

        return table;
    }();

    return content;
}

// Compares the id as given, without normalising it, so case and hyphens must match. Returns
// nullptr for an unknown id; otherwise the pointer refers into the shared list and must not be
// freed.
const Topic* findTopic (std::string_view id)
{
    for (const auto& topic : topics())
        if (topic.id == id)
            return &topic;

    return nullptr;
}

// Match indices refer to positions in the table passed in. An empty query, or one made only of
// separators, has no words to miss, so every topic is returned with score 0 in table order.
std::vector<Match> rank (const std::vector<Topic>& table, std::string_view query)
{
    // Must stay a named variable, because the words below are views into it.
    const auto normalisedQuery = normalise (query.substr (0, std::min (query.size(), maxInputBytes)));
    const auto words = distinctWords (normalisedQuery);

    std::vector<Match> scored;
    scored.reserve (table.size());

    for (std::size_t index = 0; index < table.size(); ++index)
    {
        const auto& topic = table[index];
        const auto title = normalise (topic.title);
        const auto keywords = normalise (topic.keywords);
        const auto body = normalise (topic.body);

        int score = 0;
        bool everyWordFound = true;

        // Each word counts once, in the best place it occurs.
        for (const auto word : words)
        {
            // For the topic "Piano and note snapping", the query "piano snap" scores 8 + 8 = 16,
            // as both words occur in the title; their presence in the keywords adds nothing.
            if (contains (title, word))
                score += 8;
            else if (contains (keywords, word))
                score += 4;
            else if (contains (body, word))
                score += 1;
            else
            {
                // One missing word rules the topic out, however well the others match, so adding
                // words narrows the result.
                everyWordFound = false;
                break;
            }
        }

        if (! everyWordFound)
            continue;

        // Lifts a topic whose full title was typed: "spectrum grab" scores 8 + 8 + 32 = 48 for
        // that topic. The emptiness check keeps an empty query from earning the bonus on a title
        // that normalises to nothing.
        if (! normalisedQuery.empty() && normalisedQuery == title)
            score += 32;

        scored.push_back ({ index, score });
    }

    // Highest score first. The stable sort leaves ties in table order, so the same query gives the
    // same sequence each time.
    std::stable_sort (scored.begin(), scored.end(),
                      [] (const Match& a, const Match& b) { return a.score > b.score; });
    return scored;
}

// Returns positions in topics(), best match first, and drops the scores. The result is empty when
// no topic contains all the words.
std::vector<std::size_t> search (std::string_view query)
{
    const auto ranked = rank (topics(), query);

    std::vector<std::size_t> result;
    result.reserve (ranked.size());

    for (const auto& match : ranked)
        result.push_back (match.index);

    return result;
}

// The whole normalised name must equal a key, unlike the partial matches in a search. Folding case
// does not split words, so "global.gainScale" becomes "global gainscale" and needs its own entry
// beside "gain scale". The returned view refers to a string literal and never dangles.
std::string_view topicForControl (std::string_view control)
{
    // Keys are already normalised: a component identifier such as "band.frequency" arrives as
    // "band frequency". Controls without an entry fall back to the overview.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 95> links { {
        { "band frequency", "graph" },
        { "graph range", "graph" },
        { "band gain", "graph" },
        { "band q", "graph" },
        { "frequency", "graph" },
        { "gain", "graph" },
        { "q", "graph" },
        { "band enabled", "graph" },
        { "band add", "graph" },
        { "band remove", "graph" },
        { "band reset", "graph" },
        { "band shape", "shapes" },
        { "band slope", "shapes" },
        { "band used", "precision" },
        { "band selection", "precision" },
        { "band sections", "precision" },
        { "band precision", "precision" },
        { "band dynamicauto", "dynamics" },
        { "band timingpercent", "dynamics" },
        { "band detectorcutoffs", "detectors" },
        { "band spectral", "spectral" },
        { "band spectraldensity", "spectral" },
        { "band spectraltilt", "spectral" },
        { "global receivemidi", "midi" },
        { "band routing", "routing" },
        { "group selection", "groups" },
        { "dynamics", "dynamics" },
        { "dynamic", "dynamics" },
        { "threshold", "dynamics" },
        { "range", "dynamics" },
        { "dynamic range", "dynamics" },
        { "attack", "dynamics" },
        { "release", "dynamics" },
        { "detector mode", "detectors" },
        { "detector frequency", "detectors" },
        { "detector q", "detectors" },
        { "detector external", "detectors" },
        { "external", "detectors" },
        { "tool sketch", "sketch" },
        { "tool grab", "grab" },
        { "tool edit", "groups" },
        { "notes piano", "notes" },
        { "notes snap", "notes" },
        { "piano", "notes" },
        { "snap", "notes" },
        { "global autogain", "auto-gain" },
        { "auto gain", "auto-gain" },
        { "auto", "auto-gain" },
        { "analyzer view", "analyzer" },
        { "analyzer options", "analyzer" },
        { "analyzer freeze", "analyzer" },
        { "view", "analyzer" },
        { "freeze", "analyzer" },
        { "analyzer overlap", "overlap" },
        { "global output", "levels" },
        { "global bypass", "levels" },
        { "global gainscale", "levels" },
        { "global polarity", "levels" },
        { "output", "levels" },
        { "gain scale", "levels" },
        { "polarity", "levels" },
        { "analyzer spectrogram", "spectrogram" },
        { "state presets", "state" },
        { "state factory", "state" },
        { "state save", "state" },
        { "state load", "state" },
        { "state copy", "state" },
        { "state paste", "state" },
        { "state compare", "state" },
        { "history undo", "state" },
        { "history redo", "state" },
        { "copy", "state" },
        { "paste", "state" },
        { "save", "state" },
        { "load", "state" },
        { "undo", "state" },
        { "redo", "state" },
        { "band solo", "meters-solo" },
        { "meter output", "meters-solo" },
        { "solo", "meters-solo" },
        { "preview limits", "preview-limits" },
        { "processing mode", "modes" },
        { "processingmode", "modes" },
        { "linear phase", "modes" },
        { "natural phase", "modes" },
        { "zero latency", "modes" },
        { "musical smoothing", "smoothing" },
        { "smoothing", "smoothing" },
        { "smoothing depth", "smoothing" },
        { "smoothing sensitivity", "smoothing" },
        { "smoothing sharpness", "smoothing" },
        { "smoothing attack", "smoothing" },
        { "smoothing release", "smoothing" },
        { "compressor", "compressor" },
        { "comp band", "compressor" },
    } };

    // Normalising removes dots, capitals and outer blanks before the comparison, so a new key
    // containing any of these could never match.
    const auto key = normalise (control.substr (0, std::min (control.size(), maxInputBytes)));

    for (const auto& [linkKey, topicId] : links)
        if (linkKey == key)
            return topicId;

    return "overview";
}
} // namespace cadra::help
