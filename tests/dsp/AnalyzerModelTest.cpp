/*
 * Checks the spectrum model by feeding it hand-built snapshots and comparing its levels with
 * transforms worked out independently here. A test primes the snapshot's header and the settings,
 * writes the channels, calls update, then reads rawDb, displayDb or overlapStrength. Two
 * references serve this: a direct sum in long double for single bins, and a plain radix-2 chain
 * with release for whole spectra over successive updates. The model carries levels and ribbon time
 * from one update to the next, so the order of updates matters, and cases that need a clean start
 * build their own model.
 */
#include "dsp/analyser/AnalyzerModel.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace
{
using cadra::AnalyzerModel;
using cadra::AnalyzerSettings;
using cadra::AnalyzerSnapshot;
using cadra::SpectrumSource;

constexpr double kPi = 3.14159265358979323846;

// Power of bin k of one windowed frame pair, by a direct transform in long double: a symmetric
// Hann window, amplitude-normalised by its sum (twice for the bins between 0 and Nyquist),
// left and right powers averaged.
double referenceDb (const std::vector<double>& left, const std::vector<double>& right, std::size_t k)
{
    const auto n = left.size();
    long double windowSum = 0;
    std::complex<long double> l, r;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Dividing by n - 1 makes the window symmetric: i = 0 and i = n - 1 both give 0.5 - 0.5 =
        // 0. A periodic window, divided by n, would have a different sum and slightly different
        // levels.
        const long double w = 0.5L - 0.5L * std::cos (2.0L * kPi * (long double) i / (long double) (n - 1));
        // Taking k * i modulo n drops whole turns in exact integer arithmetic, so the angle stays
        // within one turn and loses no precision. For k = 3000, i = 8191 and n = 8192 the product
        // 24573000 becomes 5192.
        const long double angle = -2.0L * kPi * (long double) ((k * i) % n) / (long double) n;
        const std::complex<long double> e (std::cos (angle), std::sin (angle));
        windowSum += w;
        l += (long double) left[i] * w * e;
        r += (long double) right[i] * w * e;
    }
    // A sine of amplitude A at a bin centre splits between the bin and its mirror image, so its
    // sum is A * windowSum / 2 and needs the factor two. Bins 0 and n / 2 have no mirror and take
    // the factor one.
    const long double scale = (k == 0 || k == n / 2 ? 1.0L : 2.0L) / windowSum;
    const long double power = (std::norm (l) + std::norm (r)) * scale * scale / 2.0L;
    // The lower limit of 1e-16 keeps the logarithm finite for silence and gives -160 dB, the same
    // value the tests expect from the model for a silent bin.
    return 10.0 * std::log10 (std::max ((double) power, 1e-16));
}

// Picks a channel by trace number, 0 to 2, and side: trace 1 with right set gives index 3, postR.
// The order must match the values of SpectrumSource, because the tests cast the same trace number
// to it. The index is not checked.
float* channel (AnalyzerSnapshot& s, int trace, bool right)
{
    float* const all[] = { s.preL, s.preR, s.postL, s.postR, s.externalL, s.externalR };
    return all[2 * trace + (right ? 1 : 0)];
}

// GoogleTest builds a new fixture for each test, so the model has no history and the settings hold
// their defaults when a test body begins. Within a test, changes to the snapshot and settings last
// from one case to the next unless they are set again.
class AnalyzerModelTest : public ::testing::Test
{
protected:
    // Writes a sine at the centre of `bin` into one channel's newest `count` samples.
    void sine (float* target, std::size_t count, double amplitude, int bin, int size, double phase = 0.3)
    {
        // The period depends on size and not on count, so 1500 samples at bin 64 of 2048 hold
        // 46.875 cycles. At bin 0 the sine part stands still and each sample is amplitude * sin
        // (phase).
        for (std::size_t i = 0; i < count; ++i)
            target[i] = (float) (amplitude * std::sin (2.0 * kPi * bin * (double) i / size + phase));
    }

    // Clears the full capacity and not just sampleCount, so nothing written by an earlier case
    // turns up when a later one uses more samples. The header fields stay as they are.
    void silence()
    {
        for (int t = 0; t < 3; ++t)
        {
            std::fill (channel (*snapshot, t, false), channel (*snapshot, t, false) + AnalyzerSnapshot::capacity, 0.0f);
            std::fill (channel (*snapshot, t, true), channel (*snapshot, t, true) + AnalyzerSnapshot::capacity, 0.0f);
        }
    }

    // The frame the model must analyse: the newest `size` samples, zeros in front when fewer.
    std::vector<double> frameOf (const float* samples, int size) const
    {
        std::vector<double> frame ((std::size_t) size, 0.0);
        const auto count = (std::size_t) snapshot->sampleCount;
        // Copies backwards from the newest sample. With 1500 samples and a size of 2048,
        // samples[1499] goes to frame[2047] and samples[0] to frame[548], which leaves 548 zeros
        // in front. With no samples the loop does not run, so count - 1 cannot wrap.
        for (std::size_t i = 0; i < std::min<std::size_t> (count, (std::size_t) size); ++i)
            frame[(std::size_t) size - 1 - i] = samples[count - 1 - i];
        return frame;
    }

    // Each call runs a direct sum over the whole frame, so its cost grows with size for every bin
    // asked for. Tests use it for a few bins around a sine; whole spectra are compared with
    // AnalyzerReference.
    double referenceFor (int trace, int size, std::size_t bin) const
    {
        auto& s = const_cast<AnalyzerSnapshot&> (*snapshot);
        return referenceDb (frameOf (channel (s, trace, false), size), frameOf (channel (s, trace, true), size), bin);
    }

    // Sets the requested size and the snapshot's header but leaves the samples alone, so it may
    // come before or after the channels are written.
    void prime (int size, double rate, std::size_t count)
    {
        settings.fftSize = size;
        snapshot->sampleRate = rate;
        snapshot->sampleCount = count;
        // Starting far above zero leaves room for the case that moves the position back by 256.
        snapshot->endPosition = 1u << 20;
        // Without this flag the model would report the External trace as silent whatever its
        // channels hold.
        snapshot->externalConnected = true;
    }

    std::unique_ptr<AnalyzerSnapshot> snapshot = std::make_unique<AnalyzerSnapshot>();
    AnalyzerModel model;
    AnalyzerSettings settings;
};

TEST_F (AnalyzerModelTest, StartsSilentAtTheDefaultSizeAndRate)
{
    EXPECT_EQ (model.fftSize(), 2048);
    // Half the size plus one, 2048 / 2 + 1 = 1025, counts the bins from 0 Hz up to and including
    // Nyquist.
    EXPECT_EQ (model.binCount(), 1025u);
    EXPECT_EQ (model.sampleRate(), 48000.0);
    EXPECT_FALSE (model.externalConnected());
    for (auto source : { SpectrumSource::Pre, SpectrumSource::Post, SpectrumSource::External })
        for (std::size_t k = 0; k < model.binCount(); ++k)
            ASSERT_EQ (model.rawDb (source)[k], -160.0f);
    for (std::size_t k = 0; k < model.binCount(); ++k)
        ASSERT_EQ (model.overlapStrength()[k], 0.0f);
}

TEST_F (AnalyzerModelTest, SinesAtBinCentresLandInTheirBinsAtTheirLevels)
{
    const struct
    {
        int size;
        double rate;
        int bin;
        double amplitude;
        // A silent right channel halves the averaged power, which costs 10 * log10 (2) = 3.0103
        // dB: amplitude 0.01 on the left alone reads -40 - 3.0103.
        bool leftOnly;
        std::size_t count;
        double expectDb;  // the reading in the sine's bin
    } cases[] = {
        { 2048, 48000.0, 100, 1.0, false, 2048, 0.0 },
        { 2048, 48000.0, 100, 1.0, true, 2048, -3.0103 },    // energy of left and right averaged
        { 4096, 44100.0, 37, 0.5, false, 16384, -6.0206 },   // older samples are not in the frame
        { 8192, 96000.0, 3000, 0.1, false, 9000, -20.0 },
        { 16384, 48000.0, 5, 1.0, false, 16384, 0.0 },
        { 16384, 192000.0, 8000, 0.01, true, 16384, -43.0103 },
        // At 0 Hz and at Nyquist the "sine" is a constant (alternating) sin (0.3), read at its own level.
        { 2048, 48000.0, 0, 1.0, false, 2048, 20.0 * std::log10 (std::sin (0.3)) },
        { 4096, 48000.0, 2048, 1.0, false, 4096, 20.0 * std::log10 (std::sin (0.3)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.size << " points, bin " << c.bin << ", " << c.count << " samples");
        // The first two cases share size and rate. With one model for both, the second reading of
        // -3 dB would be a fall from 0 dB and come out blended with it.
        AnalyzerModel fresh;
        silence();
        prime (c.size, c.rate, c.count);

        // Junk in the samples before the newest frame must not reach the spectra.
        for (std::size_t i = 0; i + c.size < c.count; ++i)
            snapshot->preL[i] = snapshot->preR[i] = (i % 2 == 0 ? 1000.0f : -1000.0f);
        // Start of the newest frame: 9000 samples at a size of 8192 give 808, so the sine fills
        // exactly the part that is analysed.
        const auto frameStart = c.count - (std::size_t) c.size;
        sine (snapshot->preL + frameStart, (std::size_t) c.size, c.amplitude, c.bin, c.size);
        if (! c.leftOnly)
            sine (snapshot->preR + frameStart, (std::size_t) c.size, c.amplitude, c.bin, c.size);
        // Post and External get their own level, phase and side, so a mix-up of traces shows. Post
        // on one side at half amplitude lies 9.03 dB below a Pre sine on both sides, and External
        // at a quarter lies 15.05 dB below it.
        sine (snapshot->postL + frameStart, (std::size_t) c.size, c.amplitude / 2, c.bin, c.size, 1.1);
        sine (snapshot->externalR + frameStart, (std::size_t) c.size, c.amplitude / 4, c.bin, c.size, 2.0);

        fresh.update (*snapshot, 1.0 / 30.0, settings);
        ASSERT_EQ (fresh.fftSize(), c.size);
        ASSERT_EQ (fresh.binCount(), (std::size_t) c.size / 2 + 1);
        ASSERT_EQ (fresh.sampleRate(), c.rate);

        const auto* pre = fresh.rawDb (SpectrumSource::Pre);
        // A Hann window puts half of the centre's sum into each neighbour. Next to bin 0 that half
        // is doubled while the centre is not, so both bins read alike and the largest one is not
        // well defined.
        if (c.bin > 0 && c.bin < c.size / 2)  // at the edges the neighbour, scaled twice, reads the same
        {
            EXPECT_EQ (std::max_element (pre, pre + fresh.binCount()) - pre, c.bin);
        }
        EXPECT_NEAR (pre[c.bin], c.expectDb, 0.02);

        // Every bin that carries energy follows the independent transform.
        for (int trace = 0; trace < 3; ++trace)
            for (std::size_t k = (std::size_t) std::max (c.bin - 6, 0); k <= (std::size_t) std::min (c.bin + 6, c.size / 2); ++k)
            {
                const auto want = referenceFor (trace, c.size, k);
                if (want > -70.0)
                {
                    EXPECT_NEAR (fresh.rawDb ((SpectrumSource) trace)[k], want, 0.01) << "trace " << trace << " bin " << k;
                }
            }
    }
}

// The 1500 samples must end up in the last 1500 places of the frame, where the window weighs them
// differently than it would at the front. The sine then starts abruptly at place 548, which
// spreads energy over the bins around 64 that are compared.
TEST_F (AnalyzerModelTest, AShortSnapshotIsZeroPaddedInFront)
{
    prime (2048, 48000.0, 1500);
    silence();
    sine (snapshot->preL, 1500, 0.7, 64, 2048);
    sine (snapshot->preR, 1500, 0.2, 64, 2048, 1.0);
    model.update (*snapshot, 0.1, settings);

    for (std::size_t k = 50; k <= 80; ++k)
    {
        const auto want = referenceFor (0, 2048, k);
        if (want > -70.0)
        {
            EXPECT_NEAR (model.rawDb (SpectrumSource::Pre)[k], want, 0.01) << k;
        }
    }
}

TEST_F (AnalyzerModelTest, NonFiniteSamplesCountAsSilenceAndHugeOnesAreLimited)
{
    prime (2048, 48000.0, 2048);
    silence();
    // These places lie well inside the window, where its weight is far from zero. A single NaN or
    // infinity let into the transform would spoil bins across the whole spectrum, so an exact -160
    // in each bin shows that they were replaced before it.
    snapshot->preL[700] = std::nanf ("");
    snapshot->preR[900] = HUGE_VALF;
    snapshot->postL[1000] = -HUGE_VALF;
    model.update (*snapshot, 0.1, settings);
    for (std::size_t k = 0; k < model.binCount(); ++k)
    {
        ASSERT_EQ (model.rawDb (SpectrumSource::Pre)[k], -160.0f) << k;
        ASSERT_EQ (model.rawDb (SpectrumSource::Post)[k], -160.0f) << k;
    }

    // 1e9 reads exactly as 1e6 does.
    AnalyzerModel limited, reference;
    // Overwrites the NaN and clears both infinities, so one large impulse is all that remains.
    // Each level gets a model without history, so release cannot hide a difference.
    snapshot->preL[700] = 1.0e9f;
    snapshot->preR[900] = snapshot->postL[1000] = 0.0f;
    limited.update (*snapshot, 0.1, settings);
    snapshot->preL[700] = 1.0e6f;
    reference.update (*snapshot, 0.1, settings);
    for (std::size_t k = 0; k < model.binCount(); ++k)
        ASSERT_EQ (limited.rawDb (SpectrumSource::Pre)[k], reference.rawDb (SpectrumSource::Pre)[k]) << k;
    // The limited impulse reads about 60 dB, which proves that the equality above did not just
    // compare two silent spectra.
    EXPECT_GT (reference.rawDb (SpectrumSource::Pre)[10], 0.0f);
}

// Fixture state for the smoothing tests: a loud sine at bin 40, then whatever follows.
class AnalyzerReleaseTest : public AnalyzerModelTest
{
protected:
    static constexpr int bin = 40;

    // Clears all six channels first, so each call replaces the earlier signal. The sine goes to
    // both sides of Pre, so averaging left and right takes nothing off its level.
    void loud (double amplitude = 1.0)
    {
        silence();
        sine (snapshot->preL, 2048, amplitude, bin, 2048);
        sine (snapshot->preR, 2048, amplitude, bin, 2048);
    }

    float level() const { return model.rawDb (SpectrumSource::Pre)[bin]; }

    void SetUp() override { prime (2048, 48000.0, 2048); }
};

// After the switch to silence the new power is practically nil, so each update multiplies the old
// power by the factor and the level drops by equal steps in dB. For 100 ms and 1 / 30 s the step
// is 10 * log10 (exp (-1 / 3)) = -1.448 dB. The largest fall, three steps of 36.19 dB, ends near
// -108.6 dB and so stays clear of the -160 dB floor.
TEST_F (AnalyzerReleaseTest, FallingLevelsDecayByTheReleaseFactorPerUpdate)
{
    const double inf = HUGE_VAL;
    const struct { double releaseMs, elapsed, factor; } cases[] = {
        { 350.0, 0.1, std::exp (-0.1 / 0.35) },
        { 100.0, 1.0 / 30.0, std::exp (-1.0 / 3.0) },
        { 1200.0, 0.5, std::exp (-0.5 / 1.2) },
        { 1200.0, 0.0, 1.0 },                               // no time, no decay
        { 1200.0, -1.0, 1.0 },                              // negative time counts as none
        { 1200.0, 100.0, std::exp (-10.0 / 1.2) },          // at most 10 s
        { 350.0, std::nan (""), std::exp (-1.0 / 30.0 / 0.35) },  // unknown time: one tick
        { 350.0, inf, std::exp (-1.0 / 30.0 / 0.35) },
        { 500.0, 0.1, std::exp (-0.1 / 0.35) },             // an invalid release is 350 ms
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.releaseMs << " ms, " << c.elapsed << " s");
        AnalyzerModel fresh;
        settings.releaseMs = c.releaseMs;
        loud();
        // The first update has no earlier levels to blend with, so its reading is the bare level
        // from which the steps are counted.
        fresh.update (*snapshot, 0.1, settings);
        const double start = fresh.rawDb (SpectrumSource::Pre)[bin];

        silence();
        for (int step = 1; step <= 3; ++step)
        {
            // The position moves forward as it would with new audio; a position earlier than the
            // last one would restart the spectra and skip the release.
            snapshot->endPosition += 2048;
            fresh.update (*snapshot, c.elapsed, settings);
            EXPECT_NEAR (fresh.rawDb (SpectrumSource::Pre)[bin], start + step * 10.0 * std::log10 (c.factor), 1e-4) << step;
        }
    }
}

TEST_F (AnalyzerReleaseTest, APartialFallBlendsTowardsTheNewLevelAndARiseIsImmediate)
{
    // Powers of the two levels from models without history.
    AnalyzerModel a, b;
    loud (1.0);
    a.update (*snapshot, 0.1, settings);
    loud (0.25);
    b.update (*snapshot, 0.1, settings);
    const double high = std::pow (10.0, a.rawDb (SpectrumSource::Pre)[bin] / 10.0);
    const double low = std::pow (10.0, b.rawDb (SpectrumSource::Pre)[bin] / 10.0);

    loud (1.0);
    model.update (*snapshot, 0.1, settings);
    loud (0.25);
    model.update (*snapshot, 0.2, settings);
    // The blend works on powers and not on decibels. With high near 1, low near 0.0625 and m =
    // 0.565 it gives 0.592, or -2.28 dB; blending the decibel values would give about -5.2 dB.
    const double m = std::exp (-0.2 / 0.35);
    EXPECT_NEAR (level(), 10.0 * std::log10 (low * (1.0 - m) + high * m), 1e-3);

    loud (1.0);
    model.update (*snapshot, 0.2, settings);
    // A rise takes the new level whole, so the reading must match that of a model which never saw
    // the quieter signal.
    EXPECT_NEAR (level(), a.rawDb (SpectrumSource::Pre)[bin], 1e-5);
}

TEST_F (AnalyzerReleaseTest, ANewSizeRateOrEarlierPositionStartsAfreshWithoutRelease)
{
    const struct
    {
        int size;
        double rate;
        bool rewind;
        bool fresh;
    } cases[] = {
        { 2048, 48000.0, false, false },
        { 2048, 48000.0005, false, false },  // within a thousandth of a hertz: same spectra
        { 4096, 48000.0, false, true },
        { 2048, 48000.01, false, true },
        { 2048, 48000.0, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.size << " " << c.rate << " " << c.rewind);
        AnalyzerModel m;
        // Size, rate and position are set again for each case, because the case before has changed
        // them in the shared settings and snapshot.
        prime (2048, 48000.0, 2048);
        loud();
        m.update (*snapshot, 0.1, settings);
        const auto before = m.rawDb (SpectrumSource::Pre)[bin];

        silence();
        settings.fftSize = c.size;
        snapshot->sampleRate = c.rate;
        snapshot->endPosition += c.rewind ? -256 : 2048;
        m.update (*snapshot, 0.1, settings);

        // A fresh start reads silence at once. Without one, the old level only falls by 0.1 s of
        // release at 350 ms, which is 1.24 dB.
        if (c.fresh)
            EXPECT_EQ (m.rawDb (SpectrumSource::Pre)[bin], -160.0f);
        else
            EXPECT_NEAR (m.rawDb (SpectrumSource::Pre)[bin], before + 10.0 * std::log10 (std::exp (-0.1 / 0.35)), 1e-4);
        EXPECT_EQ (m.fftSize(), c.size);
    }
}

// The whole chain in doubles, written out plainly: window, radix-2 transform per channel, scale,
// left and right powers averaged, release on falling bins, dB.
class AnalyzerReference
{
public:
    // The size must be a power of two, because transform halves and doubles it in whole steps.
    explicit AnalyzerReference (std::size_t size) : n (size), power (size / 2 + 1, 0.0) {}

    // Takes the finished release factor and not a time, so the caller works out exp (-elapsed /
    // release) itself. Limits on the elapsed time are not modelled here.
    void update (const std::vector<double>& left, const std::vector<double>& right, double release)
    {
        const auto l = transform (left);
        const auto r = transform (right);
        double windowSum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            windowSum += (double) hann (i);
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            const double scale = (k == 0 || k == n / 2 ? 1.0 : 2.0) / windowSum;
            double p = (std::norm (l[k]) + std::norm (r[k])) * scale * scale / 2.0;
            // Only a falling bin is blended; an equal or rising one keeps its new power. With a
            // release of 0.75, a bin going from power 1 to 0 stores 0.75.
            if (started && p < power[k])
                p = p * (1.0 - release) + power[k] * release;
            power[k] = p;
        }
        started = true;
    }

    double db (std::size_t k) const { return 10.0 * std::log10 (std::max (power[k], 1e-16)); }

private:
    // The window is rounded to single precision while the rest of the chain stays in double. The
    // window sum adds up the same rounded values, so the scale fits the window that was applied.
    float hann (std::size_t i) const
    {
        return (float) (0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) (n - 1)));
    }

    std::vector<std::complex<double>> transform (const std::vector<double>& frame) const
    {
        std::vector<std::complex<double>> x (n);
        for (std::size_t i = 0, j = 0; i < n; ++i)
        {
            x[j] = frame[i] * (double) hann (i);
            // Steps j through the bit-reversed order by adding one from the top bit down: set bits
            // are cleared until a clear one is found, which is then set. For n = 8 the order is 0,
            // 4, 2, 6, 1, 5, 3, 7. After the last sample bit reaches zero, which ends the loop.
            auto bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j |= bit;
        }
        // Joins transforms of length half into ones of length 2 * half, from pairs up to the full
        // size. This works in place only because the samples were stored in bit-reversed order.
        for (std::size_t half = 1; half < n; half *= 2)
            for (std::size_t start = 0; start < n; start += 2 * half)
                for (std::size_t i = 0; i < half; ++i)
                {
                    const auto t = std::polar (1.0, -kPi * (double) i / (double) half) * x[start + i + half];
                    // The upper entry is written first because it needs the lower one before t is
                    // added to it.
                    x[start + i + half] = x[start + i] - t;
                    x[start + i] += t;
                }
        return x;
    }

    std::size_t n;
    std::vector<double> power;
    bool started = false;
};

TEST_F (AnalyzerModelTest, EveryTraceFollowsADoublePrecisionReferenceAtEverySize)
{
    // Per channel its own noise and sine, so the two channels of a trace and the three traces
    // differ; the second frame is quieter in most bins, so the release blend is checked too.
    std::mt19937 random (44);
    auto fill = [&] (double noise, double gain)
    {
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        for (int c = 0; c < 6; ++c)
        {
            auto* target = channel (*snapshot, c / 2, c % 2 == 1);
            // The sines sit at 3, 100.3, 197.6 and so on, counted in bins of 2048 points. Most
            // fall between bin centres, so their energy spreads over neighbouring bins.
            const double bin = 3.0 + 97.3 * c;
            for (std::size_t i = 0; i < AnalyzerSnapshot::capacity; ++i)
                target[i] = (float) (gain * (noise * (1.0 + c) * uniform (random)
                                             + 0.5 * std::sin (2.0 * kPi * bin * (double) i / 2048.0 + c)));
        }
    };

    settings.overlap = true;
    for (int size : { 2048, 4096, 8192, 16384 })
    {
        SCOPED_TRACE (testing::Message() << size << " points");
        AnalyzerModel fresh;
        std::vector<AnalyzerReference> reference (3, AnalyzerReference ((std::size_t) size));
        prime (size, 48000.0, AnalyzerSnapshot::capacity);

        // The first frame's elapsed time has no effect, as there is nothing to fall from. The
        // second blends its falling bins with exp (-(1 / 30) / 0.35) = 0.909.
        const struct { double noise, gain, elapsed; } frames[] = { { 0.01, 1.0, 0.1 }, { 0.003, 0.5, 1.0 / 30.0 } };
        for (const auto& frame : frames)
        {
            fill (frame.noise, frame.gain);
            snapshot->endPosition += 2048;
            fresh.update (*snapshot, frame.elapsed, settings);
            for (int trace = 0; trace < 3; ++trace)
            {
                reference[(std::size_t) trace].update (frameOf (channel (*snapshot, trace, false), size),
                                                       frameOf (channel (*snapshot, trace, true), size),
                                                       std::exp (-frame.elapsed / 0.35));
                const auto* levels = fresh.rawDb ((SpectrumSource) trace);
                double worst = 0.0;
                for (std::size_t k = 0; k < fresh.binCount(); ++k)
                    worst = std::max (worst, std::abs (levels[k] - reference[(std::size_t) trace].db (k)));
                // Float rounding of the transform stays under 0.001 dB on this signal (the JUCE
                // fallback's); the bound leaves room for another engine's rounding.
                EXPECT_LT (worst, 2e-3) << "trace " << trace;
            }
        }
    }
}

TEST_F (AnalyzerModelTest, UnusableSnapshotRatesReadAs48k)
{
    const struct { double given, used; } cases[] = {
        { 8000.0, 8000.0 }, { 768000.0, 768000.0 }, { 44100.0, 44100.0 }, { 7999.0, 48000.0 },
        { 768001.0, 48000.0 }, { 0.0, 48000.0 }, { -44100.0, 48000.0 }, { std::nan (""), 48000.0 }, { HUGE_VAL, 48000.0 },
    };
    // One model runs through the whole table, so the fallback must also replace a rate that was
    // accepted earlier: 44100 is in use when 7999 arrives. Both limits, 8000 and 768000, are
    // themselves accepted.
    for (const auto& c : cases)
    {
        prime (2048, c.given, 2048);
        model.update (*snapshot, 0.1, settings);
        EXPECT_EQ (model.sampleRate(), c.used) << c.given;
    }
}

TEST_F (AnalyzerModelTest, DisplayTiltPivotsAroundOneKilohertz)
{
    prime (4096, 44100.0, 4096);
    silence();
    for (std::size_t i = 0; i < 4096; ++i)  // broadband content so every bin has a level
        snapshot->postL[i] = snapshot->postR[i] = (float) std::sin (0.37 * (double) (i * i % 4099));
    settings.tiltDbPerOctave = 4.26;  // shown as 4.5
    model.update (*snapshot, 0.1, settings);

    const auto* raw = model.rawDb (SpectrumSource::Post);
    // Bin 0 lies at 0 Hz, where the logarithm has no finite value, so it is shown without tilt.
    EXPECT_EQ (model.displayDb (SpectrumSource::Post, 0), raw[0]);
    // Exact equality requires the tilt to be worked out in double and rounded to float once at the
    // end. Bin 93 lies at 1001.3 Hz, next to the pivot, and gains only 0.008 dB.
    for (std::size_t k = 1; k < model.binCount(); ++k)
        ASSERT_EQ (model.displayDb (SpectrumSource::Post, k), (float) (raw[k] + 4.5 * std::log2 (k * 44100.0 / 4096.0 / 1000.0))) << k;

    EXPECT_EQ (model.displayDb (SpectrumSource::Post, model.binCount()), -160.0f);
    EXPECT_EQ (model.displayDb (SpectrumSource::Post, ~std::size_t (0)), -160.0f);
    // The first two checks compare pointers: an unknown source must lead to the very array of Pre,
    // not to a copy with equal values.
    EXPECT_EQ (model.rawDb ((SpectrumSource) 7), model.rawDb (SpectrumSource::Pre));
    EXPECT_EQ (model.rawDb ((SpectrumSource) -1), model.rawDb (SpectrumSource::Pre));
    EXPECT_EQ (model.displayDb ((SpectrumSource) 7, 93), model.displayDb (SpectrumSource::Pre, 93));
}

TEST_F (AnalyzerModelTest, WithoutSideChainTheExternalTraceIsSilentAtOnce)
{
    prime (2048, 48000.0, 2048);
    silence();
    sine (snapshot->externalL, 2048, 1.0, 10, 2048);
    sine (snapshot->postL, 2048, 1.0, 10, 2048);
    settings.overlap = true;
    model.update (*snapshot, 0.1, settings);
    model.update (*snapshot, 0.1, settings);
    ASSERT_TRUE (model.externalConnected());
    ASSERT_GT (model.rawDb (SpectrumSource::External)[10], -10.0f);
    ASSERT_GT (model.overlapStrength()[10], 0.9f);

    // The external samples stay in the snapshot, so the silence must come from the flag alone. It
    // must also come without release, and the ribbon must go with it although Post is as loud as
    // before.
    snapshot->externalConnected = false;
    model.update (*snapshot, 0.1, settings);
    EXPECT_FALSE (model.externalConnected());
    for (std::size_t k = 0; k < model.binCount(); ++k)
    {
        ASSERT_EQ (model.rawDb (SpectrumSource::External)[k], -160.0f) << k;
        ASSERT_EQ (model.overlapStrength()[k], 0.0f) << k;
    }
}

TEST_F (AnalyzerModelTest, OverlapRibbonNeedsATenthOfASecondOfCloseLevels)
{
    // Post near -20 dB and External near -25 dB in bin 30; bin 90 has only Post; bin 150 is 20 dB apart.
    prime (2048, 48000.0, 2048);
    silence();
    for (std::size_t i = 0; i < 2048; ++i)
    {
        const auto t = 2.0 * kPi * (double) i / 2048.0;
        snapshot->postL[i] = snapshot->postR[i] = (float) (0.1 * std::sin (30 * t) + 0.1 * std::sin (90 * t) + 0.1 * std::sin (150 * t));
        snapshot->externalL[i] = snapshot->externalR[i] = (float) (0.0562341 * std::sin (30 * t + 1.0) + 0.01 * std::sin (150 * t));
    }
    settings.overlap = true;

    // The pointer is taken before the first update and read after later ones, so the model must
    // keep this array in place.
    const auto* strength = model.overlapStrength();
    for (int tick = 1; tick <= 9; ++tick)
    {
        model.update (*snapshot, 0.01, settings);
        ASSERT_EQ (strength[30], 0.0f) << tick;
    }
    model.update (*snapshot, 0.01, settings);  // ten ticks of 0.01 s sum to just below 0.1 in doubles: that counts

    const auto post = model.rawDb (SpectrumSource::Post)[30];
    const auto external = model.rawDb (SpectrumSource::External)[30];
    ASSERT_NEAR (post - external, 5.0f, 0.05f);
    // The strength falls from 1 at equal levels to 0.25 at 12 dB apart. A difference of 5 dB gives
    // (1 - 5 / 12) * 0.75 + 0.25 = 11 / 16.
    EXPECT_FLOAT_EQ (strength[30], (1.0f - std::abs (post - external) / 12.0f) * 0.75f + 0.25f);
    EXPECT_NEAR (strength[30], 11.0f / 16.0f, 0.005f);
    EXPECT_EQ (strength[90], 0.0f);
    EXPECT_EQ (strength[150], 0.0f);
    // Both traces are silent here and therefore equally loud, yet the ribbon stays empty: close
    // levels do not count without a signal.
    EXPECT_EQ (strength[500], 0.0f);

    // Switching the ribbon off clears it, also while frozen.
    settings.overlap = false;
    settings.freeze = true;
    model.update (*snapshot, 1.0 / 30.0, settings);
    EXPECT_EQ (strength[30], 0.0f);

    // And it builds up again from nothing.
    settings.overlap = true;
    settings.freeze = false;
    model.update (*snapshot, 1.0 / 30.0, settings);
    // One tick of 1 / 30 s is short of a tenth of a second. Had switching off cleared only the
    // strength and not the time gathered, the ribbon would be back at once.
    EXPECT_EQ (strength[30], 0.0f);
}

TEST_F (AnalyzerModelTest, FreezeKeepsTheSpectraButFollowsTheTilt)
{
    prime (2048, 48000.0, 4096);
    silence();
    sine (snapshot->preL, 4096, 0.5, 80, 2048);
    model.update (*snapshot, 0.1, settings);
    // A copy is needed because rawDb points at the model's own storage, and comparing that with
    // itself would prove nothing.
    const std::vector<float> frozen (model.rawDb (SpectrumSource::Pre), model.rawDb (SpectrumSource::Pre) + model.binCount());

    settings.freeze = true;
    settings.fftSize = 8192;
    settings.tiltDbPerOctave = -3.0;
    silence();
    snapshot->sampleRate = 96000.0;
    snapshot->externalConnected = false;
    // Size, rate, samples, side-chain flag and tilt have all changed by now, and only the tilt may
    // take effect.
    model.update (*snapshot, 0.1, settings);

    EXPECT_EQ (model.fftSize(), 2048);
    EXPECT_EQ (model.binCount(), 1025u);
    EXPECT_EQ (model.sampleRate(), 48000.0);
    EXPECT_TRUE (model.externalConnected());
    EXPECT_TRUE (std::equal (frozen.begin(), frozen.end(), model.rawDb (SpectrumSource::Pre)));
    // The tilt uses the frozen size and rate: bin 80 is at 80 * 48000 / 2048 = 1875 Hz, where -3
    // dB per octave takes off 2.72 dB.
    EXPECT_EQ (model.displayDb (SpectrumSource::Pre, 80), (float) (frozen[80] - 3.0 * std::log2 (80 * 48000.0 / 2048.0 / 1000.0)));

    settings.freeze = false;
    model.update (*snapshot, 0.1, settings);
    EXPECT_EQ (model.fftSize(), 8192);
    EXPECT_EQ (model.sampleRate(), 96000.0);
    // Bin 320 of 8192 takes the relative place that bin 80 had of 2048. The new size starts
    // afresh, so it reads silence and not a decaying remainder of the frozen sine.
    EXPECT_EQ (model.rawDb (SpectrumSource::Pre)[320], -160.0f);
}

TEST_F (AnalyzerModelTest, InvalidSettingsAreUsedAsTheirDefaults)
{
    prime (3000, 48000.0, 2048);
    settings.releaseMs = 350.0;
    settings.floorDb = -50.0;
    model.update (*snapshot, 0.1, settings);
    EXPECT_EQ (model.fftSize(), 2048);
}

TEST_F (AnalyzerModelTest, UpdateNeverAllocates)
{
    prime (16384, 48000.0, 16384);
    for (std::size_t i = 0; i < 16384; ++i)
        for (int c = 0; c < 6; ++c)
            channel (*snapshot, c / 2, c % 2 == 1)[i] = (float) std::sin (0.01 * (double) (i * (c + 1)));
    settings.overlap = true;

    // Counting starts after the fixture and its signals are set up, so it covers just the updates
    // below.
    harlune::test::AllocationCounter counter;
    for (int size : { 16384, 2048, 4096, 8192 })
    {
        settings.fftSize = size;
        // The first update at a size starts the spectra afresh and the second one continues them,
        // so both paths run at each size, after growing as well as after shrinking.
        model.update (*snapshot, 1.0 / 30.0, settings);
        model.update (*snapshot, 1.0 / 30.0, settings);
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace
