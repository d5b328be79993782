/*
 * Checks the arithmetic behind editing on the graph with plain values, without an editor or a
 * running processor. Group moves pass through constrainDelta, which cuts a requested move to what
 * the bands allow, and applyDelta, which returns the moved bands under the same limits;
 * quantizedGroupOctaves supplies an octave move that is then handed to applyDelta. Sketch fitting
 * and the spectrum peak search are tested on inputs built here from known bells, sines and single
 * bins. Expected results are written out or worked out a second way, and the random tests use
 * fixed seeds so that a failure can be repeated.
 */
#include "editor/GraphEditing.h"

#include "dsp/eq/DspEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace cadra::editing;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The last field is hasGain. Both helpers store a gain, but only bell sets the flag, so the tests
// can show that the flag, and not the stored value, decides whether gain moves and limits apply.
EditableBand bell (int index, double hz, double db = 0.0, double q = 1.0) { return { index, hz, db, q, true }; }
EditableBand notch (int index, double hz, double db = 0.0, double q = 1.0) { return { index, hz, db, q, false }; }

// A frequency already on a note quantises to itself, giving a ratio of 1. The tolerance is
// relative, so it is equally strict at 10 Hz and at 30 kHz.
bool onNote (double hz) { return std::abs (hz / quantizeFrequency (hz) - 1.0) < 1e-9; }
} // namespace

TEST (GraphEditing, ShapesThatCarryAGain)
{
    // Indexed by shape number: 0, 2, 3, 7 and 8 carry a gain.
    const bool expected[] = { true, false, true, true, false, false, false, true, true, false, false };
    for (int shape = 0; shape < 11; ++shape)
        EXPECT_EQ (shapeHasGain (shape), expected[shape]) << shape;
    // A number outside the table must read as having no gain.
    EXPECT_FALSE (shapeHasGain (-1));
}

TEST (GraphEditing, ConstrainDeltaStopsTheGroupAtTheFirstBandThatReachesABound)
{
    struct Case
    {
        const char* what;
        std::vector<EditableBand> bands;
        GroupDelta requested, expected;
    };
    // The bounds are 10 Hz to 30 kHz, -30 to 30 dB and Q 0.1 to 30, and one band's limit cuts the
    // move of the whole group. Going down, 100 Hz has log2 (0.1), about -3.32 octaves, before 10
    // Hz, so -5 stops there although 15 kHz could go on. In the last row 5 Hz reads as 10 Hz and
    // 99 dB as 30 dB, which leaves no room for those two moves, yet Q, read as 0.707, still rises
    // by about 5.41 of the 6 octaves: the components are limited separately.
    const Case cases[] = {
        { "empty list", {}, { 3.0, 12.0, 1.0 }, { 0.0, 0.0, 0.0 } },
        { "15 kHz reaches 30 kHz after one octave", { bell (0, 15000.0), bell (1, 100.0) }, { 2.0, 0.0, 0.0 }, { 1.0, 0.0, 0.0 } },
        { "100 Hz reaches 10 Hz first going down", { bell (0, 15000.0), bell (1, 100.0) }, { -5.0, 0.0, 0.0 }, { std::log2 (0.1), 0.0, 0.0 } },
        { "+25 dB limits the upward move", { bell (0, 1000.0, 25.0), bell (1, 200.0, -3.0) }, { 0.0, 12.0, 0.0 }, { 0.0, 5.0, 0.0 } },
        { "+25 dB alone allows -55 dB down", { bell (0, 1000.0, 25.0) }, { 0.0, -80.0, 0.0 }, { 0.0, -55.0, 0.0 } },
        { "a notch's stored gain does not limit", { bell (0, 1000.0, 0.0), notch (1, 500.0, 29.0) }, { 0.0, 20.0, 0.0 }, { 0.0, 20.0, 0.0 } },
        { "no band with gain: gain move is 0", { notch (0, 1000.0), notch (1, 80.0, -12.0) }, { 0.0, 9.0, 0.0 }, { 0.0, 0.0, 0.0 } },
        { "Q 10 stops at 30", { bell (0, 1000.0, 0.0, 10.0), bell (1, 1000.0, 0.0, 1.0) }, { 0.0, 0.0, 4.0 }, { 0.0, 0.0, std::log2 (3.0) } },
        { "non-finite components become 0", { bell (0, 1000.0) }, { kNaN, inf, -inf }, { 0.0, 0.0, 0.0 } },
        { "raw values are read sanitised", { bell (0, 5.0, 99.0, kNaN) }, { -1.0, 3.0, 6.0 }, { 0.0, 0.0, std::log2 (30.0 / 0.707) } },
    };

    for (const auto& c : cases)
    {
        const auto d = constrainDelta (c.bands, c.requested);
        EXPECT_NEAR (d.octaves, c.expected.octaves, 1e-12) << c.what;
        EXPECT_NEAR (d.gainDb, c.expected.gainDb, 1e-12) << c.what;
        EXPECT_NEAR (d.qOctaves, c.expected.qOctaves, 1e-12) << c.what;
    }
}

TEST (GraphEditing, ApplyDeltaReturnsSanitisedValuesAndLeavesGainlessBandsAlone)
{
    // Non-finite fields take defaults (1000 Hz, 0 dB, Q 0.707) and finite ones outside the range
    // take the nearest bound. The indices 3, 7 and 9 differ from the positions, to show that the
    // index is carried through.
    const std::vector<EditableBand> bands { { 3, 5.0, kNaN, kNaN, true }, { 7, inf, 40.0, 0.05, false },
                                            { 9, 500.0, 12.0, 2.0, false } };
    // Even a zero move sanitises what it returns.
    const auto same = applyDelta (bands, {});
    ASSERT_EQ (same.size(), 3u);
    EXPECT_EQ (same[0].index, 3);
    EXPECT_TRUE (same[0].hasGain);
    EXPECT_DOUBLE_EQ (same[0].frequency, 10.0);
    EXPECT_DOUBLE_EQ (same[0].gain, 0.0);
    EXPECT_DOUBLE_EQ (same[0].q, 0.707);
    EXPECT_EQ (same[1].index, 7);
    EXPECT_FALSE (same[1].hasGain);
    EXPECT_DOUBLE_EQ (same[1].frequency, 1000.0);
    EXPECT_DOUBLE_EQ (same[1].gain, 30.0);
    EXPECT_DOUBLE_EQ (same[1].q, 0.1);

    // A gain move touches only the band with a gain.
    const auto moved = applyDelta (bands, { 1.0, 6.0, 0.0 });
    // The move starts from the sanitised value: 5 Hz reads as 10 Hz and one octave up gives 20 Hz.
    EXPECT_DOUBLE_EQ (moved[0].frequency, 20.0);
    EXPECT_DOUBLE_EQ (moved[0].gain, 6.0);
    // A gainless band's stored 30 dB neither moves nor holds back the 6 dB move of the first band.
    EXPECT_DOUBLE_EQ (moved[1].gain, 30.0);
    EXPECT_DOUBLE_EQ (moved[2].gain, 12.0);
    EXPECT_DOUBLE_EQ (moved[2].frequency, 1000.0);
}

TEST (GraphEditing, RandomGroupMovesStayInBoundsAndKeepTheirShape)
{
    std::mt19937 rng (20261216);
    // Frequency and Q are drawn as logarithms, so low and high octaves are equally likely. The
    // legal ranges span about 11.6 octaves of frequency, 8.2 of Q and 60 dB, so moves of up to 12
    // octaves and 70 dB give both free and limited cases.
    std::uniform_real_distribution<double> logHz (std::log2 (10.0), std::log2 (30000.0)), db (-30.0, 30.0),
        logQ (std::log2 (0.1), std::log2 (30.0)), move (-12.0, 12.0), gainMove (-70.0, 70.0);
    std::uniform_int_distribution<int> size (1, 8), shape (0, 9);

    for (int trial = 0; trial < 2000; ++trial)
    {
        std::vector<EditableBand> bands;
        const int n = size (rng);
        for (int i = 0; i < n; ++i)
            bands.push_back ({ i, std::exp2 (logHz (rng)), db (rng), std::exp2 (logQ (rng)), shapeHasGain (shape (rng)) });

        const GroupDelta requested { move (rng), gainMove (rng), move (rng) };
        const auto d = constrainDelta (bands, requested);
        // Takes the raw request rather than d, so the comparisons below also prove that applyDelta
        // limits a move exactly as constrainDelta reports it.
        const auto moved = applyDelta (bands, requested);
        ASSERT_EQ (moved.size(), bands.size());

        bool anyGain = false, frequencyOnBound = false, gainOnBound = false, qOnBound = false;
        // Relative for values above 1 and absolute below: 30000 Hz may be off by 3e-5, Q 0.1 by
        // 1e-9.
        const auto near = [] (double a, double b) { return std::abs (a - b) <= 1e-9 * std::max (1.0, std::abs (b)); };
        for (size_t i = 0; i < bands.size(); ++i)
        {
            const auto& m = moved[i];
            // The bounds are compared without a tolerance, so a result that rounding carries just
            // past one fails.
            ASSERT_GE (m.frequency, 10.0);
            ASSERT_LE (m.frequency, 30000.0);
            ASSERT_GE (m.gain, -30.0);
            ASSERT_LE (m.gain, 30.0);
            ASSERT_GE (m.q, 0.1);
            ASSERT_LE (m.q, 30.0);
            // Each band moves by the same ratio, which is what keeps the intervals within the
            // group. The tolerance grows with the ratio, since large moves scale the rounding
            // error too.
            ASSERT_NEAR (m.frequency / bands[i].frequency, std::exp2 (d.octaves), 1e-9 * std::exp2 (d.octaves));
            ASSERT_NEAR (m.q / bands[i].q, std::exp2 (d.qOctaves), 1e-9 * std::exp2 (d.qOctaves));
            ASSERT_NEAR (m.gain - bands[i].gain, bands[i].hasGain ? d.gainDb : 0.0, 1e-9);
            anyGain = anyGain || bands[i].hasGain;
            frequencyOnBound = frequencyOnBound || near (m.frequency, 10.0) || near (m.frequency, 30000.0);
            qOnBound = qOnBound || near (m.q, 0.1) || near (m.q, 30.0);
            // A gainless band resting on 30 dB does not count, because it cannot be what stopped
            // the gain move.
            gainOnBound = gainOnBound || (bands[i].hasGain && near (std::abs (m.gain), 30.0));
        }
        if (! anyGain)
        {
            ASSERT_EQ (d.gainDb, 0.0);
        }

        // The move is the request unless it stopped with a band on a bound.
        if (d.octaves != requested.octaves)
        {
            ASSERT_TRUE (frequencyOnBound);
        }
        if (d.qOctaves != requested.qOctaves)
        {
            ASSERT_TRUE (qOnBound);
        }
        // Without a band that has a gain the move is 0 whatever was asked, and no bound need be
        // reached, so that case is left to the check above.
        if (anyGain && d.gainDb != requested.gainDb)
        {
            ASSERT_TRUE (gainOnBound);
        }
    }
}

TEST (GraphEditing, NotesAndNoteNumbers)
{
    // Note 69 is A4 at 440 Hz, and 12 notes up doubles it. NaN reads as note 69, and numbers
    // beyond -200 to 300 read as the nearer end.
    EXPECT_DOUBLE_EQ (frequencyForMidi (69.0), 440.0);
    EXPECT_DOUBLE_EQ (frequencyForMidi (81.0), 880.0);
    EXPECT_DOUBLE_EQ (frequencyForMidi (kNaN), 440.0);
    EXPECT_DOUBLE_EQ (frequencyForMidi (-1000.0), frequencyForMidi (-200.0));
    EXPECT_DOUBLE_EQ (frequencyForMidi (1000.0), frequencyForMidi (300.0));

    struct Case
    {
        double hz;
        int note;
    };
    // Frequencies that are zero, negative or non-finite give 69. The row with -69.6 semitones
    // lands at note -0.6 and must round to -1, where cutting off the fraction would give 0. The
    // extreme but finite frequencies stop at the same -200 and 300 as above.
    const Case cases[] = {
        { 0.0, 69 },
        { -5.0, 69 },
        { kNaN, 69 },
        { inf, 69 },
        { 440.0 * std::exp2 (1.0 / 12.0), 70 },
        { 441.0, 69 },
        { 440.0 * std::exp2 (-70.0 / 12.0), -1 },
        { 440.0 * std::exp2 (-69.6 / 12.0), -1 },
        { 1e-300, -200 },
        { 1e300, 300 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestMidi (c.hz), c.note) << c.hz;

    EXPECT_DOUBLE_EQ (quantizeFrequency (441.0), 440.0);
    // 1000 Hz lies at about note 83.21, so it goes down to note 83.
    EXPECT_NEAR (quantizeFrequency (1000.0), 987.7666, 1e-3);
}

TEST (GraphEditing, SnappedGroupMovesLandTheAnchorOnAReachableNote)
{
    std::mt19937 rng (4105);
    std::uniform_real_distribution<double> logHz (std::log2 (10.0), std::log2 (30000.0)), move (-14.0, 14.0);
    std::uniform_int_distribution<int> size (1, 5);

    int landed = 0;
    for (int trial = 0; trial < 2000; ++trial)
    {
        std::vector<EditableBand> bands;
        const int n = size (rng);
        // The indices are 0, 2, 4 and so on, so a band's index and its position differ. The anchor
        // is named by index, and anchor / 2 below turns it back into a position.
        for (int i = 0; i < n; ++i)
            bands.push_back (bell (i * 2, std::exp2 (logHz (rng))));
        const int anchor = 2 * std::uniform_int_distribution<int> (0, n - 1) (rng);

        const auto octaves = quantizedGroupOctaves (bands, anchor, move (rng));
        const auto moved = applyDelta (bands, { octaves, 0.0, 0.0 });
        // Constraining the returned move again must leave it unchanged, otherwise applyDelta would
        // cut it and the anchor would miss its note.
        ASSERT_NEAR (constrainDelta (bands, { octaves, 0.0, 0.0 }).octaves, octaves, 1e-9) << "the move is legal";

        // Independently: is there a note between the anchor's lowest and highest legal position?
        const auto lo = constrainDelta (bands, { -100.0, 0.0, 0.0 }).octaves;
        // 100 octaves is far more than the range allows, so these two calls return the ends of the
        // group's legal move.
        const auto hi = constrainDelta (bands, { 100.0, 0.0, 0.0 }).octaves;
        const auto f = bands[(size_t) anchor / 2].frequency;
        const auto bottom = f * std::exp2 (lo), top = f * std::exp2 (hi);
        bool reachable = false;
        // 10 Hz is about note 3.5 and 30 kHz about note 142.1, so -20 to 160 covers every legal
        // position. The small margin lets a note lying right on a bound count as reachable.
        for (int note = -20; note <= 160 && ! reachable; ++note)
            reachable = frequencyForMidi (note) >= bottom * (1 - 1e-9) && frequencyForMidi (note) <= top * (1 + 1e-9);

        if (reachable)
        {
            ASSERT_TRUE (onNote (moved[(size_t) anchor / 2].frequency)) << moved[(size_t) anchor / 2].frequency;
            ++landed;
        }
        else
        {
            // With no note in reach the group stays put instead of stopping between notes.
            ASSERT_EQ (octaves, 0.0);
        }
    }
    // Guards against a run in which hardly any trial reaches the snapping branch.
    EXPECT_GT (landed, 1000);
}

TEST (GraphEditing, SnappedGroupMoveEdgeCases)
{
    // 10 Hz and 30 kHz pin the group: its legal range holds only 10 Hz for the anchor, not a note.
    const std::vector<EditableBand> pinned { bell (0, 10.0), bell (1, 30000.0) };
    EXPECT_EQ (quantizedGroupOctaves (pinned, 0, 1.0), 0.0);

    // An anchor outside the list gives the plain constrained move.
    const std::vector<EditableBand> pair { bell (4, 15000.0), bell (5, 100.0) };
    // The 15 kHz band cuts the two octaves to one.
    EXPECT_DOUBLE_EQ (quantizedGroupOctaves (pair, 9, 2.0), 1.0);
    EXPECT_DOUBLE_EQ (quantizedGroupOctaves ({}, 0, 2.0), 0.0);

    // At the limits the anchor takes the outermost legal note, not the off-note bound.
    const std::vector<EditableBand> one { bell (0, 1000.0) };
    // The bounds lie at about notes 142.1 and 3.5, so the outermost notes inside them are 142
    // (about 29834 Hz) and 4 (about 10.3 Hz).
    EXPECT_NEAR (1000.0 * std::exp2 (quantizedGroupOctaves (one, 0, 10.0)), frequencyForMidi (142.0), 1e-9);
    EXPECT_NEAR (1000.0 * std::exp2 (quantizedGroupOctaves (one, 0, -10.0)), frequencyForMidi (4.0), 1e-9);
    // A NaN request counts as no move, which still snaps the anchor to its nearest note.
    EXPECT_NEAR (1000.0 * std::exp2 (quantizedGroupOctaves (one, 0, kNaN)), quantizeFrequency (1000.0), 1e-9);

    // A band already on 10 Hz holds the group; the anchor on A4 is on a note at that bound and stays.
    EXPECT_EQ (quantizedGroupOctaves ({ bell (0, 440.0), bell (1, 10.0) }, 0, -1.0), 0.0);
    EXPECT_EQ (quantizedGroupOctaves ({ bell (0, 440.0), bell (1, 30000.0) }, 0, 1.0), 0.0);

    // A group keeps its spacing: the partner moves by the anchor's ratio.
    const std::vector<EditableBand> group { bell (2, 441.0), bell (6, 3000.0) };
    // The request takes 441 Hz to about 444 Hz, whose nearest note is still 440 Hz. The resulting
    // move is therefore slightly down although the request was up.
    const auto moved = applyDelta (group, { quantizedGroupOctaves (group, 2, 0.01), 0.0, 0.0 });
    EXPECT_NEAR (moved[0].frequency, 440.0, 1e-9);
    EXPECT_NEAR (moved[1].frequency, 3000.0 * 440.0 / 441.0, 1e-9);
}

namespace
{
// The band's response in dB at 48 kHz, the rate these bells are also fitted at, so drawing and fit
// are compared on equal terms.
double bellDb (const cadra::Band& b, double hz) { return 20.0 * std::log10 (cadra::bandMagnitude (b, hz, 48000.0)); }

// Rebuilds the 97 frequencies the fit may use, evenly spaced in ratio from 20 Hz to fmax. With
// fmax at 20 kHz neighbours differ by a factor of about 1.075.
std::vector<double> sketchGrid (double fmax)
{
    std::vector<double> g;
    for (int k = 0; k <= 96; ++k)
        g.push_back (20.0 * std::pow (fmax / 20.0, k / 96.0));
    return g;
}

bool onGrid (double hz, const std::vector<double>& grid)
{
    for (auto g : grid)
        if (std::abs (hz / g - 1.0) < 1e-12)
            return true;
    return false;
}
} // namespace

TEST (GraphEditing, SketchOfOneBellFitsOneBellNearIt)
{
    cadra::Band source;
    source.enabled = true;
    source.frequency = 1000.0;
    source.gain = 6.0;
    source.q = 1.0;

    std::vector<SketchPoint> points;
    for (int i = 0; i <= 300; ++i)
    {
        // 301 points, 100 to a decade, from 20 Hz to 20 kHz.
        const auto hz = 20.0 * std::pow (1000.0, i / 300.0);
        points.push_back ({ hz, bellDb (source, hz) });
    }

    const auto fit = fitSketch (points, 24, 48000.0);
    ASSERT_GE (fit.bands.size(), 1u);
    EXPECT_LE (fit.bands.size(), 2u);
    EXPECT_LT (fit.rmsErrorDb, 0.2);
    // One grid step as a ratio. 1000 Hz is not on the grid, whose nearest points are about 974 and
    // 1047 Hz, so the first bell can only come within a step of it.
    const auto step = std::pow (1000.0, 1.0 / 96.0);
    EXPECT_LE (fit.bands[0].frequency, 1000.0 * step);
    EXPECT_GE (fit.bands[0].frequency, 1000.0 / step);
    EXPECT_GT (fit.bands[0].gain, 4.0);

    const auto grid = sketchGrid (20000.0);
    for (const auto& b : fit.bands)
    {
        EXPECT_TRUE (onGrid (b.frequency, grid)) << b.frequency;
        // Only four fields differ from the defaults, so comparing whole records also catches a fit
        // that changes something else.
        cadra::Band expected;
        expected.enabled = true;
        expected.frequency = b.frequency;
        expected.gain = b.gain;
        expected.q = b.q;
        EXPECT_EQ (b, expected) << "a plain Stereo Bell with the record's defaults";
    }

    // The reported error is the one the bands really leave against the drawn Bell.
    double sum = 0.0;
    for (auto g : grid)
    {
        double fitted = 0.0;
        for (const auto& b : fit.bands)
            fitted += bellDb (b, g);
        // Bands in series multiply their magnitudes, so their dB values add up.
        sum += std::pow (bellDb (source, g) - fitted, 2.0);
    }
    // The fit knows the bell only through the drawn points, while this sum evaluates it directly
    // at the grid frequencies; the tolerance allows for that.
    EXPECT_NEAR (std::sqrt (sum / 97.0), fit.rmsErrorDb, 0.02);
}

TEST (GraphEditing, SketchInputsThatFitNothing)
{
    struct Case
    {
        const char* what;
        std::vector<SketchPoint> points;
        int maxBands;
        double rms;
    };
    // A fit needs two distinct usable frequencies. In the third row the NaN frequency and the
    // infinite gain drop out and the two points at 1000 Hz merge, leaving one; in the fourth only
    // 100 Hz remains. A band count of zero or less leaves the whole drawing as error, so a flat -3
    // dB gives an RMS of 3.
    const Case cases[] = {
        { "no points", {}, 24, 0.0 },
        { "one point", { { 1000.0, 6.0 } }, 24, 0.0 },
        { "one distinct frequency", { { 1000.0, 6.0 }, { 1000.0, -6.0 }, { kNaN, 3.0 }, { 500.0, inf } }, 24, 0.0 },
        { "zero and negative frequencies", { { 0.0, 6.0 }, { -100.0, 6.0 }, { 100.0, 6.0 } }, 24, 0.0 },
        { "flat drawing", { { 50.0, 0.0 }, { 5000.0, 0.0 } }, 24, 0.0 },
        { "no bands asked: the drawing's own RMS", { { 20.0, 6.0 }, { 20000.0, 6.0 } }, 0, 6.0 },
        { "negative band count", { { 20.0, -3.0 }, { 20000.0, -3.0 } }, -4, 3.0 },
    };
    for (const auto& c : cases)
    {
        const auto fit = fitSketch (c.points, c.maxBands, 48000.0);
        EXPECT_TRUE (fit.bands.empty()) << c.what;
        EXPECT_NEAR (fit.rmsErrorDb, c.rms, 1e-12) << c.what;
    }
}

TEST (GraphEditing, SketchPointsAreFilteredMergedAndClampedBeforeFitting)
{
    const std::vector<SketchPoint> clean { { 100.0, 0.0 }, { 1000.0, 12.0 }, { 5000.0, 0.0 } };
    const auto reference = fitSketch (clean, 24, 48000.0);
    ASSERT_FALSE (reference.bands.empty());

    // Unusable points are skipped, the order of drawing does not matter, and of two points at one
    // frequency the one drawn last wins.
    const std::vector<SketchPoint> messy { { 5000.0, 0.0 }, { kNaN, 30.0 }, { 1000.0, -12.0 }, { 0.0, 9.0 },
                                           { 100.0, 0.0 }, { 1000.0, inf }, { 1000.0, 12.0 } };
    // At 1000 Hz the gains come as -12, infinity and 12: the infinity is dropped and 12 replaces
    // -12, which leaves the three points of the clean drawing.
    const auto fit = fitSketch (messy, 24, 48000.0);
    EXPECT_EQ (fit.bands, reference.bands);
    // Compared exactly, since equal points after cleaning must lead to the same calculation.
    EXPECT_EQ (fit.rmsErrorDb, reference.rmsErrorDb);

    // Gains beyond the bounds read as the bounds.
    const auto clamped = fitSketch ({ { 100.0, 0.0 }, { 1000.0, 80.0 }, { 5000.0, 0.0 } }, 24, 48000.0);
    const auto bounded = fitSketch ({ { 100.0, 0.0 }, { 1000.0, 30.0 }, { 5000.0, 0.0 } }, 24, 48000.0);
    EXPECT_EQ (clamped.bands, bounded.bands);
    EXPECT_EQ (clamped.rmsErrorDb, bounded.rmsErrorDb);
}

TEST (GraphEditing, SketchBandCountAndGridFollowTheLimits)
{
    // A jagged drawing needs every band it may have.
    std::vector<SketchPoint> jagged;
    // The sign flips at each point and the size runs from 6 to 12 dB, so a few bells cannot follow
    // it.
    for (int i = 0; i < 400; ++i)
        jagged.push_back ({ 20.0 * std::pow (1000.0, i / 399.0), (i % 2 == 0 ? 1.0 : -1.0) * (6.0 + (i % 7)) });

    // Asking for 40 bands still gives 24, the most a fit returns.
    const auto many = fitSketch (jagged, 40, 48000.0);
    const auto capped = fitSketch (jagged, 24, 48000.0);
    EXPECT_EQ (many.bands.size(), 24u);
    EXPECT_EQ (many.bands, capped.bands);

    const auto three = fitSketch (jagged, 3, 48000.0);
    // Both sizes are asserted first, because the loop below indexes the two lists.
    ASSERT_EQ (three.bands.size(), 3u);
    ASSERT_EQ (capped.bands.size(), 24u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (three.bands[i], capped.bands[i]) << "greedy: the first bands do not depend on the limit";
    EXPECT_GT (three.rmsErrorDb, capped.rmsErrorDb);

    // At 16 kHz the grid ends at 0.49 x 16000 = 7840 Hz: a drawing that rises above it is fitted on
    // that grid only.
    const auto grid16 = sketchGrid (7840.0);
    const auto low = fitSketch ({ { 20.0, 0.0 }, { 3000.0, 0.0 }, { 15000.0, 18.0 } }, 24, 16000.0);
    ASSERT_FALSE (low.bands.empty());
    for (const auto& b : low.bands)
        EXPECT_TRUE (onGrid (b.frequency, grid16)) << b.frequency;
    // The drawing climbs from 3 kHz to 15 kHz, so on this grid it is highest at the last point,
    // and the first band is placed there.
    EXPECT_DOUBLE_EQ (low.bands[0].frequency, 7840.0) << "the largest target sits at the top of the grid";

    // A non-finite sample rate reads as 48 kHz; a tiny one is raised to 8 kHz.
    const std::vector<SketchPoint> bump { { 100.0, 0.0 }, { 1000.0, 12.0 }, { 5000.0, 0.0 } };
    EXPECT_EQ (fitSketch (bump, 24, kNaN).bands, fitSketch (bump, 24, 48000.0).bands);
    EXPECT_EQ (fitSketch (bump, 24, 100.0).bands, fitSketch (bump, 24, 8000.0).bands);
}

TEST (GraphEditing, SpectrumPeakIsRefinedBetweenBins)
{
    const double rate = 48000.0;
    // Bins run from 0 Hz to half the sample rate inclusive, each about 11.7 Hz wide.
    const size_t fft = 4096, bins = fft / 2 + 1;

    // A Hann-windowed sine between bins, as the analyser measures it.
    const double sineBin = 100.37;
    std::vector<double> re (bins), im (bins);
    for (size_t n = 0; n < fft; ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / (double) fft);
        const auto x = w * std::sin (2.0 * M_PI * sineBin * (double) n / (double) fft);
        // Only the bins around the sine are transformed, which keeps this direct sum affordable;
        // the rest stay at the -150 dB floor set below.
        for (size_t k = 90; k < 111; ++k)
        {
            // The angle repeats every fft steps, so reducing k * n as an integer keeps the
            // argument small and the cosine accurate.
            re[k] += x * std::cos (2.0 * M_PI * (double) (k * n % fft) / (double) fft);
            im[k] -= x * std::sin (2.0 * M_PI * (double) (k * n % fft) / (double) fft);
        }
    }
    std::vector<float> db (bins, -150.0f);
    // A full-scale sine under a Hann window peaks at fft / 4, so dividing by that puts it near 0
    // dB.
    for (size_t k = 90; k < 111; ++k)
        db[k] = (float) (20.0 * std::log10 (std::hypot (re[k], im[k]) / (fft / 4.0)));

    const auto found = spectrumPeakFrequency (db.data(), bins, rate, fft, 1200.0, 0.5);
    // Converted back to bins. Taking the loudest bin alone would be 0.37 off, so a tolerance of
    // 0.05 requires refinement between bins.
    EXPECT_NEAR (found * fft / rate, sineBin, 0.05);
}

TEST (GraphEditing, SpectrumPeakSearchRules)
{
    const double rate = 48000.0;
    const size_t fft = 2048, bins = fft / 2 + 1;
    const auto hzOf = [&] (double bin) { return bin * rate / (double) fft; };

    std::vector<float> quiet (bins, -100.0f);
    quiet[40] = -97.0f;
    // Bin 40 is a local peak, but at -97 dB it is below the threshold, and 0 stands for no peak
    // found.
    EXPECT_EQ (spectrumPeakFrequency (quiet.data(), bins, rate, fft, hzOf (40), 1.0), 0.0) << "nothing above -96 dB";

    // A plateau: the lowest of the equal bins wins, then the parabola moves it half a bin up.
    std::vector<float> plateau (bins, -120.0f);
    plateau[50] = plateau[51] = -10.0f;
    plateau[49] = plateau[52] = -30.0f;
    // Bins 49 to 51 hold -30, -10 and -10, so the vertex lies 0.5 x (-30 + 10) / (-30 + 20 - 10) =
    // 0.5 bin above bin 50.
    EXPECT_NEAR (spectrumPeakFrequency (plateau.data(), bins, rate, fft, hzOf (50), 1.0), hzOf (50.5), 1e-9);

    // The stronger peak wins inside the window; a stronger one outside it is ignored.
    std::vector<float> two (bins, -120.0f);
    // Each of these peaks has equal neighbours, so refinement does not shift it and the exact bin
    // is expected.
    two[30] = -40.0f;
    two[34] = -20.0f;
    two[200] = 0.0f;
    EXPECT_NEAR (spectrumPeakFrequency (two.data(), bins, rate, fft, hzOf (32), 0.5), hzOf (34), 1e-9);
    // The span counts octaves to each side: 0.05 around bin 30 covers about 29.0 to 31.1, which
    // leaves out the stronger bin 34.
    EXPECT_NEAR (spectrumPeakFrequency (two.data(), bins, rate, fft, hzOf (30), 0.05), hzOf (30), 1e-9);
    EXPECT_NEAR (spectrumPeakFrequency (two.data(), bins, rate, fft, hzOf (32), inf), hzOf (34), 1e-9) << "span 0.3";
    // A span of 99 is cut to 3, which reaches from bin 4 to bin 256 and so takes in bin 200.
    EXPECT_NEAR (spectrumPeakFrequency (two.data(), bins, rate, fft, hzOf (32), 99.0), hzOf (200), 1e-9) << "span 3";

    // A NaN bin is never a candidate and keeps its neighbour from being one.
    std::vector<float> holes (bins, -120.0f);
    holes[60] = std::numeric_limits<float>::quiet_NaN();
    holes[61] = -10.0f;
    holes[70] = -30.0f;
    // Bin 61 is louder, but beside the NaN it has no usable neighbour on that side, so bin 70
    // wins.
    EXPECT_NEAR (spectrumPeakFrequency (holes.data(), bins, rate, fft, hzOf (65), 0.5), hzOf (70), 1e-9);

    struct Bad
    {
        const char* what;
        const float* db;
        size_t bins;
        double rate;
        size_t fft;
        double nearHz;
    };
    // Each row spoils one argument and keeps the others usable, so the 0 comes from that argument
    // alone. In the last row even three octaves below 200 kHz is 25 kHz, still above the 20 kHz
    // limit.
    const Bad bad[] = {
        { "null spectrum", nullptr, bins, rate, fft, 1000.0 },
        { "two bins", two.data(), 2, rate, fft, 1000.0 },
        { "fft size 2", two.data(), bins, rate, 2, 1000.0 },
        { "rate below 8 kHz", two.data(), bins, 4000.0, fft, 1000.0 },
        { "NaN rate", two.data(), bins, kNaN, fft, 1000.0 },
        { "zero frequency", two.data(), bins, rate, fft, 0.0 },
        { "NaN frequency", two.data(), bins, rate, fft, kNaN },
        { "window above 20 kHz", two.data(), bins, rate, fft, 200000.0 },
    };
    for (const auto& b : bad)
        EXPECT_EQ (spectrumPeakFrequency (b.db, b.bins, b.rate, b.fft, b.nearHz, 3.0), 0.0) << b.what;
}
