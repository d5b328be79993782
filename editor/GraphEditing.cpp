/*
 * Works out edits made directly on the response graph: moving a group of bands, snapping to notes,
 * fitting bells to a drawn curve and finding a spectrum peak. Band values pass through the
 * sanitised functions before they reach a logarithm or a ratio. constrainDelta is where a group
 * move is limited; applyDelta and quantizedGroupOctaves both build on it, so a snapped move obeys
 * the same limits as a free one. fitSketch and spectrumPeakFrequency stand apart from the group
 * code. Nothing is kept between calls.
 */
#include "editor/GraphEditing.h"

#include "dsp/eq/DspEngine.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace cadra::editing
{
namespace
{
using settinglimits::limit;
using settinglimits::limitFinite;

// Limits of a group move: each band narrows them, so the group stops when its first member does.
struct Bounds
{
    // Wider than any real limit (10 Hz to 30 kHz is about 11.6 octaves), so the first band
    // narrowed in replaces both ends.
    double lo = -100.0, hi = 100.0;

    // Intersects the intervals. Callers pass distances from a sanitised value to its two limits,
    // so each interval contains 0 and the intersection cannot become empty.
    void narrow (double lower, double upper) noexcept
    {
        lo = std::max (lo, lower);
        hi = std::min (hi, upper);
    }

    double clamp (double value) const noexcept
    {
        // An infinite or NaN request means no move at all, rather than a jump to a bound.
        if (! std::isfinite (value))
            return 0.0;
        return limit (value, lo, hi);
    }
};

// The 97 points make 96 steps; the divisor 96.0 in fitSketch depends on this number.
constexpr int gridSize = 97;
using Grid = std::array<double, gridSize>;

double meanSquare (const Grid& r) noexcept
{
    double sum = 0.0;
    for (auto v : r)
        sum += v * v;
    return sum / gridSize;
}

Band fittedBell (double frequency, double gainDb, double q) noexcept
{
    Band b; // the record's defaults are those of a fresh Stereo band
    b.enabled = true;
    b.used = true;
    b.shape = shapeBell;
    b.routing = routingStereo;
    b.frequency = frequency;
    b.gain = gainDb;
    b.q = q;
    return b;
}

double responseDb (const Band& band, double hz, double sampleRate) noexcept
{
    // The floor of 1e-12 (-240 dB) keeps log10 away from zero.
    return 20.0 * std::log10 (std::max (bandMagnitude (band, hz, sampleRate), 1e-12));
}
} // namespace

bool shapeHasGain (int shape) noexcept
{
    switch (shape)
    {
        case shapeBell:
        case shapeLowShelf:
        case shapeHighShelf:
        case shapeTiltShelf:
        case shapeFlatTilt:
            return true;
        default:
            return false;
    }
}

double sanitisedFrequency (double hz) noexcept { return limitFinite (hz, 1000.0, minFrequency, maxFrequency); }
double sanitisedGain (double db) noexcept { return limitFinite (db, 0.0, minGainDb, maxGainDb); }
double sanitisedQ (double q) noexcept { return limitFinite (q, 0.707, minQ, maxQ); }

GroupDelta constrainDelta (const std::vector<EditableBand>& bands, GroupDelta delta) noexcept
{
    // Without bands nothing would narrow the bounds, and a move of up to 100 octaves would pass.
    if (bands.empty())
        return {};

    Bounds octaves, gain, qOctaves;
    bool anyGain = false;
    for (const auto& b : bands)
    {
        const auto f = sanitisedFrequency (b.frequency);
        const auto q = sanitisedQ (b.q);
        // Bands at 1000 Hz and 15000 Hz allow at most +4.91 and +1 octaves, so a request of +3
        // moves both by 1 and keeps their spacing.
        octaves.narrow (std::log2 (minFrequency / f), std::log2 (maxFrequency / f));
        qOctaves.narrow (std::log2 (minQ / q), std::log2 (maxQ / q));
        if (b.hasGain)
        {
            const auto g = sanitisedGain (b.gain);
            gain.narrow (minGainDb - g, maxGainDb - g);
            anyGain = true;
        }
    }

    // With no gain-carrying band the gain bounds are still at their wide start values, so the gain
    // move is set to 0 instead of being clamped.
    return { octaves.clamp (delta.octaves), anyGain ? gain.clamp (delta.gainDb) : 0.0,
             qOctaves.clamp (delta.qOctaves) };
}

std::vector<EditableBand> applyDelta (const std::vector<EditableBand>& bands, GroupDelta delta)
{
    const auto d = constrainDelta (bands, delta);
    const auto ratio = std::exp2 (d.octaves);
    const auto qRatio = std::exp2 (d.qOctaves);

    std::vector<EditableBand> moved;
    moved.reserve (bands.size());
    for (const auto& b : bands)
    {
        EditableBand m;
        m.index = b.index;
        m.hasGain = b.hasGain;
        // The final limit only absorbs rounding of a move that ends exactly on a bound.
        m.frequency = limit (sanitisedFrequency (b.frequency) * ratio, minFrequency, maxFrequency);
        // A band without gain keeps its own sanitised gain, whatever the group's gain move is.
        m.gain = sanitisedGain (b.gain) + (b.hasGain ? d.gainDb : 0.0);
        m.gain = limit (m.gain, minGainDb, maxGainDb);
        m.q = limit (sanitisedQ (b.q) * qRatio, minQ, maxQ);
        moved.push_back (m);
    }
    return moved;
}

double frequencyForMidi (double note) noexcept
{
    // The range keeps the result finite and above zero, so callers can take its logarithm.
    const auto n = limitFinite (note, 69.0, -200.0, 300.0);
    return 440.0 * std::exp2 ((n - 69.0) / 12.0);
}

int nearestMidi (double hz) noexcept
{
    if (! std::isfinite (hz) || hz <= 0.0)
        return 69;
    const auto note = std::round (12.0 * std::log2 (hz / 440.0) + 69.0); // halves away from zero
    // Limited before the cast, because converting a double outside int's range is undefined.
    return static_cast<int> (limit (note, -200.0, 300.0));
}

// 1000 Hz is note 83.21, which rounds to 83 and gives 987.77 Hz.
double quantizeFrequency (double hz) noexcept { return frequencyForMidi (nearestMidi (hz)); }

double quantizedGroupOctaves (const std::vector<EditableBand>& bands, int anchorIndex, double octaves) noexcept
{
    const auto anchor = std::find_if (bands.begin(), bands.end(),
                                      [anchorIndex] (const EditableBand& b) { return b.index == anchorIndex; });
    // An unknown anchor leaves nothing to snap, so the move is only constrained.
    if (anchor == bands.end())
        return constrainDelta (bands, { octaves, 0.0, 0.0 }).octaves;

    const auto f = sanitisedFrequency (anchor->frequency);
    // Asking for 100 octaves each way exceeds every limit, so what comes back is the group's full
    // reach down and up.
    const auto lo = constrainDelta (bands, { -100.0, 0.0, 0.0 }).octaves;
    const auto hi = constrainDelta (bands, { 100.0, 0.0, 0.0 }).octaves;

    // The notes the anchor can reach while every band stays legal; the tolerance keeps a bound that
    // sits on a note (up to rounding) inside.
    const auto lowest = std::ceil (12.0 * std::log2 (std::exp2 (lo) * f / 440.0) + 69.0 - 1e-8);
    const auto highest = std::floor (12.0 * std::log2 (std::exp2 (hi) * f / 440.0) + 69.0 + 1e-8);
    // No note lies within reach. With bands at 10 Hz and 30000 Hz the group cannot move; an anchor
    // at 10 Hz sits at note 3.49, so lowest is 4 and highest 3.
    if (highest < lowest)
        return 0.0;

    const auto move = limitFinite (octaves, 0.0, -100.0, 100.0);
    // Snaps first and limits second; both ends are whole notes, so the result is still a note.
    const auto target = limit ((double) nearestMidi (f * std::exp2 (move)), lowest, highest);
    return std::log2 (frequencyForMidi (target) / f);
}

SketchFit fitSketch (const std::vector<SketchPoint>& points, int maxBands, double sampleRate)
{
    SketchFit fit;

    const auto rate = limitFinite (sampleRate, 48000.0, 8000.0, 768000.0);
    // Zero or negative maxBands adds no bands, but the error of the drawn curve is still reported.
    const auto bandLimit = std::clamp (maxBands, 0, 24);
    // Stays just below half the sample rate: 3920 Hz at a rate of 8000, the full 20000 Hz at
    // 48000.
    const auto fmax = std::min (0.49 * rate, 20000.0);

    std::vector<SketchPoint> used;
    const auto readable = std::min<std::size_t> (points.size(), 4096);
    used.reserve (readable);
    for (std::size_t i = 0; i < readable; ++i)
    {
        const auto& p = points[i];
        if (std::isfinite (p.frequency) && std::isfinite (p.gainDb) && p.frequency > 0.0)
            used.push_back ({ limit (p.frequency, 20.0, fmax), limit (p.gainDb, minGainDb, maxGainDb) });
    }
    if (used.size() < 2)
        return fit;

    // Stability keeps points of equal frequency in drawing order, which the collapse below relies
    // on to let the last one win.
    std::stable_sort (used.begin(), used.end(),
                      [] (const SketchPoint& a, const SketchPoint& b) { return a.frequency < b.frequency; });

    // Points at one frequency collapse into the one drawn last.
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < used.size(); ++i)
    {
        // Also keeps the interpolation below from dividing by the logarithm of 1. Points drawn at
        // 5 Hz and 12 Hz were both limited to 20 Hz and merge here.
        if (distinct > 0 && std::abs (std::log (used[i].frequency / used[distinct - 1].frequency)) < 1e-8)
            used[distinct - 1] = used[i];
        else
            used[distinct++] = used[i];
    }
    used.resize (distinct);
    if (used.size() < 2)
        return fit;

    Grid grid {}, residual {}, candidate {}, bestResidual {};
    for (int k = 0; k < gridSize; ++k)
        grid[(size_t) k] = 20.0 * std::pow (fmax / 20.0, k / 96.0);

    // Target: flat beyond the drawn ends, linear in log frequency in between.
    std::size_t segment = 0;
    for (std::size_t k = 0; k < (size_t) gridSize; ++k)
    {
        const auto g = grid[k];
        if (g <= used.front().frequency)
            residual[k] = used.front().gainDb;
        else if (g > used.back().frequency)
            residual[k] = used.back().gainDb;
        else
        {
            // The grid rises, so segment only moves forward; g is at most the last point's
            // frequency, which stops the loop before the end.
            while (used[segment + 1].frequency < g)
                ++segment;
            const auto& a = used[segment];
            const auto& b = used[segment + 1];
            residual[k] = a.gainDb + (b.gainDb - a.gainDb) * std::log (g / a.frequency) / std::log (b.frequency / a.frequency);
        }
    }

    static constexpr std::array<double, 15> qLadder { 0.3, 0.45, 0.6, 0.707, 0.9, 1.2, 1.8, 2.5,
                                                      3.5, 5.0, 7.0, 10.0, 14.0, 20.0, 30.0 };

    while (maxBands > 0 && (int) fit.bands.size() < bandLimit)
    {
        const auto mse = meanSquare (residual);
        // 0.0225 is 0.15 squared: an RMS error below 0.15 dB ends the fit.
        if (mse < 0.0225)
            break;

        // The next bell is centred where the remaining error is largest; on a tie the lowest
        // frequency wins.
        std::size_t peak = 0;
        for (std::size_t k = 1; k < (size_t) gridSize; ++k)
            if (std::abs (residual[k]) > std::abs (residual[peak]))
                peak = k;
        const auto centre = grid[peak];

        auto bestMse = mse;
        bool found = false;
        Band best;

        for (const auto q : qLadder)
        {
            // A 6 dB bell divided by 6 gives the shape per dB of gain. Projecting the residual on
            // it (num / den) gives the least-squares gain for this Q.
            const auto unitBell = fittedBell (centre, 6.0, q);
            Grid unit {};
            double den = 0.0, num = 0.0;
            for (std::size_t k = 0; k < (size_t) gridSize; ++k)
            {
                unit[k] = responseDb (unitBell, grid[k], rate) / 6.0;
                den += unit[k] * unit[k];
                num += unit[k] * residual[k];
            }
            if (den < 1e-12)
                continue;

            const auto gain = limit (num / den, minGainDb, maxGainDb);
            // The estimate assumes the response in dB grows in proportion to the gain, so gains
            // around it are tried with their real response: 9, 10 and 11 dB for an estimate of 10.
            for (const auto scale : { 0.9, 1.0, 1.1 })
            {
                const auto bell = fittedBell (centre, limit (scale * gain, minGainDb, maxGainDb), q);
                for (std::size_t k = 0; k < (size_t) gridSize; ++k)
                    candidate[k] = residual[k] - responseDb (bell, grid[k], rate);
                const auto e = meanSquare (candidate);
                // bestMse starts at the current error, so only a bell that lowers it can be
                // chosen.
                if (e < bestMse)
                {
                    bestMse = e;
                    best = bell;
                    bestResidual = candidate;
                    found = true;
                }
            }
        }

        // Stops once a further bell brings next to nothing. That bell is dropped and residual
        // stays untouched, so the reported error matches the bands returned.
        if (! found || mse - bestMse < 1e-5)
            break;

        fit.bands.push_back (best);
        residual = bestResidual;
    }

    fit.rmsErrorDb = std::sqrt (meanSquare (residual));
    return fit;
}

double spectrumPeakFrequency (const float* db, std::size_t bins, double sampleRate, std::size_t fftSize,
                              double nearHz, double octaves) noexcept
{
    // db must hold at least bins values; only a null pointer and too small a count can be detected
    // here.
    if (fftSize < 4 || bins < 3 || db == nullptr || ! std::isfinite (sampleRate) || sampleRate < 8000.0
        || ! std::isfinite (nearHz) || nearHz <= 0.0)
        return 0.0;

    const auto span = limitFinite (octaves, 0.3, 0.01, 3.0);
    const auto lo = std::max (nearHz * std::exp2 (-span), 20.0);
    const auto hi = std::min (nearHz * std::exp2 (span), 20000.0);
    const auto binHz = sampleRate / (double) fftSize;

    std::size_t winner = 0;
    double bestDb = -96.0; // fixed: independent of the analyser's floor setting
    // Both ends are skipped because a peak needs two neighbours. Bin 0 can therefore never win,
    // which lets winner == 0 mean that nothing was found.
    for (std::size_t i = 1; i + 1 < bins; ++i)
    {
        const auto hz = (double) i * binHz;
        if (hz < lo || hz > hi)
            continue;
        const double level = db[i];
        // A flat top counts as a peak, and of equal peaks the lowest bin wins. A NaN neighbour
        // fails the comparison and rules the bin out.
        if (std::isfinite (level) && level >= db[i - 1] && level >= db[i + 1] && level > bestDb)
        {
            bestDb = level;
            winner = i;
        }
    }
    if (winner == 0)
        return 0.0;

    const double before = db[winner - 1], at = db[winner], after = db[winner + 1];
    const auto curvature = before - 2.0 * at + after;
    double offset = 0.0;
    // Vertex of the parabola through the three levels: -12, -6 and -9 dB give a curvature of -9
    // and an offset of +0.17 bins, towards the louder neighbour. A flat top or an infinite
    // neighbour leaves the offset at 0.
    if (std::isfinite (curvature) && std::abs (curvature) > 1e-9)
        offset = limit (0.5 * (before - after) / curvature, -0.5, 0.5);
    return sampleRate * ((double) winner + offset) / (double) fftSize;
}
} // namespace cadra::editing
