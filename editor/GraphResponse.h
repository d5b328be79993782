#pragma once

#include "dsp/core/Band.h"
#include "plugin/PluginProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <limits>

namespace cadra::ui
{
constexpr int graphBands = 24;

//==============================================================================
// The graph's axes: 20 Hz to 20 kHz on a logarithmic x axis, +-range dB on a linear y axis whose
// top lies 16 pixels below the graph's top edge.
float graphX (juce::Rectangle<int> area, double frequencyHz) noexcept;
double graphFrequency (juce::Rectangle<int> area, float x) noexcept;
float graphY (juce::Rectangle<int> area, float rangeDb, double gainDb) noexcept;


//==============================================================================
// The grids the curves are sampled on, evenly spaced on the logarithmic axis.
constexpr int bandGridSize = 221, sumGridSize = 321;
double bandGridFrequency (int k) noexcept;
double sumGridFrequency (int k) noexcept;

// A linear magnitude in dB; an infinite one as 2048 dB and a NaN as -2000 dB, so a path never
// receives a point that is not a number.
double responseLevelDb (double magnitude) noexcept;

//==============================================================================
// Everything the cached curves depend on, read from the processor (or from the cache).
struct ResponseInputs
{
    double sampleRate = 0.0, output = 0.0, gainScale = 0.0, autoGainDb = 0.0;
    int channels = 0;
    float outputPan = 0.0f, outputPanMode = 0.0f;
    float rangeDb = 0.0f;
    juce::Rectangle<float> bounds;
    std::array<cadra::Band, graphBands> bands {};
    // Live dynamic gain per band in dB; 0 for bands without active dynamics and while bypassed.
    std::array<double, graphBands> offsets {};
};

// Reads the processor; also reports whether some band has dynamics that could move (whatever
// the bypass switch says).
ResponseInputs readResponseInputs (const CadraProcessor& processor, juce::Rectangle<float> bounds, float rangeDb,
                                   bool& dynamicBandsActive);

// Whether the curves built from cached must be rebuilt for now. Small moves of the live dynamic
// gains (0.03 dB) and of the Auto Gain level (0.02 dB) do not count.
bool responseChanged (const ResponseInputs& now, const ResponseInputs& cached) noexcept;

bool showsDynamicCurves (const ResponseInputs& inputs) noexcept;

//==============================================================================
// The largest level the curves reach, for the Auto range. Cuts count only up to the cap, so a
// notch or a cut filter's stop band does not blow the range up.
// A curve's largest level at or above 0 dB and its deepest level below, as fed to a peak: a curve
// kept from an earlier rebuild feeds these again rather than its levels, with the same result.
struct LevelExtremes
{
    double above = -std::numeric_limits<double>::infinity();
    double below = -std::numeric_limits<double>::infinity(); // as a positive depth

    void take (double levelDb) noexcept;
};

struct RangePeak
{
    double cap = 30.0;
    double peak = 0.0;

    void feed (double levelDb) noexcept;
    void feed (const LevelExtremes& extremes) noexcept;
};

// max(30, |output| + |Auto Gain| + 6 + the gains of the enabled bands whose shape carries one).
double rangeCap (const ResponseInputs& inputs) noexcept;

// The span the Auto range wants for this peak: 8 % headroom, at least 12 dB, whole multiples of 3.
float autoRangeTarget (double peak) noexcept;

// The Auto range after a rebuild: it grows at once and shrinks only by 6 dB or more.
float fittedGraphRange (float currentRangeDb, float targetRangeDb) noexcept;

//==============================================================================
// The curves of one rebuild, in dB. Scratch storage: the caller keeps it on its stack.
struct ResponseTables
{
    float band[graphBands][bandGridSize];
    float dynamicBand[graphBands][bandGridSize];
    float total[sumGridSize], left[sumGridSize], right[sumGridSize], dynamicSum[sumGridSize];
    bool dynamicCurvesShown;
    bool channelsDiffer;
    // What each band's curves fed to the peak.
    LevelExtremes bandExtremes[graphBands], dynamicExtremes[graphBands];
};

// Which bands keep their rows of the tables from the rebuild before (their own inputs did not move).
using KeptBands = std::array<bool, graphBands>;

// Fills the tables of the enabled bands, the whole EQ and both outputs from the processor, and
// feeds every level to the peak. Each band's sections are designed once, and the whole EQ's once
// (twice with dynamic curves shown): the same values as the processor's per-frequency functions.
// A band marked in kept keeps its rows and extremes as they are in tables and feeds those.
void computeResponseTables (const CadraProcessor& processor, const ResponseInputs& inputs, ResponseTables& tables,
                            RangePeak& peak, const KeptBands* kept = nullptr);

// The levels the Auto range looks at besides the curves: the whole EQ and each output at every
// enabled band's own frequency, where a narrow peak may fall between grid points.
void feedBandPeaks (const CadraProcessor& processor, const ResponseInputs& inputs, bool dynamicCurvesShown,
                    RangePeak& peak);

// A polyline through the levels at the grid's frequencies, each point kept 2 pixels inside the graph.
void buildCurvePath (juce::Path& path, const float* levelsDb, int count, double (*gridFrequency) (int) noexcept,
                     juce::Rectangle<int> area, float rangeDb);

// A curve's stroke outline kept between paints: Graphics::strokePath makes exactly this outline (at
// the context's pixel scale) and fills it, so filling the kept one draws the same pixels without
// stroking again. Made again when the curve's version, the width or the scale changes.
struct CachedStroke
{
    juce::Path outline;
    std::uint64_t version = 0;
    float width = -1.0f, scale = -1.0f;

    const juce::Path& of (const juce::Path& curve, std::uint64_t curveVersion, float strokeWidth, float pixelScale);
};

// The dashed outline of an output channel's curve, ready to be filled.
void buildDashedCurve (juce::Path& dashed, const juce::Path& curve);
} // namespace cadra::ui
