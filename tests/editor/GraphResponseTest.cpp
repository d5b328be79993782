/*
 * Checks the response graph's numbers, from the mapping between pixels, hertz and decibels up to
 * the curves drawn for a configured processor. The curve tests set parameters on a CadraProcessor,
 * take a snapshot with readResponseInputs, and let computeResponseTables fill the curve tables and
 * a RangePeak. That peak then goes through autoRangeTarget and fittedGraphRange to give the
 * vertical range. The rebuild tests work on hand-filled ResponseInputs, because responseChanged
 * and rangeCap need only the snapshot and no processor. A snapshot does not follow later parameter
 * changes, so parameters have to be set before it is read.
 */
#include "editor/GraphResponse.h"
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace cadra::ui;

namespace
{
const double inf = std::numeric_limits<double>::infinity();

// Has no floor, unlike responseLevelDb: a magnitude of 0 gives minus infinity here. It serves as
// the independent conversion that the table values are compared with.
double dB (double magnitude) { return 20.0 * std::log10 (magnitude); }

// Automation as a host sends it: straight to the parameter, past the processor's write rules.
void setPlain (CadraProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    // A fatal assertion returns from this helper only, so after an unknown id the calling test is
    // marked failed but keeps running.
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Sets six parameters of band b and leaves the others, such as q or dynamic, as they were. Tests
// that need those set them separately. Choices such as shape and routing are passed as their plain
// index.
void useBand (CadraProcessor& p, int b, int shape, double hz, float gain, int routing = cadra::routingStereo)
{
    setPlain (p, CadraProcessor::bandId (b, "used"), 1.0f);
    setPlain (p, CadraProcessor::bandId (b, "enabled"), 1.0f);
    setPlain (p, CadraProcessor::bandId (b, "shape"), (float) shape);
    setPlain (p, CadraProcessor::bandId (b, "frequency"), (float) hz);
    setPlain (p, CadraProcessor::bandId (b, "gain"), gain);
    setPlain (p, CadraProcessor::bandId (b, "routing"), (float) routing);
}

const juce::Rectangle<int> defaultGraph { 0, 152, 1080, 330 };

// The tables are too large for the stack of a test thread's frame in a table of cases.
struct Rebuild
{
    ResponseInputs inputs;
    std::unique_ptr<ResponseTables> tables = std::make_unique<ResponseTables>();
    RangePeak peak;
    // Filled by readResponseInputs through its last argument, so it has to be declared with the
    // other results and not derived from the tables.
    bool dynamicBandsActive = false;

    explicit Rebuild (const CadraProcessor& p, float rangeDb = 12.0f)
    {
        // The order matters: the cap is computed from the inputs, and it must be in place before
        // the peak is handed on, because feed() limits cuts by it. feedBandPeaks is not run here;
        // tests that need the exact band peaks call it afterwards.
        inputs = readResponseInputs (p, defaultGraph.toFloat(), rangeDb, dynamicBandsActive);
        peak.cap = rangeCap (inputs);
        computeResponseTables (p, inputs, *tables, peak);
    }
};
} // namespace

//==============================================================================
TEST (GraphGeometry, AxesMapTheWorkedPointsAndRoundTrip)
{
    // The top 16 pixels stay free and the range spans the rest: 416 - 16 = 400 pixels, from 152 +
    // 16 = 168 down to 568. With a range of 12 dB, 0 dB lies in the middle at 368 and 24 dB lands
    // another 200 pixels above the top, at -32.
    const juce::Rectangle<int> area { 0, 152, 1080, 416 };
    EXPECT_FLOAT_EQ (graphY (area, 12.0f, 12.0), 168.0f);
    EXPECT_FLOAT_EQ (graphY (area, 12.0f, 0.0), 368.0f);
    EXPECT_FLOAT_EQ (graphY (area, 12.0f, -12.0), 568.0f);
    EXPECT_FLOAT_EQ (graphY (area, -12.0f, 12.0), 168.0f) << "the span is a magnitude";
    EXPECT_FLOAT_EQ (graphY (area, 12.0f, 24.0), -32.0f) << "outside the range maps outside without limit";
    EXPECT_TRUE (std::isfinite (graphY (area, 0.0f, 1.0))) << "a zero range divides by 0.001";
    // 10 - 16 would be negative, so the usable height is held at 1 pixel: 100 + 16 + 0.5 = 116.5.
    EXPECT_FLOAT_EQ (graphY ({ 0, 100, 50, 10 }, 12.0f, 0.0), 116.5f) << "a graph lower than 16 pixels keeps 1";

    // Frequencies outside 20 Hz to 20 kHz are pinned to the graph's edges, while levels outside
    // the range are not pinned by graphY.
    const struct { double hz; float x; } edges[] { { 10.0, 0.0f }, { 20.0, 0.0f }, { 20000.0, 1080.0f }, { 1.0e6, 1080.0f } };
    for (const auto& e : edges)
        EXPECT_FLOAT_EQ (graphX (area, e.hz), e.x) << e.hz;

    EXPECT_EQ (graphFrequency (area, -50.0f), 20.0);
    EXPECT_EQ (graphFrequency (area, 5000.0f), 20000.0);

    // A left edge other than 0 shows whether both directions apply the offset; with x = 0 a
    // missing one would go unnoticed.
    const juce::Rectangle<int> shifted { 37, 10, 900, 300 };
    for (double hz : { 20.0, 31.5, 440.0, 1000.0, 8765.4, 20000.0 })
        EXPECT_NEAR (graphFrequency (shifted, graphX (shifted, hz)) / hz, 1.0, 1e-5) << hz;
    // The axis is logarithmic, so the middle is sqrt (20 * 20000) = 632.46 Hz, half of 900 pixels
    // from the left edge at 37.
    EXPECT_NEAR (graphX (shifted, 632.455532), 37.0f + 450.0f, 1e-3) << "the geometric middle is the middle";
}

TEST (GraphGeometry, LevelsOfNonFiniteMagnitudesStayNumbers)
{
    EXPECT_DOUBLE_EQ (responseLevelDb (1.0), 0.0);
    EXPECT_DOUBLE_EQ (responseLevelDb (10.0), 20.0);
    EXPECT_DOUBLE_EQ (responseLevelDb (0.0), -2000.0);
    // Positive infinity goes to the upper limit, while NaN and negative infinity go to the lower
    // one, so path coordinates never receive a value that is not finite.
    EXPECT_DOUBLE_EQ (responseLevelDb (inf), 2048.0);
    EXPECT_DOUBLE_EQ (responseLevelDb (-inf), -2000.0);
    EXPECT_DOUBLE_EQ (responseLevelDb (std::nan ("")), -2000.0);
}

TEST (GraphGeometry, CurvePointsStayTwoPixelsInsideTheGraph)
{
    const juce::Rectangle<int> area { 10, 100, 500, 200 };
    float levels[sumGridSize];
    // Alternating between the two extreme levels drives neighbouring points past opposite edges,
    // so the top and the bottom limit are both exercised in one path.
    for (int k = 0; k < sumGridSize; ++k)
        levels[k] = k % 2 == 0 ? 2048.0f : -2000.0f;

    juce::Path path;
    path.startNewSubPath (0, 0); // whatever was there before goes
    buildCurvePath (path, levels, sumGridSize, sumGridFrequency, area, 12.0f);

    const auto bounds = path.getBounds();
    EXPECT_FLOAT_EQ (bounds.getX(), 10.0f);
    EXPECT_FLOAT_EQ (bounds.getRight(), 510.0f);
    // The limits are 100 + 2 and 300 - 2. Only the height is inset; the curve still spans the full
    // width from 10 to 510.
    EXPECT_FLOAT_EQ (bounds.getY(), 102.0f);
    EXPECT_FLOAT_EQ (bounds.getBottom(), 298.0f);
}

//==============================================================================
TEST (GraphRebuild, OnlyChangesThatShapeACurveCount)
{
    ResponseInputs base;
    base.sampleRate = 48000.0;
    base.output = -3.0;
    base.gainScale = 1.0;
    base.autoGainDb = 1.0;
    base.channels = 2;
    base.rangeDb = 12.0f;
    base.bounds = { 0.0f, 152.0f, 1080.0f, 330.0f };
    base.bands[3].enabled = true;
    base.bands[3].dynamic = true;
    base.bands[3].gain = 3.0;
    base.offsets[3] = -2.0;

    // Pairs of cases bracket each tolerance from both sides, for example 0.02 and 0.04 dB for the
    // dynamic gain. Where just one tiny change is listed and it must rebuild, as for output and
    // output pan, even the smallest step counts.
    const struct { const char* what; std::function<void (ResponseInputs&)> change; bool rebuild; } cases[] {
        { "nothing", [] (ResponseInputs&) {}, false },
        { "dynamic gain by 0.02 dB", [] (ResponseInputs& in) { in.offsets[3] += 0.02; }, false },
        { "dynamic gain by 0.04 dB", [] (ResponseInputs& in) { in.offsets[3] += 0.04; }, true },
        { "Auto Gain by 0.015 dB", [] (ResponseInputs& in) { in.autoGainDb += 0.015; }, false },
        { "Auto Gain by 0.025 dB", [] (ResponseInputs& in) { in.autoGainDb += 0.025; }, true },
        { "band gain by 5e-10", [] (ResponseInputs& in) { in.bands[3].gain += 5e-10; }, false },
        { "band gain by 2e-9", [] (ResponseInputs& in) { in.bands[3].gain += 2e-9; }, true },
        { "frequency of an unused band", [] (ResponseInputs& in) { in.bands[9].frequency = 50.0; }, true },
        { "speakers", [] (ResponseInputs& in) { in.bands[3].speakers = 1; }, true },
        { "routing", [] (ResponseInputs& in) { in.bands[3].routing = cadra::routingSide; }, true },
        { "threshold (shapes no curve)", [] (ResponseInputs& in) { in.bands[3].threshold = -50.0; }, false },
        { "detector frequency", [] (ResponseInputs& in) { in.bands[3].detectorFrequency = 80.0; }, false },
        { "output pan by a hair", [] (ResponseInputs& in) { in.outputPan = 1.0e-6f; }, true },
        { "output pan mode", [] (ResponseInputs& in) { in.outputPanMode = 1.0f; }, true },
        { "output by 1e-6 dB", [] (ResponseInputs& in) { in.output += 1.0e-6; }, true },
        { "channel count", [] (ResponseInputs& in) { in.channels = 1; }, true },
        { "graph bounds", [] (ResponseInputs& in) { in.bounds.setHeight (331.0f); }, true },
        { "range by 1e-6 dB", [] (ResponseInputs& in) { in.rangeDb += 1.0e-6f; }, false },
        { "range by 1e-4 dB", [] (ResponseInputs& in) { in.rangeDb += 1.0e-4f; }, true },
        { "sample rate", [] (ResponseInputs& in) { in.sampleRate = 44100.0; }, true },
    };

    for (const auto& c : cases)
    {
        // Each case changes a fresh copy, so no change carries over into the next comparison.
        auto now = base;
        c.change (now);
        EXPECT_EQ (responseChanged (now, base), c.rebuild) << c.what;
    }
}

// Growing follows the target at once: a peak of 20 takes the range from 12 to 24. Shrinking waits:
// a peak of 17 leaves it at 24, and only 15 brings it down to 18, a step of 6 dB.
TEST (GraphRebuild, AutoRangeGrowsAtOnceAndShrinksOnlyInLargeSteps)
{
    // Peaks in sequence and the range after each rebuild, starting from the initial 12 dB.
    const struct { double peak; float range; } steps[] {
        { 0.0, 12.0f }, { 20.0, 24.0f }, { 17.0, 24.0f }, { 15.0, 18.0f }, { 0.0, 12.0f },
    };
    // Carried from one step to the next, so the order of the rows is part of the test.
    float range = 12.0f;
    for (const auto& s : steps)
    {
        range = fittedGraphRange (range, autoRangeTarget (s.peak));
        EXPECT_EQ (range, s.range) << s.peak;
    }

    // Targets never fall below 12 or rise above 2048. A non-finite peak gives the minimum and not
    // the maximum, so infinity ends at 12 while a finite 1.0e6 ends at 2048.
    const struct { double peak; float target; } targets[] {
        { 30.0, 33.0f }, { 25.0, 27.0f }, { 11.2, 15.0f }, { -4.0, 12.0f }, { inf, 12.0f },
        { std::nan (""), 12.0f }, { 1.0e6, 2048.0f },
    };
    for (const auto& t : targets)
        EXPECT_EQ (autoRangeTarget (t.peak), t.target) << t.peak;
}

TEST (GraphRebuild, CutsCountOnlyUpToTheCap)
{
    ResponseInputs in;
    in.gainScale = 0.5;
    in.output = -4.0;
    in.autoGainDb = 2.0;
    in.bands[0].enabled = true;
    in.bands[0].gain = 10.0;                         // Bell: counts, scaled
    in.bands[1].enabled = true;
    in.bands[1].shape = cadra::shapeLowCut;
    in.bands[1].gain = 12.0;                         // no gain of its own
    in.bands[2].enabled = false;
    in.bands[2].gain = 24.0;                         // switched off
    in.bands[3].enabled = true;
    in.bands[3].shape = cadra::shapeTiltShelf;
    in.bands[3].gain = -40.0;
    // The terms are the output's magnitude 4, Auto Gain 2, a fixed 6, then the scaled band gains
    // 10 * 0.5 = 5 and |-40| * 0.5 = 20, 37 in all. The low cut and the disabled band add nothing.
    EXPECT_DOUBLE_EQ (rangeCap (in), 4.0 + 2.0 + 6.0 + 5.0 + 20.0);
    in.bands[3].gain = 0.0;
    // Without the tilt shelf the sum is only 4 + 2 + 6 + 5 = 17, and the lower limit of 30 takes
    // over.
    EXPECT_DOUBLE_EQ (rangeCap (in), 30.0);

    RangePeak peak;
    peak.cap = 30.0;
    // A cut counts by its magnitude but no further than the cap, so -200 becomes 30.
    peak.feed (-200.0);
    EXPECT_EQ (peak.peak, 30.0);
    peak.feed (-10.0);
    peak.feed (12.0);
    EXPECT_EQ (peak.peak, 30.0);
    // The cap holds back cuts only: a boost of 31 passes it and raises the peak.
    peak.feed (31.0);
    EXPECT_EQ (peak.peak, 31.0);
}

//==============================================================================
TEST (GraphCurves, NoBandGivesAFlatSumAtTheOutputGain)
{
    CadraProcessor p;
    setPlain (p, "output", 6.0f);
    Rebuild r (p);

    EXPECT_FALSE (r.tables->channelsDiffer);
    EXPECT_FALSE (r.tables->dynamicCurvesShown);
    EXPECT_FALSE (r.dynamicBandsActive);
    for (int k = 0; k < sumGridSize; ++k)
        ASSERT_NEAR (r.tables->total[k], 6.0f, 1e-4f) << k;
    EXPECT_DOUBLE_EQ (r.inputs.sampleRate, 48000.0) << "an unprepared processor is drawn at 48 kHz";
    EXPECT_FLOAT_EQ (autoRangeTarget (r.peak.peak), 12.0f);
}

TEST (GraphCurves, CurvesAreTheProcessorsMagnitudesInDecibels)
{
    CadraProcessor p;
    setPlain (p, "gainScale", 0.8f);
    useBand (p, 2, cadra::shapeBell, 300.0, 9.0f, cadra::routingMid);
    useBand (p, 5, cadra::shapeHighShelf, 4000.0, -6.0f, cadra::routingSide);
    useBand (p, 7, cadra::shapeLowCut, 60.0, 0.0f);
    Rebuild r (p);

    // Exact equality is possible because both sides start from the same magnitude in double and
    // are narrowed to float last. An approximate comparison would hide a table that took another
    // route.
    for (int b : { 2, 5, 7 })
        for (int k = 0; k < bandGridSize; ++k)
            ASSERT_EQ (r.tables->band[b][k], (float) dB (p.magnitude (bandGridFrequency (k), b))) << b << " " << k;

    for (int k = 0; k < sumGridSize; ++k)
    {
        const double f = sumGridFrequency (k);
        const auto lr = p.channelMagnitudes (f, nullptr);
        ASSERT_EQ (r.tables->total[k], (float) dB (p.magnitude (f, -1))) << k;
        ASSERT_EQ (r.tables->left[k], (float) dB (lr[0])) << k;
        ASSERT_EQ (r.tables->right[k], (float) dB (lr[1])) << k;
    }
    EXPECT_FALSE (r.tables->channelsDiffer) << "Mid and Side bands act alike on both outputs";
}

TEST (GraphCurves, DynamicCurvesAddTheLiveGainToTheBandAndTheSum)
{
    CadraProcessor p;
    useBand (p, 0, cadra::shapeBell, 1000.0, 4.0f);
    setPlain (p, "gainScale", 0.5f);

    bool active = false;
    auto in = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);
    // The band's "dynamic" parameter is not set in this test; an offset other than 0 is enough for
    // the dynamic curves to be shown.
    in.offsets[0] = -3.0; // what the audio thread would publish for a band held down by 3 dB

    auto tables = std::make_unique<ResponseTables>();
    RangePeak peak;
    computeResponseTables (p, in, *tables, peak);
    ASSERT_TRUE (tables->dynamicCurvesShown);

    auto lowered = p.band (0);
    // The gain scale applies to the band's own gain but not to the live offset: 4 * 0.5 - 3 = -1
    // dB, which is also the level expected at the centre frequency below.
    lowered.gain = 4.0 * 0.5 - 3.0;
    for (int k = 0; k < bandGridSize; k += 20)
        EXPECT_EQ (tables->dynamicBand[0][k], (float) dB (cadra::bandMagnitude (lowered, bandGridFrequency (k), 48000.0)));

    const auto atCentre = p.channelMagnitudes (1000.0, in.offsets.data());
    EXPECT_NEAR (dB (atCentre[0]), -1.0, 0.01);
    for (int k = 0; k < sumGridSize; k += 32)
    {
        const auto lr = p.channelMagnitudes (sumGridFrequency (k), in.offsets.data());
        // The dynamic sum is the root of the mean power of both channels, not the mean of their
        // decibel values.
        EXPECT_EQ (tables->dynamicSum[k], (float) dB (std::sqrt ((lr[0] * lr[0] + lr[1] * lr[1]) / 2.0)));
    }
}

TEST (GraphCurves, ALeftBandSeparatesTheChannelsExceptOnAMonoOutput)
{
    using Set = juce::AudioChannelSet;
    for (const auto& layout : { Set::stereo(), Set::mono() })
    {
        CadraProcessor p;
        // The layout has to be set before the snapshot, which takes its channel count from it. The
        // second input bus stays disabled in both cases.
        ASSERT_TRUE (p.setBusesLayout ({ { layout, Set::disabled() }, { layout } }));
        useBand (p, 0, cadra::shapeBell, 1000.0, 6.0f, cadra::routingLeft);
        Rebuild r (p);
        EXPECT_EQ (r.inputs.channels, layout.size());
        EXPECT_EQ (r.tables->channelsDiffer, layout == Set::stereo()) << layout.getDescription();
    }

    // The counterpart with the same bell on both channels shows that the difference above comes
    // from the routing and not from the gain.
    CadraProcessor stereoBand;
    useBand (stereoBand, 0, cadra::shapeBell, 1000.0, 6.0f);
    EXPECT_FALSE (Rebuild (stereoBand).tables->channelsDiffer);
}

TEST (GraphCurves, ASingleLowCutFitsTheRangeAtTheCap)
{
    CadraProcessor p;
    useBand (p, 0, cadra::shapeLowCut, 1000.0, 0.0f);
    Rebuild r (p);
    feedBandPeaks (p, r.inputs, false, r.peak);

    // With no band gain to add, the cap stays at its lower limit of 30. The deep cut far below
    // 1000 Hz is held to that value, and the range grows from 12 to 33 in one step.
    EXPECT_DOUBLE_EQ (r.peak.cap, 30.0);
    EXPECT_DOUBLE_EQ (r.peak.peak, 30.0);
    EXPECT_EQ (fittedGraphRange (12.0f, autoRangeTarget (r.peak.peak)), 33.0f);
}

TEST (GraphCurves, ANarrowPeakBetweenGridPointsStillFitsTheRange)
{
    CadraProcessor p;
    // Between two points of both grids, and narrow enough to be missed by them.
    useBand (p, 0, cadra::shapeBell, 963.5, 20.0f);
    setPlain (p, CadraProcessor::bandId (0, "q"), 30.0f);
    Rebuild r (p);
    // Kept before feedBandPeaks adds to the same peak, to show that the grids alone miss the 20 dB
    // top by more than 1 dB.
    const double onGrid = r.peak.peak;
    feedBandPeaks (p, r.inputs, false, r.peak);
    EXPECT_LT (onGrid, 19.0);
    EXPECT_NEAR (r.peak.peak, 20.0, 0.01);
    EXPECT_EQ (autoRangeTarget (r.peak.peak), 24.0f);
}

TEST (GraphCurves, LiveDynamicsAreReadAndBypassHidesThem)
{
    CadraProcessor p;
    // prepareToPlay does not store the rate that getSampleRate returns, so it is set separately
    // first, as a JUCE host wrapper does.
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    useBand (p, 0, cadra::shapeBell, 1000.0, 0.0f);
    setPlain (p, CadraProcessor::bandId (0, "dynamic"), 1.0f);
    setPlain (p, CadraProcessor::bandId (0, "threshold"), -60.0f);
    setPlain (p, CadraProcessor::bandId (0, "range"), -12.0f);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // t runs on across the blocks, which keeps the sine free of jumps. 100 blocks of 512 samples
    // are about 1.07 seconds, time for the band's gain to move, and the amplitude of 0.5 is about
    // -6 dB, far above the -60 dB threshold.
    for (int n = 0, t = 0; n < 100; ++n)
    {
        for (int i = 0; i < 512; ++i, ++t)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t / 48000.0));
        p.processBlock (block, midi);
    }

    bool active = false;
    const auto live = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);
    EXPECT_TRUE (active);
    EXPECT_LT (live.offsets[0], -1.0) << "a loud tone above the threshold pulls the band down";
    EXPECT_TRUE (showsDynamicCurves (live));

    setPlain (p, "bypass", 1.0f);
    // No audio is processed between the two snapshots, so the offset drops to 0 without waiting
    // for another block.
    const auto bypassed = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);
    EXPECT_TRUE (active) << "the band still has dynamics, the bypass only hides them";
    EXPECT_EQ (bypassed.offsets[0], 0.0);
    EXPECT_FALSE (showsDynamicCurves (bypassed));
    EXPECT_TRUE (responseChanged (bypassed, live));

    // Bypass is lifted again first, otherwise it could be the cause of the zero offset checked for
    // the spectral band.
    setPlain (p, "bypass", 0.0f);
    setPlain (p, CadraProcessor::bandId (0, "spectral"), 1.0f);
    const auto spectral = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);
    EXPECT_FALSE (active) << "spectral bands have no live dynamic curve";
    EXPECT_EQ (spectral.offsets[0], 0.0);
}

TEST (GraphCurves, CheckingForChangesAllocatesNothing)
{
    CadraProcessor p;
    useBand (p, 0, cadra::shapeBell, 1000.0, 6.0f);
    bool active = false;
    auto cached = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);

    // Counting starts after the processor and the first snapshot exist, so only the repeated
    // reading and comparing is measured. A heap-owning member in ResponseInputs that allocates
    // when filled would make this fail.
    harlune::test::AllocationCounter counter;
    for (int tick = 0; tick < 10; ++tick)
    {
        const auto now = readResponseInputs (p, defaultGraph.toFloat(), 12.0f, active);
        EXPECT_FALSE (responseChanged (now, cached));
    }
    EXPECT_EQ (counter.count(), 0u);
}
