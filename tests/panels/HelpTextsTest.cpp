/*
 * Holds the wording of the help pages to a list of facts and to a few layout rules. The facts are
 * keyed by topic identifier, and each list is matched against its topic's body from front to back,
 * every search starting where the last hit ended. A second test needs no list: it scans each body
 * for forbidden characters, spacing and names. Whoever rewrites a help page has to keep its
 * fragments verbatim and in order, or change the list along with the text.
 */
#include "panels/HelpTopics.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
// For each topic, facts that carry numbers, captions or names, in the order the body must state
// them. A fragment is searched from where the previous one was found.
const std::map<std::string, std::vector<std::string>>& orderedFacts()
{
    // Fragments are matched byte for byte, including case and quotation marks: "\"Auto\"" is not
    // satisfied by a plain Auto, nor by "\"Auto thresh\"". A short fragment can also match inside
    // a longer one, as "at 6" does in "at 60", so it pins down less than it seems to. A fragment
    // listed twice, like "\".cadracomp\"" under the compressor, must occur a second time further
    // on. The order of the topics themselves does not matter, because the test looks each one up
    // by its identifier.
    static const std::map<std::string, std::vector<std::string>> facts {
        { "overview", { "Thank you for choosing Harlune", "mixing and mastering", "24 bands", "Double-click",
                        "Bell", "scroll over a node", "inspector", "F1", "\"?\"", "Cmd+F", "Escape",
                        "no browser", "\"Current preview limits\"" } },
        { "graph", { "\"+ Band\"", "1 kHz Bell", "Gain, Frequency and Q", "two-decimal", "three seconds",
                     "10 Hz to 30 kHz", "20 Hz to 20 kHz", "-30 dB to +30 dB", "0.1 to 30", "\"On\"", "\"Used\"",
                     "\"Remove\"", "Bell and Stereo defaults", "\"Reset\"", "Gain Scale", "\"Auto\"",
                     "+/-3, +/-6, +/-12 and +/-30 dB" } },
        { "shapes", { "Bell", "Notch", "Low Shelf", "Low Cut", "Band Pass", "Tilt Shelf", "Flat Tilt", "All Pass",
                      "\"Band / Routing\"", "\"Slope\"", "at 12", "at 6", "Butterworth", "Brickwall",
                      "Bell, Low Shelf, High Shelf and Flat Tilt" } },
        { "routing", { "Stereo", "Side", "routing capsule", "red M or S", "\"Stereo Placement\"",
                       "mono signal has no side content", "amber", "dashed L and R", "16 channels",
                       "Dolby Atmos", "Natural Phase is limited to mono and stereo" } },
        { "groups", { "Shift-click", "marquee", "Cmd+A", "shared ratio", "dB offset", "parameter bound",
                      "one Undo step", "Delete", "primary selected band", "help navigation" } },
        { "dynamics", { "1. Select", "2. Open \"Band / Routing\"", "3. Confirm", "4. Open \"Dynamics\"", "\"Dynamic\"",
                        "Bell, Low Shelf, High Shelf and Flat Tilt", "12 dB above", "dBFS", "\"External\"",
                        "not a loudness meter", "\"Auto thresh\"", "\"Threshold offset\"", "\"Auto dynamics\"",
                        "\"Legacy 0.5\"", "\"Revised 1\"", "crest margin", "\"Speed %\"", "50%",
                        "Notch, the cuts, Band Pass, Tilt Shelf or All Pass" } },
        { "detectors", { "\"Follow EQ band\"", "\"Custom detector\"", "\"Detector Hz\"", "\"Free cutoffs\"",
                         "Crossed endpoints", "Custom Hz and Q", "never mixed into the output", "mono side-chain",
                         "1. Choose the Custom detector", "External trace" } },
        { "sketch", { "\"Sketch replace\"", "24 editable Bell bands", "one Undo", "RMS fit error",
                      "static Stereo Bell", "Escape", "\"Edit\"" } },
        { "spectrogram", { "\"Spectrum\" / \"Spectrogram\"", "dBFS key", "ten seconds", "always measures Post",
                           "Freeze", "blank gaps", "starts in Spectrum", "read-only" } },
        { "spectrum-peaks", { "Post trace", "Freeze off", "circular yellow bubble with black writing", "dBFS",
                              "true-peak", "tilt", "hides the bubble", "Spectrum Grab" } },
        { "grab", { "\"Spectrum Grab\"", "neutral Bell", "24-band limit", "un-tilted Post bins", "Freeze",
                    "\"Analyzer waiting\"", "Solo" } },
        { "notes", { "\"Piano\"", "\"Snap\"", "A4 at 440 Hz", "C4 at middle C", "one shared interval",
                     "frequency limits", "reserved strip" } },
        { "auto-gain", { "\"Auto\"", "equal energy per octave", "Left, Right, Mid and Side", "+/-18 dB",
                         "not loudness matching", "never undoes a dynamic cut", "final trim" } },
        { "analyzer", { "\"Analyzer\"", "Pre", "Post", "External", "2048, 4096, 8192 or 16384",
                        "-60, -96 or -120 dBFS", "+6 dBFS", "100, 350 or 1200 ms", "-6 to +6 dB/oct", "1 kHz",
                        "\"Frozen (empty)\"", "\"Analyzer waiting\"", "saved with presets and host state" } },
        { "overlap", { "Analyzer menu", "-72 dBFS", "12 dB", "100 ms", "heuristic", "release tail", "Freeze",
                       "no external detector", "automatic EQ matching" } },
        { "levels", { "1.00", "100%", "0.00", "2.00", "not bypassed at zero", "Polarity", "Drive", "\"View\"",
                      "\"Analyzer\"", "Untitled", "4x oversampling", "0 to 100%", "50%", "odd harmonics",
                      "61 samples", "Drive 0", "\"Comp\"", "Four-Band Compressor", "Bypass" } },
        { "state", { "\"Save\"", "\"Load\"", "\"Copy\"", "\"Paste\"", "Cmd+Shift+C", "Cmd+Shift+V", "one Undo step",
                     "A/B", "above Saturation Drive", "\".cadra\"", "Pro-Q 4 \".ffp\"", "tooltip", "Reset",
                     "centred directly below", "\"+ Band\"", "active A/B snapshot", "help" } },
        { "meters-solo", { "sample peaks in dBFS", "overload", "peak readout", "true-peak", "LUFS", "Solo",
                           "band-pass", "never stored", "full mix" } },
        { "precision", { "Frequency, Gain and Q",
                         "\"Band / Routing\", \"Dynamics\", \"Side-chain\", \"Spectral\" and \"Output / MIDI\"",
                         "one tenth", "0.01 dB", "0.001", "0.1 dB", "100%", "24 slots", "LFE", "16",
                         "Stereo, Left, Right, Mid or Side", "Left/Right", "Mid/Side" } },
        { "spectral", { "\"Spectral\"", "Density", "\"3 dB/oct tilt\"", "1 kHz", "calibrated bin amplitude",
                        "Threshold offset", "2048-sample window", "512-sample hop", "2560 samples", "zero latency",
                        "delay stays", "Linear Phase and Natural Phase" } },
        { "midi", { "\"Receive MIDI\"", "\"Output / MIDI\"", "\"MIDI Learn\"", "pulsing red outline",
                    "\"Cancel MIDI Learn\"", "one channel plus one CC", "Band selector", "learned Slope",
                    "6 dB steps", "\"Forget MIDI\"", "\"Clear all MIDI assignments\"", "\"Assignments...\"",
                    "host project", "Pro-Q 4", "CC7", "CC10", "CC16", "CC17", "CC18", "CC19", "CC20", "30 Hz",
                    "64 and above", "0 to 127", "1,000", "120 to 127", "NRPN, 14-bit" } },
        { "modes", { "Mode selector", "1. Zero Latency", "2. Natural Phase", "4x", "96 samples", "8 to 192 kHz",
                     "3. Linear Phase", "2048-sample window", "512-sample hop", "2560 samples",
                     "Latency compensation", "Zero Latency", "Stop and restart playback" } },
        { "smoothing", { "Musical Smoothing window", "Depth, Sensitivity, Sharpness, Attack and Release",
                         "eight fixed frequency regions", "160 Hz to 12.5 kHz", "per sample",
                         "Smoothing Depth (0-100%)", "18 dB", "Smoothing Sensitivity (-24 to +12 dB)",
                         "Smoothing Sharpness (0.5 to 5.0)", "Smoothing Attack (0.5 to 50 ms)",
                         "Smoothing Release (10 to 500 ms)" } },
        { "compressor", { "Linkwitz-Riley", "Low, Low Mid, High Mid and High", "Crossover 1, 2 and 3",
                          "-60 to 0 dB", "1:1 to 20:1", "0.1 to 300 ms", "10 to 5000 ms", "0 to 24 dB",
                          "-12 to +12 dB", "Manual makeup", "brushed-steel", "\"Comp\"", "\".cadracomp\"",
                          "one Undo step", "star", "\"Current settings\"", "\".torvikcompreset\"",
                          "\"Apply to four bands\"", "\"Cancel\"", "0 dB", "not converted", "\".cadracomp\"" } },
        { "preview-limits", { "96 samples", "8 to 192 kHz", "2560 samples", "16 channels", "VST3 plug-in",
                              "Zero Latency, Natural Phase, Linear Phase", "\"Comp\"", "Brickwall",
                              "Hardware control surfaces", "GPU", "JUCE", "Flat Tilt", "acceptance checks" } },
    };
    // The table is built on the first call and lives until the program ends, so references and
    // iterators into it stay valid between calls.
    return facts;
}
} // namespace

// Walks through the topics rather than the fact table, so a topic without facts is noticed by
// name.
TEST (HelpTexts, EveryBodyStatesItsFactsInOrder)
{
    const auto& all = cadra::help::topics();
    // Equal sizes, together with the lookup of each topic below, leave no room for a leftover
    // list: with distinct identifiers, a renamed or removed topic fails either here or there.
    ASSERT_EQ (orderedFacts().size(), all.size());

    for (const auto& topic : all)
    {
        const auto facts = orderedFacts().find (topic.id);
        // Comparing with end() works because both calls return the same map. The test has to stop
        // on a miss, as the loop below dereferences the iterator.
        ASSERT_NE (facts, orderedFacts().end()) << topic.id;

        // Starts again at 0 for each topic, since positions in one body mean nothing in the next.
        std::size_t from = 0;
        for (const auto& fragment : facts->second)
        {
            // Taking the earliest hit leaves the most text for the remaining fragments, so if the
            // facts can be found in this order at all, this search finds them. For example, "24
            // bands" found at 100 moves the start to 108, and the next fragment may not overlap
            // it.
            const auto at = topic.body.find (fragment, from);
            // Not fatal, so one run reports all the gaps in a body. A fragment that exists only
            // before the current start counts as missing, which is why the message names both
            // causes.
            EXPECT_NE (at, std::string::npos) << topic.id << ": \"" << fragment << "\" missing or out of order";
            // After a miss the start stays where it was, and later fragments are judged from the
            // last hit. Without this guard the sum would wrap: npos is the largest size_t, so
            // adding 8 gives 7 and the search would begin again near the top of the body, hiding
            // order errors.
            if (at != std::string::npos)
                from = at + fragment.size();
        }
    }
}

// These rules apply to all bodies alike, so a new topic is covered as soon as it is in the table.
TEST (HelpTexts, BodiesFollowTheLayoutConventionsAndMakeNoFalseClaims)
{
    for (const auto& topic : cadra::help::topics())
    {
        const auto& body = topic.body;
        // Carriage returns are ruled out because the checks below look for bare newlines: with
        // "\r\n" endings, extra empty lines would contain no "\n\n\n" and go unnoticed.
        EXPECT_EQ (body.find ('\r'), std::string::npos) << topic.id;
        // Two newlines in a row make one empty line, the permitted paragraph break; a third would
        // make two.
        EXPECT_EQ (body.find ("\n\n\n"), std::string::npos) << topic.id << ": paragraphs are split by one empty line";
        // front() and back() require a body that is not empty, a condition the topic table's own
        // test checks separately.
        EXPECT_NE (body.front(), '\n') << topic.id;
        EXPECT_NE (body.back(), '\n') << topic.id;
        // Catches a blank directly before a line break: "one \ntwo" fails, while an indented
        // second line, "one\n two", passes.
        EXPECT_EQ (body.find (" \n"), std::string::npos) << topic.id << ": trailing blank";

        // The product is only a VST3 plug-in, and the compressor page names its bands without hyphens.
        for (const char* wrong : { "Audio Unit", "Universal 2", "Low-Mid", "High-Mid", "Cadra" })
            EXPECT_EQ (body.find (wrong), std::string::npos) << topic.id << " mentions " << wrong;
    }
}
