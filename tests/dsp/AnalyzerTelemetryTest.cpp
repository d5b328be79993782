#include "dsp/analyser/AnalyzerTelemetry.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{
using cadra::AnalyzerSnapshot;
using cadra::AnalyzerTelemetry;

constexpr std::uint64_t kBlock = AnalyzerTelemetry::blockSize;

// Every frame carries its own position (and the generation of the prepare it was pushed in), so
// a copy that is torn, reordered, bridges a gap or mixes epochs cannot go unnoticed.
struct Stamp
{
    static bool connected (std::uint64_t position) { return (position / kBlock) % 3 != 1; }

    static void push (AnalyzerTelemetry& t, std::uint64_t position, int generation)
    {
        const auto low = (float) (position & 0x3fffff);
        const auto high = (float) (position >> 22);
        const auto pattern = (float) ((position * 0x9e3779b1u) >> 12 & 0xfffff) + 0.25f;
        // The external channels carry data even while disconnected: the telemetry must zero them.
        t.push (low, high, (float) (generation + 1), pattern, low + 0.5f, -pattern, connected (position));
    }

    // Checks entry i of a snapshot against the frame that must be there; returns a message on failure.
    static std::string check (const AnalyzerSnapshot& s, std::size_t i, int generation)
    {
        const auto position = s.endPosition - s.sampleCount + i;
        const auto low = (float) (position & 0x3fffff);
        const auto high = (float) (position >> 22);
        const auto pattern = (float) ((position * 0x9e3779b1u) >> 12 & 0xfffff) + 0.25f;
        const bool on = connected (position);

        if (s.preL[i] != low || s.preR[i] != high || s.postL[i] != (float) (generation + 1) || s.postR[i] != pattern
            || s.externalL[i] != (on ? low + 0.5f : 0.0f) || s.externalR[i] != (on ? -pattern : 0.0f))
            return "entry " + std::to_string (i) + " of " + std::to_string (s.sampleCount) + " (end "
                 + std::to_string (s.endPosition) + ") is not frame " + std::to_string (position)
                 + " of generation " + std::to_string (generation);
        return {};
    }

    static bool isZero (const AnalyzerSnapshot& s, std::size_t i)
    {
        return s.preL[i] == 0 && s.preR[i] == 0 && s.postL[i] == 0 && s.postR[i] == 0
            && s.externalL[i] == 0 && s.externalR[i] == 0;
    }
};

class AnalyzerTelemetryTest : public ::testing::Test
{
protected:
    void pushFrames (std::uint64_t count, int generation = 0)
    {
        for (std::uint64_t i = 0; i < count; ++i)
            Stamp::push (telemetry, position++, generation);
    }

    // Verifies a whole snapshot: a zero prefix (never published), then consecutive frames.
    void expectFrames (std::size_t zeros, int generation = 0)
    {
        for (std::size_t i = 0; i < snapshot->sampleCount; ++i)
        {
            if (i < zeros)
                ASSERT_TRUE (Stamp::isZero (*snapshot, i)) << "entry " << i;
            else
                ASSERT_EQ (Stamp::check (*snapshot, i, generation), "");
        }
    }

    AnalyzerTelemetry telemetry;
    std::unique_ptr<AnalyzerSnapshot> snapshot = std::make_unique<AnalyzerSnapshot>();
    std::uint64_t position = 0;
};

TEST_F (AnalyzerTelemetryTest, NothingIsReadableBeforeTheFirstBlockIsComplete)
{
    EXPECT_FALSE (telemetry.copy (*snapshot, 1));
    pushFrames (kBlock - 1);
    EXPECT_FALSE (telemetry.copy (*snapshot, 1));
    pushFrames (1);
    EXPECT_TRUE (telemetry.copy (*snapshot, 1));
}

TEST_F (AnalyzerTelemetryTest, AShortHistoryIsPaddedWithZerosInFront)
{
    pushFrames (kBlock);
    ASSERT_TRUE (telemetry.copy (*snapshot, 1000));
    EXPECT_EQ (snapshot->sampleCount, 1000u);
    EXPECT_EQ (snapshot->endPosition, kBlock);
    EXPECT_EQ (snapshot->sampleRate, 48000.0);
    expectFrames (744);
    EXPECT_EQ (snapshot->preL[744], 0.0f);  // frame 0 is the first after the padding
    EXPECT_EQ (snapshot->preL[999], 255.0f);
}

TEST_F (AnalyzerTelemetryTest, CopiesTheNewestSamplesFromConsecutiveBlocksAcrossRingWraps)
{
    pushFrames (3 * AnalyzerTelemetry::slotCount * kBlock + 100);  // the ring has been reused three times

    for (std::size_t n : { std::size_t (1), std::size_t (255), std::size_t (256), std::size_t (257),
                           std::size_t (1000), std::size_t (16383), std::size_t (16384) })
    {
        SCOPED_TRACE (n);
        ASSERT_TRUE (telemetry.copy (*snapshot, n));
        EXPECT_EQ (snapshot->sampleCount, n);
        EXPECT_EQ (snapshot->endPosition, 3 * AnalyzerTelemetry::slotCount * kBlock);  // the partial block is not out yet
        expectFrames (0);
    }
}

TEST_F (AnalyzerTelemetryTest, RefusesSampleCountsOutOfRangeAndLeavesTheSnapshotAlone)
{
    pushFrames (100 * kBlock);
    snapshot->preL[0] = 7.0f;
    snapshot->sampleCount = 5;

    for (std::size_t n : { std::size_t (0), std::size_t (16385), std::size_t (1) << 40, ~std::size_t (0) })
    {
        EXPECT_FALSE (telemetry.copy (*snapshot, n)) << n;
        EXPECT_EQ (snapshot->preL[0], 7.0f);
        EXPECT_EQ (snapshot->sampleCount, 5u);
    }
}

TEST_F (AnalyzerTelemetryTest, ExternalChannelsAreSilentWhileDisconnectedAndTheFlagIsTheNewestBlocks)
{
    // Stamp connects blocks 0 and 2 and disconnects block 1.
    pushFrames (2 * kBlock);
    ASSERT_TRUE (telemetry.copy (*snapshot, 512));
    EXPECT_FALSE (snapshot->externalConnected);
    expectFrames (0);
    EXPECT_EQ (snapshot->externalL[300], 0.0f);

    pushFrames (kBlock);
    ASSERT_TRUE (telemetry.copy (*snapshot, 768));
    EXPECT_TRUE (snapshot->externalConnected);
    expectFrames (0);
}

TEST_F (AnalyzerTelemetryTest, PrepareStartsAnEpochThatNeverMixesWithOlderBlocks)
{
    pushFrames (10 * kBlock + 17);
    telemetry.prepare (96000.0);
    EXPECT_FALSE (telemetry.copy (*snapshot, 256));

    // The abandoned partial block still counts, so positions go on from the next block boundary.
    position = 11 * kBlock;
    pushFrames (kBlock - 1, 1);
    EXPECT_FALSE (telemetry.copy (*snapshot, 256));
    pushFrames (1, 1);

    ASSERT_TRUE (telemetry.copy (*snapshot, 1000));
    EXPECT_EQ (snapshot->sampleRate, 96000.0);
    EXPECT_EQ (snapshot->endPosition, 12 * kBlock);
    expectFrames (744, 1);
}

TEST_F (AnalyzerTelemetryTest, PrepareTakesOnlyAUsableSampleRate)
{
    const struct { double given, used; } cases[] = {
        { 44100.0, 44100.0 }, { 1.0, 1.0 }, { 0.5, 48000.0 }, { 0.0, 48000.0 }, { -44100.0, 48000.0 },
        { std::nan (""), 48000.0 }, { HUGE_VAL, 48000.0 }, { -HUGE_VAL, 48000.0 },
    };

    for (const auto& c : cases)
    {
        telemetry.prepare (c.given);
        pushFrames (kBlock);
        ASSERT_TRUE (telemetry.copy (*snapshot, 1));
        EXPECT_EQ (snapshot->sampleRate, c.used) << c.given;
    }
}

TEST_F (AnalyzerTelemetryTest, PushAndCopyNeverAllocate)
{
    harlune::test::AllocationCounter counter;
    pushFrames (200 * kBlock);
    EXPECT_TRUE (telemetry.copy (*snapshot, 16384));
    telemetry.prepare (44100.0);
    pushFrames (kBlock + 3);
    EXPECT_EQ (counter.count(), 0u);
}

// Pins the calling thread to one processor; false when the platform refuses.
bool pinToCpu (int cpu)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET (cpu, &set);
    return pthread_setaffinity_np (pthread_self(), sizeof (set), &set) == 0;
}

// Two processors this process may run on, or none.
std::vector<int> twoUsableCpus()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    std::vector<int> cpus;
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
            if (CPU_ISSET (c, &set))
                cpus.push_back (c);
    return cpus.size() == 2 ? cpus : std::vector<int> {};
}

struct StressResult
{
    std::string fault;
    std::uint64_t successes = 0, failures = 0;
};

// Copies random lengths until told to stop and checks every copy that succeeds: consecutive
// frames of one epoch after a zero prefix, the right flag and rate, the end moving forward only.
void readUntilStopped (const AnalyzerTelemetry& telemetry, const std::atomic<bool>& stop, StressResult& result)
{
    auto snapshot = std::make_unique<AnalyzerSnapshot>();
    std::uint64_t lastEnd = 0, random = 12345;

    while (! stop && result.fault.empty())
    {
        random = random * 6364136223846793005ull + 1442695040888963407ull;
        // Mostly short copies: a reader stopped inside the newest block it copies is the case that
        // could hand out a torn block; sometimes the longest one.
        const auto n = (random >> 40) % 4 == 0 ? AnalyzerSnapshot::capacity : (std::size_t) ((random >> 33) % 600) + 1;

        if (! telemetry.copy (*snapshot, n))
        {
            ++result.failures;
            continue;
        }

        ++result.successes;
        const int generation = (int) std::lround (snapshot->sampleRate - 48000.0);

        if (snapshot->sampleCount != n || snapshot->endPosition % kBlock != 0 || snapshot->endPosition < lastEnd
            || snapshot->externalConnected != Stamp::connected (snapshot->endPosition - 1))
        {
            result.fault = "bad header at end " + std::to_string (snapshot->endPosition);
            return;
        }
        lastEnd = snapshot->endPosition;

        std::size_t i = 0;
        while (i < n && Stamp::isZero (*snapshot, i))
            ++i;
        for (; i < n && result.fault.empty(); ++i)
            result.fault = Stamp::check (*snapshot, i, generation);
    }
}

// One writer thread (a new epoch every blocksPerEpoch blocks) against one copying thread.
StressResult runWriterAgainstReader (bool audioPace, bool preemptReader, std::uint64_t blocksPerEpoch, double seconds)
{
    AnalyzerTelemetry telemetry;
    std::atomic<bool> stop { false };
    const auto cpus = preemptReader ? twoUsableCpus() : std::vector<int> {};

    std::thread writer ([&]
    {
        if (! cpus.empty())
            pinToCpu (cpus[0]);

        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double> (seconds);
        constexpr std::uint64_t chunk = 480;
        std::uint64_t position = 0;
        int generation = 0;

        while (std::chrono::steady_clock::now() < end)
        {
            for (std::uint64_t i = 0; i < chunk; ++i)
            {
                // At a block boundary, so positions stay continuous across epochs.
                if (position > 0 && position % (blocksPerEpoch * kBlock) == 0)
                    telemetry.prepare (48000.0 + ++generation);

                Stamp::push (telemetry, position++, generation);
            }

            if (audioPace)
                std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) position / 48000.0));
        }

        stop = true;
    });

    // A thread sharing the reader's processor that keeps waking up and spinning makes the
    // scheduler stop the reader in the middle of copies, each time long enough for the writer to
    // lap the ring and run into the slots the reader holds.
    std::thread rival;
    if (! cpus.empty())
        rival = std::thread ([&]
        {
            pinToCpu (cpus[1]);
            while (! stop)
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (300);
                while (std::chrono::steady_clock::now() < until)
                {
                }
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });

    StressResult result;
    std::thread reader ([&]
    {
        if (! cpus.empty())
            pinToCpu (cpus[1]);
        readUntilStopped (telemetry, stop, result);
    });

    reader.join();
    writer.join();
    if (rival.joinable())
        rival.join();
    return result;
}

TEST (AnalyzerTelemetryStress, ConcurrentCopiesAreNeverTornAtAudioPace)
{
    // Short epochs: copies race prepare as well as push.
    const auto r = runWriterAgainstReader (true, false, 37, 1.0);
    EXPECT_EQ (r.fault, "");
    EXPECT_GT (r.successes, 10u) << r.failures << " failures";
}

TEST (AnalyzerTelemetryStress, ConcurrentCopiesAreNeverTornWhenTheWriterLapsTheReader)
{
    // Flat out against a reader that keeps being stopped mid-copy: blocks are dropped under it.
    const auto r = runWriterAgainstReader (false, true, 1u << 20, 0.6);
    EXPECT_EQ (r.fault, "");
    EXPECT_GT (r.successes, 10u) << r.failures << " failures";
}
} // namespace

TEST (AnalyzerTelemetry, BlockPushesEqualSinglePushes)
{
    // Runs of every length across slot boundaries, with the side-chain flag changing between runs,
    // over three laps of the ring (slots come back with and without External samples): what a
    // reader copies must be the same as after one push per sample.
    auto single = std::make_unique<AnalyzerTelemetry>();
    auto block = std::make_unique<AnalyzerTelemetry>();
    single->prepare (48000.0);
    block->prepare (48000.0);

    std::uint64_t position = 0;
    std::vector<float> frames[6];
    for (int run = 0; position < 3 * AnalyzerTelemetry::slotCount * AnalyzerTelemetry::blockSize; ++run)
    {
        const auto n = (std::size_t) ((run * 97 + 13) % 600 + 1);
        const bool connected = run % 3 != 0;
        for (auto& f : frames)
            f.resize (n);
        for (std::size_t i = 0; i < n; ++i, ++position)
        {
            for (int c = 0; c < 6; ++c)
                frames[c][i] = (float) position + 0.125f * (float) c;
            single->push (frames[0][i], frames[1][i], frames[2][i], frames[3][i], frames[4][i], frames[5][i], connected);
        }
        const float* const pointers[6] { frames[0].data(), frames[1].data(), frames[2].data(),
                                         frames[3].data(), frames[4].data(), frames[5].data() };
        block->push (pointers, n, connected);

        auto a = std::make_unique<AnalyzerSnapshot>();
        auto b = std::make_unique<AnalyzerSnapshot>();
        const auto wanted = std::min<std::size_t> (AnalyzerSnapshot::capacity, 4096);
        const bool gotA = single->copy (*a, wanted);
        ASSERT_EQ (block->copy (*b, wanted), gotA) << "run " << run;
        if (! gotA)
            continue;
        ASSERT_EQ (a->endPosition, b->endPosition);
        ASSERT_EQ (a->externalConnected, b->externalConnected);
        for (std::size_t i = 0; i < wanted; ++i)
            ASSERT_TRUE (a->preL[i] == b->preL[i] && a->preR[i] == b->preR[i] && a->postL[i] == b->postL[i]
                         && a->postR[i] == b->postR[i] && a->externalL[i] == b->externalL[i]
                         && a->externalR[i] == b->externalR[i])
                << "run " << run << ", entry " << i;
    }
}
