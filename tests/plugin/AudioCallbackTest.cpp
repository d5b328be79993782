#include "dsp/core/LanePair.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using harlune::test::setPlain;

template <typename T>
juce::AudioBuffer<T> noise (int channels, int samples, int seed)
{
    juce::AudioBuffer<T> b (channels, samples);
    juce::Random r (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, (T) (r.nextDouble() * 1.6 - 0.8));
    return b;
}

std::unique_ptr<CadraProcessor> prepared (double rate = 48000.0)
{
    auto p = std::make_unique<CadraProcessor>();
    p->setRateAndBufferSizeDetails (rate, 1024);
    p->prepareToPlay (rate, 1024);
    return p;
}

// Band 2 switched on as a spectral band, which latches the spectral stage.
void latchSpectralBand (CadraProcessor& p)
{
    setPlain (p, CadraProcessor::bandId (2, "used"), 1.0f);
    setPlain (p, CadraProcessor::bandId (2, "enabled"), 1.0f);
    setPlain (p, CadraProcessor::bandId (2, "gain"), 6.0f);
    setPlain (p, CadraProcessor::bandId (2, "spectral"), 1.0f);
    p.refreshSpectralLatency();
}

// A transport the test moves by hand.
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (time);
        return info;
    }

    bool playing = true;
    int64_t time = 0;
};
} // namespace

TEST (AudioCallback, EmptyBlocksAreLeftUntouched)
{
    auto p = prepared();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);

    juce::AudioBuffer<float> noSamples (2, 0);
    p->processBlock (noSamples, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);

    juce::AudioBuffer<float> noChannels (0, 64);
    p->processBlock (noChannels, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    p->processBlock (block, midi);
    EXPECT_EQ (midi.getNumEvents(), 0) << "the plug-in produces no MIDI";
}

TEST (AudioCallback, OneLongBlockEqualsTheSameAudioInShortBlocks)
{
    // The callback cuts blocks into chunks of 256; how the host cuts them must not matter.
    auto configure = [] (CadraProcessor& p)
    {
        setPlain (p, "band1_used", 1.0f);
        setPlain (p, "band1_enabled", 1.0f);
        setPlain (p, "band1_gain", 6.0f);
        setPlain (p, "band1_frequency", 700.0f);
        setPlain (p, "output", -3.0f);
    };
    auto whole = prepared();
    auto pieces = prepared();
    configure (*whole);
    configure (*pieces);

    const auto input = noise<double> (2, 1000, 3);
    auto a = input;
    juce::MidiBuffer midi;
    whole->processBlock (a, midi);

    juce::AudioBuffer<double> b (2, 1000);
    int start = 0;
    for (int length : { 100, 300, 1, 599 })
    {
        juce::AudioBuffer<double> part (2, length);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, input, ch, start, length);
        pieces->processBlock (part, midi);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, start, part, ch, 0, length);
        start += length;
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
}

TEST (AudioCallback, PeakLevelsDecayByEEvery350Milliseconds)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        auto p = prepared (rate);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (1, 480);
        block.clear();
        block.setSample (0, 10, 1.0f);
        ASSERT_TRUE (p->setBusesLayout ({ { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() }, { juce::AudioChannelSet::mono() } }));
        p->prepareToPlay (rate, 480);
        p->processBlock (block, midi);
        EXPECT_FLOAT_EQ (p->peakLevels[0].load(), 1.0f);
        EXPECT_FLOAT_EQ (p->peakLevels[1].load(), 1.0f) << "mono: both meters read channel 0";

        const int blocks = (int) std::lround (0.35 * rate / 480.0);
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            p->processBlock (block, midi);
        }
        EXPECT_NEAR (p->peakLevels[0].load(), std::exp (-blocks * 480.0 / (rate * 0.35)), 1e-4) << rate;
    }
}

TEST (AudioCallback, PeakLevelFindsTheLargestSampleWhereverItLies)
{
    auto p = prepared (48000.0);
    juce::MidiBuffer midi;
    for (int n : { 1, 7, 8, 9, 37 })
        for (int at = 0; at < n; ++at)
        {
            juce::AudioBuffer<double> block (2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, i == at ? (ch == 0 ? -0.75 : 0.5) : 0.125);
            p->processBlock (block, midi);
            ASSERT_EQ (p->peakLevels[0].load(), 0.75f) << n << " " << at;
            ASSERT_EQ (p->peakLevels[1].load(), 0.5f) << n << " " << at;

            // Silence lets the levels fall below the next case's peaks.
            juce::AudioBuffer<double> quiet (2, 48000);
            quiet.clear();
            p->processBlock (quiet, midi);
        }
}

TEST (AudioCallback, ProcessingAllocatesNothing)
{
    auto p = prepared();
    setPlain (*p, "processingMode", 2.0f);
    setPlain (*p, "saturation", 1.0f);
    setPlain (*p, "receiveMidi", 1.0f);
    p->prepareToPlay (48000.0, 1024);
    auto f = noise<float> (2, 1024, 1);
    auto d = noise<double> (2, 1024, 2);
    juce::MidiBuffer midi;
    midi.ensureSize (64);

    harlune::test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64 + i), 100);
        p->processBlock (f, midi);
        p->processBlock (d, midi);
        p->processBlockBypassed (f, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (AudioCallback, TransportJumpsResetTheCompressorOnceAndStopsNever)
{
    // Four instances hear the same audio; only their transports differ. One whose playhead jumps
    // must sound exactly like one whose compressor is reset by hand at that block, and a stopped
    // transport must change nothing until playing resumes.
    enum { steady, jumps, resetByHand, stops, count };
    std::unique_ptr<CadraProcessor> p[count];
    Transport transport[count];
    for (int k = 0; k < count; ++k)
    {
        p[k] = prepared();
        setPlain (*p[k], "compression", 1.0f);
        setPlain (*p[k], "compBand1_threshold", -30.0f);
        setPlain (*p[k], "compBand1_ratio", 4.0f);
        p[k]->setPlayHead (&transport[k]);
    }

    const int blockSize = 512;
    juce::MidiBuffer midi;
    for (int block = 0; block < 24; ++block)
    {
        if (block == 10)
        {
            transport[jumps].time += 100000;
            p[resetByHand]->compressor.resetForDiscontinuity();
        }
        transport[stops].playing = block < 10 || block > 12;

        const auto input = noise<double> (2, blockSize, block);
        juce::AudioBuffer<double> out[count];
        for (int k = 0; k < count; ++k)
        {
            out[k] = input;
            p[k]->processBlock (out[k], midi);
            if (transport[k].playing)
                transport[k].time += blockSize;
        }

        auto same = [&] (int a, int b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (out[a].getSample (ch, i) != out[b].getSample (ch, i))
                        return false;
            return true;
        };
        EXPECT_TRUE (same (jumps, resetByHand)) << "block " << block;
        EXPECT_EQ (same (jumps, steady), block < 10) << "block " << block;
        // Resuming where it stopped still resets: the audio in between was not the audio before.
        EXPECT_EQ (same (stops, steady), block < 13) << "block " << block;
    }
}

TEST (AudioCallback, SaturationOutputTrimArrivesWithItsSignal)
{
    // With the saturation latched the output trim is applied after it, delayed by its latency: a
    // change of "output" shows at the output exactly that many samples after the change.
    auto make = []
    {
        auto p = std::make_unique<CadraProcessor>();
        p->setRateAndBufferSizeDetails (48000.0, 512);
        setPlain (*p, "saturation", 1.0f);
        setPlain (*p, "saturationDrive", 0.8f);
        p->prepareToPlay (48000.0, 512);
        return p;
    };
    auto fixed = make();
    auto trimmed = make();
    const int latency = fixed->getLatencySamples();
    ASSERT_GT (latency, 0);

    std::vector<double> a, b;
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 10)
            setPlain (*trimmed, "output", -6.0f);
        auto x = noise<double> (2, 512, block);
        auto y = x;
        fixed->processBlock (x, midi);
        trimmed->processBlock (y, midi);
        for (int i = 0; i < 512; ++i)
        {
            a.push_back (x.getSample (0, i));
            b.push_back (y.getSample (0, i));
        }
    }

    const auto firstChange = std::mismatch (a.begin(), a.end(), b.begin()).first - a.begin();
    EXPECT_EQ (firstChange, 10 * 512 + latency);
    EXPECT_NEAR (b.back() / a.back(), std::pow (10.0, -6.0 / 20.0), 1e-6);
}

TEST (AudioCallback, AnalyserTapsRepeatTheOnlyChannelOfAMonoSideChain)
{
    auto p = std::make_unique<CadraProcessor>();
    ASSERT_TRUE (p->setBusesLayout ({ { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
                                      { juce::AudioChannelSet::stereo() } }));
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (3, 512);
    for (int i = 0; i < 512; ++i)
    {
        block.setSample (0, i, 0.1f);
        block.setSample (1, i, 0.2f);
        block.setSample (2, i, 0.3f);
    }
    juce::MidiBuffer midi;
    p->processBlock (block, midi);

    auto snapshot = std::make_unique<cadra::AnalyzerSnapshot>();
    ASSERT_TRUE (p->getAnalyzerSnapshot (*snapshot, 256));
    EXPECT_TRUE (snapshot->externalConnected);
    EXPECT_EQ (snapshot->preL[255], 0.1f);
    EXPECT_EQ (snapshot->preR[255], 0.2f);
    EXPECT_EQ (snapshot->externalL[255], 0.3f);
    EXPECT_EQ (snapshot->externalR[255], 0.3f);
}

TEST (AudioCallback, ControllersAreIgnoredWhileMidiReceptionIsOff)
{
    auto p = prepared();
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;

    for (const bool receive : { false, true })
    {
        setPlain (*p, "receiveMidi", receive ? 1.0f : 0.0f);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 10); // "output" to its minimum
        p->processBlock (block, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p->value ("output"), receive ? -30.0f : 0.0f) << receive;
    }
}

namespace
{
// One randomised session run by two processors, one on the plain path: bands and globals change
// between some blocks (often to the values they already have), controllers move the selected band
// inside blocks and now and then reach the parameters, blocks of any length, the host bypass and the
// bypass parameter come and go, and the processors are prepared again halfway at another rate. Every
// output sample must match to the bit, and processing allocates nothing.
template <typename T>
void runAgainstPlainPath (const juce::AudioChannelSet& mainSet, const juce::AudioChannelSet& sideSet, int mode,
                          int modeAfterPrepare, bool saturation, unsigned seed, bool bands = true)
{
    std::unique_ptr<CadraProcessor> pair[2];
    for (int k = 0; k < 2; ++k)
    {
        pair[k] = std::make_unique<CadraProcessor>();
        ASSERT_TRUE (pair[k]->setBusesLayout ({ { mainSet, sideSet }, { mainSet } }));
        pair[k]->usePlainPath (k == 1);
    }
    auto forBoth = [&] (auto&& f)
    {
        for (auto& p : pair)
            f (*p);
    };
    forBoth ([&] (CadraProcessor& p)
    {
        setPlain (p, "processingMode", (float) mode);
        setPlain (p, "saturation", saturation ? 1.0f : 0.0f);
        for (int b : { 0, 3, 9 })
        {
            if (! bands)
                break;
            setPlain (p, CadraProcessor::bandId (b, "used"), 1.0f);
            setPlain (p, CadraProcessor::bandId (b, "enabled"), 1.0f);
            setPlain (p, CadraProcessor::bandId (b, "gain"), 5.0f);
            setPlain (p, CadraProcessor::bandId (b, "frequency"), 300.0f * (float) (b + 1));
        }
        setPlain (p, CadraProcessor::bandId (3, "external"), 1.0f);
        setPlain (p, CadraProcessor::bandId (3, "dynamic"), 1.0f);
        setPlain (p, CadraProcessor::bandId (3, "threshold"), -30.0f);
        setPlain (p, "receiveMidi", 1.0f);
        p.selectedBand.store (3);
        // Every other case starts with the compressor and the smoothing in the path, whose settings the
        // session then moves.
        if ((seed / 2) % 2 == 1)
        {
            setPlain (p, "compression", 1.0f);
            setPlain (p, "smoothing", 1.0f);
        }
    });

    const int mc = mainSet.size(), sc = sideSet.size();
    juce::Random rng ((juce::int64) seed);
    auto prepareBoth = [&] (double rate)
    {
        forBoth ([rate] (CadraProcessor& p)
        {
            p.setRateAndBufferSizeDetails (rate, 512);
            p.prepareToPlay (rate, 512);
        });
    };
    prepareBoth (48000.0);
    // Leaving Linear Phase keeps the spectral stage latched; the IIR engines then take the bands and
    // the delayed side-chain.
    forBoth ([&] (CadraProcessor& p) { setPlain (p, "processingMode", (float) modeAfterPrepare); });

    const char* const bandKeys[] { "frequency", "gain", "q", "shape", "slope", "slopeFree", "slopeValue", "enabled",
                                   "used", "dynamic", "threshold", "range", "routing", "spectral" };
    juce::MidiBuffer midi[2];
    for (int block = 0; block < 160; ++block)
    {
        if (block == 80)
            prepareBoth (44100.0);
        // A saturation switched on mid-session enters the path with the dry line fed while it was out.
        if (block == 40 && ! saturation)
            forBoth ([] (CadraProcessor& p)
            {
                setPlain (p, "saturation", 1.0f);
                p.refreshSpectralLatency();
            });

        // Often nothing changes; sometimes one or two settings, sometimes to the value they hold.
        // A new mode takes effect at the next preparation (no message thread runs here). A new DSP model
        // moves every band's record without touching a band parameter.
        static const char* const globals[] { "output", "outputPan", "outputPanMode", "gainScale", "bypass", "autoGain",
                                             "invert", "processingMode", "dspModel", "compression", "compCross2",
                                             "compBand2_threshold", "compBand4_attack", "smoothing", "smoothingDepth",
                                             "smoothingRelease" };
        for (int changes = rng.nextInt (4) - 1; changes > 0; --changes)
        {
            const int pick = rng.nextInt (14 + (int) std::size (globals));
            juce::String id;
            float value = 0.0f;
            if (pick < 14)
            {
                const int b = rng.nextInt ({ 0, 12 });
                const juce::String key = bandKeys[rng.nextInt (juce::numElementsInArray (bandKeys))];
                id = CadraProcessor::bandId (b, key);
                auto* param = pair[0]->parameters.getParameter (id);
                ASSERT_NE (param, nullptr) << id;
                value = rng.nextInt (4) == 0 ? param->convertFrom0to1 (param->getValue())
                                             : param->convertFrom0to1 (rng.nextFloat());
                if (key == "spectral" && mode != 2)
                    continue; // a spectral band outside Linear Phase waits for the message thread's latency refresh
            }
            else
            {
                id = globals[pick - 14];
                auto* param = pair[0]->parameters.getParameter (id);
                ASSERT_NE (param, nullptr) << id;
                value = param->convertFrom0to1 (rng.nextFloat());
            }
            forBoth ([&] (CadraProcessor& p) { setPlain (p, id, value); });
        }

        // A host buffer without (some of) the side-chain's channels leaves the side-chain out of the block.
        const int n = rng.nextInt ({ 1, 700 });
        const int channels = mc + (sc > 0 && rng.nextInt (3) == 0 ? rng.nextInt (sc) : sc);
        juce::AudioBuffer<T> buffers[2] { juce::AudioBuffer<T> (channels, n), juce::AudioBuffer<T> (channels, n) };
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffers[0].setSample (ch, i, (T) (rng.nextDouble() - 0.5));
        buffers[1].makeCopyOf (buffers[0]);

        // The default map's controllers 16 to 20 move the selected band's frequency, gain, Q,
        // threshold and range from their sample on; the host learns of them at the next flush.
        for (int c = rng.nextInt (5) - 2; c > 0; --c)
            midi[0].addEvent (juce::MidiMessage::controllerEvent (1, 16 + rng.nextInt (5), rng.nextInt (128)), rng.nextInt (n));
        midi[1] = midi[0];
        if (rng.nextInt (10) == 0)
            forBoth ([] (CadraProcessor& p) { p.flushMidiUpdates(); });

        const bool hostBypass = rng.nextInt (12) == 0;
        {
            harlune::test::AllocationCounter counter;
            for (int k = 0; k < 2; ++k)
            {
                if (hostBypass)
                    pair[k]->processBlockBypassed (buffers[k], midi[k]);
                else
                    pair[k]->processBlock (buffers[k], midi[k]);
            }
            ASSERT_EQ (counter.count(), 0u) << "block " << block;
        }

        for (int ch = 0; ch < mc; ++ch)
            ASSERT_EQ (std::memcmp (buffers[0].getReadPointer (ch), buffers[1].getReadPointer (ch), sizeof (T) * (size_t) n), 0)
                << "block " << block << " channel " << ch;
        ASSERT_EQ (pair[0]->peak (0), pair[1]->peak (0));
        ASSERT_EQ (pair[0]->peak (1), pair[1]->peak (1));
        ASSERT_EQ (pair[0]->autoGainLevel.load(), pair[1]->autoGainLevel.load());
    }

    auto snapshots = std::make_unique<cadra::AnalyzerSnapshot[]> (2);
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE (pair[k]->getAnalyzerSnapshot (snapshots[k], 2048));
    for (const auto member : { &cadra::AnalyzerSnapshot::preL, &cadra::AnalyzerSnapshot::preR, &cadra::AnalyzerSnapshot::postL,
                               &cadra::AnalyzerSnapshot::postR, &cadra::AnalyzerSnapshot::externalL, &cadra::AnalyzerSnapshot::externalR })
        EXPECT_EQ (std::memcmp (snapshots[0].*member, snapshots[1].*member, sizeof (float) * 2048), 0);
}
} // namespace

TEST (AudioCallback, ShortcutsMatchThePlainPathOverARandomisedSession)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set main, side;
        int mode, modeAfterPrepare;
        bool saturation;
        bool bands = true; // else the session starts without a band, the output stage at rest
    };
    const Case cases[] { { Set::stereo(), Set::disabled(), 0, 0, false },
                         { Set::stereo(), Set::stereo(), 0, 0, true },
                         { Set::mono(), Set::mono(), 1, 1, true },
                         { Set::stereo(), Set::disabled(), 1, 1, false },
                         { Set::createLCR(), Set::stereo(), 1, 1, true },
                         { Set::stereo(), Set::mono(), 2, 2, true },
                         { Set::stereo(), Set::stereo(), 2, 0, false },
                         { Set::createLCR(), Set::disabled(), 2, 2, false },
                         { Set::stereo(), Set::disabled(), 0, 0, false, false },
                         { Set::stereo(), Set::stereo(), 0, 0, false, false } };
    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.main.size() << " channels, side-chain " << c.side.size() << ", mode " << c.mode
                                         << " then " << c.modeAfterPrepare << (c.saturation ? ", saturation" : "")
                                         << (c.bands ? "" : ", no band"));
        runAgainstPlainPath<float> (c.main, c.side, c.mode, c.modeAfterPrepare, c.saturation, seed++, c.bands);
        runAgainstPlainPath<double> (c.main, c.side, c.mode, c.modeAfterPrepare, c.saturation, seed++, c.bands);
    }
}

TEST (AudioCallback, PostTapsOfARestingCompressorMatchThePlainPathAtItsInputLimit)
{
    // Switched off, the compressor gives back its input but for samples beyond 1e6 in magnitude (or not
    // finite), which become +0; the Post taps and peaks, taken before it then, must show exactly that.
    // Samples on both sides of the limit, bypassed and not, mono and stereo, blocks of odd lengths.
    using Set = juce::AudioChannelSet;
    const auto run = [] (auto sample, const Set& layout)
    {
        using T = decltype (sample);
        std::unique_ptr<CadraProcessor> pair[2];
        for (int k = 0; k < 2; ++k)
        {
            pair[k] = std::make_unique<CadraProcessor>();
            ASSERT_TRUE (pair[k]->setBusesLayout ({ { layout, Set::disabled() }, { layout } }));
            pair[k]->usePlainPath (k == 1);
            pair[k]->setRateAndBufferSizeDetails (48000.0, 1024);
            pair[k]->prepareToPlay (48000.0, 1024);
        }
        const T limit = (T) 1.0e6;
        const T edge[] { limit, -limit, std::nextafter (limit, T (2.0e6)), -std::nextafter (limit, T (2.0e6)),
                         std::nextafter (limit, T (0)), std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity() };
        const int channels = layout.size();
        juce::MidiBuffer midi;
        int seed = 1;
        for (const int n : { 517, 61, 1000, 3, 700 })
        {
            auto a = noise<T> (channels, n, seed);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, i % 5 == 0 ? edge[(i / 5 + ch) % (int) std::size (edge)] : (T) (a.getSample (ch, i) * 1.6e6f));
            auto b = a;
            const bool bypassed = seed % 2 == 0;
            for (int k = 0; k < 2; ++k)
            {
                auto& buffer = k == 0 ? a : b;
                if (bypassed)
                    pair[k]->processBlockBypassed (buffer, midi);
                else
                    pair[k]->processBlock (buffer, midi);
            }
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (T) * (size_t) n), 0)
                    << "block " << seed << ", channel " << ch;
            ASSERT_EQ (pair[0]->peak (0), pair[1]->peak (0)) << "block " << seed;
            ASSERT_EQ (pair[0]->peak (1), pair[1]->peak (1)) << "block " << seed;
            ++seed;
        }
        auto snapshots = std::make_unique<cadra::AnalyzerSnapshot[]> (2);
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE (pair[k]->getAnalyzerSnapshot (snapshots[k], 2048));
        for (const auto member : { &cadra::AnalyzerSnapshot::postL, &cadra::AnalyzerSnapshot::postR })
            EXPECT_EQ (std::memcmp (snapshots[0].*member, snapshots[1].*member, sizeof (float) * 2048), 0);
    };
    // The 256-bit forms and, with the wide lanes switched off, the plain ones.
    const bool wide = cadra::lanes::wideLanes;
    for (const bool lanes : { wide, false })
    {
        cadra::lanes::wideLanes = lanes;
        for (const auto& layout : { Set::stereo(), Set::mono() })
        {
            SCOPED_TRACE (testing::Message() << layout.size() << " channels" << (lanes ? ", wide lanes" : ""));
            run (0.0f, layout);
            run (0.0, layout);
        }
    }
    cadra::lanes::wideLanes = wide;
}

TEST (AudioCallback, SaturationSwitchedOnAfterRestingBlocksMatchesThePlainPath)
{
    // No band, the output stage at rest: while the saturation is out of the path only the newest tap
    // and trim samples of each chunk reach its dry line and the trim ring. Switched on, it must start from
    // exactly what the plain path fed it, after chunks of every length.
    const auto run = [] (auto sample, std::initializer_list<int> lengths)
    {
        using T = decltype (sample);
        std::unique_ptr<CadraProcessor> pair[2];
        for (int k = 0; k < 2; ++k)
        {
            pair[k] = prepared();
            pair[k]->usePlainPath (k == 1);
        }
        juce::MidiBuffer midi;
        int seed = 1;
        for (const bool on : { false, true })
        {
            if (on)
                for (auto& p : pair)
                {
                    setPlain (*p, "saturation", 1.0f);
                    p->refreshSpectralLatency();
                }
            for (const int n : lengths)
            {
                auto a = noise<T> (2, n, seed++);
                auto b = a;
                pair[0]->processBlock (a, midi);
                pair[1]->processBlock (b, midi);
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (T) * (size_t) n), 0)
                        << (on ? "on" : "off") << ", block of " << n << ", channel " << ch;
            }
        }
    };
    for (const auto& lengths : { std::initializer_list<int> { 700, 300 }, { 1000, 61 }, { 40, 23 }, { 512, 7, 3 } })
    {
        run (0.0f, lengths);
        run (0.0, lengths);
    }
}

TEST (AudioCallback, SpectralStageLatchedAfterUnlatchedBlocksMatchesThePlainPath)
{
    // Until a spectral band latches the stage, its output is unread and off the plain path it only takes
    // the input into its delay lines. Once latched, its first output is that history, non-finite samples
    // included: it must be exactly what the plain path stored, for every layout and sample type.
    using Set = juce::AudioChannelSet;
    const auto run = [] (auto sample, const Set& mainSet, const Set& sideSet)
    {
        using T = decltype (sample);
        std::unique_ptr<CadraProcessor> pair[2];
        for (int k = 0; k < 2; ++k)
        {
            pair[k] = std::make_unique<CadraProcessor>();
            ASSERT_TRUE (pair[k]->setBusesLayout ({ { mainSet, sideSet }, { mainSet } }));
            pair[k]->usePlainPath (k == 1);
            pair[k]->setRateAndBufferSizeDetails (48000.0, 1024);
            pair[k]->prepareToPlay (48000.0, 1024);
        }
        const int channels = mainSet.size() + sideSet.size();
        juce::MidiBuffer midi;
        int seed = 1, block = 0;
        for (const bool latched : { false, true })
        {
            if (latched)
                for (auto& p : pair)
                    latchSpectralBand (*p);
            for (const int n : { 700, 1000, 61, 1300, 37, 512 })
            {
                auto a = noise<T> (channels, n, seed++);
                // Non-finite samples, some old enough to have left the delay lines at the switch and
                // some still in them.
                const T odd[] { std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                                -std::numeric_limits<T>::infinity() };
                for (int ch = 0; ch < channels; ++ch)
                    a.setSample (ch, (n / 3 + 11 * ch) % n, odd[(block + ch) % 3]);
                auto b = a;
                pair[0]->processBlock (a, midi);
                pair[1]->processBlock (b, midi);
                for (int ch = 0; ch < mainSet.size(); ++ch)
                    ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (T) * (size_t) n), 0)
                        << (latched ? "latched" : "unlatched") << ", block " << block << ", channel " << ch;
                ASSERT_EQ (pair[0]->peak (0), pair[1]->peak (0));
                ASSERT_EQ (pair[0]->peak (1), pair[1]->peak (1));
                ++block;
            }
        }
        auto snapshots = std::make_unique<cadra::AnalyzerSnapshot[]> (2);
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE (pair[k]->getAnalyzerSnapshot (snapshots[k], 4096));
        for (const auto member : { &cadra::AnalyzerSnapshot::preL, &cadra::AnalyzerSnapshot::preR, &cadra::AnalyzerSnapshot::postL,
                                   &cadra::AnalyzerSnapshot::postR, &cadra::AnalyzerSnapshot::externalL,
                                   &cadra::AnalyzerSnapshot::externalR })
            EXPECT_EQ (std::memcmp (snapshots[0].*member, snapshots[1].*member, sizeof (float) * 4096), 0);
    };
    const std::pair<Set, Set> layouts[] { { Set::stereo(), Set::disabled() }, { Set::stereo(), Set::stereo() },
                                          { Set::mono(), Set::mono() }, { Set::createLCR(), Set::disabled() } };
    for (const auto& [mainSet, sideSet] : layouts)
    {
        SCOPED_TRACE (testing::Message() << mainSet.size() << " channels, side-chain " << sideSet.size());
        run (0.0f, mainSet, sideSet);
        run (0.0, mainSet, sideSet);
    }
}

TEST (AudioCallback, PreEqInputOfALatchedSpectralStageReachesABandEnabledAfterBandlessBlocks)
{
    // A spectral band makes the aligned input differ from what the IIR engine receives, and the Revised
    // model's dynamic band detects from that aligned input. While no IIR band is in the path the float
    // chain leaves the aligned input unconverted; the band enabled later must hear exactly what the
    // plain path gives it.
    std::unique_ptr<CadraProcessor> pair[2];
    for (int k = 0; k < 2; ++k)
    {
        pair[k] = prepared();
        pair[k]->usePlainPath (k == 1);
        auto& p = *pair[k];
        setPlain (p, "dspModel", 1.0f);
        setPlain (p, CadraProcessor::bandId (0, "used"), 1.0f);
        setPlain (p, CadraProcessor::bandId (0, "enabled"), 1.0f);
        setPlain (p, CadraProcessor::bandId (0, "spectral"), 1.0f);
        setPlain (p, CadraProcessor::bandId (0, "frequency"), 1000.0f);
        setPlain (p, CadraProcessor::bandId (0, "gain"), 12.0f);
        p.refreshSpectralLatency();
    }
    juce::MidiBuffer midi;
    for (int block = 0; block < 16; ++block)
    {
        if (block == 6)
            for (auto& p : pair)
                for (const auto& [key, value] : { std::pair<const char*, float> { "used", 1.0f }, { "enabled", 1.0f },
                                                  { "dynamic", 1.0f }, { "threshold", -40.0f }, { "range", -12.0f },
                                                  { "frequency", 1000.0f } })
                    setPlain (*p, CadraProcessor::bandId (5, key), value);
        auto a = noise<float> (2, 700, block + 1);
        auto b = a;
        pair[0]->processBlock (a, midi);
        pair[1]->processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 700), 0)
                << "block " << block << ", channel " << ch;
    }
}

TEST (AudioCallback, AlignmentHistoryOverChannelChangesAndBypassMatchesThePlainPath)
{
    // While the spectral stage is unlatched its alignment delay is only brought up to date where it is
    // read: in a bypassed block with the saturation latched, after a block with another channel count, and
    // when a spectral band latches the stage. Each time it must hold exactly the history the plain path
    // stored, over runs longer and shorter than the delay, non-finite samples included. A Revised dynamic
    // band detects from that aligned input once the stage is latched, its threshold near the band's level
    // so that its gain follows the detail: the output shows the history.
    struct Block
    {
        int samples, channels;
        bool bypassed;
    };
    const Block unlatched[] { { 700, 2, false }, { 1000, 1, false }, { 61, 1, false }, { 3000, 2, false }, { 37, 2, true },
                              { 512, 2, false }, { 300, 1, false }, { 1300, 2, false } };
    const Block latched[] { { 700, 2, false }, { 1000, 2, false }, { 1000, 2, false }, { 1000, 1, false }, { 61, 2, true },
                            { 512, 2, false } };

    const auto run = [&] (auto sample, bool saturation)
    {
        using T = decltype (sample);
        std::unique_ptr<CadraProcessor> pair[2];
        for (int k = 0; k < 2; ++k)
        {
            pair[k] = std::make_unique<CadraProcessor>();
            pair[k]->usePlainPath (k == 1);
            setPlain (*pair[k], "saturation", saturation ? 1.0f : 0.0f);
            setPlain (*pair[k], "dspModel", 1.0f);
            for (const auto& [key, value] : { std::pair<const char*, float> { "used", 1.0f }, { "enabled", 1.0f },
                                              { "dynamic", 1.0f }, { "threshold", -24.0f }, { "range", -12.0f },
                                              { "attack", 1.0f }, { "release", 20.0f }, { "frequency", 1000.0f } })
                setPlain (*pair[k], CadraProcessor::bandId (5, key), value);
            pair[k]->setRateAndBufferSizeDetails (48000.0, 1024);
            pair[k]->prepareToPlay (48000.0, 1024);
        }
        juce::MidiBuffer midi;
        int seed = 1;
        auto play = [&] (const Block& blk, const char* phase)
        {
            auto a = noise<T> (blk.channels, blk.samples, seed);
            const T odd[] { std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                            -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::signaling_NaN() };
            for (int ch = 0; ch < blk.channels; ++ch)
                a.setSample (ch, (blk.samples / 3 + 11 * ch) % blk.samples, odd[(seed + ch) % 4]);
            ++seed;
            auto b = a;
            for (int k = 0; k < 2; ++k)
            {
                auto& buffer = k == 0 ? a : b;
                if (blk.bypassed)
                    pair[k]->processBlockBypassed (buffer, midi);
                else
                    pair[k]->processBlock (buffer, midi);
            }
            for (int ch = 0; ch < blk.channels; ++ch)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (T) * (size_t) blk.samples), 0)
                    << phase << ", block " << seed - 1 << ", channel " << ch;
            ASSERT_EQ (pair[0]->peak (0), pair[1]->peak (0));
            ASSERT_EQ (pair[0]->peak (1), pair[1]->peak (1));
        };
        // Each phase's analyser data, the Pre taps included, which the unlatched chunks write on intake.
        auto compareAnalyser = [&] (const char* phase)
        {
            auto snapshots = std::make_unique<cadra::AnalyzerSnapshot[]> (2);
            for (int k = 0; k < 2; ++k)
                ASSERT_TRUE (pair[k]->getAnalyzerSnapshot (snapshots[k], 4096));
            for (const auto member : { &cadra::AnalyzerSnapshot::preL, &cadra::AnalyzerSnapshot::preR,
                                       &cadra::AnalyzerSnapshot::postL, &cadra::AnalyzerSnapshot::postR })
                EXPECT_EQ (std::memcmp (snapshots[0].*member, snapshots[1].*member, sizeof (float) * 4096), 0) << phase;
        };
        for (const auto& blk : unlatched)
            play (blk, "unlatched");
        compareAnalyser ("unlatched");
        for (auto& p : pair)
            latchSpectralBand (*p);
        for (const auto& blk : latched)
            play (blk, "latched");
        compareAnalyser ("latched");
    };
    for (const bool saturation : { false, true })
    {
        SCOPED_TRACE (saturation ? "saturation on" : "saturation off");
        run (0.0f, saturation);
        run (0.0, saturation);
    }
}

TEST (AudioCallback, LiveBandInputsThatMoveWithoutAParameterWriteReachTheNextBlock)
{
    // A band's record also takes pending controller values and implicit use, which move without a write to
    // the band's parameters: a controller's value dropped (the parameter left as it is) and implicit use
    // taken back. Each must reach the band in the very next block, exactly as on the plain path.
    struct Case
    {
        const char* name;
        std::function<void (CadraProcessor&, juce::MidiBuffer&)> first;
        std::function<void (CadraProcessor&)> then;
    };
    const auto gainId = CadraProcessor::bandId (3, "gain");
    const Case cases[] {
        { "pending values dropped",
          [] (CadraProcessor&, juce::MidiBuffer& midi)
          {
              midi.addEvent (juce::MidiMessage::controllerEvent (1, 16, 20), 100); // frequency
              midi.addEvent (juce::MidiMessage::controllerEvent (1, 17, 127), 200); // gain
          },
          [] (CadraProcessor& p) { p.clearMidiUpdates(); } },
        { "pending value overwritten by the parameter's own value",
          [] (CadraProcessor&, juce::MidiBuffer& midi) { midi.addEvent (juce::MidiMessage::controllerEvent (1, 17, 0), 50); },
          [gainId] (CadraProcessor& p) { p.setValue (gainId, p.parameters.getRawParameterValue (gainId)->load(), false); } },
        { "implicit use cleared",
          [] (CadraProcessor& p, juce::MidiBuffer&) { setPlain (p, CadraProcessor::bandId (3, "used"), 0.0f); },
          [] (CadraProcessor& p) { p.clearImplicitUse(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<CadraProcessor> pair[2];
        for (int k = 0; k < 2; ++k)
        {
            pair[k] = std::make_unique<CadraProcessor>();
            auto& p = *pair[k];
            p.usePlainPath (k == 1);
            setPlain (p, CadraProcessor::bandId (3, "used"), 1.0f);
            setPlain (p, CadraProcessor::bandId (3, "enabled"), 1.0f);
            setPlain (p, gainId, 6.0f);
            setPlain (p, "receiveMidi", 1.0f);
            p.selectedBand.store (3);
            p.setRateAndBufferSizeDetails (48000.0, 512);
            p.prepareToPlay (48000.0, 512);
        }

        for (int block = 0; block < 4; ++block)
        {
            auto buffers = std::make_unique<juce::AudioBuffer<double>[]> (2);
            juce::MidiBuffer midi[2];
            for (int k = 0; k < 2; ++k)
            {
                buffers[k] = noise<double> (2, 512, block);
                if (block == 1)
                    c.first (*pair[k], midi[k]);
                if (block == 2)
                    c.then (*pair[k]);
                pair[k]->processBlock (buffers[k], midi[k]);
            }
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (buffers[0].getReadPointer (ch), buffers[1].getReadPointer (ch), sizeof (double) * 512), 0)
                    << "block " << block << " channel " << ch;
        }
    }
}

TEST (AudioCallback, EveryGlobalSettingMovedBetweenBlocksReachesTheNextBlock)
{
    // The callback reads the global parameters again only after one of them moved: each, moved away and
    // back between blocks, must shape the very next block exactly as on the plain path. The compressor's
    // bands, the smoothing, the saturation, a spectral band and an IIR band are in the path, the output is
    // panned with Auto Gain on, and a controller moves the output in every block.
    std::unique_ptr<CadraProcessor> pair[2];
    for (int k = 0; k < 2; ++k)
    {
        pair[k] = std::make_unique<CadraProcessor>();
        auto& p = *pair[k];
        p.usePlainPath (k == 1);
        latchSpectralBand (p);
        setPlain (p, CadraProcessor::bandId (3, "used"), 1.0f);
        setPlain (p, CadraProcessor::bandId (3, "enabled"), 1.0f);
        setPlain (p, CadraProcessor::bandId (3, "gain"), -5.0f);
        setPlain (p, CadraProcessor::bandId (3, "frequency"), 3000.0f);
        p.parameters.getParameter ("outputPan")->setValueNotifyingHost (0.7f);
        setPlain (p, "autoGain", 1.0f);
        setPlain (p, "compression", 1.0f);
        for (int n = 1; n <= 4; ++n)
        {
            setPlain (p, "compBand" + juce::String (n) + "_enabled", 1.0f);
            setPlain (p, "compBand" + juce::String (n) + "_threshold", -60.0f + 10.0f * (float) n);
        }
        setPlain (p, "smoothing", 1.0f);
        setPlain (p, "saturation", 1.0f);
        setPlain (p, "receiveMidi", 1.0f);
        p.setRateAndBufferSizeDetails (48000.0, 512);
        p.prepareToPlay (48000.0, 512);
        p.refreshSpectralLatency();
    }

    int block = 0;
    auto run = [&] (const juce::String& id)
    {
        auto buffers = std::make_unique<juce::AudioBuffer<double>[]> (2);
        for (int k = 0; k < 2; ++k)
        {
            // Rising in each block and falling at its end, to a peak 6 dB below or above the last one's (by
            // turns for eight blocks each): the compressor's gains move both ways, through every band's
            // threshold and knee.
            buffers[k] = noise<double> (2, 512, block);
            const auto step = block % 8;
            const auto peak = std::pow (10.0, -0.3 * ((block / 8) % 2 == 0 ? step : 7 - step));
            buffers[k].applyGainRamp (0, 512, 0.001 * peak, peak);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 40 + block % 80), 256);
            pair[k]->processBlock (buffers[k], midi);
        }
        ++block;
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffers[0].getReadPointer (ch), buffers[1].getReadPointer (ch), sizeof (double) * 512), 0)
                << id << ", block " << block << ", channel " << ch;
        ASSERT_EQ (pair[0]->autoGainLevel.load(), pair[1]->autoGainLevel.load()) << id;
    };

    // Auto Gain's estimate takes some blocks to arrive.
    while (block < 16)
    {
        run ("none");
        if (testing::Test::HasFatalFailure())
            return;
    }
    ASSERT_NE (pair[0]->autoGainLevel.load(), 0.0f);

    int moved = 0;
    for (auto* parameter : pair[0]->getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (id.startsWith ("band"))
            continue;
        // Some settings (the compressor's times, for one) show only a few blocks later.
        const float held = parameter->getValue();
        for (const float v : { held < 0.5f ? 0.8f : 0.2f, held })
        {
            for (auto& p : pair)
                p->parameters.getParameter (id)->setValueNotifyingHost (v);
            for (int k = 0; k < 3; ++k)
            {
                run (id);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        ++moved;
    }
    EXPECT_EQ (moved, 50);
}
