/*
 * Lets engine tests read control state, drive the engine over whole signals and measure what comes
 * out. A test typically builds an engine on the heap, sets bands, prepares it, then passes a
 * signal to run, which overwrites it with the output chunk by chunk. The result can then go to
 * fft, dft or peak, which know nothing of the engine. The inspector holds no state of its own and
 * reads straight from the engine it is given.
 */
#pragma once

#include "dsp/eq/DspEngine.h"
#include "dsp/DspTestSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace cadra
{
// Reads the engine's control state for tests.
struct DspEngineInspector
{
    // Returns a reference into the engine, so it shows later changes and must not outlive it; band
    // is not range-checked.
    static const DspEngine::Runtime& runtime (const DspEngine& e, int band) { return e.runtimes[band]; }
    static double sampleRate (const DspEngine& e) { return e.sampleRate; }
    static int channels (const DspEngine& e) { return e.channels; }
    static double pinkNorm (const DspEngine& e) { return e.pinkNorm; }
    static int pointsPerStep (const DspEngine& e) { return e.pointsPerStep; }
    static int stepsPerBatch (const DspEngine& e) { return e.stepsPerBatch; }
    static int pointCount (const DspEngine& e) { return e.pointCount; }
    static int knotCount (const DspEngine& e) { return e.knotCount; }
    static bool estimateRunning (const DspEngine& e) { return e.estimateRunning; }
    static double autoGainTarget (const DspEngine& e) { return e.autoGainTarget; }
    static int soloBand (const DspEngine& e) { return e.soloBand; }
    static double gainScale (const DspEngine& e) { return e.gainScale; }
    static double manualShare (DspEngine::Runtime& r) { return DspEngine::manualShare (r); }
    static std::uint32_t heldBands (const DspEngine& e) { return e.heldBands; }
    static std::uint32_t openBands (const DspEngine& e) { return e.openBands; }
};
} // namespace cadra

namespace enginetest
{
constexpr double pi = 3.14159265358979323846;

using Signal = std::vector<std::vector<double>>;

using dsptest::band;

// The engine is large: keep it off the stack.
inline std::unique_ptr<cadra::DspEngine> makeEngine() { return std::make_unique<cadra::DspEngine>(); }

// Runs a whole signal through the engine in chunks, as the processor does.
inline void run (cadra::DspEngine& e, Signal& io, int chunk = 256, const Signal* side = nullptr, const Signal* pre = nullptr)
{
    const auto channels = (int) io.size();
    // The first channel sets the length for all: io needs at least one channel, and the others,
    // side and pre must be at least as long.
    const auto length = (int) io[0].size();
    std::vector<double*> ptr ((size_t) channels);
    std::vector<const double*> sidePtr (side != nullptr ? side->size() : 0), prePtr (pre != nullptr ? pre->size() : 0);
    for (int start = 0; start < length; start += chunk)
    {
        // The last chunk takes the remainder: 600 samples in chunks of 256 run as 256, 256 and 88.
        // A chunk of 0 would never advance.
        const auto n = std::min (chunk, length - start);
        for (int k = 0; k < channels; ++k)
            ptr[(size_t) k] = io[(size_t) k].data() + start;
        for (size_t k = 0; k < sidePtr.size(); ++k)
            sidePtr[k] = (*side)[k].data() + start;
        for (size_t k = 0; k < prePtr.size(); ++k)
            prePtr[k] = (*pre)[k].data() + start;
        e.process (ptr.data(), channels, n, side != nullptr ? sidePtr.data() : nullptr, (int) sidePtr.size(),
                   pre != nullptr ? prePtr.data() : nullptr, (int) prePtr.size(), nullptr);
    }
}

// Iterative radix-2 FFT (length a power of two), double precision.
inline void fft (std::vector<std::complex<double>>& a)
{
    const auto n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // Adds one to j from the top bit down, so j stays the bit reversal of i: for n = 8, i = 1,
        // 2, 3 gives j = 4, 2, 6.
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto step = -2.0 * pi / (double) len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto w = std::polar (1.0, step * (double) k);
                // Both values are taken before the writes below, since the butterfly works in
                // place.
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// The transform of a real signal at one frequency (a single DFT term).
inline std::complex<double> dft (const std::vector<double>& x, double frequency, double rate)
{
    // The sum is not normalised: a sine of amplitude A over N samples, in whole cycles, gives a
    // magnitude near A * N / 2.
    std::complex<double> sum;
    for (size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar (1.0, -2.0 * pi * frequency * (double) n / rate);
    return sum;
}

inline double peak (const std::vector<double>& x, size_t from)
{
    // Stays 0 when from is past the end, and a NaN sample leaves it unchanged because the
    // comparison in std::max is false.
    double m = 0.0;
    for (auto i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}
} // namespace enginetest
