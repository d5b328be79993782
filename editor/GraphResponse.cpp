/*
 * Turns the processor's band settings into response curves in dB, the paths that draw them and the
 * dB range that fits them. readResponseInputs takes a snapshot, responseChanged compares it with
 * the one behind the cached curves, and computeResponseTables samples the curves that
 * buildCurvePath maps to pixels. Levels from the tables and from feedBandPeaks gather in one
 * RangePeak, whose result autoRangeTarget and fittedGraphRange turn into a range. The peak's cap,
 * from rangeCap, has to be set before the first feed, because cuts are limited as they are fed.
 */
#include "editor/GraphResponse.h"
#include "editor/GraphEditing.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cadra::ui
{
namespace
{
constexpr double lowestFrequency = 20.0, highestFrequency = 20000.0;
constexpr double decades = 6.907755278982137; // ln (20000 / 20)
// Used both for the choice to show dynamic curves at all and for each band's own, so the two
// agree.
constexpr double offsetShownDb = 0.05;

// Averages power, not amplitude: 1 on one side and 0 on the other give 0.707, about -3 dB.
double overallLevel (double l, double r) noexcept { return std::sqrt ((l * l + r * r) / 2.0); }
} // namespace

float graphX (juce::Rectangle<int> area, double frequencyHz) noexcept
{
    // Zero and negative frequencies land on the left edge before the logarithm is taken. 200 Hz
    // gives t = 1/3 and 2000 Hz gives 2/3.
    const double t = frequencyHz < lowestFrequency ? 0.0 : std::log (std::min (frequencyHz, highestFrequency) / lowestFrequency) / decades;
    return (float) (area.getX() + t * area.getWidth());
}

double graphFrequency (juce::Rectangle<int> area, float x) noexcept
{
    // Inverse of graphX within the area; positions outside it stop at the end frequencies. The
    // middle, t = 0.5, is about 632 Hz.
    const double t = ((double) x - area.getX()) / area.getWidth();
    if (t < 0.0)
        return lowestFrequency;
    return lowestFrequency * std::pow (1000.0, std::min (t, 1.0));
}

float graphY (juce::Rectangle<int> area, float rangeDb, double gainDb) noexcept
{
    // For an area at y 0 with height 216 and a range of 12 dB, +12 dB lies at 16, 0 dB at 116 and
    // -12 dB at 216. Levels beyond the range fall outside and are not clamped here.
    const double top = area.getY() + 16;
    const double usable = std::max (area.getHeight() - 16, 1);
    // Keeps a range of 0 from dividing by zero.
    const double span = std::max ((double) std::abs (rangeDb), 0.001);
    return (float) (top + usable * (0.5 - gainDb / (2.0 * span)));
}

namespace
{
template <int size>
std::array<double, size> gridFrequencies() noexcept
{
    std::array<double, size> f {};
    // Dividing by size - 1 puts the first point at 20 Hz and the last at 20 kHz.
    for (int k = 0; k < size; ++k)
        f[(size_t) k] = lowestFrequency * std::pow (1000.0, k / (double) (size - 1));
    return f;
}
} // namespace

// Worked out once: every rebuild asks for every point.
double bandGridFrequency (int k) noexcept
{
    static const auto grid = gridFrequencies<bandGridSize>();
    // k is not checked and must lie between 0 and bandGridSize - 1.
    return grid[(size_t) k];
}

double sumGridFrequency (int k) noexcept
{
    static const auto grid = gridFrequencies<sumGridSize>();
    return grid[(size_t) k];
}

double responseLevelDb (double magnitude) noexcept
{
    // A magnitude of 0 is raised to 1e-100, which gives -2000 dB, the same level a NaN gets below.
    if (std::isfinite (magnitude))
        return 20.0 * std::log10 (std::max (magnitude, 1e-100));
    // Comparisons with NaN are false, so only positive infinity takes the high value.
    return magnitude > 0.0 ? 2048.0 : -2000.0;
}

//==============================================================================
ResponseInputs readResponseInputs (const CadraProcessor& processor, juce::Rectangle<float> bounds, float rangeDb,
                                   bool& dynamicBandsActive)
{
    // Made once: a juce::String built from a literal would allocate on every paint.
    static const juce::String outputId ("output"), gainScaleId ("gainScale"), outputPanId ("outputPan"),
        outputPanModeId ("outputPanMode"), bypassId ("bypass");

    ResponseInputs in;
    const double rate = processor.getSampleRate();
    // A rate of 0 could not be designed for, so 48 kHz stands in until the processor has one.
    in.sampleRate = rate > 0.0 ? rate : 48000.0;
    in.output = processor.value (outputId);
    in.gainScale = processor.value (gainScaleId);
    in.autoGainDb = processor.autoGainLevel.load();
    in.channels = processor.getBusCount (false) > 0 ? processor.getChannelCountOfBus (false, 0) : 0;
    in.outputPan = processor.value (outputPanId);
    in.outputPanMode = processor.value (outputPanModeId);
    in.rangeDb = rangeDb;
    in.bounds = bounds;

    const bool bypassed = processor.value (bypassId) >= 0.5f;
    dynamicBandsActive = false;

    for (int i = 0; i < graphBands; ++i)
    {
        const auto b = processor.band (i);
        in.bands[(size_t) i] = b;

        // Bands skipped here keep the offset 0 they were initialised with.
        if (! (b.enabled && b.dynamic && ! b.spectral))
            continue;

        // Set before the bypass check, so the caller still learns of dynamic bands while their
        // offsets are held at 0.
        dynamicBandsActive = true;
        if (bypassed)
            continue;

        const double gain = processor.equaliser.diagnostics (i).dynamicGainDb;
        if (std::isfinite (gain))
            in.offsets[(size_t) i] = std::clamp (gain, -30.0, 30.0);
    }

    return in;
}

bool responseChanged (const ResponseInputs& now, const ResponseInputs& cached) noexcept
{
    // cached has to be the snapshot of the last rebuild, not of the last call. An offset creeping
    // by 0.01 dB per call then passes the 0.03 limit by the fourth step; compared with the
    // previous call it would never count.
    auto moved = [] (double a, double b, double tolerance) { return std::abs (a - b) > tolerance; };

    if (now.channels != cached.channels || now.bounds != cached.bounds || moved (now.sampleRate, cached.sampleRate, 1e-9)
        || moved (now.output, cached.output, 1e-9) || moved (now.gainScale, cached.gainScale, 1e-9)
        || now.outputPan != cached.outputPan || now.outputPanMode != cached.outputPanMode
        || moved (now.autoGainDb, cached.autoGainDb, 0.02) || moved (now.rangeDb, cached.rangeDb, 1e-5))
        return true;

    for (size_t i = 0; i < (size_t) graphBands; ++i)
    {
        const auto& a = now.bands[i];
        const auto& b = cached.bands[i];
        // Only the fields listed here trigger a rebuild. A further Band field that shapes the
        // curves has to be added, or changing it leaves the old curves on screen.
        if (a.used != b.used || a.enabled != b.enabled || a.dynamic != b.dynamic || a.slopeFree != b.slopeFree
            || a.spectral != b.spectral || a.speakers != b.speakers || a.shape != b.shape || a.routing != b.routing
            || std::abs (a.frequency - b.frequency) >= 1e-9 || std::abs (a.gain - b.gain) >= 1e-9
            || std::abs (a.q - b.q) >= 1e-9 || std::abs (a.slope - b.slope) >= 1e-9)
            return true;

        if (moved (now.offsets[i], cached.offsets[i], 0.03))
            return true;
    }

    return false;
}

bool showsDynamicCurves (const ResponseInputs& inputs) noexcept
{
    return std::any_of (inputs.offsets.begin(), inputs.offsets.end(), [] (double o) { return std::abs (o) > offsetShownDb; });
}

//==============================================================================
void RangePeak::feed (double levelDb) noexcept
{
    // With a cap of 30, +14 dB counts as 14, -12 dB as 12 and -80 dB as 30.
    peak = std::max (peak, levelDb >= 0.0 ? levelDb : std::min (cap, -levelDb));
}

// Depths are stored without the cap, since the cap may differ by the time a kept curve feeds them
// again.
void LevelExtremes::take (double levelDb) noexcept
{
    if (levelDb >= 0.0)
        above = std::max (above, levelDb);
    else
        below = std::max (below, -levelDb);
}

// The largest of the levels' feeds: the cap only ever lowers a depth, so the deepest one's is the largest.
void RangePeak::feed (const LevelExtremes& e) noexcept
{
    peak = std::max (peak, e.above);
    // An untouched below stays at minus infinity: the curve had no level under 0 dB and adds no
    // depth.
    if (e.below > -std::numeric_limits<double>::infinity())
        peak = std::max (peak, std::min (cap, e.below));
}

double rangeCap (const ResponseInputs& inputs) noexcept
{
    double sum = std::abs (inputs.output) + std::abs (inputs.autoGainDb) + 6.0;
    // Boosts and cuts both add their size after scaling. Output -3, Auto Gain 2 and bands of +12
    // and -8 dB at a scale of 1.5 give 3 + 2 + 6 + 18 + 12 = 41.
    for (const auto& b : inputs.bands)
        if (b.enabled && cadra::editing::shapeHasGain (b.shape))
            sum += std::abs (b.gain * inputs.gainScale);
    return std::max (30.0, sum);
}

float autoRangeTarget (double peak) noexcept
{
    // A peak of 14 becomes 15.12 and rounds up to 18; a peak of 5 becomes 5.4 and is raised to 12.
    // Negative, infinite and NaN peaks also end at 12.
    double target = peak >= 0.0 && std::isfinite (peak) ? 1.08 * std::min (peak, 2048.0) : 0.0;
    target = std::max (target, 12.0);
    // 1.08 is not exact in binary: 1.08 * 25 comes out a hair above 27, which must stay 27.
    target = std::ceil (target / 3.0 - 1e-9) * 3.0;
    // The upper limit comes after the rounding, so the largest range is 2048 and not a multiple of
    // 3.
    return (float) std::clamp (target, 3.0, 2048.0);
}

float fittedGraphRange (float currentRangeDb, float targetRangeDb) noexcept
{
    // From 24 dB a target of 21 changes nothing while 18 is taken. Targets come in steps of 3, so
    // a peak hovering around one step does not make the graph flip between two ranges.
    if (targetRangeDb > currentRangeDb || targetRangeDb <= currentRangeDb - 6.0f)
        return targetRangeDb;
    return currentRangeDb;
}

//==============================================================================
void computeResponseTables (const CadraProcessor& processor, const ResponseInputs& inputs, ResponseTables& tables,
                            RangePeak& peak, const KeptBands* kept)
{
    tables.dynamicCurvesShown = showsDynamicCurves (inputs);

    for (int i = 0; i < graphBands; ++i)
    {
        const auto& record = inputs.bands[(size_t) i];
        // The rows of a disabled band are not written and hold whatever the tables held before, so
        // they must not be drawn.
        if (! record.enabled)
            continue;

        const double offset = inputs.offsets[(size_t) i];
        const bool offsetShown = std::abs (offset) > offsetShownDb;
        // A band may be marked kept only if its rows were filled earlier from the same record,
        // scale, rate and offset, including the dynamic row if its offset is shown. Its extremes
        // are fed again so that a fresh peak still takes it into account.
        if (kept != nullptr && (*kept)[(size_t) i])
        {
            peak.feed (tables.bandExtremes[i]);
            if (offsetShown)
                peak.feed (tables.dynamicExtremes[i]);
            continue;
        }

        // What magnitude() of this band gives, from the record read for this rebuild: asking the
        // processor per point would look its parameters up 221 times over.
        auto scaled = record;
        scaled.gain = record.gain * inputs.gainScale;
        const auto design = cadra::designBandTransfer (scaled, inputs.sampleRate);
        auto& extremes = tables.bandExtremes[i];
        // take only ever raises the extremes, so without this reset a former, larger curve would
        // go on widening the range.
        extremes = {};
        for (int k = 0; k < bandGridSize; ++k)
        {
            const double d = responseLevelDb (cadra::bandMagnitude (design, bandGridFrequency (k)));
            tables.band[i][k] = (float) d;
            extremes.take (d);
        }
        peak.feed (extremes);

        tables.dynamicExtremes[i] = {};
        if (! offsetShown)
            continue;

        auto moved = scaled;
        // The live offset is added after scaling and is not scaled itself: gain 6 at a scale of
        // 0.5 with an offset of -2 gives 1 dB.
        moved.gain = scaled.gain + offset;
        const auto movedDesign = cadra::designBandTransfer (moved, inputs.sampleRate);
        auto& dynamicExtremes = tables.dynamicExtremes[i];
        for (int k = 0; k < bandGridSize; ++k)
        {
            const double d = responseLevelDb (cadra::bandMagnitude (movedDesign, bandGridFrequency (k)));
            tables.dynamicBand[i][k] = (float) d;
            dynamicExtremes.take (d);
        }
        peak.feed (dynamicExtremes);
    }

    // The whole EQ designed once for all its points (and once more with the live dynamic gains).
    const auto flat = processor.responseDesign (nullptr);
    // Filled only when dynamic curves are shown; the loop below reads it under the same flag.
    CadraProcessor::ResponseDesign dynamic;
    if (tables.dynamicCurvesShown)
        dynamic = processor.responseDesign (inputs.offsets.data());

    tables.channelsDiffer = false;
    for (int k = 0; k < sumGridSize; ++k)
    {
        const double f = sumGridFrequency (k);
        // The whole-EQ level is the mean power of these two (what magnitude() of no band gives).
        const auto [l, r] = CadraProcessor::channelMagnitudes (flat, f);
        const double total = responseLevelDb (overallLevel (l, r));
        const double left = responseLevelDb (l), right = responseLevelDb (r);
        tables.total[k] = (float) total;
        tables.left[k] = (float) left;
        tables.right[k] = (float) right;
        // One grid point more than 0.01 dB apart is enough. Two silent outputs both read -2000 dB
        // and count as equal.
        if (std::abs (left - right) > 0.01)
            tables.channelsDiffer = true;
        peak.feed (total);
        peak.feed (left);
        peak.feed (right);

        if (tables.dynamicCurvesShown)
        {
            const auto [dl, dr] = CadraProcessor::channelMagnitudes (dynamic, f);
            const double d = responseLevelDb (overallLevel (dl, dr));
            tables.dynamicSum[k] = (float) d;
            peak.feed (d);
        }
    }
}

void feedBandPeaks (const CadraProcessor& processor, const ResponseInputs& inputs, bool dynamicCurvesShown,
                    RangePeak& peak)
{
    const auto flat = processor.responseDesign (nullptr);
    CadraProcessor::ResponseDesign dynamic;
    if (dynamicCurvesShown)
        dynamic = processor.responseDesign (inputs.offsets.data());

    for (const auto& b : inputs.bands)
    {
        if (! b.enabled)
            continue;

        // Bands may be set below 20 Hz or above 20 kHz; those are measured at the nearest edge of
        // the graph.
        const double f = std::clamp (b.frequency, lowestFrequency, highestFrequency);
        const auto [l, r] = CadraProcessor::channelMagnitudes (flat, f);
        peak.feed (responseLevelDb (overallLevel (l, r)));
        peak.feed (responseLevelDb (l));
        peak.feed (responseLevelDb (r));

        if (dynamicCurvesShown)
        {
            // The mean of both outputs lies between them, so feeding left and right already covers
            // it.
            const auto [dl, dr] = CadraProcessor::channelMagnitudes (dynamic, f);
            peak.feed (responseLevelDb (dl));
            peak.feed (responseLevelDb (dr));
        }
    }
}

void buildCurvePath (juce::Path& path, const float* levelsDb, int count, double (*gridFrequency) (int) noexcept,
                     juce::Rectangle<int> area, float rangeDb)
{
    path.clear();
    const float top = (float) area.getY() + 2.0f;
    const float bottom = (float) area.getBottom() - 2.0f;

    for (int k = 0; k < count; ++k)
    {
        const float x = graphX (area, gridFrequency (k));
        // In an area less than 4 pixels high bottom would lie above top; taking the larger keeps
        // the limits in order.
        const float y = juce::jlimit (top, std::max (top, bottom), graphY (area, rangeDb, levelsDb[k]));
        if (k == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
}

const juce::Path& CachedStroke::of (const juce::Path& curve, std::uint64_t curveVersion, float strokeWidth,
                                    float pixelScale)
{
    // The curve itself is not compared, so the caller must change the version whenever the path
    // changes. Width and scale start at -1, so the first call with real values strokes even at
    // version 0.
    if (curveVersion != version || strokeWidth != width || pixelScale != scale)
    {
        juce::PathStrokeType (strokeWidth).createStrokedPath (outline, curve, juce::AffineTransform(), pixelScale);
        version = curveVersion;
        width = strokeWidth;
        scale = pixelScale;
    }
    return outline;
}

void buildDashedCurve (juce::Path& dashed, const juce::Path& curve)
{
    static constexpr float dashes[] { 4.0f, 4.0f };
    // dashed is emptied before curve is read, so the two must be different paths.
    dashed.clear();
    juce::PathStrokeType (1.1f).createDashedStroke (dashed, curve, dashes, 2, juce::AffineTransform(), 1.0f);
}
} // namespace cadra::ui
