#include "dsp/natural/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace
{
using Juce = juce::dsp::Oversampling<double>;

const cadra::HalfBandOversampler::Filters firstStage { 0.04f, -100.0f, 0.04f, -100.0f };
const cadra::HalfBandOversampler::Filters secondStage { 0.1f, -90.0f, 0.1f, -96.0f };

std::unique_ptr<Juce> makeJuce (int channels, int maxBlock)
{
    auto s = std::make_unique<Juce> ((size_t) channels);
    s->clearOversamplingStages();
    for (const auto* f : { &firstStage, &secondStage })
        s->addOversamplingStage (Juce::filterHalfBandFIREquiripple, f->widthUp, f->dbUp, f->widthDown, f->dbDown);
    s->setUsingIntegerLatency (true);
    s->initProcessing ((size_t) maxBlock);
    return s;
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Noise with the values that test the arithmetic's corners: runs of +0 and -0, subnormals, the ±1e100
// the processor clamps to, and exact repeats.
double sample (std::mt19937& rng, long long i)
{
    const auto phase = (i / 3000) % 6;
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    const double x = dist (rng);

    switch (phase)
    {
        case 1: return 0.0;
        case 2: return -0.0;
        case 3: return x * 1.0e-310;
        case 4: return (i % 97 == 0) ? (x < 0 ? -1.0e100 : 1.0e100) : x;
        default: return x;
    }
}

struct Pattern
{
    const char* name;
    int maxBlock;
    std::function<int (std::mt19937&, int)> next; // the next call's length given the call index
};
} // namespace

// Every up-sampled and down-sampled sample equals juce::dsp::Oversampling's bit for bit, for 1, 2 and 3
// channels and every kind of block pattern (calls shorter than the filters' histories included), with the
// 4x signal changed between up and down as the equaliser would (non-finite and huge values included, bounded
// on the way down), with the sums eight, four and one lane wide.
TEST (HalfBandOversampler, MatchesJuceOversamplingBitForBit)
{
    const Pattern patterns[] = {
        { "random 1..512", 512, [] (std::mt19937& r, int) { return std::uniform_int_distribution<int> (1, 512) (r); } },
        { "full blocks", 256, [] (std::mt19937&, int) { return 256; } },
        { "single samples", 64, [] (std::mt19937&, int) { return 1; } },
        { "growing 1..40", 40, [] (std::mt19937&, int k) { return 1 + k % 40; } },
        { "odd short and long", 8192, [] (std::mt19937&, int k) { return k % 2 == 0 ? 7 : 8191; } },
        // Multiples of sixteen, with which both stages stay in rows from end to end (calls shorter than
        // a stage's history and longer), now and then handing their histories to and from a call that
        // cannot.
        { "rows throughout", 512, [] (std::mt19937&, int k) { return k % 5 == 4 ? 333 : 16 * (1 + k % 32); } },
    };

    for (int lanes : { 8, 4, 1 })
    {
        cadra::HalfBandOversampler::limitLanes (lanes);

        for (int channels : { 1, 2, 3 })
            for (const auto& pattern : patterns)
            {
                SCOPED_TRACE (testing::Message() << pattern.name << ", " << channels << " channels, " << lanes << " lanes");
                cadra::HalfBandOversampler ours;
                ASSERT_TRUE (ours.prepare (channels, pattern.maxBlock, firstStage, secondStage));
                auto theirs = makeJuce (channels, pattern.maxBlock);
                ASSERT_EQ ((double) ours.latencySamples(), theirs->getLatencyInSamples());

                juce::AudioBuffer<double> in (channels, pattern.maxBlock), outTheirs (channels, pattern.maxBlock);
                std::vector<std::vector<double>> outOurs ((size_t) channels, std::vector<double> ((size_t) pattern.maxBlock));
                std::vector<double*> outPtrs;
                for (auto& o : outOurs)
                    outPtrs.push_back (o.data());

                std::mt19937 rng (17u + (unsigned) channels);
                const bool bounding = channels != 1;
                long long t = 0;

                for (int call = 0; t < 40000; ++call)
                {
                    if (call == 40)
                    {
                        ours.reset();
                        theirs->reset();
                    }

                    const int n = pattern.next (rng, call);

                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                            ours.input (ch)[i] = in.getWritePointer (ch)[i] = sample (rng, t + i);

                    juce::dsp::AudioBlock<double> inBlock (in.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
                    auto wideTheirs = theirs->processSamplesUp (inBlock);
                    ours.up (n);

                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < 4 * n; ++i)
                        {
                            double& a = ours.upsampled (ch)[i];
                            double& b = wideTheirs.getChannelPointer ((size_t) ch)[i];
                            ASSERT_TRUE (sameBits (a, b)) << "up, call " << call << ", channel " << ch << ", sample " << i
                                                          << ": " << a << " vs " << b;
                            a = b = 0.75 * a - (i % 5 == 0 ? 0.125 : 0.0);

                            // Now and then what the processor bounds on the way down: ours does it
                            // itself when given a limit, JUCE's input gets it here.
                            if (bounding && i % 211 == 3)
                            {
                                const double odd[] = { NAN, INFINITY, -INFINITY, 3.0e100, -2.0e150 };
                                a = odd[(size_t) (call + i) % 5];
                                b = std::isfinite (a) ? std::clamp (a, -1.0e100, 1.0e100) : 0.0;
                            }
                        }

                    juce::dsp::AudioBlock<double> outBlock (outTheirs.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
                    theirs->processSamplesDown (outBlock);
                    ours.down (n, outPtrs.data(), bounding ? 1.0e100 : 0.0);

                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                            ASSERT_TRUE (sameBits (outOurs[(size_t) ch][(size_t) i], outTheirs.getSample (ch, i)))
                                << "down, call " << call << ", channel " << ch << ", sample " << i;

                    t += n;
                }
            }
    }

    cadra::HalfBandOversampler::limitLanes (8);
}

// A stereo pair going up into rows (the equaliser's, sixteen doubles a sample) holds the samples the
// plain form gives each channel, bit for bit, call after call (the histories carry over), for calls that
// stay in rows from end to end and calls that cannot, both below a stage's history and above it.
TEST (HalfBandOversampler, PairRowsHoldWhatEachChannelGoesUpTo)
{
    constexpr int maxBlock = 512, stride = 16;
    cadra::HalfBandOversampler pair, plain;
    ASSERT_TRUE (pair.prepare (2, maxBlock, firstStage, secondStage));
    ASSERT_TRUE (plain.prepare (2, maxBlock, firstStage, secondStage));
    std::vector<double> rows ((size_t) (4 * maxBlock * stride), 0.0);
    std::mt19937 rng (29u);
    const int lengths[] = { 16, 256, 32, 48, 512, 333, 64, 16, 7, 160, 256 };
    long long t = 0;

    for (int call = 0; call < 60; ++call)
    {
        const int n = lengths[call % (int) std::size (lengths)];
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                pair.input (ch)[i] = plain.input (ch)[i] = sample (rng, t + i) * (ch == 0 ? 1.0 : -0.5);
        t += n;

        cadra::HalfBandOversampler::limitLanes (8);
        pair.upPairs (n, rows.data(), stride);
        cadra::HalfBandOversampler::limitLanes (1);
        plain.up (n);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4 * n; ++i)
                ASSERT_TRUE (sameBits (rows[(size_t) (i * stride + ch)], plain.upsampled (ch)[i]))
                    << "call " << call << " (" << n << " samples), channel " << ch << ", sample " << i;
    }

    cadra::HalfBandOversampler::limitLanes (8);
}

TEST (HalfBandOversampler, RefusesWhatItCannotMatch)
{
    cadra::HalfBandOversampler s;
    EXPECT_FALSE (s.prepare (0, 256, firstStage, secondStage));
    EXPECT_FALSE (s.prepare (2, 0, firstStage, secondStage));

    // These widths make JUCE add a fractional delay to reach whole samples; this oversampler has none.
    const cadra::HalfBandOversampler::Filters other { 0.1f, -70.0f, 0.1f, -70.0f };
    juce::dsp::Oversampling<double> j (1);
    j.clearOversamplingStages();
    j.addOversamplingStage (Juce::filterHalfBandFIREquiripple, 0.04f, -100.0f, 0.04f, -100.0f);
    j.addOversamplingStage (Juce::filterHalfBandFIREquiripple, other.widthUp, other.dbUp, other.widthDown, other.dbDown);
    const double uncompensated = j.getLatencyInSamples();
    ASSERT_NE (uncompensated, std::floor (uncompensated));
    EXPECT_FALSE (s.prepare (1, 256, firstStage, other));
    EXPECT_TRUE (s.prepare (1, 256, firstStage, secondStage));
}
