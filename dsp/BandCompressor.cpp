#include "dsp/BandCompressor.h"
#include "dsp/LanePair.h"
#include "dsp/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

namespace cadra
{
namespace
{
constexpr double kDefaultCrossovers[3] = { 200.0, 2000.0, 8000.0 };
constexpr double kMaxInput = 1000000.0;
constexpr double kPi = 3.14159265358979323846;
// Samples per block of the block path (the length of its scratch signals).
constexpr int blockSamples = 256;

using settinglimits::finiteOr;
using settinglimits::limit;

bool usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 768000.0;
}

// ceil(seconds x rate) truncated to int, and 1 when that is below 2.
int samplesFor (double seconds, double sampleRate) noexcept
{
    const auto n = static_cast<int> (std::ceil (seconds * sampleRate));
    return n < 2 ? 1 : n;
}
} // namespace

//==============================================================================
void BandCompressor::Ramp::set (double value, int steps) noexcept
{
    if (! initialised)
    {
        current = target = value;
        step = 0.0;
        remaining = 0;
        initialised = true;
        return;
    }

    if (value == target)
        return;

    target = value;
    remaining = std::max (steps, 1);
    step = (value - current) / remaining;
}

double BandCompressor::Ramp::next() noexcept
{
    if (remaining > 0)
    {
        current += step;
        if (--remaining == 0)
            current = target;
    }

    return current;
}

//==============================================================================
BandCompressor::BandCompressor() noexcept
{
    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

bool BandCompressor::prepare (double newSampleRate, int channels) noexcept
{
    if (! usableRate (newSampleRate) || channels < 1 || channels > maxChannels)
        return false;

    sampleRate = newSampleRate;
    numChannels = channels;
    meanSquareCoefficient = 1.0 - std::exp (-1.0 / (0.003 * sampleRate));
    peakDecay = std::exp (-1.0 / (0.03 * sampleRate));
    reset();
    return true;
}

void BandCompressor::reset() noexcept
{
    for (auto& bank : banks)
    {
        for (int i = 0; i < 3; ++i)
            bank.lp[i] = bank.hp[i] = bank.ap[i] = Biquad {};

        packBank (bank);
        clearBank (bank);
        std::fill (std::begin (bank.frequencies), std::end (bank.frequencies), 0.0);
    }

    for (auto& d : detectors)
        d = Detector {};

    for (auto& r : ramps)
        r = BandRamps {};

    started = false;
    flushHold = 0;
    leastHold = 0;
    detectorHold = 0;
    activeBank = 0;
    fadeRemaining = 0;
    master = Ramp {};
    fadeLength = samplesFor (0.02, sampleRate);

    setCrossoverHz (crossovers[0], crossovers[1], crossovers[2]);

    for (int b = 0; b < numBands; ++b)
        applyBandRamps (b, rampSamples());

    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

void BandCompressor::setCrossoverHz (double f1, double f2, double f3) noexcept
{
    const double given[3] = { f1, f2, f3 };
    const auto top = 0.45 * sampleRate;

    for (int i = 0; i < 3; ++i)
        crossovers[i] = limit (finiteOr (given[i], kDefaultCrossovers[i]), 20.0, top);

    std::sort (std::begin (crossovers), std::end (crossovers));

    if (! started)
    {
        configureBank (0);
        configureBank (1);
    }
}

BandCompressor::BandSettings BandCompressor::sanitise (const BandSettings& s) noexcept
{
    BandSettings r;
    r.enabled = s.enabled;
    r.thresholdDb = limit (finiteOr (s.thresholdDb, -24.0), -60.0, 0.0);
    r.ratio = limit (finiteOr (s.ratio, 1.2), 1.0, 20.0);
    r.attackMs = limit (finiteOr (s.attackMs, 30.0), 0.1, 300.0);
    r.releaseMs = limit (finiteOr (s.releaseMs, 150.0), 10.0, 5000.0);
    r.kneeDb = limit (finiteOr (s.kneeDb, 12.0), 0.0, 24.0);
    r.makeupDb = limit (finiteOr (s.makeupDb, 0.0), -12.0, 12.0);
    return r;
}

void BandCompressor::setBandSettings (int band, const BandSettings& s) noexcept
{
    if (band < 0 || band >= numBands)
        return;

    const auto clean = sanitise (s);
    const auto old = settings[band];
    settings[band] = clean;

    // The audio callback hands every band over each block: unchanged settings would set every ramp to
    // the target it already has, which changes nothing (and costs two exponentials).
    if (ramps[band].on.initialised && clean.enabled == old.enabled && clean.thresholdDb == old.thresholdDb
        && clean.ratio == old.ratio && clean.attackMs == old.attackMs && clean.releaseMs == old.releaseMs
        && clean.kneeDb == old.kneeDb && clean.makeupDb == old.makeupDb)
        return;

    applyBandRamps (band, rampSamples());
}

void BandCompressor::applyBandRamps (int band, int steps) noexcept
{
    const auto& s = settings[band];
    auto& r = ramps[band];
    r.threshold.set (s.thresholdDb, steps);
    r.ratio.set (s.ratio, steps);
    r.attack.set (coefficientFor (s.attackMs), steps);
    r.release.set (coefficientFor (s.releaseMs), steps);
    r.knee.set (s.kneeDb, steps);
    r.makeup.set (s.makeupDb, steps);
    r.on.set (s.enabled ? 1.0 : 0.0, steps);
}

double BandCompressor::coefficientFor (double timeMs) const noexcept
{
    return 1.0 - std::exp (-1.0 / (timeMs * 0.001 * sampleRate));
}

void BandCompressor::setEnabled (bool on) noexcept { masterEnabled = on; }

void BandCompressor::resetForDiscontinuity() noexcept
{
    reset();
    master.current = master.target = 0.0;
    master.step = 0.0;
    master.remaining = 0;
    master.initialised = true;
}

float BandCompressor::gainReductionDb (int band) const noexcept
{
    if (band < 0 || band >= numBands)
        return 0.0f;

    return published[static_cast<size_t> (band)].load (std::memory_order_relaxed);
}

int BandCompressor::rampSamples() const noexcept { return samplesFor (0.005, sampleRate); }

//==============================================================================
BandCompressor::Biquad BandCompressor::designLp (double frequency, double fs) noexcept
{
    const auto k = std::tan (kPi * frequency / fs);
    const auto k2 = k * k;
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k2);
    return { k2 * n, 2.0 * k2 * n, k2 * n, 2.0 * (k2 - 1.0) * n, (1.0 - std::sqrt (2.0) * k + k2) * n };
}

BandCompressor::Biquad BandCompressor::designHp (double frequency, double fs) noexcept
{
    auto f = designLp (frequency, fs);
    const auto k = std::tan (kPi * frequency / fs);
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    f.b0 = n;
    f.b1 = -2.0 * n;
    f.b2 = n;
    return f;
}

// Same poles as the low-pass and high-pass pair, so it matches their summed phase.
BandCompressor::Biquad BandCompressor::designAp (double frequency, double fs) noexcept
{
    const auto lp = designLp (frequency, fs);
    return { lp.a2, lp.a1, 1.0, lp.a1, lp.a2 };
}

void BandCompressor::clearBank (Bank& bank) noexcept
{
    for (auto& ch : bank.channels)
        ch = ChannelState {};
}

void BandCompressor::configureBank (int index) noexcept
{
    auto& bank = banks[index];
    clearBank (bank);

    for (int i = 0; i < 3; ++i)
    {
        bank.frequencies[i] = crossovers[i];
        bank.lp[i] = designLp (crossovers[i], sampleRate);
        bank.hp[i] = designHp (crossovers[i], sampleRate);
        bank.ap[i] = designAp (crossovers[i], sampleRate);
    }
    packBank (bank);
}

double BandCompressor::tick (double x, const Biquad& f, BiquadState& s) noexcept
{
    const auto y = f.b0 * x + s.s1;
    const auto s1 = f.b1 * x - f.a1 * y + s.s2;
    const auto s2 = f.b2 * x - f.a2 * y;

    if (! std::isfinite (y) || ! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s = BiquadState {};
        return 0.0;
    }

    s.s1 = std::abs (s1) < 1.0e-30 ? 0.0 : s1;
    s.s2 = std::abs (s2) < 1.0e-30 ? 0.0 : s2;
    return y;
}

void BandCompressor::splitSample (int index, const double* input, int channels, BandMatrix& out) noexcept
{
    auto& bank = banks[index];

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& st = bank.channels[ch];
        const auto x = input[ch];

        auto b0 = tick (tick (x, bank.lp[0], st.lp[0][0]), bank.lp[0], st.lp[0][1]);
        auto r = tick (tick (x, bank.hp[0], st.hp[0][0]), bank.hp[0], st.hp[0][1]);

        b0 = tick (b0, bank.ap[1], st.ap2Band0);
        auto b1 = tick (tick (r, bank.lp[1], st.lp[1][0]), bank.lp[1], st.lp[1][1]);
        r = tick (tick (r, bank.hp[1], st.hp[1][0]), bank.hp[1], st.hp[1][1]);

        b0 = tick (b0, bank.ap[2], st.ap3Band0);
        b1 = tick (b1, bank.ap[2], st.ap3Band1);
        out[0][ch] = b0;
        out[1][ch] = b1;
        out[2][ch] = tick (tick (r, bank.lp[2], st.lp[2][0]), bank.lp[2], st.lp[2][1]);
        out[3][ch] = tick (tick (r, bank.hp[2], st.hp[2][0]), bank.hp[2], st.hp[2][1]);
    }

    // Channels not fed in this call start from silence when they come back.
    for (int ch = channels; ch < numChannels; ++ch)
        bank.channels[ch] = ChannelState {};
}

double BandCompressor::gainDb (double levelDb, const BandSettings& s) noexcept
{
    const auto x = levelDb - s.thresholdDb;
    const auto w = s.kneeDb;
    const auto slope = 1.0 / s.ratio - 1.0;

    if (x <= -0.5 * w)
        return 0.0;

    if (x >= 0.5 * w)
        return slope * x;

    const auto d = x + 0.5 * w;
    return slope * d * d / (2.0 * w);
}

//==============================================================================
namespace
{
// Two channels side by side in one register (GCC and Clang vector extensions: SSE2 on x86-64, NEON on
// arm64). Each lane performs exactly the scalar operations in the same order, so results match bit for bit.
using Pair = double __attribute__ ((vector_size (16)));
using PairBits = long long __attribute__ ((vector_size (16)));

constexpr double kTiny = 1.0e-30;

// A state whose magnitude is below 1e-30 becomes 0; NaN and infinities pass (they are caught after the block).
inline double flushTiny (double s) noexcept { return std::abs (s) < kTiny ? 0.0 : s; }

inline Pair flushTiny (Pair s) noexcept
{
    const auto bits = (PairBits) s;
    const PairBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Pair tiny = { kTiny, kTiny };
    const auto magnitude = (Pair) (bits & magnitudeBits);
    return (Pair) (bits & ~(PairBits) (magnitude < tiny));
}

inline bool allFinite (double s) noexcept { return std::isfinite (s); }
inline bool allFinite (Pair s) noexcept { return std::isfinite (s[0]) && std::isfinite (s[1]); }

// The minimax terms of log(1 + f) on the reduced argument, log10(2) split in two parts and 1 / ln(10):
// every width of the decimal logarithm below uses these, in the same operations.
namespace log10Terms
{
constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01, lg3 = 2.857142874366239149e-01,
                 lg4 = 2.222219843214978396e-01, lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                 lg7 = 1.479819860511658591e-01;
constexpr double log10TwoHigh = 3.01029995663611771306e-01, log10TwoLow = 3.69423907715893078616e-13,
                 invLn10 = 4.34294481903251816668e-01;
} // namespace log10Terms

// Decimal logarithm of two positive normal finite values at once, within a few units in the last
// place of the library's: x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)], log(1 + f) from the
// classic argument reduction s = f / (2 + f) and its minimax polynomial, then
// log10 x = k log10(2) + log(1 + f) / ln(10) with log10(2) split in two parts.
inline Pair log10Pair (Pair x) noexcept
{
    const auto bits = (PairBits) x;
    const PairBits mantissaBits = { 0x000fffffffffffffLL, 0x000fffffffffffffLL };
    const PairBits one = { 0x3ff0000000000000LL, 0x3ff0000000000000LL };
    const PairBits exponentAsDouble = { 0x4330000000000000LL, 0x4330000000000000LL };
    const Pair twoTo52 = { 4503599627370496.0, 4503599627370496.0 };

    auto m = (Pair) ((bits & mantissaBits) | one); // 1 <= m < 2
    auto k = (Pair) ((bits >> 52) | exponentAsDouble) - twoTo52 - 1023.0;
    const Pair sqrt2 = { 1.4142135623730951, 1.4142135623730951 };
    const auto high = (PairBits) (m > sqrt2);
    const Pair half = { 0.5, 0.5 };
    const Pair unit = { 1.0, 1.0 };
    m = m * (Pair) (((PairBits) half & high) | ((PairBits) unit & ~high));
    k = k + (Pair) ((PairBits) unit & high);

    const auto f = m - 1.0;
    const auto s = f / (2.0 + f);
    const auto z = s * s;
    const auto w = z * z;
    const auto t1 = w * (log10Terms::lg2 + w * (log10Terms::lg4 + w * log10Terms::lg6));
    const auto t2 = z * (log10Terms::lg1 + w * (log10Terms::lg3 + w * (log10Terms::lg5 + w * log10Terms::lg7)));
    const auto hfsq = 0.5 * f * f;
    const auto logM = f - (hfsq - s * (hfsq + (t1 + t2)));
    return k * log10Terms::log10TwoHigh + (k * log10Terms::log10TwoLow + logM * log10Terms::invLn10);
}

inline double log10Fast (double x) noexcept
{
    const Pair v = { x, x };
    return log10Pair (v)[0];
}

// The transposed direct form II step without the finiteness test: a non-finite value cannot vanish
// from a section's states again (a2 and b0 are never 0), so one test of the states after a block
// tells whether any step of the block would have restarted its section.
template <typename V>
inline V tickUnchecked (V x, const V (&c)[5], V& s1, V& s2) noexcept
{
    const V y = c[0] * x + s1;
    const V n1 = c[1] * x - c[3] * y + s2;
    const V n2 = c[2] * x - c[4] * y;
    s1 = flushTiny (n1);
    s2 = flushTiny (n2);
    return y;
}

// Section order of the split, as the states are numbered below.
enum Section
{
    lp0a, lp0b, hp0a, hp0b, ap1b0, lp1a, lp1b, hp1a, hp1b, ap2b0, ap2b1, lp2a, lp2b, hp2a, hp2b, numSections
};
} // namespace

void BandCompressor::splitChannelPlain (int ch, int count) noexcept
{
    auto& bank = banks[activeBank];
    auto& st = bank.channels[ch];

    for (int i = 0; i < count; ++i)
    {
        const auto x = blockDry[ch][i];
        auto b0 = tick (tick (x, bank.lp[0], st.lp[0][0]), bank.lp[0], st.lp[0][1]);
        auto r = tick (tick (x, bank.hp[0], st.hp[0][0]), bank.hp[0], st.hp[0][1]);

        b0 = tick (b0, bank.ap[1], st.ap2Band0);
        auto b1 = tick (tick (r, bank.lp[1], st.lp[1][0]), bank.lp[1], st.lp[1][1]);
        r = tick (tick (r, bank.hp[1], st.hp[1][0]), bank.hp[1], st.hp[1][1]);

        b0 = tick (b0, bank.ap[2], st.ap3Band0);
        b1 = tick (b1, bank.ap[2], st.ap3Band1);
        blockBands[0][ch][i] = b0;
        blockBands[1][ch][i] = b1;
        blockBands[2][ch][i] = tick (tick (r, bank.lp[2], st.lp[2][0]), bank.lp[2], st.lp[2][1]);
        blockBands[3][ch][i] = tick (tick (r, bank.hp[2], st.hp[2][0]), bank.hp[2], st.hp[2][1]);
    }
}

namespace
{
template <typename State, typename F>
void forEachSection (State& st, F&& f)
{
    BiquadState* sections[numSections] = { &st.lp[0][0], &st.lp[0][1], &st.hp[0][0], &st.hp[0][1], &st.ap2Band0,
                                           &st.lp[1][0], &st.lp[1][1], &st.hp[1][0], &st.hp[1][1], &st.ap3Band0,
                                           &st.ap3Band1, &st.lp[2][0], &st.lp[2][1], &st.hp[2][0], &st.hp[2][1] };
    for (int k = 0; k < numSections; ++k)
        f (k, *sections[k]);
}

// One or two channels of the split over a block; lanes are channels. Returns false when a state
// went non-finite, in which case the caller redoes the block with the checked steps.
template <typename V, typename Bank, typename Load, typename Store>
bool splitLanes (const Bank& bank, V (&s1)[numSections], V (&s2)[numSections], int count, Load&& load, Store&& store)
{
    auto coefficients = [] (const Biquad& f, V (&c)[5])
    {
        c[0] = V {} + f.b0;
        c[1] = V {} + f.b1;
        c[2] = V {} + f.b2;
        c[3] = V {} + f.a1;
        c[4] = V {} + f.a2;
    };
    V lp[3][5], hp[3][5], ap[3][5];
    for (int k = 0; k < 3; ++k)
    {
        coefficients (bank.lp[k], lp[k]);
        coefficients (bank.hp[k], hp[k]);
        coefficients (bank.ap[k], ap[k]);
    }

    for (int i = 0; i < count; ++i)
    {
        const V x = load (i);
        V b0 = tickUnchecked (tickUnchecked (x, lp[0], s1[lp0a], s2[lp0a]), lp[0], s1[lp0b], s2[lp0b]);
        V r = tickUnchecked (tickUnchecked (x, hp[0], s1[hp0a], s2[hp0a]), hp[0], s1[hp0b], s2[hp0b]);

        b0 = tickUnchecked (b0, ap[1], s1[ap1b0], s2[ap1b0]);
        V b1 = tickUnchecked (tickUnchecked (r, lp[1], s1[lp1a], s2[lp1a]), lp[1], s1[lp1b], s2[lp1b]);
        r = tickUnchecked (tickUnchecked (r, hp[1], s1[hp1a], s2[hp1a]), hp[1], s1[hp1b], s2[hp1b]);

        b0 = tickUnchecked (b0, ap[2], s1[ap2b0], s2[ap2b0]);
        b1 = tickUnchecked (b1, ap[2], s1[ap2b1], s2[ap2b1]);
        const V b2 = tickUnchecked (tickUnchecked (r, lp[2], s1[lp2a], s2[lp2a]), lp[2], s1[lp2b], s2[lp2b]);
        const V b3 = tickUnchecked (tickUnchecked (r, hp[2], s1[hp2a], s2[hp2a]), hp[2], s1[hp2b], s2[hp2b]);
        store (i, b0, b1, b2, b3);
    }

    for (int k = 0; k < numSections; ++k)
        if (! allFinite (s1[k]) || ! allFinite (s2[k]))
            return false;

    return true;
}
} // namespace

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_COMPRESSOR_AVX 1
// A lambda inside a function compiled for wider lanes needs the same target (GCC and Clang want the
// attribute on either side of noexcept).
 #if defined(__clang__)
  #define CADRA_LAMBDA_TARGET(features) __attribute__ ((target (features), always_inline)) noexcept
 #else
  #define CADRA_LAMBDA_TARGET(features) noexcept __attribute__ ((target (features), always_inline))
 #endif
namespace
{
// Where the processor has AVX, two sections that take the same input (or stand side by side in the
// network) share one 256-bit register with both channels: lanes are { A left, A right, B left, B right }.
// Each lane performs the scalar step's operations in its order, so results are the same bit for bit.
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = long long __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx"), always_inline)) inline Quad flushTinyQuad (Quad s) noexcept
{
    const auto bits = (QuadBits) s;
    const QuadBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Quad tiny = { kTiny, kTiny, kTiny, kTiny };
    return (Quad) (bits & ~(QuadBits) ((Quad) (bits & magnitudeBits) < tiny));
}

__attribute__ ((target ("avx"), always_inline)) inline bool allFiniteQuad (Quad v) noexcept
{
    return std::isfinite (v[0]) && std::isfinite (v[1]) && std::isfinite (v[2]) && std::isfinite (v[3]);
}

// Whether the split's low-pass and high-pass sections may reuse b0 x as b2 x (a designed bank's always may).
bool evenSections (const Biquad (&lp)[3], const Biquad (&hp)[3]) noexcept
{
    for (int k = 0; k < 3; ++k)
        if (lp[k].b2 != lp[k].b0 || hp[k].b2 != hp[k].b0)
            return false;
    return true;
}

// The split of two channels with every section of both in four 512-bit registers, each register
// holding four sections of both channels. The sections run as a pipeline skewed by their depth in the
// network: at step t a section takes the sample that its predecessor produced at step t - 1, so the four
// registers of one step depend only on the step before and never on each other. The first and last
// steps of a block leave the sections that have no sample yet (or none left) as they are, so the states
// stand exactly where the two-channel split leaves them. Each lane performs the scalar step's operations
// in its order (b2 x included: it is b0 x or x itself in a designed bank), so the bits are the same.
namespace widest
{
// Lane pairs { left, right } of the four registers: the section in each slot and its skew in samples.
constexpr int dummy = -1;
constexpr int slotSection[4][4] = { { lp0a, hp0a, lp0b, hp0b },
                                    { ap1b0, lp1a, hp1a, ap2b0 },
                                    { lp1b, hp1b, ap2b1, lp2a },
                                    { hp2a, lp2b, hp2b, dummy } };
constexpr int slotLag[4][4] = { { 0, 0, 1, 1 }, { 2, 2, 2, 3 }, { 3, 3, 4, 4 }, { 4, 5, 5, 0 } };
constexpr int depth = 5; // the deepest sections run this many samples behind the input

struct Registers
{
    __m512d c[4][5];
    __m512d s1[4], s2[4];
    // Without the flush: per lane the smallest magnitude a new state took in the block.
    __m512d smallest[4];
};

// The lanes of each register that hold a section (the last register's last slot is spare).
constexpr __mmask8 realLanes[4] = { 0xff, 0xff, 0xff, 0x3f };

// The inputs of a step from the outputs of the step before (and the new input pair x for the first
// register): indices 0-7 take the first operand's lanes, 8-15 the second's.
__attribute__ ((target ("avx512f"), always_inline)) inline void stepInputs (const __m512d (&out)[4], __m512d x, __m512d (&in)[4]) noexcept
{
    in[0] = _mm512_permutex2var_pd (out[0], _mm512_setr_epi64 (8, 9, 8, 9, 0, 1, 2, 3), x);
    in[1] = _mm512_permutex2var_pd (out[0], _mm512_setr_epi64 (4, 5, 6, 7, 6, 7, 8, 9), out[1]);
    in[2] = _mm512_permutex2var_pd (out[1], _mm512_setr_epi64 (2, 3, 4, 5, 8, 9, 10, 11), out[2]);
    in[3] = _mm512_permutex2var_pd (out[2], _mm512_setr_epi64 (2, 3, 6, 7, 8, 9, 14, 15), out[3]);
}

// The flush of a vanishing state: a magnitude below 1e-30 becomes +0; NaN and infinities pass.
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d flush (__m512d n) noexcept
{
    const auto magnitude = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (n), _mm512_set1_epi64 (0x7fffffffffffffffLL)));
    return _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude, _mm512_set1_pd (kTiny), _CMP_NLT_UQ), n);
}

// Registers whose sections are all low-pass or high-pass (b2 = b0), with Even their b2 x is b0 x.
constexpr bool evenRegister[4] = { true, false, false, true };

// The lanes of register g of a skewed pipeline (Layout: each slot's section and lag, and the mask of
// the whole register) that have a sample at edge step t of a block of at least depth samples: the first
// steps (those with a lag up to t) or, with last, the steps after the block's end (those with a lag
// above t). The whole register's mask stands for all its lanes (the spare lanes' steps change nothing).
template <typename Layout>
constexpr int edgeLanes (int g, int t, bool last) noexcept
{
    int lanes = 0, real = 0;
    for (int slot = 0; slot < Layout::slots; ++slot)
    {
        if (Layout::section (g, slot) == dummy)
            continue;
        real |= 3 << (2 * slot);
        if (last ? t < Layout::lag (g, slot) : Layout::lag (g, slot) <= t)
            lanes |= 3 << (2 * slot);
    }
    return lanes == real ? Layout::all : lanes;
}

template <typename Layout, int T, bool Last>
struct EdgeLanesOf
{
    static constexpr int of (int g) noexcept { return edgeLanes<Layout> (g, T, Last); }
};
template <typename Layout>
struct AllLanesOf
{
    static constexpr int of (int) noexcept { return Layout::all; }
};
// Lanes worked out at run time (blocks shorter than the pipeline).
struct SomeLanes
{
    static constexpr int of (int) noexcept { return -1; }
};

struct Layout
{
    static constexpr int slots = 4, all = 0xff;
    static constexpr int section (int g, int slot) noexcept { return slotSection[g][slot]; }
    static constexpr int lag (int g, int slot) noexcept { return slotLag[g][slot]; }
};
template <int T, bool Last>
using EdgeLanes = EdgeLanesOf<Layout, T, Last>;
using AllLanes = AllLanesOf<Layout>;

// One transposed direct form II step of register G: Lanes 0xff moves every lane, -1 the lanes in
// active, other values the lanes whose bits are set. Without Flush the new states are kept as they are
// and only their smallest magnitude is tracked: while no state falls below 1e-30 the flush changes
// nothing, so the block is the same bit for bit; a block where one does is redone with the flush.
template <int Lanes, bool Even, bool Flush, int G>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d step (Registers& r, __m512d x, __mmask8 active) noexcept
{
    const auto* c = r.c[G];
    const auto b0x = _mm512_mul_pd (c[0], x);
    const auto y = _mm512_add_pd (b0x, r.s1[G]);
    const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (c[1], x), _mm512_mul_pd (c[3], y)), r.s2[G]);
    const auto n2 = _mm512_sub_pd (Even && evenRegister[G] ? b0x : _mm512_mul_pd (c[2], x), _mm512_mul_pd (c[4], y));
    if constexpr (! Flush)
    {
        // Range 0x0a: the smaller magnitude, sign cleared (a NaN shows as well: it fails the final test).
        const __mmask8 lanes = Lanes == 0xff ? realLanes[G] : (Lanes == -1 ? active : static_cast<__mmask8> (Lanes)) & realLanes[G];
        r.smallest[G] = _mm512_mask_range_pd (r.smallest[G], lanes, r.smallest[G], _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        if constexpr (Lanes == 0xff)
        {
            (void) active;
            r.s1[G] = n1;
            r.s2[G] = n2;
        }
        else
        {
            const __mmask8 moved = Lanes == -1 ? active : static_cast<__mmask8> (Lanes);
            r.s1[G] = _mm512_mask_mov_pd (r.s1[G], moved, n1);
            r.s2[G] = _mm512_mask_mov_pd (r.s2[G], moved, n2);
        }
    }
    else if constexpr (Lanes == 0xff)
    {
        (void) active;
        r.s1[G] = flush (n1);
        r.s2[G] = flush (n2);
    }
    else
    {
        const __mmask8 lanes = Lanes == -1 ? active : static_cast<__mmask8> (Lanes);
        r.s1[G] = _mm512_mask_mov_pd (r.s1[G], lanes, flush (n1));
        r.s2[G] = _mm512_mask_mov_pd (r.s2[G], lanes, flush (n2));
    }
    return y;
}
} // namespace widest

// What a split of one block came to.
enum class Split
{
    done,     // states written back, outputs filled
    nonFinite, // a state went non-finite: nothing written back, the caller redoes the block with checked steps
    tiny       // (without the flush only) a state fell below 1e-30: nothing written back, redo with the flush
};

template <bool Bands, bool Maxima, bool Even, bool Flush>
__attribute__ ((target ("avx512f,avx512dq"))) Split splitWidest (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                                                      BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections],
                                                      const double* xl, const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples],
                                                      double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count, double (*maxima)[4]) noexcept
{
    using namespace widest;
    const Biquad* filters[numSections] = { &lp[0], &lp[0], &hp[0], &hp[0], &ap[1], &lp[1], &lp[1], &hp[1],
                                           &hp[1], &ap[2], &ap[2], &lp[2], &lp[2], &hp[2], &hp[2] };
    Registers r;
    {
        alignas (64) double c[4][5][8] = {};
        alignas (64) double s1[4][8] = {}, s2[4][8] = {};
        for (int g = 0; g < 4; ++g)
            for (int slot = 0; slot < 4; ++slot)
            {
                const auto k = slotSection[g][slot];
                if (k == dummy)
                    continue;
                const auto& f = *filters[k];
                const double v[5] = { f.b0, f.b1, f.b2, f.a1, f.a2 };
                for (int j = 0; j < 5; ++j)
                    c[g][j][2 * slot] = c[g][j][2 * slot + 1] = v[j];
                s1[g][2 * slot] = left[k]->s1;
                s1[g][2 * slot + 1] = right[k]->s1;
                s2[g][2 * slot] = left[k]->s2;
                s2[g][2 * slot + 1] = right[k]->s2;
            }
        for (int g = 0; g < 4; ++g)
        {
            for (int j = 0; j < 5; ++j)
                r.c[g][j] = _mm512_load_pd (c[g][j]);
            r.s1[g] = _mm512_load_pd (s1[g]);
            r.s2[g] = _mm512_load_pd (s2[g]);
            r.smallest[g] = _mm512_set1_pd (std::numeric_limits<double>::infinity());
        }
    }

    // Output lanes regrouped as { b0 L, b2 L, b1 L, b3 L, b0 R, b2 R, b1 R, b3 R } for one sample: band 0
    // left the all-pass two steps before, band 1 one step before, bands 2 and 3 at this step.
    const auto bands01 = _mm512_setr_epi64 (6, 0, 12, 0, 7, 0, 13, 0);
    const auto bands0123 = _mm512_setr_epi64 (0, 10, 2, 12, 4, 11, 6, 13);
    const auto magnitude = _mm512_set1_epi64 (0x7fffffffffffffffLL);
    const auto ceiling = _mm512_set1_pd (1.0e100);
    const auto upperHalf = _mm512_setr_epi64 (4, 5, 6, 7, 4, 5, 6, 7);

    __m512d out[4] = { _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd() };
    __m512d band0Older = out[1], band0Old = out[1], band1Old = out[2];

    // A lane has a sample from the step of its skew on, for count steps (the spare lanes never do).
    __m512i lags[4], ends[4];
    for (int g = 0; g < 4; ++g)
    {
        const auto lag = [g] (int slot) noexcept { return static_cast<long long> (slotSection[g][slot] == dummy ? 1000 : slotLag[g][slot]); };
        lags[g] = _mm512_setr_epi64 (lag (0), lag (0), lag (1), lag (1), lag (2), lag (2), lag (3), lag (3));
        ends[g] = _mm512_add_epi64 (lags[g], _mm512_set1_epi64 (count));
    }

    const auto emit = [&] (int i) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        const auto m = _mm512_permutex2var_pd (_mm512_permutex2var_pd (band0Older, bands01, band1Old), bands0123, out[3]);
        if constexpr (Bands)
        {
            alignas (64) double v[8];
            _mm512_store_pd (v, m);
            out0[ch][i] = v[0];
            out0[ch + 1][i] = v[4];
            out2[ch][i] = v[1];
            out2[ch + 1][i] = v[5];
            out1[ch][i] = v[2];
            out1[ch + 1][i] = v[6];
            out3[ch][i] = v[3];
            out3[ch + 1][i] = v[7];
        }
        if constexpr (Maxima)
        {
            // Every value is finite here (a block with a non-finite state is redone), so max and min
            // return what std::max and std::min return.
            const auto a = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (m), magnitude));
            const auto rights = _mm512_permutex2var_pd (a, upperHalf, a);
            _mm512_mask_storeu_pd (maxima[i], 0x0f, _mm512_maskz_min_pd (0x0f, ceiling, _mm512_maskz_max_pd (0x0f, rights, a)));
        }
    };

    const auto run = [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        using L = decltype (lanes);
        __m512d x = _mm512_setzero_pd();
        if (L::of (0) != 0 && t < count)
            x = _mm512_castpd128_pd512 (_mm_loadh_pd (_mm_load_sd (xl + t), xr + t));
        __mmask8 active[4] = { 0xff, 0xff, 0xff, 0xff };
        if constexpr (L::of (0) == -1)
        {
            const auto now = _mm512_set1_epi64 (t);
            for (int g = 0; g < 4; ++g)
                active[g] = _mm512_cmp_epi64_mask (lags[g], now, _MM_CMPINT_LE) & _mm512_cmp_epi64_mask (now, ends[g], _MM_CMPINT_LT);
        }
        __m512d in[4];
        stepInputs (out, x, in);
        band0Older = band0Old;
        band0Old = out[1];
        band1Old = out[2];
        if constexpr (L::of (0) != 0)
            out[0] = step<L::of (0), Even, Flush, 0> (r, in[0], active[0]);
        if constexpr (L::of (1) != 0)
            out[1] = step<L::of (1), Even, Flush, 1> (r, in[1], active[1]);
        if constexpr (L::of (2) != 0)
            out[2] = step<L::of (2), Even, Flush, 2> (r, in[2], active[2]);
        if constexpr (L::of (3) != 0)
            out[3] = step<L::of (3), Even, Flush, 3> (r, in[3], active[3]);
        if (t >= depth)
            emit (t - depth);
    };

    if (count >= depth)
    {
        // The edges with their lanes known at compile time: the pipeline fills, runs, then drains.
        run (EdgeLanes<0, false> {}, 0);
        run (EdgeLanes<1, false> {}, 1);
        run (EdgeLanes<2, false> {}, 2);
        run (EdgeLanes<3, false> {}, 3);
        run (EdgeLanes<4, false> {}, 4);
        for (int t = depth; t < count; ++t)
            run (AllLanes {}, t);
        run (EdgeLanes<0, true> {}, count);
        run (EdgeLanes<1, true> {}, count + 1);
        run (EdgeLanes<2, true> {}, count + 2);
        run (EdgeLanes<3, true> {}, count + 3);
        run (EdgeLanes<4, true> {}, count + 4);
    }
    else
    {
        for (int t = 0; t < count + depth; ++t)
            run (SomeLanes {}, t);
    }

    if constexpr (! Flush)
        for (int g = 0; g < 4; ++g)
            if ((_mm512_cmp_pd_mask (r.smallest[g], _mm512_set1_pd (kTiny), _CMP_GE_OQ) & realLanes[g]) != realLanes[g])
                return Split::tiny;

    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    alignas (64) double s1[4][8], s2[4][8];
    for (int g = 0; g < 4; ++g)
    {
        const auto abs1 = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (r.s1[g]), magnitude));
        const auto abs2 = _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (r.s2[g]), magnitude));
        if ((_mm512_cmp_pd_mask (abs1, largest, _CMP_LE_OQ) & _mm512_cmp_pd_mask (abs2, largest, _CMP_LE_OQ)) != 0xff)
            return Split::nonFinite;
        _mm512_store_pd (s1[g], r.s1[g]);
        _mm512_store_pd (s2[g], r.s2[g]);
    }

    for (int g = 0; g < 4; ++g)
        for (int slot = 0; slot < 4; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == dummy)
                continue;
            left[k]->s1 = s1[g][2 * slot];
            right[k]->s1 = s1[g][2 * slot + 1];
            left[k]->s2 = s2[g][2 * slot];
            right[k]->s2 = s2[g][2 * slot + 1];
        }
    return Split::done;
}

// The AVX form of the same pipeline: eight 256-bit registers of two sections of both channels each,
// skewed by depth so that a step's registers depend only on the step before. Sections pass their
// outputs on whole 128-bit halves (one section, both channels), so a step needs three lane moves.
namespace skewed
{
constexpr int slotSection[8][2] = { { lp0a, hp0a }, { lp0b, hp0b }, { ap1b0, lp1a }, { hp1a, ap2b0 },
                                    { lp1b, hp1b }, { ap2b1, lp2a }, { hp2a, lp2b }, { hp2b, widest::dummy } };
constexpr int slotLag[8][2] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 2, 3 }, { 3, 3 }, { 4, 4 }, { 4, 5 }, { 5, 1000 } };
// Registers whose sections are all low-pass or high-pass (b2 = b0), with Even their b2 x is b0 x.
constexpr bool evenRegister[8] = { true, true, false, false, true, false, true, true };

// The edge lanes as in the 512-bit pipeline, for this layout.
struct Layout
{
    static constexpr int slots = 2, all = 0xf;
    static constexpr int section (int g, int slot) noexcept { return slotSection[g][slot]; }
    static constexpr int lag (int g, int slot) noexcept { return slotLag[g][slot]; }
};
template <int T, bool Last>
using EdgeLanes = widest::EdgeLanesOf<Layout, T, Last>;
using AllLanes = widest::AllLanesOf<Layout>;
using widest::SomeLanes;

// How a pass treats states that fall below 1e-30. The flush changes nothing while no state does, so the
// first two tiers keep the new states as they are and only tell the block's end whether one did: bits
// folds the AND of the states' bits (with the sign cleared no larger than any of their magnitudes, as
// non-negative doubles order like their bits), one operation per state, which states on both sides of 2
// make fail; least folds their exact smallest magnitude. flush is the checked form of every step.
enum Tier
{
    bits,
    least,
    flush
};

// One step of register G: Lanes 0xf moves every lane, -1 the lanes in active, other values the lanes
// whose bits are set. Below the flush tier the moved states are folded into least, one register for all
// the registers of a pass (the block's end only asks whether any state fell below 1e-30). The spare slot
// of the last register holds states of 1 that its steps keep, so it never fails a test.
template <int Lanes, bool Even, int Level, int G>
__attribute__ ((target ("avx"), always_inline)) inline Quad step (const Quad (&c)[5], Quad& s1, Quad& s2, Quad& least, Quad x,
                                                                 Quad active) noexcept
{
    const Quad b0x = c[0] * x;
    const Quad y = b0x + s1;
    const Quad n1 = c[1] * x - c[3] * y + s2;
    Quad n2;
    if constexpr (Even && evenRegister[G])
        n2 = b0x - c[4] * y;
    else
        n2 = c[2] * x - c[4] * y;
    if constexpr (Level != Tier::flush)
    {
        // What the tier folds of the new states, and the value that leaves its fold as it is for lanes
        // that do not move (they keep states this block has not made, which may be flushed zeros): the
        // AND of their bits and all ones, or their smallest magnitude and infinity (a NaN drops out of the
        // minimum; it leaves a non-finite state, which the block's end catches).
        __m256d folded, neutral;
        if constexpr (Level == Tier::bits)
        {
            folded = _mm256_and_pd ((__m256d) n1, (__m256d) n2);
            neutral = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        }
        else
        {
            const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
            folded = _mm256_min_pd (_mm256_and_pd ((__m256d) n1, magnitude), _mm256_and_pd ((__m256d) n2, magnitude));
            neutral = _mm256_set1_pd (std::numeric_limits<double>::infinity());
        }
        if constexpr (Lanes == -1)
        {
            // active never holds a spare lane (their skew lies beyond every step).
            folded = _mm256_blendv_pd (neutral, folded, (__m256d) active);
            s1 = (Quad) _mm256_blendv_pd ((__m256d) s1, (__m256d) n1, (__m256d) active);
            s2 = (Quad) _mm256_blendv_pd ((__m256d) s2, (__m256d) n2, (__m256d) active);
        }
        else
        {
            (void) active;
            constexpr int moved = Lanes & 0xf;
            if constexpr (moved != 0xf)
                folded = _mm256_blend_pd (neutral, folded, moved);
            s1 = moved == 0xf ? n1 : (Quad) _mm256_blend_pd ((__m256d) s1, (__m256d) n1, moved);
            s2 = moved == 0xf ? n2 : (Quad) _mm256_blend_pd ((__m256d) s2, (__m256d) n2, moved);
        }
        if constexpr (Level == Tier::bits)
            least = (Quad) _mm256_and_pd (folded, (__m256d) least);
        else
            least = (Quad) _mm256_min_pd (folded, (__m256d) least);
    }
    else if constexpr (Lanes == 0xf)
    {
        (void) active;
        (void) least;
        s1 = flushTinyQuad (n1);
        s2 = flushTinyQuad (n2);
    }
    else if constexpr (Lanes == -1)
    {
        (void) least;
        s1 = (Quad) _mm256_blendv_pd ((__m256d) s1, (__m256d) flushTinyQuad (n1), (__m256d) active);
        s2 = (Quad) _mm256_blendv_pd ((__m256d) s2, (__m256d) flushTinyQuad (n2), (__m256d) active);
    }
    else
    {
        (void) active;
        (void) least;
        s1 = (Quad) _mm256_blend_pd ((__m256d) s1, (__m256d) flushTinyQuad (n1), Lanes);
        s2 = (Quad) _mm256_blend_pd ((__m256d) s2, (__m256d) flushTinyQuad (n2), Lanes);
    }
    return y;
}

// The registers run in two passes over the block, the first four (up to the all-pass of band 0) and then
// the last four, so that each pass keeps its eight states in registers across the steps (all sixteen
// states and the outputs carried between steps would not fit in the sixteen AVX registers, and a state
// that lives in memory adds a store and a load to its recurrence). The first pass leaves, per step, what
// the second needs of it (the inputs of register 4 and band 0); each register runs the same steps with
// the same inputs as in one pass, so the bits are the same. (One pass with the second states or the
// carried outputs in memory measured slower than two.) Within a step a pass runs its registers from the
// last to the first: each reads the output of the one before it from the step before, so a new output
// can take the place of the input just read, with no register copies.
struct Links
{
    // At t + 1: registers 2 and 3 after step t, side by side so that the input of register 4 (the upper
    // half of the first and the lower half of the second) is one load rather than a lane move and a store
    // in the first pass; band 0 is in the second's upper half.
    alignas (64) Quad pair[blockSamples + widest::depth + 1][2];

    const double* in4 (int t) const noexcept { return reinterpret_cast<const double*> (&pair[t][0]) + 2; }
};

// Whether lanes L move register G at all.
template <typename L, int G>
constexpr bool moves = L::of (G) != 0;

template <int First, typename L>
__attribute__ ((target ("avx"), always_inline)) inline void activeLanes (const Quad (&lags)[8], const Quad (&ends)[8], int t,
                                                                        Quad (&active)[4]) noexcept
{
    if constexpr (L::of (First) == -1)
    {
        const Quad now = Quad {} + (double) t;
        for (int g = 0; g < 4; ++g)
            active[g] = (Quad) _mm256_and_pd (_mm256_cmp_pd ((__m256d) lags[First + g], (__m256d) now, _CMP_LE_OQ),
                                              _mm256_cmp_pd ((__m256d) now, (__m256d) ends[First + g], _CMP_LT_OQ));
    }
    else
    {
        (void) lags;
        (void) ends;
        (void) t;
    }
}

// The coefficients as a step reads them: from memory, as operands of its products. Without the opaque
// pointer the compiler hoists them into registers that the states need, and spills states instead.
__attribute__ ((always_inline)) inline const Quad (&coefficientsOf (const Quad (&c)[8][5]) noexcept)[8][5]
{
    auto* p = &c;
    asm ("" : "+r"(p));
    return *p;
}

// Runs the edges and the steady steps of one pass: run (lanes, t) for every step of the block.
template <typename Run>
__attribute__ ((target ("avx"), always_inline)) inline void skewedSteps (int count, Run&& run) noexcept
{
    if (count >= widest::depth)
    {
        // The edges with their lanes known at compile time: the pipeline fills, runs, then drains.
        run (EdgeLanes<0, false> {}, 0);
        run (EdgeLanes<1, false> {}, 1);
        run (EdgeLanes<2, false> {}, 2);
        run (EdgeLanes<3, false> {}, 3);
        run (EdgeLanes<4, false> {}, 4);
        for (int t = widest::depth; t < count; ++t)
            run (AllLanes {}, t);
        run (EdgeLanes<0, true> {}, count);
        run (EdgeLanes<1, true> {}, count + 1);
        run (EdgeLanes<2, true> {}, count + 2);
        run (EdgeLanes<3, true> {}, count + 3);
        run (EdgeLanes<4, true> {}, count + 4);
    }
    else
    {
        for (int t = 0; t < count + widest::depth; ++t)
            run (SomeLanes {}, t);
    }
}

// What a pass folds its new states into starts from the value that fails no test.
template <int Level>
__attribute__ ((target ("avx"), always_inline)) inline Quad leastStart() noexcept
{
    if constexpr (Level == Tier::bits)
        return (Quad) _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    else
        return Quad {} + std::numeric_limits<double>::infinity();
}

// The first pass: registers 0 to 3. Returns its new states' fold (below the flush tier).
template <bool Even, int Level>
__attribute__ ((target ("avx"), noinline)) Quad skewedFirst (const Quad (&coefficients)[8][5], Quad (&s1)[8], Quad (&s2)[8], const Quad (&lags)[8],
                                                            const Quad (&ends)[8], const double* xl, const double* xr, int count,
                                                            Links& links) noexcept
{
    Quad a1[4] = { s1[0], s1[1], s1[2], s1[3] }, a2[4] = { s2[0], s2[1], s2[2], s2[3] };
    Quad least = leastStart<Level>();
    Quad o0 = {}, o1 = {}, o2 = {}, o3 = {};
    links.pair[0][0] = links.pair[0][1] = Quad {};

    skewedSteps (count, [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx")
    {
        using L = decltype (lanes);
        Quad active[4] = {};
        activeLanes<0, L> (lags, ends, t, active);
        const auto& c = coefficientsOf (coefficients);
        Quad x = {};
        if (moves<L, 0> && t < count)
            x = Quad { xl[t], xr[t], xl[t], xr[t] };
        const Quad in3 = (Quad) _mm256_permute2f128_pd ((__m256d) o1, (__m256d) o2, 0x21);
        const Quad in1 = o0, in2 = o1;
        if constexpr (moves<L, 3>)
            o3 = step<L::of (3), Even, Level, 3> (c[3], a1[3], a2[3], least, in3, active[3]);
        if constexpr (moves<L, 2>)
            o2 = step<L::of (2), Even, Level, 2> (c[2], a1[2], a2[2], least, in2, active[2]);
        if constexpr (moves<L, 1>)
            o1 = step<L::of (1), Even, Level, 1> (c[1], a1[1], a2[1], least, in1, active[1]);
        if constexpr (moves<L, 0>)
            o0 = step<L::of (0), Even, Level, 0> (c[0], a1[0], a2[0], least, x, active[0]);
        links.pair[t + 1][0] = o2;
        links.pair[t + 1][1] = o3;
    });

    for (int g = 0; g < 4; ++g)
    {
        s1[g] = a1[g];
        s2[g] = a2[g];
    }
    return least;
}

// The band signals of a block from the second pass's per-sample registers ({ band A left, right, band B
// left, right } in staged[i][h]): four samples at a time turned into one register per band and channel,
// rather than eight single stores per sample inside the pass. The values are only moved.
__attribute__ ((target ("avx"), always_inline)) inline void spreadBands (const double (*staged)[2][4], double (*outA)[blockSamples],
                                                                        double (*outB)[blockSamples], int ch, int count, int h) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto r0 = _mm256_load_pd (staged[i][h]), r1 = _mm256_load_pd (staged[i + 1][h]);
        const auto r2 = _mm256_load_pd (staged[i + 2][h]), r3 = _mm256_load_pd (staged[i + 3][h]);
        const auto lefts01 = _mm256_unpacklo_pd (r0, r1), rights01 = _mm256_unpackhi_pd (r0, r1); // { A 0, A 1, B 0, B 1 }
        const auto lefts23 = _mm256_unpacklo_pd (r2, r3), rights23 = _mm256_unpackhi_pd (r2, r3); // { A 2, A 3, B 2, B 3 }
        _mm256_storeu_pd (outA[ch] + i, _mm256_permute2f128_pd (lefts01, lefts23, 0x20));
        _mm256_storeu_pd (outA[ch + 1] + i, _mm256_permute2f128_pd (rights01, rights23, 0x20));
        _mm256_storeu_pd (outB[ch] + i, _mm256_permute2f128_pd (lefts01, lefts23, 0x31));
        _mm256_storeu_pd (outB[ch + 1] + i, _mm256_permute2f128_pd (rights01, rights23, 0x31));
    }
    for (; i < count; ++i)
    {
        const double* r = staged[i][h];
        outA[ch][i] = r[0];
        outA[ch + 1][i] = r[1];
        outB[ch][i] = r[2];
        outB[ch + 1][i] = r[3];
    }
}

// The second pass: registers 4 to 7, fed by the first, with the band signals of each sample (staged, for
// the bands or the detectors or both).
template <bool Bands, bool Maxima, bool Even, int Level>
__attribute__ ((target ("avx"), noinline)) Quad skewedSecond (const Quad (&coefficients)[8][5], Quad (&s1)[8], Quad (&s2)[8], const Quad (&lags)[8],
                                                             const Quad (&ends)[8], const Links& links, double (*out0)[blockSamples],
                                                             double (*out1)[blockSamples], double (*out2)[blockSamples],
                                                             double (*out3)[blockSamples], int ch, int count, double (*staged)[2][4]) noexcept
{
    Quad a1[4] = { s1[4], s1[5], s1[6], s1[7] }, a2[4] = { s2[4], s2[5], s2[6], s2[7] };
    Quad least = leastStart<Level>();
    Quad o4 = {}, o5 = {}, o6 = {}, o7 = {};

    skewedSteps (count, [&] (auto lanes, int t) CADRA_LAMBDA_TARGET ("avx")
    {
        using L = decltype (lanes);
        Quad active[4] = {};
        activeLanes<4, L> (lags, ends, t, active);
        const auto& c = coefficientsOf (coefficients);
        const Quad in4 = (Quad) _mm256_loadu_pd (links.in4 (t));
        const Quad in6 = (Quad) _mm256_permute2f128_pd ((__m256d) o4, (__m256d) o5, 0x31);
        const Quad band1Old = o5;
        const Quad in5 = o4, in7 = o6;
        if constexpr (moves<L, 7>)
            o7 = step<L::of (7), Even, Level, 7> (c[7], a1[3], a2[3], least, in7, active[3]);
        if constexpr (moves<L, 6>)
            o6 = step<L::of (6), Even, Level, 6> (c[6], a1[2], a2[2], least, in6, active[2]);
        if constexpr (moves<L, 5>)
            o5 = step<L::of (5), Even, Level, 5> (c[5], a1[1], a2[1], least, in5, active[1]);
        if constexpr (moves<L, 4>)
            o4 = step<L::of (4), Even, Level, 4> (c[4], a1[0], a2[0], least, in4, active[0]);
        if (t < widest::depth)
            return;

        // Band 0 left its all-pass two steps before, band 1 one step before, bands 2 and 3 at this step.
        const int i = t - widest::depth;
        const auto low = _mm256_permute2f128_pd ((__m256d) links.pair[t - 1][1], (__m256d) band1Old, 0x21); // { b0 L, b0 R, b1 L, b1 R }
        const auto high = _mm256_permute2f128_pd ((__m256d) o6, (__m256d) o7, 0x21);                      // { b2 L, b2 R, b3 L, b3 R }
        if constexpr (Bands || Maxima)
        {
            // Kept whole here: spread into the bands after the pass (see spreadBands), and regrouped into
            // the band maxima by the detectors' level step (see pairMaxima), whose loop waits on its
            // recurrences and has room for the lane moves that this pass has not.
            _mm256_store_pd (staged[i][0], low);
            _mm256_store_pd (staged[i][1], high);
        }
    });

    if constexpr (Bands)
    {
        spreadBands (staged, out0, out1, ch, count, 0);
        spreadBands (staged, out2, out3, ch, count, 1);
    }
    for (int g = 0; g < 4; ++g)
    {
        s1[4 + g] = a1[g];
        s2[4 + g] = a2[g];
    }
    return least;
}

// The coefficients of a bank's sections in the registers' layout: { A, A, B, B } for the two sections of a
// register (A and B each shared by both channels).
void packSkewed (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3], Quad (&c)[8][5]) noexcept
{
    const Biquad* filters[numSections] = { &lp[0], &lp[0], &hp[0], &hp[0], &ap[1], &lp[1], &lp[1], &hp[1],
                                           &hp[1], &ap[2], &ap[2], &lp[2], &lp[2], &hp[2], &hp[2] };
    for (int g = 0; g < 8; ++g)
    {
        double v[2][5] = {};
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
            {
                // The spare slot: y = s1, s1 takes s2 and s2 takes y, so states of 1 stay 1 and fail no test;
                // nothing reads what it passes on.
                v[slot][4] = -1.0;
                continue;
            }
            const auto& f = *filters[k];
            const double coefficients[5] = { f.b0, f.b1, f.b2, f.a1, f.a2 };
            for (int j = 0; j < 5; ++j)
                v[slot][j] = coefficients[j];
        }
        for (int j = 0; j < 5; ++j)
            c[g][j] = Quad { v[0][j], v[0][j], v[1][j], v[1][j] };
    }
}

// A lane has a sample from the step of its skew on (the spare lanes never do).
constexpr Quad laneLags[8] = {
    { slotLag[0][0], slotLag[0][0], slotLag[0][1], slotLag[0][1] }, { slotLag[1][0], slotLag[1][0], slotLag[1][1], slotLag[1][1] },
    { slotLag[2][0], slotLag[2][0], slotLag[2][1], slotLag[2][1] }, { slotLag[3][0], slotLag[3][0], slotLag[3][1], slotLag[3][1] },
    { slotLag[4][0], slotLag[4][0], slotLag[4][1], slotLag[4][1] }, { slotLag[5][0], slotLag[5][0], slotLag[5][1], slotLag[5][1] },
    { slotLag[6][0], slotLag[6][0], slotLag[6][1], slotLag[6][1] }, { slotLag[7][0], slotLag[7][0], slotLag[7][1], slotLag[7][1] }
};
} // namespace skewed

// c holds the bank's coefficients as packSkewed lays them out. With Maxima the band signals of each sample are
// left in pairs as the second pass stages them (pairMaxima turns them into the band maxima).
template <bool Bands, bool Maxima, bool Even, int Level>
__attribute__ ((target ("avx"))) Split splitSkewed (const Quad (&c)[8][5],
                                                  BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections],
                                                  const double* xl, const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples],
                                                  double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count, double (*pairs)[2][4]) noexcept
{
    using namespace skewed;
    Quad s1[8], s2[8], ends[8];
    const auto& lags = laneLags;
    for (int g = 0; g < 8; ++g)
    {
        double t1[2][2] = {}, t2[2][2] = {};
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
            {
                // The spare slot's states of 1 stay 1 and fail no test.
                t1[slot][0] = t1[slot][1] = t2[slot][0] = t2[slot][1] = 1.0;
                continue;
            }
            t1[slot][0] = left[k]->s1;
            t1[slot][1] = right[k]->s1;
            t2[slot][0] = left[k]->s2;
            t2[slot][1] = right[k]->s2;
        }
        s1[g] = Quad { t1[0][0], t1[0][1], t1[1][0], t1[1][1] };
        s2[g] = Quad { t2[0][0], t2[0][1], t2[1][0], t2[1][1] };
        // For count steps.
        ends[g] = lags[g] + (double) count;
    }

    Links links;
    const auto firstLeast = skewedFirst<Even, Level> (c, s1, s2, lags, ends, xl, xr, count, links);
    // The band signals of each sample on their way into the bands (a single spare entry when only pairs
    // takes them, or nothing does).
    alignas (32) double local[Bands && ! Maxima ? blockSamples : 1][2][4];
    double (*staged)[2][4] = Maxima ? pairs : local;
    const auto secondLeast = skewedSecond<Bands, Maxima, Even, Level> (c, s1, s2, lags, ends, links, out0, out1, out2, out3, ch, count, staged);

    if constexpr (Level != Tier::flush)
    {
        auto least = _mm256_min_pd ((__m256d) firstLeast, (__m256d) secondLeast);
        if constexpr (Level == Tier::bits)
            least = _mm256_and_pd (_mm256_and_pd ((__m256d) firstLeast, (__m256d) secondLeast),
                                   _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
        // A NaN's bits (from the AND of non-finite states) fail the test too.
        if (_mm256_movemask_pd (_mm256_cmp_pd (least, _mm256_set1_pd (kTiny), _CMP_GE_OQ)) != 0xf)
            return Split::tiny;
    }

    for (int g = 0; g < 8; ++g)
        if (! allFiniteQuad (s1[g]) || ! allFiniteQuad (s2[g]))
            return Split::nonFinite;

    for (int g = 0; g < 8; ++g)
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto k = slotSection[g][slot];
            if (k == widest::dummy)
                continue;
            left[k]->s1 = s1[g][2 * slot];
            right[k]->s1 = s1[g][2 * slot + 1];
            left[k]->s2 = s2[g][2 * slot];
            right[k]->s2 = s2[g][2 * slot + 1];
        }
    return Split::done;
}

// Blocks that take the flush at once after one needed it: a signal fading into silence keeps needing it.
constexpr int flushHoldBlocks = 16;

// The 512-bit pipeline first runs without the flush of vanishing states and is redone with it (the states are
// only written back at the end) when a state fell below 1e-30, which signals near silence; flushHold
// counts the blocks that go straight to the flushing form after that.
template <bool Widest, bool Bands, bool Maxima, bool Even>
bool splitTrying (const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                  BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                  const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples],
                  double (*out3)[blockSamples], int ch, int count, double (*maxima)[4], int& flushHold) noexcept
{
    const auto split = [&] (auto flush) noexcept
    {
        constexpr bool Flush = decltype (flush)::value;
        static_assert (Widest, "the 256-bit split runs through splitTiered");
        return splitWidest<Bands, Maxima, Even, Flush> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima);
    };
    if (flushHold == 0)
    {
        const auto result = split (std::false_type {});
        if (result != Split::tiny)
            return result == Split::done;
        flushHold = flushHoldBlocks;
    }
    else
    {
        --flushHold;
    }
    return split (std::true_type {}) == Split::done;
}

// Blocks of the four-lane detectors that run with their flushes at once after one needed them.
constexpr int detectorHoldBlocks = 16;

// Blocks that start at the exact least-magnitude test after the bit test failed: states beyond 2 (loud
// material) keep failing it for a while.
constexpr int leastHoldBlocks = 16;

// The AVX pipeline's tiers: the bit test, where that fails the exact least-magnitude test, where that
// fails too the flush (each redo starts from the states the block started with, which are only written
// back at the end); leastHold and flushHold count the blocks that start at the later tiers after a failure.
template <bool Bands, bool Maxima, bool Even>
bool splitTiered (const Quad (&packed)[8][5], BiquadState* const (&left)[numSections],
                  BiquadState* const (&right)[numSections], const double* xl, const double* xr, double (*out0)[blockSamples],
                  double (*out1)[blockSamples], double (*out2)[blockSamples], double (*out3)[blockSamples], int ch, int count,
                  double (*pairs)[2][4], int& flushHold, int& leastHold, int (&kept)[3]) noexcept
{
    const auto split = [&] (auto level) noexcept
    {
        return splitSkewed<Bands, Maxima, Even, decltype (level)::value> (packed, left, right, xl, xr, out0, out1, out2, out3, ch,
                                                                          count, pairs);
    };
    using Bits = std::integral_constant<int, skewed::Tier::bits>;
    using Least = std::integral_constant<int, skewed::Tier::least>;
    using Flush = std::integral_constant<int, skewed::Tier::flush>;
    // Runs the block at a tier unless a recent failure holds the tier back; false when the block must
    // go on to the next tier (a state fell below 1e-30, which holds the tier back for holdBlocks).
    bool done = false;
    const auto attempt = [&] (auto level, int& hold, int holdBlocks) noexcept
    {
        if (hold > 0)
        {
            --hold;
            return false;
        }
        const auto result = split (level);
        if (result == Split::tiny)
        {
            hold = holdBlocks;
            return false;
        }
        ++kept[decltype (level)::value];
        done = result == Split::done;
        return true;
    };
    if (flushHold == 0)
    {
        if (attempt (Bits {}, leastHold, leastHoldBlocks) || attempt (Least {}, flushHold, flushHoldBlocks))
            return done;
    }
    else
    {
        --flushHold;
    }
    ++kept[2];
    return split (Flush {}) == Split::done;
}

template <bool Bands, bool Maxima>
bool splitWideFor (bool even, const Quad (&packed)[8][5],
                   BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                   const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples],
                   double (*out3)[blockSamples], int ch, int count, double (*pairs)[2][4], int& flushHold, int& leastHold,
                   int (&kept)[3]) noexcept
{
    return even ? splitTiered<Bands, Maxima, true> (packed, left, right, xl, xr, out0, out1, out2, out3, ch, count, pairs, flushHold, leastHold, kept)
                : splitTiered<Bands, Maxima, false> (packed, left, right, xl, xr, out0, out1, out2, out3, ch, count, pairs, flushHold, leastHold, kept);
}

template <bool Bands, bool Maxima>
bool splitWidestFor (bool even, const Biquad (&lp)[3], const Biquad (&hp)[3], const Biquad (&ap)[3],
                   BiquadState* const (&left)[numSections], BiquadState* const (&right)[numSections], const double* xl,
                   const double* xr, double (*out0)[blockSamples], double (*out1)[blockSamples], double (*out2)[blockSamples], double (*out3)[blockSamples], int ch,
                   int count, double (*maxima)[4], int& flushHold) noexcept
{
    return even ? splitTrying<true, Bands, Maxima, true> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima, flushHold)
                : splitTrying<true, Bands, Maxima, false> (lp, hp, ap, left, right, xl, xr, out0, out1, out2, out3, ch, count, maxima, flushHold);
}

bool detectAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

const bool haveAvx2 = detectAvx2(); // decided at load time, never on the audio thread
const bool haveAvx512 = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");

// Whether the settled detectors run as four lanes (tests switch the wide lanes off to compare).
bool quadDetectors() noexcept { return lanes::wideLanes && haveAvx2; }

// log10Pair on four lanes: the same operations in the same order, so every lane is bit-identical to it.
__attribute__ ((target ("avx2"), always_inline)) inline __m256d log10Quad (__m256d x) noexcept
{
    const auto bits = _mm256_castpd_si256 (x);
    const auto m0 = _mm256_or_pd (_mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL))),
                                  _mm256_castsi256_pd (_mm256_set1_epi64x (0x3ff0000000000000LL))); // 1 <= m < 2
    const auto e = _mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x (0x4330000000000000LL));
    auto k = _mm256_sub_pd (_mm256_sub_pd (_mm256_castsi256_pd (e), _mm256_set1_pd (4503599627370496.0)), _mm256_set1_pd (1023.0));
    const auto high = _mm256_cmp_pd (m0, _mm256_set1_pd (1.4142135623730951), _CMP_GT_OQ);
    const auto m = _mm256_mul_pd (m0, _mm256_blendv_pd (_mm256_set1_pd (1.0), _mm256_set1_pd (0.5), high));
    k = _mm256_add_pd (k, _mm256_and_pd (_mm256_set1_pd (1.0), high));

    const auto f = _mm256_sub_pd (m, _mm256_set1_pd (1.0));
    const auto s = _mm256_div_pd (f, _mm256_add_pd (_mm256_set1_pd (2.0), f));
    const auto z = _mm256_mul_pd (s, s);
    const auto w = _mm256_mul_pd (z, z);
    const auto t1 = _mm256_mul_pd (
        w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg2),
                          _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg4), _mm256_mul_pd (w, _mm256_set1_pd (log10Terms::lg6))))));
    const auto t2 = _mm256_mul_pd (
        z, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg1),
                          _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg3),
                                                           _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg5),
                                                                                            _mm256_mul_pd (w, _mm256_set1_pd (log10Terms::lg7))))))));
    const auto hfsq = _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f), f);
    const auto logM = _mm256_sub_pd (f, _mm256_sub_pd (hfsq, _mm256_mul_pd (s, _mm256_add_pd (hfsq, _mm256_add_pd (t1, t2)))));
    return _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoHigh)),
                          _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoLow)), _mm256_mul_pd (logM, _mm256_set1_pd (log10Terms::invLn10))));
}

// The detectors' lanes: two channels' band signals regroup most cheaply in this order.
constexpr int laneBand[4] = { 0, 2, 1, 3 };
constexpr int laneOf[4] = { 0, 2, 1, 3 };

// The constants of the four settled bands, one lane each.
struct QuadBands
{
    double threshold[4], slope[4], upper[4], lower[4], kneeScale[4], attack[4], release[4], quietBelow[4], onTimesMaster[4];
};

// The static curve of a block's levels (gains holds them and receives the targets) with two samples of the
// four bands in one 512-bit register, the four-lane loop's operations in its order, on several registers at
// once: each operation is issued for every register before the next, so their long logarithm chains
// overlap. The levels are positive normal finite values (at least 1e-100, at most 1e100), on which the
// exponent and mantissa instructions give exactly what log10Quad takes apart by bits, and a masked product
// or sum leaves a lane exactly where a product by 1 or a sum with 0 does.
//
// It runs in two stages: the first takes up to N registers of levels apart and divides (the divider takes
// a while per register), the second finishes them; a block starts the next registers' divisions before it
// finishes the current ones, so the divider works while the polynomials run.
template <int N>
struct CurveStarted
{
    __m512d f[N], s[N], k[N];
};

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void startCurve (const double (*at)[4], __mmask8 lastLanes,
                                                                                     CurveStarted<N>& st) noexcept
{
    const auto one = _mm512_set1_pd (1.0);
    // x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)]. Spare lanes of a short block take 1 (a level like
    // any other; their targets are not stored).
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto level = r + 1 < N ? _mm512_loadu_pd (at[2 * r]) : _mm512_mask_loadu_pd (one, lastLanes, at[2 * r]);
        const auto m = _mm512_maskz_getmant_pd (0xff, level, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero); // 1 <= m < 2
        const auto high = _mm512_cmp_pd_mask (m, _mm512_set1_pd (1.4142135623730951), _CMP_GT_OQ);
        const auto e = _mm512_maskz_getexp_pd (0xff, level);
        st.f[r] = _mm512_sub_pd (_mm512_mask_mul_pd (m, high, m, _mm512_set1_pd (0.5)), one);
        st.k[r] = _mm512_mask_add_pd (e, high, e, one);
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
        st.s[r] = _mm512_div_pd (st.f[r], _mm512_add_pd (_mm512_set1_pd (2.0), st.f[r]));
}

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void finishCurve (double (*at)[4], __mmask8 lastLanes, const CurveStarted<N>& st,
                                                                                      const __m512d (&constants)[6]) noexcept
{
    const auto& threshold = constants[0];
    const auto& slope = constants[1];
    const auto& upper = constants[2];
    const auto& lower = constants[3];
    const auto& kneeScale = constants[4];
    const auto& quiet = constants[5];

    // a = z, b = w, then the two polynomial halves t2 (a) and t1 (c).
    __m512d a[N], b[N], c[N];
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        a[r] = _mm512_mul_pd (st.s[r], st.s[r]);
        b[r] = _mm512_mul_pd (a[r], a[r]);
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto w = b[r];
        c[r] = _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg2),
                                                _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg4),
                                                                                 _mm512_mul_pd (w, _mm512_set1_pd (log10Terms::lg6))))));
        a[r] = _mm512_mul_pd (
            a[r], _mm512_add_pd (_mm512_set1_pd (log10Terms::lg1),
                                 _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg3),
                                                                  _mm512_mul_pd (w, _mm512_add_pd (_mm512_set1_pd (log10Terms::lg5),
                                                                                                   _mm512_mul_pd (w, _mm512_set1_pd (log10Terms::lg7))))))));
    }
    // a = log(1 + f), then the decimal logarithm, then x = 20 log10 - threshold.
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto f = st.f[r];
        const auto hfsq = _mm512_mul_pd (_mm512_mul_pd (_mm512_set1_pd (0.5), f), f);
        a[r] = _mm512_sub_pd (f, _mm512_sub_pd (hfsq, _mm512_mul_pd (st.s[r], _mm512_add_pd (hfsq, _mm512_add_pd (c[r], a[r])))));
    }
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto k = st.k[r];
        const auto log10 = _mm512_add_pd (_mm512_mul_pd (k, _mm512_set1_pd (log10Terms::log10TwoHigh)),
                                          _mm512_add_pd (_mm512_mul_pd (k, _mm512_set1_pd (log10Terms::log10TwoLow)),
                                                         _mm512_mul_pd (a[r], _mm512_set1_pd (log10Terms::invLn10))));
        a[r] = _mm512_sub_pd (_mm512_mul_pd (_mm512_set1_pd (20.0), log10), threshold);
    }

    // The knee, replaced above it by the slope, and 0 at or below its lower edge and for quiet levels.
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        const auto x = a[r];
        const auto level = r + 1 < N ? _mm512_loadu_pd (at[2 * r]) : _mm512_maskz_loadu_pd (lastLanes, at[2 * r]);
        const auto loud = _mm512_cmp_pd_mask (level, quiet, _CMP_NLT_UQ);
        const auto within = _mm512_mask_cmp_pd_mask (loud, x, lower, _CMP_NLE_UQ);
        const auto above = _mm512_mask_cmp_pd_mask (within, x, upper, _CMP_GE_OQ);
        const auto d = _mm512_add_pd (x, upper);
        const auto knee = _mm512_maskz_mul_pd (within, _mm512_mul_pd (_mm512_mul_pd (slope, d), d), kneeScale);
        const auto target = _mm512_mask_mul_pd (knee, above, slope, x);
        if (r + 1 < N)
            _mm512_storeu_pd (at[2 * r], target);
        else
            _mm512_mask_storeu_pd (at[2 * r], lastLanes, target);
    }
}

template <int N>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void staticCurveRegisters (double (*at)[4], __mmask8 lastLanes,
                                                                                               const __m512d (&constants)[6]) noexcept
{
    CurveStarted<N> st;
    startCurve<N> (at, lastLanes, st);
    finishCurve<N> (at, lastLanes, st, constants);
}

__attribute__ ((target ("avx512f,avx512dq"))) void staticCurveOcto (double (*gains)[4], int count, const QuadBands& q) noexcept
{
    // Each band's constant in both samples' lanes.
    const auto bothSamples = _mm512_setr_epi64 (0, 1, 2, 3, 0, 1, 2, 3);
    const auto bothOf = [&] (const double* v) CADRA_LAMBDA_TARGET ("avx512f")
    {
        const auto low = _mm512_maskz_loadu_pd (0x0f, v);
        return _mm512_permutex2var_pd (low, bothSamples, low);
    };
    const __m512d constants[6] = { bothOf (q.threshold), bothOf (q.slope), bothOf (q.upper),
                                   bothOf (q.lower),     bothOf (q.kneeScale), bothOf (q.quietBelow) };
    const auto quiet = constants[5];

    // Groups of four registers (eight samples); a group whose levels are all quiet takes its zeros at once.
    const auto loudGroup = [&] (int i) CADRA_LAMBDA_TARGET ("avx512f")
    {
        const auto loudest = _mm512_maskz_max_pd (0xff, _mm512_maskz_max_pd (0xff, _mm512_loadu_pd (gains[i]), _mm512_loadu_pd (gains[i + 2])),
                                                  _mm512_maskz_max_pd (0xff, _mm512_loadu_pd (gains[i + 4]), _mm512_loadu_pd (gains[i + 6])));
        return _mm512_cmp_pd_mask (loudest, quiet, _CMP_NLT_UQ) != 0;
    };
    const auto start = [&] (int i, CurveStarted<4>& st) CADRA_LAMBDA_TARGET ("avx512f,avx512dq")
    {
        if (loudGroup (i))
        {
            startCurve<4> (gains + i, 0xff, st);
            return true;
        }
        for (int j = 0; j < 8; j += 2)
            _mm512_storeu_pd (gains[i + j], _mm512_setzero_pd());
        return false;
    };

    // The next group's divisions go ahead of the current group's polynomials.
    const int groups = count / 8;
    CurveStarted<4> even, odd;
    bool evenLoud = groups > 0 && start (0, even), oddLoud = false;
    for (int g = 0; g < groups; g += 2)
    {
        if (g + 1 < groups)
            oddLoud = start (8 * (g + 1), odd);
        if (evenLoud)
            finishCurve<4> (gains + 8 * g, 0xff, even, constants);
        if (g + 1 < groups)
        {
            if (g + 2 < groups)
                evenLoud = start (8 * (g + 2), even);
            if (oddLoud)
                finishCurve<4> (gains + 8 * (g + 1), 0xff, odd, constants);
        }
    }

    // The rest: one register per two samples, the last one's second sample spare when the count is odd.
    const int i = 8 * groups;
    const int left = count - i;
    const auto last = static_cast<__mmask8> (left % 2 == 0 ? 0xff : 0x0f);
    switch ((left + 1) / 2)
    {
        case 4: staticCurveRegisters<4> (gains + i, last, constants); break;
        case 3: staticCurveRegisters<3> (gains + i, last, constants); break;
        case 2: staticCurveRegisters<2> (gains + i, last, constants); break;
        case 1: staticCurveRegisters<1> (gains + i, last, constants); break;
        default: break;
    }
}

// The static curve of the loud groups of a part (four samples each, starting at the given indices; gains
// holds twice their levels, y = p + sqrt (ms), and receives their targets): log10Quad of y / 2 and the curve of the four-lane loop in three
// passes, each over every group before the next, four samples per operation (each operation issued for
// the four before the next, so their chains overlap). The passes hand their values on through scratch,
// which changes no bit, and each pass keeps few values live, so nothing spills. Per lane the values are
// the same: the exponent is taken apart as log10Quad does, with its two exact integer sums in one
// (k = e - 2^52 - 1023 + [m > sqrt 2] holds integers far below 2^53, so either order gives the same
// value, and +0 where it is 0). Halving changes only the exponent (y is +0 or normal), so the mantissa
// comes from y and k takes 1024 for 1023; m > sqrt 2 compares the mantissa bits (equal exponents order
// like their bits), and m / 2 for such an m is its mantissa with the exponent of 1/2. A y of +0 (where
// the level had its floor of 1e-100) is quiet: its x lies far below lower either way, and its target +0.
constexpr int curvePart = 32; // samples per part of the four-lane detectors

struct CurveScratch
{
    alignas (32) double f[curvePart][4], k[curvePart][4], s[curvePart][4], t[curvePart][4];
};

__attribute__ ((target ("avx2"), always_inline)) inline void staticCurveStaged (double (*gains)[4], const int* groups, int loudGroups,
                                                                                const QuadBands& q, CurveScratch& scratch) noexcept
{
    constexpr int W = 4; // the samples of a group, side by side in every operation

    // x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)], and s = f / (2 + f).
    const auto mantissaBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL));
    const auto oneBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x3ff0000000000000LL));
    const auto halfBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x3fe0000000000000LL));
    const auto sqrtTwoBits = _mm256_set1_epi64x (0x000fffffffffffffLL & 0x3ff6a09e667f3bcdLL); // 1.4142135623730951
    const auto one = _mm256_set1_pd (1.0);
    for (int g = 0; g < loudGroups; ++g)
    {
        __m256d level[W], m0[W], e[W], high[W], f[W];
        const int j = 4 * g;
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            level[r] = _mm256_load_pd (gains[groups[g] + r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            m0[r] = _mm256_and_pd (level[r], mantissaBits); // the bits of m below its exponent
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            e[r] = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_srli_epi64 (_mm256_castpd_si256 (level[r]), 52),
                                                         _mm256_set1_epi64x (0x4330000000000000LL)));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            high[r] = _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_castpd_si256 (m0[r]), sqrtTwoBits));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            f[r] = _mm256_sub_pd (_mm256_or_pd (m0[r], _mm256_blendv_pd (oneBits, halfBits, high[r])), one);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.k[j + r], _mm256_sub_pd (e[r], _mm256_blendv_pd (_mm256_set1_pd (4503599627370496.0 + 1024.0),
                                                                                       _mm256_set1_pd (4503599627370496.0 + 1023.0), high[r])));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.f[j + r], f[r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.s[j + r], _mm256_div_pd (f[r], _mm256_add_pd (_mm256_set1_pd (2.0), f[r])));
    }

    // The polynomial halves, t = t1 + t2.
    for (int j = 0; j < 4 * loudGroups; j += W)
    {
        __m256d z[W], w[W], a[W], b[W];
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            const auto s = _mm256_load_pd (scratch.s[j + r]);
            z[r] = _mm256_mul_pd (s, s);
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            w[r] = _mm256_mul_pd (z[r], z[r]);
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_set1_pd (log10Terms::lg6));
            b[r] = _mm256_mul_pd (w[r], _mm256_set1_pd (log10Terms::lg7));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg4), a[r]));
            b[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg5), b[r]));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            a[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg2), a[r]));
            b[r] = _mm256_mul_pd (w[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg3), b[r]));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            b[r] = _mm256_mul_pd (z[r], _mm256_add_pd (_mm256_set1_pd (log10Terms::lg1), b[r]));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (scratch.t[j + r], _mm256_add_pd (a[r], b[r]));
    }

    // log(1 + f), the decimal logarithm, then the static curve: the knee, overridden above it by the slope
    // and below it (and for quiet levels) by 0.
    const auto threshold = _mm256_loadu_pd (q.threshold);
    const auto slope = _mm256_loadu_pd (q.slope);
    const auto upper = _mm256_loadu_pd (q.upper);
    const auto lower = _mm256_loadu_pd (q.lower);
    const auto kneeScale = _mm256_loadu_pd (q.kneeScale);
    for (int g = 0; g < loudGroups; ++g)
    {
        __m256d f[W], hfsq[W], a[W], x[W], target[W];
        const int j = 4 * g;
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            f[r] = _mm256_load_pd (scratch.f[j + r]);
            hfsq[r] = _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f[r]), f[r]);
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            a[r] = _mm256_mul_pd (_mm256_load_pd (scratch.s[j + r]), _mm256_add_pd (hfsq[r], _mm256_load_pd (scratch.t[j + r])));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            a[r] = _mm256_sub_pd (f[r], _mm256_sub_pd (hfsq[r], a[r]));
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
        {
            const auto k = _mm256_load_pd (scratch.k[j + r]);
            a[r] = _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoHigh)),
                                  _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoLow)),
                                                 _mm256_mul_pd (a[r], _mm256_set1_pd (log10Terms::invLn10))));
        }
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            x[r] = _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (20.0), a[r]), threshold);
        __m256d above[W];
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            above[r] = _mm256_cmp_pd (x[r], upper, _CMP_GE_OQ);
        // A group above the knee in every lane takes the slope's targets alone (the knee's would all be
        // replaced by them).
        const auto allAbove = _mm256_and_pd (_mm256_and_pd (above[0], above[1]), _mm256_and_pd (above[2], above[3]));
        if (_mm256_movemask_pd (allAbove) == 0xf)
        {
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
                target[r] = _mm256_mul_pd (slope, x[r]);
        }
        else
        {
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
            {
                const auto d = _mm256_add_pd (x[r], upper);
                target[r] = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (slope, d), d), kneeScale);
            }
#pragma GCC unroll 4
            for (int r = 0; r < W; ++r)
                target[r] = _mm256_blendv_pd (target[r], _mm256_mul_pd (slope, x[r]), above[r]);
        }
        // A quiet lane needs no mask of its own: its level is below the knee's lower edge by a factor of
        // 1 - 1e-6 (8.7e-6 dB), so its x is at least 8.7e-6 below lower, where the logarithm's rounding
        // (about 1e-13 dB) cannot reach, and this test gives it its +0.
#pragma GCC unroll 4
        for (int r = 0; r < W; ++r)
            _mm256_store_pd (gains[groups[g] + r], _mm256_andnot_pd (_mm256_cmp_pd (x[r], lower, _CMP_LE_OQ), target[r]));
    }
}

// The band maxima over both channels of one sample, in the detectors' lane order, from the two registers the
// 256-bit split stages for it ({ b0 L, b0 R, b1 L, b1 R } and { b2 L, b2 R, b3 L, b3 R }): regrouped by
// channel, then one max per band. Every value is finite here (a block with a non-finite state is redone),
// so max returns what std::max returns. The scalar path's ceiling of 1e100 is never reached: the input is
// at most 1e6 in magnitude, every bank's states start at 0 with its coefficients (configureBank and reset
// clear them) and its sections are stable, the slowest (20 Hz at 768 kHz) with pole radius r < 1 - 1.1e-4,
// so a section's impulse response sums to at most (|b0| + |b1| + |b2|) / (1 - r)^2 < 4 x 8e7; a band passes
// at most six sections: below 1e6 x (3.2e8)^6 < 1e58, with room for any rounding.
__attribute__ ((target ("avx"), always_inline)) inline __m256d pairMaxima (const double (&pair)[2][4], __m256d magnitude) noexcept
{
    const auto low = _mm256_load_pd (pair[0]), high = _mm256_load_pd (pair[1]);
    const auto lefts = _mm256_and_pd (_mm256_unpacklo_pd (low, high), magnitude);
    const auto rights = _mm256_and_pd (_mm256_unpackhi_pd (low, high), magnitude);
    return _mm256_max_pd (rights, lefts);
}

// How the four-lane detectors run a block: with the flushes of vanishing values, or without them and
// folding the smallest values of the level detectors (peak and mean square) and of the gain change, each
// only where its start does not already bound it above its floor for the block.
template <bool Checked, bool FoldLevels, bool FoldGain>
struct DetectorWay
{
    static constexpr bool checked = Checked, foldLevels = FoldLevels, foldGain = FoldGain;
};

// The settled detectors of all four bands as the four lanes of one register, sample after sample: the
// per-band operations of the scalar loop in its order, so every lane matches it bit for bit. Writes each
// sample's smoothed gain change to gains and folds the meters into meterMin.
//
// With unchecked, the three recurrences first run without their flushes of vanishing values (a peak
// below 1e-30, a mean square below 1e-60, a gain change of magnitude below 1e-12 become +0), which
// shortens the two longest by their test and mask; each folds its smallest value other than +0 (the
// only value a flush leaves as it is), and while none fell below its floor the flushes changed nothing
// and the block stands as it is. Otherwise the block runs again with them from the same start. Returns
// whether the block ran without them.
__attribute__ ((target ("avx2"))) bool settledDetectorsQuad (const double (*bands)[BandCompressor::maxChannels][blockSamples], int channels,
                                                             int count, double (*maxima)[4], bool maximaFilled,
                                                             const double (*pairs)[2][4], const QuadBands& q,
                                                             double peakDecay, double meanSquareCoefficient, double (&peak)[4],
                                                             double (&meanSquare)[4], double (&gain)[4], double (*gains)[4],
                                                             float (&meterMin)[4], bool widest, bool unchecked, int& folds) noexcept
{
    // Unless the split has left them or its band signals per sample (pairs, when not null), the band maxima
    // over the channels for the whole block (no recurrence: vectorised over samples), transposed to one
    // register of the four lanes per sample. No ceiling of 1e100 as the scalar path has: a band signal never
    // comes near it (see pairMaxima).
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    for (int i = 0; i < count && ! maximaFilled && pairs == nullptr; i += 4)
    {
        __m256d m[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto b = laneBand[lane];
            auto s = _mm256_setzero_pd();
            for (int ch = 0; ch < channels; ++ch)
                s = _mm256_max_pd (_mm256_and_pd (_mm256_loadu_pd (&bands[b][ch][i]), magnitude), s);
            m[lane] = s;
        }
        const auto lo01 = _mm256_unpacklo_pd (m[0], m[1]), hi01 = _mm256_unpackhi_pd (m[0], m[1]);
        const auto lo23 = _mm256_unpacklo_pd (m[2], m[3]), hi23 = _mm256_unpackhi_pd (m[2], m[3]);
        _mm256_store_pd (maxima[i], _mm256_permute2f128_pd (lo01, lo23, 0x20));
        _mm256_store_pd (maxima[i + 1], _mm256_permute2f128_pd (hi01, hi23, 0x20));
        _mm256_store_pd (maxima[i + 2], _mm256_permute2f128_pd (lo01, lo23, 0x31));
        _mm256_store_pd (maxima[i + 3], _mm256_permute2f128_pd (hi01, hi23, 0x31));
    }

    const auto decay = _mm256_set1_pd (peakDecay);
    const auto msCoefficient = _mm256_set1_pd (meanSquareCoefficient);
    const auto peakFloor = _mm256_set1_pd (1.0e-30);
    const auto msFloor = _mm256_set1_pd (1.0e-60);
    const auto gainFloor = _mm256_set1_pd (1.0e-12);
    const auto levelFloor = _mm256_set1_pd (1.0e-100);
    const auto zero = _mm256_setzero_pd();
    const auto threshold = _mm256_loadu_pd (q.threshold);
    const auto slope = _mm256_loadu_pd (q.slope);
    const auto upper = _mm256_loadu_pd (q.upper);
    const auto lower = _mm256_loadu_pd (q.lower);
    const auto kneeScale = _mm256_loadu_pd (q.kneeScale);
    const auto attack = _mm256_loadu_pd (q.attack);
    const auto release = _mm256_loadu_pd (q.release);
    const auto quiet = _mm256_loadu_pd (q.quietBelow);
    const auto twiceQuiet = _mm256_add_pd (quiet, quiet); // exact: the quiet levels are normal
    const auto onTimesMaster = _mm256_loadu_pd (q.onTimesMaster);

    auto p = _mm256_loadu_pd (peak);
    auto ms = _mm256_loadu_pd (meanSquare);
    auto g = _mm256_loadu_pd (gain);
    auto meters = _mm_loadu_ps (meterMin);
    // Without the flushes: per recurrence the smallest of its values' bits less 1, as doubles. Positive
    // doubles order like their bits, and +0 less 1 has every bit set, a NaN, which the minimum passes over
    // (it returns its second operand), so the fold ends below the floor's bits less 1 exactly when a value
    // other than +0 fell below the floor (no value of these recurrences is negative or -0).
    const auto infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
    auto smallestPeak = infinity, smallestMeanSquare = infinity;
    // A gain change is never above 0 (it moves from 0 towards targets of at most 0, each step a rounded
    // convex sum) and never -0, so for it the fold takes the largest of its values' bits less 1 (one step
    // towards 0; +0 less 1 is again a NaN the maximum passes over): it ends above the floor's (-1e-12)
    // bits less 1 exactly when a value other than +0 came nearer 0 than -1e-12.
    auto largestGain = -infinity;
    const auto oneBit = _mm256_set1_epi64x (1);
    const auto belowBits = [oneBit] (__m256d v) CADRA_LAMBDA_TARGET ("avx2")
    {
        return _mm256_castsi256_pd (_mm256_sub_epi64 (_mm256_castpd_si256 (v), oneBit));
    };
    // With every band off or the master at 0, on x u x gain is a zero that never lowers a meter.
    const bool metered = _mm256_movemask_pd (_mm256_cmp_pd (onTimesMaster, zero, _CMP_NEQ_UQ)) != 0;

    // Three stages, so that only the short recurrences wait on each other: the level detectors, then the
    // static curve of every sample (independent of one another), then the gain smoother. The block runs
    // in parts of 32 samples, and the smoother of one part runs alongside the level detectors of the
    // next, so their two recurrences overlap.
    // The levels go to the static curve as y = p + sqrt (ms), twice the level the detectors define (the
    // curve halves it where it takes the logarithm), without its floor of 1e-100; the 512-bit curve takes
    // the levels themselves.
    const auto levels = [&] (int i, auto way, auto wide, auto fromPairs) CADRA_LAMBDA_TARGET ("avx2")
    {
        using Way = decltype (way);
        const auto s = decltype (fromPairs)::value ? pairMaxima (pairs[i], magnitude) : _mm256_load_pd (maxima[i]);

        // std::max (peak x decay, s), then the flush of a vanishing peak.
        p = _mm256_max_pd (s, _mm256_mul_pd (p, decay));
        if constexpr (Way::checked)
            p = _mm256_andnot_pd (_mm256_cmp_pd (p, peakFloor, _CMP_LT_OQ), p);
        else if constexpr (Way::foldLevels)
            smallestPeak = _mm256_min_pd (belowBits (p), smallestPeak);

        // The mean square never goes below +0 (each step adds at most its own magnitude downwards), so
        // it is its own max (ms, 0) and takes its square root as it is.
        ms = _mm256_add_pd (ms, _mm256_mul_pd (_mm256_sub_pd (_mm256_mul_pd (s, s), ms), msCoefficient));
        if constexpr (Way::checked)
            ms = _mm256_andnot_pd (_mm256_cmp_pd (ms, msFloor, _CMP_LT_OQ), ms);
        else if constexpr (Way::foldLevels)
            smallestMeanSquare = _mm256_min_pd (belowBits (ms), smallestMeanSquare);

        const auto y = _mm256_add_pd (p, _mm256_sqrt_pd (ms));
        if constexpr (decltype (wide)::value)
            _mm256_store_pd (gains[i], _mm256_max_pd (levelFloor, _mm256_mul_pd (_mm256_set1_pd (0.5), y)));
        else
            _mm256_store_pd (gains[i], y);
    };

    // A part whose levels stay at or above the quiet level in some lane throughout has no group quiet in
    // every lane of its four samples, so its groups skip that test. The level y = p + sqrt (ms) is at least the peak p, and over
    // a part's at most 32 steps the peak keeps at least the 32nd power of its decay (less the roundings, as
    // the folds' bounds below), so a lane whose peak before the part is at or above the gate qualifies.
    // (A group of quiet lanes that did reach the curve would take its zeros there as well: see
    // staticCurveStaged.)
    static_assert (curvePart == 32);
    auto partDecay = _mm256_mul_pd (decay, _mm256_set1_pd (1.0 - 1.0e-15));
    for (int n = 0; n < 5; ++n) // decay^32
        partDecay = _mm256_mul_pd (partDecay, partDecay);
    const auto loudGate = _mm256_div_pd (_mm256_mul_pd (twiceQuiet, _mm256_set1_pd (1.0 + 1.0e-6)), partDecay);
    const auto loudPart = [&] () CADRA_LAMBDA_TARGET ("avx2") { return _mm256_movemask_pd (_mm256_cmp_pd (p, loudGate, _CMP_GE_OQ)) != 0; };

    CurveScratch scratch;
    const auto curve = [&] (int from, int to, auto wide, bool loudThroughout) CADRA_LAMBDA_TARGET ("avx2")
    {
        if constexpr (decltype (wide)::value)
        {
            (void) loudThroughout;
            staticCurveOcto (gains + from, to - from, q);
            return;
        }

        // Groups of four samples; a group whose levels are all quiet takes its zeros at once.
        constexpr int group = 4;
        int loud[curvePart / group];
        int loudGroups = 0;
        int i = from;
        for (; i + group <= to && loudThroughout; i += group)
            loud[loudGroups++] = i;
        for (; i + group <= to; i += group)
        {
            __m256d quietLanes[group];
            for (int r = 0; r < group; ++r)
                quietLanes[r] = _mm256_cmp_pd (_mm256_load_pd (gains[i + r]), twiceQuiet, _CMP_LT_OQ);
            const auto allQuiet = _mm256_and_pd (_mm256_and_pd (quietLanes[0], quietLanes[1]), _mm256_and_pd (quietLanes[2], quietLanes[3]));
            if (_mm256_movemask_pd (allQuiet) == 0xf)
            {
                for (int r = 0; r < group; ++r)
                    _mm256_store_pd (gains[i + r], zero);
                continue;
            }
            loud[loudGroups++] = i;
        }
        staticCurveStaged (gains, loud, loudGroups, q, scratch);

        for (; i < to; ++i)
        {
            const auto y = _mm256_load_pd (gains[i]);
            const auto quietLanes = _mm256_cmp_pd (y, twiceQuiet, _CMP_LT_OQ);
            if (_mm256_movemask_pd (quietLanes) == 0xf)
            {
                // Every band below its quiet level: the targets are all 0, no logarithm needed.
                _mm256_store_pd (gains[i], zero);
                continue;
            }

            // The static curve: the knee, overridden above it by the slope and below it by 0.
            const auto x = _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (20.0), log10Quad (_mm256_mul_pd (_mm256_set1_pd (0.5), y))), threshold);
            const auto d = _mm256_add_pd (x, upper);
            auto target = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (slope, d), d), kneeScale);
            target = _mm256_blendv_pd (target, _mm256_mul_pd (slope, x), _mm256_cmp_pd (x, upper, _CMP_GE_OQ));
            // (A quiet lane's x is below lower too: see staticCurveStaged.)
            target = _mm256_andnot_pd (_mm256_cmp_pd (x, lower, _CMP_LE_OQ), target);
            _mm256_store_pd (gains[i], target);
        }
    };

    const auto smooth = [&] (int i, auto way) CADRA_LAMBDA_TARGET ("avx2")
    {
        using Way = decltype (way);
        const auto target = _mm256_load_pd (gains[i]);
        const auto k = _mm256_blendv_pd (release, attack, _mm256_cmp_pd (target, g, _CMP_LT_OQ));
        g = _mm256_add_pd (g, _mm256_mul_pd (k, _mm256_sub_pd (target, g)));
        // (A gain change is -0 only from -0, which no step makes: a sum of opposite values is +0.)
        if constexpr (Way::checked)
            g = _mm256_andnot_pd (_mm256_cmp_pd (_mm256_and_pd (g, magnitude), gainFloor, _CMP_LT_OQ), g);
        else if constexpr (Way::foldGain)
            largestGain = _mm256_max_pd (belowBits (g), largestGain);

        _mm256_store_pd (gains[i], g);
        if (metered)
            meters = _mm_min_ps (_mm256_cvtpd_ps (_mm256_mul_pd (onTimesMaster, g)), meters);
    };

    const auto run = [&] (auto way, auto wide, auto fromPairs) CADRA_LAMBDA_TARGET ("avx2")
    {
        constexpr int part = curvePart;
        constexpr bool octo = decltype (wide)::value;
        const int first = std::min (part, count);
        const bool firstLoud = ! octo && loudPart();
        for (int i = 0; i < first; ++i)
            levels (i, way, wide, fromPairs);
        curve (0, first, wide, firstLoud);

        int smoothFrom = 0; // the part whose smoother has not run yet
        for (int start = first; start < count; start += part)
        {
            const int end = std::min (start + part, count);
            const bool loud = ! octo && loudPart();
            int i = start, j = smoothFrom;
            for (; i < end; ++i, ++j)
            {
                levels (i, way, wide, fromPairs);
                smooth (j, way);
            }
            for (; j < start; ++j)
                smooth (j, way);
            curve (start, end, wide, loud);
            smoothFrom = start;
        }
        for (int j = smoothFrom; j < count; ++j)
            smooth (j, way);
    };

    // Over a block (at most 256 steps) each recurrence shrinks by at most a factor per step: the peak by the
    // decay (a step keeps at least the rounded product), the mean square by 1 - c, and the gain change,
    // which shrinks only on release, by 1 - release (a rounded step towards a target between it and 0 keeps
    // at least that share). With 1e-15 taken off for the roundings (on the coefficient and on the factor),
    // a recurrence that starts at or above its floor over the 256th power of its factor (1e-6 above it, for
    // the power's own roundings) stays at or above the floor throughout: its flush changes nothing, so it
    // needs no fold. A factor of 0 or less bounds nothing.
    const auto atLeastAfterBlock = [&] (__m256d perStep, double floor) CADRA_LAMBDA_TARGET ("avx2")
    {
        auto power = _mm256_max_pd (perStep, zero);
        for (int n = 0; n < 8; ++n) // perStep^256
            power = _mm256_mul_pd (power, power);
        return _mm256_div_pd (_mm256_set1_pd (floor * (1.0 + 1.0e-6)), power);
    };
    static_assert (blockSamples == 256);
    const auto lessRounding = _mm256_set1_pd (1.0 - 1.0e-15), moreRounding = _mm256_set1_pd (1.0 + 1.0e-15);
    const auto shrinking = [&] (__m256d coefficient) CADRA_LAMBDA_TARGET ("avx2")
    {
        return _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (coefficient, moreRounding)), lessRounding);
    };
    const auto allLanes = [&] (__m256d mask) CADRA_LAMBDA_TARGET ("avx2") { return _mm256_movemask_pd (mask) == 0xf; };
    const bool levelsBounded
        = allLanes (_mm256_and_pd (_mm256_cmp_pd (p, atLeastAfterBlock (_mm256_mul_pd (decay, lessRounding), 1.0e-30), _CMP_GE_OQ),
                                   _mm256_cmp_pd (ms, atLeastAfterBlock (shrinking (msCoefficient), 1.0e-60), _CMP_GE_OQ)));
    const bool gainBounded
        = allLanes (_mm256_cmp_pd (_mm256_sub_pd (zero, g), atLeastAfterBlock (shrinking (release), 1.0e-12), _CMP_GE_OQ));

    // The 256-bit detectors take the band maxima from the split's pairs where it left them.
    const auto runNarrow = [&] (auto way) CADRA_LAMBDA_TARGET ("avx2")
    {
        if (pairs != nullptr)
            run (way, std::false_type {}, std::true_type {});
        else
            run (way, std::false_type {}, std::false_type {});
    };

    bool kept = false;
    folds = 0;
    if (unchecked && ! widest)
    {
        folds = (levelsBounded ? 0 : 1) + (gainBounded ? 0 : 2);
        switch (folds)
        {
            case 0: runNarrow (DetectorWay<false, false, false> {}); break;
            case 1: runNarrow (DetectorWay<false, true, false> {}); break;
            case 2: runNarrow (DetectorWay<false, false, true> {}); break;
            default: runNarrow (DetectorWay<false, true, true> {}); break;
        }
        const auto floorBits = [&belowBits] (double floor) CADRA_LAMBDA_TARGET ("avx2") { return belowBits (_mm256_set1_pd (floor)); };
        // (A recurrence that was not folded keeps its infinite start, which passes.)
        const auto held = _mm256_and_pd (_mm256_and_pd (_mm256_cmp_pd (smallestPeak, floorBits (1.0e-30), _CMP_GE_OQ),
                                                         _mm256_cmp_pd (smallestMeanSquare, floorBits (1.0e-60), _CMP_GE_OQ)),
                                          _mm256_cmp_pd (largestGain, floorBits (-1.0e-12), _CMP_LE_OQ));
        kept = allLanes (held);
        if (! kept)
        {
            // A flush would have changed a value: again from the block's start, with the flushes.
            p = _mm256_loadu_pd (peak);
            ms = _mm256_loadu_pd (meanSquare);
            g = _mm256_loadu_pd (gain);
            meters = _mm_loadu_ps (meterMin);
        }
    }
    if (! kept && widest)
        run (DetectorWay<true, false, false> {}, std::true_type {}, std::false_type {});
    else if (! kept)
        runNarrow (DetectorWay<true, false, false> {});

    _mm256_storeu_pd (peak, p);
    _mm256_storeu_pd (meanSquare, ms);
    _mm256_storeu_pd (gain, g);
    _mm_storeu_ps (meterMin, meters);
    return kept;
}
} // namespace
#else
 #define CADRA_COMPRESSOR_AVX 0
namespace
{
bool quadDetectors() noexcept { return false; }
} // namespace
#endif

void BandCompressor::packBank (Bank& bank) noexcept
{
#if CADRA_COMPRESSOR_AVX
    skewed::packSkewed (bank.lp, bank.hp, bank.ap, bank.packed);
#else
    (void) bank;
#endif
}

BandCompressor::SplitPeaks BandCompressor::splitBlock (int channels, int count, bool keepBands, bool fillMaxima) noexcept
{
    auto& bank = banks[activeBank];
    int ch = 0;

#if CADRA_COMPRESSOR_AVX
    // Two channels: the split also takes the band maxima the detectors need and, when nothing else
    // reads them, stores no band signal.
    if (channels == 2 && fillMaxima && lanes::wideLanes)
    {
        BiquadState* leftStates[numSections];
        BiquadState* rightStates[numSections];
        forEachSection (bank.channels[0], [&] (int k, BiquadState& s) { leftStates[k] = &s; });
        forEachSection (bank.channels[1], [&] (int k, BiquadState& s) { rightStates[k] = &s; });
        const bool widest = lanes::widestLanes && haveAvx512;
        const bool even = evenSections (bank.lp, bank.hp);
        const bool done = widest ? (keepBands ? splitWidestFor<true, true> : splitWidestFor<false, true>) (
                                       even, bank.lp, bank.hp, bank.ap, leftStates, rightStates, blockDry[0], blockDry[1], blockBands[0],
                                       blockBands[1], blockBands[2], blockBands[3], 0, count, blockMaxima, flushHold)
                                 : (keepBands ? splitWideFor<true, true> : splitWideFor<false, true>) (
                                       even, bank.packed, leftStates, rightStates, blockDry[0], blockDry[1], blockBands[0],
                                       blockBands[1], blockBands[2], blockBands[3], 0, count, blockPairs, flushHold, leastHold, tierBlocks);
        if (done)
            return widest ? SplitPeaks::maxima : SplitPeaks::pairs;

        // The states were not written back: redo the block with the checked steps.
        splitChannelPlain (0, count);
        splitChannelPlain (1, count);
        return SplitPeaks::none;
    }
#else
    (void) keepBands;
    (void) fillMaxima;
#endif

    for (; ch + 1 < channels; ch += 2)
    {
        auto& left = bank.channels[ch];
        auto& right = bank.channels[ch + 1];

#if CADRA_COMPRESSOR_AVX
        if (lanes::wideLanes)
        {
            BiquadState* leftStates[numSections];
            BiquadState* rightStates[numSections];
            forEachSection (left, [&] (int k, BiquadState& s) { leftStates[k] = &s; });
            forEachSection (right, [&] (int k, BiquadState& s) { rightStates[k] = &s; });
            const bool even = evenSections (bank.lp, bank.hp);
            const bool finite = lanes::widestLanes && haveAvx512
                                    ? splitWidestFor<true, false> (even, bank.lp, bank.hp, bank.ap, leftStates, rightStates, blockDry[ch],
                                                                   blockDry[ch + 1], blockBands[0], blockBands[1], blockBands[2],
                                                                   blockBands[3], ch, count, nullptr, flushHold)
                                    : splitWideFor<true, false> (even, bank.packed, leftStates, rightStates, blockDry[ch],
                                                                 blockDry[ch + 1], blockBands[0], blockBands[1], blockBands[2],
                                                                 blockBands[3], ch, count, nullptr, flushHold, leastHold, tierBlocks);
            if (! finite)
            {
                // The states were not written back: redo the block with the checked steps.
                splitChannelPlain (ch, count);
                splitChannelPlain (ch + 1, count);
            }
            continue;
        }
#endif

        Pair s1[numSections], s2[numSections];
        forEachSection (left, [&] (int k, BiquadState& s) { s1[k][0] = s.s1; s2[k][0] = s.s2; });
        forEachSection (right, [&] (int k, BiquadState& s) { s1[k][1] = s.s1; s2[k][1] = s.s2; });

        const auto* xl = blockDry[ch];
        const auto* xr = blockDry[ch + 1];
        const bool finite = splitLanes (bank, s1, s2, count,
            [xl, xr] (int i) { return Pair { xl[i], xr[i] }; },
            [this, ch] (int i, Pair b0, Pair b1, Pair b2, Pair b3)
            {
                blockBands[0][ch][i] = b0[0];
                blockBands[0][ch + 1][i] = b0[1];
                blockBands[1][ch][i] = b1[0];
                blockBands[1][ch + 1][i] = b1[1];
                blockBands[2][ch][i] = b2[0];
                blockBands[2][ch + 1][i] = b2[1];
                blockBands[3][ch][i] = b3[0];
                blockBands[3][ch + 1][i] = b3[1];
            });

        if (finite)
        {
            forEachSection (left, [&] (int k, BiquadState& s) { s.s1 = s1[k][0]; s.s2 = s2[k][0]; });
            forEachSection (right, [&] (int k, BiquadState& s) { s.s1 = s1[k][1]; s.s2 = s2[k][1]; });
        }
        else
        {
            // The states were not written back: redo the block with the checked steps.
            splitChannelPlain (ch, count);
            splitChannelPlain (ch + 1, count);
        }
    }

    if (ch < channels)
    {
        auto& st = bank.channels[ch];
        double s1[numSections], s2[numSections];
        forEachSection (st, [&] (int k, BiquadState& s) { s1[k] = s.s1; s2[k] = s.s2; });

        const auto* x = blockDry[ch];
        const bool finite = splitLanes (bank, s1, s2, count, [x] (int i) { return x[i]; },
            [this, ch] (int i, double b0, double b1, double b2, double b3)
            {
                blockBands[0][ch][i] = b0;
                blockBands[1][ch][i] = b1;
                blockBands[2][ch][i] = b2;
                blockBands[3][ch][i] = b3;
            });

        if (finite)
            forEachSection (st, [&] (int k, BiquadState& s) { s.s1 = s1[k]; s.s2 = s2[k]; });
        else
            splitChannelPlain (ch, count);
    }
    return SplitPeaks::none;
}

template <typename T>
void BandCompressor::render (T* const* io, int channels, int samples) noexcept
{
    if (channels <= 0 || io == nullptr || samples <= 0 || channels > numChannels)
        return;

    for (int ch = 0; ch < channels; ++ch)
        if (io[ch] == nullptr)
            return;

    const auto anyEnabled = std::any_of (std::begin (settings), std::end (settings),
                                         [] (const BandSettings& s) { return s.enabled; });
    master.set (masterEnabled && anyEnabled ? 1.0 : 0.0, rampSamples());

    float meterMin[numBands] = { 0.0f, 0.0f, 0.0f, 0.0f };

    // Crossover changes are picked up sample by sample, so a call that starts or runs a crossfade
    // takes the per-sample path; every other call runs block by block with the same arithmetic.
    const auto& f = banks[activeBank].frequencies;
    const bool steady = fadeRemaining == 0 && f[0] == crossovers[0] && f[1] == crossovers[1] && f[2] == crossovers[2];

    if (steady && ! plainPath)
        renderSteady (io, channels, samples, meterMin);
    else
        renderPlain (io, channels, samples, meterMin);

    for (int b = 0; b < numBands; ++b)
        published[static_cast<size_t> (b)].store (meterMin[b], std::memory_order_relaxed);
}

namespace
{
// The dry signal of a block: each sample as a double, with a non-finite one or one beyond 1e6 replaced
// by 0 (a NaN or an infinity fails the comparison as well), two at a time. Tells whether any sample was
// replaced and whether any dry sample is other than zero.
struct DryBlock
{
    bool replaced = false, audible = false;
};

template <typename T>
DryBlock sanitiseInput (const T* in, double* dry, int count) noexcept
{
    const PairBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Pair limit = { kMaxInput, kMaxInput };
    PairBits refused = {}, heard = {};
    int i = 0;
    for (; i + 1 < count; i += 2)
    {
        const Pair x = { static_cast<double> (in[i]), static_cast<double> (in[i + 1]) };
        const auto usable = (PairBits) ((Pair) ((PairBits) x & magnitudeBits) <= limit);
        refused |= ~usable;
        Pair out = (Pair) ((PairBits) x & usable);
        heard |= (PairBits) out & magnitudeBits;
        std::memcpy (dry + i, &out, sizeof (out));
    }
    DryBlock result { (refused[0] | refused[1]) != 0, (heard[0] | heard[1]) != 0 };
    for (; i < count; ++i)
    {
        const auto x = static_cast<double> (in[i]);
        const bool usable = std::abs (x) <= kMaxInput;
        result.replaced |= ! usable;
        dry[i] = usable ? x : 0.0;
        result.audible |= dry[i] != 0.0;
    }
    return result;
}

#if CADRA_COMPRESSOR_AVX
// sanitiseInput eight samples per register where the processor has AVX-512: the same choice per sample
// (kept when its magnitude is at most 1e6, which a NaN fails, else +0) and the same two answers.
template <typename T>
__attribute__ ((target ("avx512f"))) DryBlock sanitiseInputWidest (const T* in, double* dry, int count) noexcept
{
    const auto limit = _mm512_set1_pd (kMaxInput);
    const auto zero = _mm512_setzero_pd();
    __mmask8 kept = 0xff, heard = 0;
    for (int i = 0; i < count; i += 8)
    {
        const auto lanes = static_cast<__mmask8> (count - i >= 8 ? 0xff : (1u << (count - i)) - 1u);
        __m512d x;
        if constexpr (std::is_same_v<T, float>)
        {
            float last[8] = {};
            const float* from = in + i;
            if (lanes != 0xff)
            {
                std::memcpy (last, from, sizeof (float) * static_cast<size_t> (count - i));
                from = last;
            }
            x = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (from));
        }
        else
            x = _mm512_maskz_loadu_pd (lanes, in + i);
        const auto usable = _mm512_cmp_pd_mask (_mm512_abs_pd (x), limit, _CMP_LE_OQ);
        kept &= usable | static_cast<__mmask8> (~lanes);
        const auto out = _mm512_maskz_mov_pd (usable, x);
        heard |= _mm512_cmp_pd_mask (out, zero, _CMP_NEQ_OQ);
        _mm512_mask_storeu_pd (dry + i, lanes, out);
    }
    return { kept != 0xff, heard != 0 };
}
#endif

#if CADRA_COMPRESSOR_AVX
// sanitiseInput four samples per register where the processor has AVX: the same choice per sample and
// the same two answers (a sample is heard when its kept value has a magnitude bit set, so the bits of
// every kept value are gathered and the sign dropped at the end).
template <typename T>
__attribute__ ((target ("avx"))) DryBlock sanitiseInputWide (const T* in, double* dry, int count) noexcept
{
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto limit = _mm256_set1_pd (kMaxInput);
    auto kept = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    auto heard = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m256d x;
        if constexpr (std::is_same_v<T, float>)
            x = _mm256_cvtps_pd (_mm_loadu_ps (in + i));
        else
            x = _mm256_loadu_pd (in + i);
        const auto usable = _mm256_cmp_pd (_mm256_and_pd (x, magnitude), limit, _CMP_LE_OQ);
        kept = _mm256_and_pd (kept, usable);
        const auto out = _mm256_and_pd (x, usable);
        heard = _mm256_or_pd (heard, out);
        _mm256_storeu_pd (dry + i, out);
    }
    DryBlock result { _mm256_movemask_pd (kept) != 0xf, _mm256_testz_si256 (_mm256_castpd_si256 (heard), _mm256_castpd_si256 (magnitude)) == 0 };
    const auto rest = sanitiseInput (in + i, dry + i, count - i);
    result.replaced |= rest.replaced;
    result.audible |= rest.audible;
    return result;
}
#endif

// The dry signal of a block in the widest form the processor allows (the same values either way).
template <typename T>
DryBlock sanitiseBlock (const T* in, double* dry, int count) noexcept
{
#if CADRA_COMPRESSOR_AVX
    if (lanes::wideLanes && lanes::widestLanes && haveAvx512)
        return sanitiseInputWidest (in, dry, count);
    if (lanes::wideLanes)
        return sanitiseInputWide (in, dry, count);
#endif
    return sanitiseInput (in, dry, count);
}

// Exactly +0 (the value every flushed state and detector takes).
inline bool plusZero (double v) noexcept { return v == 0.0 && ! std::signbit (v); }
} // namespace

template <typename T>
void BandCompressor::renderSteady (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept
{
    static_assert (blockLength == blockSamples);
    const auto largest = static_cast<double> (std::numeric_limits<T>::max());
    started = true;

    // Channels not fed in this call start from silence when they come back.
    for (int ch = channels; ch < numChannels; ++ch)
        banks[activeBank].channels[ch] = ChannelState {};

    // While the master amount stays at 0 the band gains reach neither the output nor the meters.
    const bool dryOnly = master.remaining == 0 && master.current == 0.0;

    // With threshold and knee settled, a level clearly below the knee's lower edge gives no gain
    // change; the margin of 1e-6 (8.7e-6 dB) dwarfs the rounding of the logarithm it saves.
    double quietBelow[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        const auto& r = ramps[b];
        auto& q = quietCache[b];
        if (r.threshold.remaining != 0 || r.knee.remaining != 0)
        {
            quietBelow[b] = 0.0;
            continue;
        }
        // The power is worked out again only when the settled threshold or knee moved.
        if (! q.valid || q.threshold != r.threshold.current || q.knee != r.knee.current)
        {
            q.threshold = r.threshold.current;
            q.knee = r.knee.current;
            q.level = std::pow (10.0, (q.threshold - 0.5 * q.knee) / 20.0) * (1.0 - 1.0e-6);
            q.valid = true;
        }
        quietBelow[b] = q.level;
    }

    // With every ramp at rest the per-sample values are constants and the bands run one after another.
    bool settled = master.remaining == 0;
    for (const auto& r : ramps)
        settled = settled && r.threshold.remaining == 0 && r.ratio.remaining == 0 && r.attack.remaining == 0
               && r.release.remaining == 0 && r.knee.remaining == 0 && r.makeup.remaining == 0 && r.on.remaining == 0;

    for (int offset = 0; offset < samples; offset += blockLength)
    {
        const int count = std::min (blockLength, samples - offset);

        bool replaced = false, audible = false;
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto dry = sanitiseBlock (io[ch] + offset, blockDry[ch], count);
            replaced |= dry.replaced;
            audible |= dry.audible;
        }

        // Exact silence into a split whose states are all +0 gives +0 in every section (the flush turns
        // a -0 state into +0), and +0 band maxima leave detectors at +0 there (the level is 1e-100, below
        // any settled quiet level, so the target and gain stay 0 and no meter moves). While the output is
        // the dry signal, such a block changes nothing: it is skipped.
        const auto resting = [this, channels] () noexcept
        {
            for (const auto& d : detectors)
                if (! plusZero (d.peak) || ! plusZero (d.meanSquare) || ! plusZero (d.gainDb))
                    return false;
            bool zero = true;
            for (int ch = 0; ch < channels && zero; ++ch)
                forEachSection (banks[activeBank].channels[ch],
                                [&zero] (int, BiquadState& st) { zero = zero && plusZero (st.s1) && plusZero (st.s2); });
            return zero;
        };

        if (! (dryOnly && settled && ! audible && resting()))
        {
            // The four-lane detectors take the band maxima from a two-channel split; while the compressor
            // is faded out they are all the split needs to deliver.
            const bool quad = settled && quadDetectors();
            const auto peaks = splitBlock (channels, count, ! (quad && dryOnly), quad);

            if (settled)
                settledDetectors (channels, count, dryOnly, peaks, quietBelow, meterMin);
            else
                rampingDetectors (channels, count, dryOnly, quietBelow, meterMin);
        }

        // The dry output of an input that needed no sanitising is the input itself (a float converts to
        // double and back exactly), so the buffer already holds it.
        for (int ch = 0; ch < channels && dryOnly && replaced; ++ch)
        {
            // The sanitised input is finite and within 1e6, so the output's checks keep it as it is.
            T* out = io[ch] + offset;
            const auto* dry = blockDry[ch];
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<T> (dry[i]);
        }

        for (int ch = 0; ch < channels && ! dryOnly; ++ch)
        {
            T* out = io[ch] + offset;
            const auto* dry = blockDry[ch];
            for (int i = 0; i < count; ++i)
            {
                double y = dry[i];
                const auto u = blockMaster[i];

                if (u != 0.0)
                {
                    const auto sum = blockBands[0][ch][i] + blockBands[1][ch][i] + blockBands[2][ch][i] + blockBands[3][ch][i];
                    y = u == 1.0 ? sum : dry[i] + (sum - dry[i]) * u;
                }

                y = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                out[i] = static_cast<T> (y);
            }
        }
    }
}

void BandCompressor::rampingDetectors (int channels, int count, bool dryOnly, const double (&quietBelow)[numBands],
                                       float (&meterMin)[numBands]) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto u = master.next();
        blockMaster[i] = u;

        for (int b = 0; b < numBands; ++b)
        {
            auto& r = ramps[b];
            BandSettings now;
            now.thresholdDb = r.threshold.next();
            now.ratio = r.ratio.next();
            const auto attack = r.attack.next();
            const auto release = r.release.next();
            now.kneeDb = r.knee.next();
            const auto makeup = r.makeup.next();
            const auto on = r.on.next();

            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (blockBands[b][ch][i]));
            s = std::min (s, 1.0e100);

            auto& d = detectors[b];
            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            const auto level = 0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0)));
            const auto target = level < quietBelow[b] ? 0.0 : gainDb (20.0 * log10Fast (std::max (level, 1.0e-100)), now);

            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            if (! dryOnly)
            {
                // pow (10, 0) is exactly 1: a band at 0 dB skips the power.
                const auto exponent = (makeup + d.gainDb) * on / 20.0;
                if (exponent != 0.0)
                {
                    const auto factor = std::pow (10.0, exponent);
                    for (int ch = 0; ch < channels; ++ch)
                        blockBands[b][ch][i] *= factor;
                }
            }

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }
    }
}

void BandCompressor::settledDetectors (int channels, int count, bool dryOnly, SplitPeaks peaks,
                                       const double (&quietBelow)[numBands], float (&meterMin)[numBands]) noexcept
{
    const auto u = master.current;
    for (int i = 0; i < count && ! dryOnly; ++i)
        blockMaster[i] = u;

#if CADRA_COMPRESSOR_AVX
    if (quadDetectors())
    {
        QuadBands q;
        double peak[numBands], meanSquare[numBands], gain[numBands];
        float meters[numBands];
        for (int lane = 0; lane < numBands; ++lane)
        {
            const auto b = laneBand[lane];
            const auto& r = ramps[b];
            q.threshold[lane] = r.threshold.current;
            q.slope[lane] = 1.0 / r.ratio.current - 1.0;
            q.upper[lane] = 0.5 * r.knee.current;
            q.lower[lane] = -0.5 * r.knee.current;
            q.kneeScale[lane] = 1.0 / (2.0 * r.knee.current);
            q.attack[lane] = r.attack.current;
            q.release[lane] = r.release.current;
            q.quietBelow[lane] = quietBelow[b];
            q.onTimesMaster[lane] = r.on.current * u;
            peak[lane] = detectors[b].peak;
            meanSquare[lane] = detectors[b].meanSquare;
            gain[lane] = detectors[b].gainDb;
            meters[lane] = meterMin[b];
        }

        auto& gains = blockGains;
        // Blocks first run without the detectors' flushes, unless a block needed them lately: a band
        // fading out keeps needing them for a while.
        const bool widest = lanes::widestLanes && haveAvx512;
        const bool unchecked = ! widest && detectorHold == 0;
        int folds = 0;
        const bool kept = settledDetectorsQuad (blockBands, channels, count, blockMaxima, peaks == SplitPeaks::maxima,
                                                peaks == SplitPeaks::pairs ? blockPairs : nullptr, q, peakDecay,
                                                meanSquareCoefficient, peak, meanSquare, gain, gains, meters, widest, unchecked, folds);
        if (! widest)
        {
            if (unchecked && ! kept)
                detectorHold = detectorHoldBlocks;
            else if (detectorHold > 0)
                --detectorHold;
            ++detectorBlocks[kept ? 0 : unchecked ? 1 : 2];
            if (unchecked)
                ++detectorFolds[folds];
        }

        for (int lane = 0; lane < numBands; ++lane)
        {
            const auto b = laneBand[lane];
            detectors[b].peak = peak[lane];
            detectors[b].meanSquare = meanSquare[lane];
            detectors[b].gainDb = gain[lane];
            meterMin[b] = meters[lane];
        }

        if (! dryOnly)
            for (int b = 0; b < numBands; ++b)
            {
                const auto makeup = ramps[b].makeup.current;
                const auto on = ramps[b].on.current;
                for (int i = 0; i < count; ++i)
                {
                    const auto exponent = (makeup + gains[i][laneOf[b]]) * on / 20.0;
                    if (exponent != 0.0)
                    {
                        const auto factor = std::pow (10.0, exponent);
                        for (int ch = 0; ch < channels; ++ch)
                            blockBands[b][ch][i] *= factor;
                    }
                }
            }
        return;
    }
#else
    (void) peaks;
#endif

    alignas (16) double levels[blockLength + 1];
    alignas (16) double targets[blockLength + 1];

    for (int b = 0; b < numBands; ++b)
    {
        const auto& r = ramps[b];
        BandSettings now;
        now.thresholdDb = r.threshold.current;
        now.ratio = r.ratio.current;
        now.kneeDb = r.knee.current;
        const auto attack = r.attack.current;
        const auto release = r.release.current;
        const auto makeup = r.makeup.current;
        const auto on = r.on.current;
        auto& d = detectors[b];
        auto* band = blockBands[b];

        for (int i = 0; i < count; ++i)
        {
            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (band[ch][i]));
            s = std::min (s, 1.0e100);

            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            levels[i] = std::max (0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0))), 1.0e-100);
        }

        // The static curve of gainDb with its slope worked out once (the same value it computes each call)
        // and the knee's division turned into a product (a last-bit difference at most).
        const auto slope = 1.0 / now.ratio - 1.0;
        const auto upper = 0.5 * now.kneeDb, lower = -0.5 * now.kneeDb;
        const auto kneeScale = 1.0 / (2.0 * now.kneeDb);
        const auto curve = [&] (double levelDb) noexcept
        {
            const auto x = levelDb - now.thresholdDb;
            if (x <= lower)
                return 0.0;
            if (x >= upper)
                return slope * x;
            const auto d = x + upper;
            return slope * d * d * kneeScale;
        };

        levels[count] = 1.0;
        for (int i = 0; i < count; i += 2)
        {
            if (levels[i] < quietBelow[b] && levels[i + 1] < quietBelow[b])
            {
                targets[i] = targets[i + 1] = 0.0;
                continue;
            }
            const Pair level = { levels[i], levels[i + 1] };
            const auto db = 20.0 * log10Pair (level);
            targets[i] = levels[i] < quietBelow[b] ? 0.0 : curve (db[0]);
            targets[i + 1] = levels[i + 1] < quietBelow[b] ? 0.0 : curve (db[1]);
        }

        for (int i = 0; i < count; ++i)
        {
            const auto target = targets[i];
            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            if (! dryOnly)
            {
                const auto exponent = (makeup + d.gainDb) * on / 20.0;
                if (exponent != 0.0)
                {
                    const auto factor = std::pow (10.0, exponent);
                    for (int ch = 0; ch < channels; ++ch)
                        band[ch][i] *= factor;
                }
            }

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }
    }
}

template <typename T>
void BandCompressor::renderPlain (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept
{
    const auto largest = static_cast<double> (std::numeric_limits<T>::max());

    double dry[maxChannels];
    BandMatrix bands;
    BandMatrix incoming;

    for (int i = 0; i < samples; ++i)
    {
        started = true;

        if (fadeRemaining == 0)
        {
            const auto& f = banks[activeBank].frequencies;
            if (f[0] != crossovers[0] || f[1] != crossovers[1] || f[2] != crossovers[2])
            {
                configureBank (1 - activeBank);
                fadeRemaining = fadeLength;
            }
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = static_cast<double> (io[ch][i]);
            dry[ch] = std::isfinite (x) && std::abs (x) <= kMaxInput ? x : 0.0;
        }

        splitSample (activeBank, dry, channels, bands);

        if (fadeRemaining > 0)
        {
            splitSample (1 - activeBank, dry, channels, incoming);
            const auto h = 1.0 - static_cast<double> (fadeRemaining - 1) / static_cast<double> (fadeLength);

            for (int b = 0; b < numBands; ++b)
                for (int ch = 0; ch < channels; ++ch)
                    bands[b][ch] += (incoming[b][ch] - bands[b][ch]) * h;

            if (--fadeRemaining == 0)
                activeBank = 1 - activeBank;
        }

        const auto u = master.next();

        for (int b = 0; b < numBands; ++b)
        {
            auto& r = ramps[b];
            BandSettings now;
            now.thresholdDb = r.threshold.next();
            now.ratio = r.ratio.next();
            const auto attack = r.attack.next();
            const auto release = r.release.next();
            now.kneeDb = r.knee.next();
            const auto makeup = r.makeup.next();
            const auto on = r.on.next();

            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (bands[b][ch]));
            s = std::min (s, 1.0e100);

            auto& d = detectors[b];
            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            const auto level = 0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0)));
            const auto target = gainDb (20.0 * std::log10 (std::max (level, 1.0e-100)), now);

            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            const auto factor = std::pow (10.0, (makeup + d.gainDb) * on / 20.0);
            for (int ch = 0; ch < channels; ++ch)
                bands[b][ch] *= factor;

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            double y = dry[ch];

            if (u != 0.0)
            {
                const auto sum = bands[0][ch] + bands[1][ch] + bands[2][ch] + bands[3][ch];
                y = u == 1.0 ? sum : dry[ch] + (sum - dry[ch]) * u;
            }

            y = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
            io[ch][i] = static_cast<T> (y);
        }
    }
}

void BandCompressor::process (float* const* io, int channels, int samples) noexcept { render (io, channels, samples); }

void BandCompressor::process (double* const* io, int channels, int samples) noexcept { render (io, channels, samples); }
} // namespace cadra
