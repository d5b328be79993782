#include "dsp/core/LanePair.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

// The processor's output against hashes stored from a run of the GCC Release build: in every
// processing mode, with the compressor and the smoothing in and out of the path, in float and double,
// every bit of every block must stay as it was. It holds code moves and reorganisations of the
// engines to the audio they made before (clang's code differs in the last bits: left to the GCC build).

namespace
{
using harlune::test::setPlain;

struct Hash
{
    std::uint64_t value = 1469598103934665603ull;

    template <typename T>
    void add (T v)
    {
        std::uint64_t bits = 0;
        std::memcpy (&bits, &v, sizeof v);
        for (size_t i = 0; i < sizeof v; ++i)
        {
            value ^= (bits >> (8 * i)) & 0xff;
            value *= 1099511628211ull;
        }
    }
};

// Bands that take the engines' main paths: static and dynamic Bells, dynamic and static shelves, a
// cut, a tilt, a band with its own side-chain range and a spectral band; then saturation and Auto Gain.
void configure (CadraProcessor& p, int mode, bool compression, bool smoothing)
{
    struct BandSetting
    {
        int band;
        const char* key;
        float value;
    };
    const BandSetting settings[] {
        { 0, "shape", 0.0f }, { 0, "frequency", 150.0f }, { 0, "gain", 4.0f }, { 0, "q", 1.2f },
        { 1, "shape", 0.0f }, { 1, "frequency", 1200.0f }, { 1, "gain", -5.0f }, { 1, "q", 2.0f },
        { 1, "dynamic", 1.0f }, { 1, "threshold", -30.0f }, { 1, "range", -6.0f }, { 1, "attack", 3.0f },
        { 2, "shape", 2.0f }, { 2, "frequency", 90.0f }, { 2, "gain", 3.0f },
        { 3, "shape", 3.0f }, { 3, "frequency", 7000.0f }, { 3, "gain", -2.5f }, { 3, "slope", 24.0f },
        { 3, "dynamic", 1.0f }, { 3, "threshold", -36.0f }, { 3, "range", 4.0f }, { 3, "release", 60.0f },
        { 4, "shape", 0.0f }, { 4, "frequency", 3000.0f }, { 4, "gain", -3.0f }, { 4, "spectral", 1.0f },
        { 4, "dynamic", 1.0f }, { 4, "threshold", -40.0f }, { 4, "range", -8.0f }, { 4, "spectralDensity", 0.7f },
        { 5, "shape", 4.0f }, { 5, "frequency", 25.0f }, { 5, "slope", 24.0f },
        { 6, "shape", 0.0f }, { 6, "frequency", 500.0f }, { 6, "gain", 2.0f }, { 6, "dynamic", 1.0f },
        { 6, "threshold", -28.0f }, { 6, "range", 5.0f }, { 6, "detectorMode", 2.0f }, { 6, "detectorLow", 200.0f },
        { 6, "detectorHigh", 2000.0f }, { 6, "routing", 3.0f },
        { 7, "shape", 8.0f }, { 7, "frequency", 800.0f }, { 7, "gain", 1.5f },
    };
    for (int b = 0; b < 8; ++b)
    {
        setPlain (p, CadraProcessor::bandId (b, "used"), 1.0f);
        setPlain (p, CadraProcessor::bandId (b, "enabled"), 1.0f);
    }
    for (const auto& s : settings)
        setPlain (p, CadraProcessor::bandId (s.band, s.key), s.value);

    setPlain (p, "processingMode", (float) mode);
    setPlain (p, "saturation", 1.0f);
    setPlain (p, "saturationDrive", 0.6f);
    setPlain (p, "autoGain", 1.0f);
    setPlain (p, "compression", compression ? 1.0f : 0.0f);
    setPlain (p, "compBand2_ratio", 3.0f);
    setPlain (p, "compBand3_threshold", -30.0f);
    setPlain (p, "smoothing", smoothing ? 1.0f : 0.0f);
    setPlain (p, "smoothingDepth", 70.0f);
}

// Tones, a sweep and noise from a fixed generator, louder and quieter in turns so the dynamics move.
template <typename T>
std::uint64_t run (int mode, bool compression, bool smoothing)
{
    auto p = std::make_unique<CadraProcessor>();
    configure (*p, mode, compression, smoothing);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    std::uint32_t noise = 12345u;
    const auto nextNoise = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return (double) (noise >> 8) / 16777216.0 - 0.5;
    };
    const int lengths[] { 512, 256, 37, 512, 400, 1, 512, 129, 512, 300 };
    Hash h;
    juce::MidiBuffer midi;
    long long t = 0;
    for (int block = 0; block < 40; ++block)
    {
        const int n = lengths[block % 10];
        juce::AudioBuffer<T> buffer (2, n);
        for (int i = 0; i < n; ++i, ++t)
        {
            const double s = (double) t / 48000.0;
            const double level = (t / 4000) % 3 == 0 ? 0.7 : ((t / 4000) % 3 == 1 ? 0.08 : 0.3);
            const double tone = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * s)
                                + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (400.0 + 3000.0 * s) * s)
                                + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * s);
            buffer.setSample (0, i, (T) (level * (tone + 0.4 * nextNoise())));
            buffer.setSample (1, i, (T) (level * (0.6 * tone - 0.5 * nextNoise())));
        }
        p->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                h.add (buffer.getSample (ch, i));
    }
    return h.value;
}
} // namespace

TEST (ProcessorOutputRegression, OutputMatchesStoredHashes)
{
    struct Case
    {
        int mode;
        bool compression, smoothing;
        std::uint64_t floatHash, doubleHash;
    };
    const Case cases[] {
        { 0, false, false, 0xac55489f42dba1a1ull, 0x940a59759feaa679ull },
        { 0, true, false, 0x10565534e2766bc2ull, 0xc0471104b0493444ull },
        { 0, false, true, 0x45226caba9fe448eull, 0x16249630897b877dull },
        { 0, true, true, 0xf4a8af58ac16f42eull, 0x7628e22763d3e1d1ull },
        { 1, false, false, 0x32b3780819415436ull, 0x1d391de6f09377c1ull },
        { 1, true, false, 0x21997bf77ec724e4ull, 0x4634b15e3a0b5decull },
        { 1, false, true, 0x9938801c27ca1227ull, 0x5ded998bc9381422ull },
        { 1, true, true, 0x43930060b0d74182ull, 0xb751b20bdc3a3f10ull },
        { 2, false, false, 0xd803358973f1e338ull, 0xe7328b9ef44b648dull },
        { 2, true, false, 0x57b1fa99f72caf49ull, 0x1fcb85188e199808ull },
        { 2, false, true, 0xa587ffd3c082b3f5ull, 0xebf7440a18bde224ull },
        { 2, true, true, 0x415cf815a86d6a34ull, 0x684c3f492047830bull },
    };
    const auto savedWide = cadra::lanes::wideLanes, savedWidest = cadra::lanes::widestLanes;
    for (const auto& c : cases)
        for (const auto width : { 2, 1, 0 }) // 512-bit, 256-bit and two-lane kernels where the machine has them
        {
            cadra::lanes::wideLanes = width > 0 && savedWide;
            cadra::lanes::widestLanes = width == 2 && savedWidest;
            const auto where = ::testing::Message() << "mode " << c.mode << (c.compression ? ", compression" : "")
                                                    << (c.smoothing ? ", smoothing" : "") << ", width " << width;
            const auto f = run<float> (c.mode, c.compression, c.smoothing);
            const auto d = run<double> (c.mode, c.compression, c.smoothing);
            EXPECT_EQ (f, c.floatHash) << where << ": float 0x" << std::hex << f;
            EXPECT_EQ (d, c.doubleHash) << where << ": double 0x" << std::hex << d;
        }
    cadra::lanes::wideLanes = savedWide;
    cadra::lanes::widestLanes = savedWidest;
}
