#pragma once

#include "dsp/core/Band.h"

#include <cstddef>
#include <vector>

// The arithmetic behind direct editing on the response graph: group moves that stop as a whole at
// the editing bounds, equal-tempered note snapping (A4 = 440 Hz), Bell bands fitted to a drawn
// curve, and the strongest spectrum peak near a click. Free functions over plain records: no state,
// no locks, safe on any thread.
namespace cadra::editing
{
// The editing bounds: the ranges of the band parameters.
constexpr double minFrequency = 10.0, maxFrequency = 30000.0;
constexpr double minGainDb = -30.0, maxGainDb = 30.0;
constexpr double minQ = 0.1, maxQ = 30.0;

// One band as a group edit sees it. Values may be raw; every function reads them sanitised.
struct EditableBand
{
    int index = 0;             // band slot 0 to 23
    double frequency = 1000.0; // Hz
    double gain = 0.0;         // dB
    double q = 0.707;
    bool hasGain = false;      // the band's shape carries a gain
};

// One relative move of a group.
struct GroupDelta
{
    double octaves = 0.0;  // every frequency is multiplied by 2^octaves
    double gainDb = 0.0;   // added to every band that has a gain
    double qOctaves = 0.0; // every Q is multiplied by 2^qOctaves
};

// One point of a drawn curve.
struct SketchPoint
{
    double frequency = 0.0; // Hz
    double gainDb = 0.0;
};

struct SketchFit
{
    std::vector<Band> bands; // fitted Bells in the order they were found, at most 24
    double rmsErrorDb = 0.0; // between the drawn curve and the fitted bands over the sampling grid
};

// Whether a band of this shape carries a gain: Bell, the shelves, Tilt Shelf and Flat Tilt.
bool shapeHasGain (int shape) noexcept;

// A band value as the bounds read it: non-finite values take the default, then clamp.
double sanitisedFrequency (double hz) noexcept;
double sanitisedGain (double db) noexcept;
double sanitisedQ (double q) noexcept;

// The delta limited so that every band stays inside the bounds: the group stops as a whole.
GroupDelta constrainDelta (const std::vector<EditableBand>& bands, GroupDelta delta) noexcept;
// The bands after the constrained move, same order and size.
std::vector<EditableBand> applyDelta (const std::vector<EditableBand>& bands, GroupDelta delta);

double frequencyForMidi (double note) noexcept;
int nearestMidi (double hz) noexcept;
double quantizeFrequency (double hz) noexcept;
// The octave move that lands the band with this index on a note the whole group can reach.
double quantizedGroupOctaves (const std::vector<EditableBand>& bands, int anchorIndex, double octaves) noexcept;

// Greedy least-squares fit of up to maxBands Bells to a drawn gain curve.
SketchFit fitSketch (const std::vector<SketchPoint>& points, int maxBands, double sampleRate);

// The strongest local maximum above -96 dB within the given octaves of nearHz, refined between
// bins; 0 when there is none.
double spectrumPeakFrequency (const float* db, std::size_t bins, double sampleRate, std::size_t fftSize,
                              double nearHz, double octaves) noexcept;
} // namespace cadra::editing
