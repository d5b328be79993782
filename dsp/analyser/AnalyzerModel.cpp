// The analyser's transforms and smoothing of snapshots into spectra; the editor calls it per frame.
#include "dsp/analyser/AnalyzerModel.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cadra
{
namespace
{
constexpr int kMinOrder = 11;
constexpr int kMaxOrder = 14;
// Buffers are sized once for the largest transform: order 14 gives 16384 samples and 8193 bins.
constexpr std::size_t kMaxSize = std::size_t (1) << kMaxOrder;
constexpr std::size_t kMaxBins = kMaxSize / 2 + 1;
constexpr int kTraces = 3;
constexpr float kSilentDb = -160.0f;
constexpr double kPowerFloor = 1e-16;  // -160 dB

float powerToDb (double power) noexcept
{
    // The floor keeps log10 away from zero, so silence reads as exactly -160 dB rather than minus
    // infinity.
    return (float) (10.0 * std::log10 (std::max (power, kPowerFloor)));
}

int traceIndex (SpectrumSource source) noexcept
{
    const auto i = (int) source;
    // An out-of-range source falls back to trace 0, so the result can always index the per-trace
    // arrays.
    return i >= 0 && i < kTraces ? i : 0;
}
} // namespace

// Holds all state and working buffers. Each unfrozen update windows and transforms a trace,
// smooths its power and converts it to dB; overlap detection then compares the unsmoothed powers
// of traces 1 and 2. Buffers keep their maximum size, and only the first size / 2 + 1 bins belong
// to the current transform.
struct AnalyzerModel::Impl
{
    using Complex = juce::dsp::Complex<float>;

    struct Plan
    {
        explicit Plan (int order)
            : fft (order), window ((std::size_t) 1 << order)
        {
            const auto n = window.size();
            for (std::size_t i = 0; i < n; ++i)
            {
                // A symmetric Hann window, zero at both ends. Its sum, 1023.5 for 2048 samples, is
                // kept so that analyseTrace can undo the window's gain.
                window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1)));
                windowSum += (double) window[i];
            }
        }

        juce::dsp::FFT fft;
        std::vector<float> window;
        double windowSum = 0.0;
    };

    Impl()
    {
        plans.reserve (kMaxOrder - kMinOrder + 1);
        for (int order = kMinOrder; order <= kMaxOrder; ++order)
            plans.emplace_back (order);

        for (int t = 0; t < kTraces; ++t)
        {
            smoothed[t].assign (kMaxBins, 0.0);
            instant[t].assign (kMaxBins, 0.0);
            levelDb[t].assign (kMaxBins, kSilentDb);
        }

        computeBinOctaves();
    }

    const Plan& plan() const noexcept
    {
        for (const auto& p : plans)
            if ((int) p.window.size() == size)
                return p;
        return plans.front();
    }

    void computeBinOctaves() noexcept
    {
        binOctaves[0] = 0.0;
        // Distance from 1 kHz in octaves: at 48 kHz and size 2048, bin 128 is 3 kHz and gives
        // about 1.585. Bin 0 is set separately because log2 (0) is minus infinity.
        for (int k = 1; k <= size / 2; ++k)
            binOctaves[(std::size_t) k] = std::log2 ((double) k * rate / (double) size / 1000.0);
    }

    void resetSpectra() noexcept
    {
        for (int t = 0; t < kTraces; ++t)
        {
            std::fill (smoothed[t].begin(), smoothed[t].end(), 0.0);
            std::fill (instant[t].begin(), instant[t].end(), 0.0);
            std::fill (levelDb[t].begin(), levelDb[t].end(), kSilentDb);
        }
        clearOverlap();
        // Makes the next frame count as the first, so it is taken without release and the bin
        // octaves are recomputed.
        initialised = false;
    }

    void clearOverlap() noexcept
    {
        std::fill (overlapTimer.begin(), overlapTimer.end(), 0.0);
        std::fill (strength.begin(), strength.end(), 0.0f);
    }

    // The newest `size` samples of a channel pair, zero-padded in front, sanitised, windowed and
    // packed as left + i right, so one complex transform serves both channels.
    void loadFrame (const float* left, const float* right, std::size_t available, const std::vector<float>& window,
                    Complex* work) const noexcept
    {
        const auto n = (std::size_t) size;
        // With size 2048, 500 available samples give padding 1548 and offset 0, while 5000 give
        // padding 0 and offset 2952. Padding is settled first so that the unsigned offset cannot
        // wrap.
        const auto padding = available < n ? n - available : 0;
        const auto offset = available - (n - padding);

        std::fill (work, work + padding, Complex {});
        for (std::size_t i = padding; i < n; ++i)
        {
            auto l = left[offset + i - padding];
            auto r = right[offset + i - padding];
            // One NaN or infinity would spread through the transform into every bin, and clamp
            // alone lets NaN through.
            l = std::isfinite (l) ? std::clamp (l, -1.0e6f, 1.0e6f) : 0.0f;
            r = std::isfinite (r) ? std::clamp (r, -1.0e6f, 1.0e6f) : 0.0f;
            work[i] = { l * window[i], r * window[i] };
        }
    }

    // Rises are taken at once and falls are slowed by release, the share of the old power that is
    // kept: 1 holds a falling level, 0 follows it directly.
    void analyseTrace (int trace, const float* left, const float* right, std::size_t available, double release) noexcept
    {
        const auto& p = plan();
        loadFrame (left, right, available, p.window, frame.data());
        p.fft.perform (frame.data(), spectrum.data(), false);
        const auto* z = spectrum.data();

        const auto n = (std::size_t) size;
        const auto nyquist = n / 2;
        for (std::size_t k = 0; k <= nyquist; ++k)
        {
            // Twice for the bins between, so a sine of amplitude 1 reads as amplitude 1.
            const double scale = (k == 0 || k == nyquist ? 1.0 : 2.0) / p.windowSum;

            // With Z the transform of L + iR, |L(k)|^2 + |R(k)|^2 = (|Z(k)|^2 + |Z(N - k)|^2) / 2:
            // the energy of both channels without separating them.
            const auto& a = z[k];
            // The mask wraps k = 0 from n back to bin 0, which works because n is a power of two.
            const auto& b = z[(n - k) & (n - 1)];
            const double both = ((double) a.real() * a.real() + (double) a.imag() * a.imag()
                                 + (double) b.real() * b.real() + (double) b.imag() * b.imag()) / 2.0;
            // The last halving averages the channels: a bin-centred sine of amplitude 1 in both
            // reads about 0 dB, in only one about -3 dB.
            double power = scale * scale * both / 2.0;
            // Kept before smoothing so that a release tail cannot count as overlap.
            instant[trace][k] = power;

            // Smoothing works on power, not dB: from 1.0 down to 0.0 with release 0.9 leaves 0.9,
            // about -0.46 dB.
            if (initialised && power < smoothed[trace][k])
                power = power * (1.0 - release) + smoothed[trace][k] * release;

            smoothed[trace][k] = power;
            levelDb[trace][k] = powerToDb (power);
        }
    }

    void silenceTrace (int trace) noexcept
    {
        std::fill (instant[trace].begin(), instant[trace].end(), 0.0);
        std::fill (smoothed[trace].begin(), smoothed[trace].end(), 0.0);
        std::fill (levelDb[trace].begin(), levelDb[trace].end(), kSilentDb);
    }

    void updateOverlap (double elapsed) noexcept
    {
        const auto bins = (std::size_t) size / 2 + 1;
        for (std::size_t k = 0; k < bins; ++k)
        {
            const auto post = powerToDb (instant[1][k]);
            const auto external = powerToDb (instant[2][k]);
            const auto distance = std::abs (post - external);

            // A single frame that fails any condition restarts the bin's timer, so the overlap has
            // to be continuous.
            if (sideChain && post > -72.0f && external > -72.0f && distance <= 12.0f)
            {
                overlapTimer[k] += elapsed;
                // Strength stays 0 until 0.1 s has built up, with a tiny allowance for rounding in
                // the sum. After that, distances of 0, 6 and 12 dB give 1.0, 0.625 and 0.25.
                strength[k] = overlapTimer[k] + 1e-9 >= 0.1 ? (1.0f - distance / 12.0f) * 0.75f + 0.25f : 0.0f;
            }
            else
            {
                overlapTimer[k] = 0.0;
                strength[k] = 0.0f;
            }
        }
    }

    std::vector<Plan> plans;
    // The packed frame and its transform.
    std::vector<Complex> frame = std::vector<Complex> (kMaxSize);
    std::vector<Complex> spectrum = std::vector<Complex> (kMaxSize);

    // Smoothed and instant hold linear power; levelDb holds the smoothed power in dB. Index 0 is
    // pre, 1 post and 2 external.
    std::vector<double> smoothed[kTraces];
    std::vector<double> instant[kTraces];
    std::vector<float> levelDb[kTraces];

    // Seconds of unbroken overlap for each bin.
    std::vector<double> overlapTimer = std::vector<double> (kMaxBins, 0.0);
    std::vector<float> strength = std::vector<float> (kMaxBins, 0.0f);
    std::vector<double> binOctaves = std::vector<double> (kMaxBins, 0.0);

    AnalyzerSettings settings;

    int size = 2048;
    double rate = 48000.0;
    std::uint64_t endPosition = 0;
    bool sideChain = false;
    bool initialised = false;
};

AnalyzerModel::AnalyzerModel()
    : impl (std::make_unique<Impl>())
{
}

// Defaulted here, where Impl is a complete type, as unique_ptr needs in order to delete it.
AnalyzerModel::~AnalyzerModel() = default;

void AnalyzerModel::update (const AnalyzerSnapshot& snapshot, double elapsedSeconds, const AnalyzerSettings& settings) noexcept
{
    auto& m = *impl;

    // Stored even while frozen, so tilt and switches act on a frozen frame.
    m.settings = sanitiseAnalyzerSettings (settings);

    // Done before the freeze check, so switching overlap off clears its marks on a frozen frame
    // too.
    if (! m.settings.overlap)
        m.clearOverlap();

    if (m.settings.freeze)
        return;

    const auto n = m.settings.fftSize;
    const auto r = std::isfinite (snapshot.sampleRate) && snapshot.sampleRate >= 8000.0 && snapshot.sampleRate <= 768000.0
                       ? snapshot.sampleRate
                       : 48000.0;
    const bool sameSize = n == m.size;
    const bool sameRate = std::abs (r - m.rate) <= 0.001;

    // Must run before size, rate and endPosition are overwritten below. Old bins mean other
    // frequencies after a size or rate change, and a position that moves backwards breaks
    // continuity with the earlier frames.
    if (! sameSize || ! sameRate || snapshot.endPosition < m.endPosition)
        m.resetSpectra();

    const bool recompute = ! (sameSize && m.initialised && sameRate);

    m.size = n;
    m.rate = r;
    m.endPosition = snapshot.endPosition;
    m.sideChain = snapshot.externalConnected;

    if (recompute)
        m.computeBinOctaves();

    const auto available = (std::size_t) std::min<std::uint64_t> (snapshot.sampleCount, AnalyzerSnapshot::capacity);
    const double elapsed = std::isfinite (elapsedSeconds) ? std::clamp (elapsedSeconds, 0.0, 10.0) : 1.0 / 30.0;
    // Deriving the factor from elapsed time keeps the fall independent of frame rate: 1/30 s with
    // a 300 ms release gives about 0.895.
    const double release = std::exp (-elapsed / (m.settings.releaseMs / 1000.0));

    m.analyseTrace (0, snapshot.preL, snapshot.preR, available, release);
    m.analyseTrace (1, snapshot.postL, snapshot.postR, available, release);

    if (m.sideChain)
        m.analyseTrace (2, snapshot.externalL, snapshot.externalR, available, release);
    else
        m.silenceTrace (2);

    // Set only after the traces are done, so that all of them treat a first frame alike.
    m.initialised = true;

    if (m.settings.overlap)
        m.updateOverlap (elapsed);
}

// Levels without tilt. The pointer stays valid for the model's lifetime because the vectors are
// not resized after construction, but update rewrites the contents; read only binCount() entries.
const float* AnalyzerModel::rawDb (SpectrumSource source) const noexcept
{
    return impl->levelDb[traceIndex (source)].data();
}

float AnalyzerModel::displayDb (SpectrumSource source, std::size_t bin) const noexcept
{
    if (bin >= binCount())
        return kSilentDb;

    // Tilt pivots at 1 kHz: 3 dB per octave adds 3 dB at 2 kHz and takes 3 dB off at 500 Hz. Bin 0
    // is left untilted.
    return (float) ((double) impl->levelDb[traceIndex (source)][bin] + impl->settings.tiltDbPerOctave * impl->binOctaves[bin]);
}

const float* AnalyzerModel::overlapStrength() const noexcept
{
    return impl->strength.data();
}

int AnalyzerModel::fftSize() const noexcept
{
    return impl->size;
}

// Counts both DC and Nyquist, so size 2048 gives 1025.
std::size_t AnalyzerModel::binCount() const noexcept
{
    return (std::size_t) impl->size / 2 + 1;
}

double AnalyzerModel::sampleRate() const noexcept
{
    return impl->rate;
}

// The state from the last update that was not frozen.
bool AnalyzerModel::externalConnected() const noexcept
{
    return impl->sideChain;
}
} // namespace cadra
