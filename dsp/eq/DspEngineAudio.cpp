// The equaliser's audio path. Every sample runs the per-sample arithmetic of the plain definition
// (band after band, channel by channel, tick() section by section); only the order of independent
// work changes: bands run skewed in time within a control period (band g of a group at sample s - g)
// so their recursions overlap, the two channels of a band share one register, steady bands go through
// a grouped kernel (two bands per 256-bit register where AVX exists; single-section ones as a pipeline
// in registers that checks whole stretches at once), runs of steady single-section bands go through a
// pipeline where AVX-512 exists (every band of the run advances at every step, four
// bands per register), and while every band is settled the bands run over whole blocks. Results are
// bit-identical to the plain definition (tests compare).

#include "dsp/eq/DspEngine.h"
#include "dsp/core/Bits.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

namespace cadra
{
namespace
{
using Lanes = lanes::Pair;

template <typename Sample>
double readSample (const Sample* const* channels, int channel, int index) noexcept
{
    const auto* p = channels[channel];
    if (p == nullptr)
        return 0.0;
    const auto v = static_cast<double> (p[index]);
    return std::isfinite (v) ? v : 0.0;
}

// tick() on one channel of a planar state row.
inline double tickPlanar (double x, const DspEngine::Coeff& c, double& s1, double& s2) noexcept
{
    DspEngine::Delay d { s1, s2 };
    const auto y = DspEngine::tick (x, c, d);
    s1 = d.s1;
    s2 = d.s2;
    return y;
}

// Per-band constants of the envelope that follow from the sample rate.
struct EnvelopeTimes
{
    int holdLength, silentLength;
    double r400, c5;
};

// Peak envelope and the reference level of the automatic threshold, one sample. A band that has
// never heard anything skips the arithmetic: every value would stay exactly as it is.
inline void envelopeStep (double g, double& level, double& reference, int& holdSamples, int& silentSamples,
                          bool& referenceReady, double attackCoeff, double releaseCoeff, const EnvelopeTimes& t) noexcept
{
    const auto quiet = g == 0.0 && level == 0.0 && reference == 0.0 && holdSamples == 0 && silentSamples >= t.silentLength;
    if (quiet)
        return;

    level = g + (level - g) * (g > level ? attackCoeff : releaseCoeff);

    if (g > 1e-10)
    {
        silentSamples = 0;
        if (! referenceReady)
        {
            reference = level;
            holdSamples = t.holdLength;
            referenceReady = true;
        }
    }
    else if (silentSamples < t.silentLength)
    {
        if (++silentSamples == t.silentLength)
        {
            referenceReady = false;
            holdSamples = 0;
        }
    }

    if (holdSamples > 0)
    {
        reference = std::max (level, reference);
        --holdSamples;
    }
    else
        reference = level + (reference - level) * t.r400;
}

// A group of up to eight steady stereo bands (enabled, fully faded in, static, both channels, no mid/side,
// detector at rest) with the same section count. Band g runs at sample s - g of step s, so the bands'
// recursions are independent within a step; two bands share one 256-bit register where AVX exists.
// The arithmetic per lane is the engine's tick() and crossfade with a fade of exactly 1.
constexpr int maxSteadyGroup = 8;

struct SteadyGroup
{
    alignas (32) double coeff[maxSteadyGroup / 2][DspEngine::maxSections][5][4];
    alignas (32) double state[maxSteadyGroup / 2][DspEngine::maxSections][2][4];
    alignas (32) double fade[maxSteadyGroup / 2][4];
};

// Where member g of a group of members sits: quad g / 2, half g % 2; in the single-section pipeline
// (Split, see steadyPipelineAvx) quad g % quads, half g / quads, quads = (members + 1) / 2.
struct SteadySlot
{
    int q, h;
};

inline SteadySlot steadySlot (int g, int members, bool split) noexcept
{
    if (! split)
        return { g >> 1, (g & 1) * 2 };
    const auto quads = (members + 1) / 2;
    return { g % quads, (g / quads) * 2 };
}

inline void steadyHalf (SteadyGroup& sg, SteadySlot slot, int count, double* x) noexcept
{
    const auto q = slot.q, h = slot.h;
    const auto in = Lanes::load (x);
    auto y = in;
    for (int j = 0; j < count; ++j)
        y = Lanes::tick<4> (y, &sg.coeff[q][j][0][h], &sg.state[q][j][0][h], &sg.state[q][j][1][h]);
    Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::load (&sg.fade[q][h]))));
}


// A run of steady single-section stereo bands, as the pipeline kernel reads it (see widePipeline): four
// bands per 512-bit register.
struct SteadyPipelineWide
{
    static constexpr int maxVectors = DspEngine::maxBands / 4;
    alignas (64) double coeff[maxVectors][5][8];
    alignas (64) double s1[maxVectors][8];
    alignas (64) double s2[maxVectors][8];
    alignas (64) double fade[maxVectors][8];
    alignas (64) double carry[maxVectors][8];
};

// A group of up to eight stereo bands that need the full per-sample step (fade, detector, filter,
// envelope) but share its form: same section count, same detector filters, same detector input.
// Two bands share one 256-bit register; band g runs at sample s - g of step s, as in the steady group.
// Every lane performs the engine's per-sample arithmetic; the envelope's rarely taken branches run
// in scalar form on the same values.
using DynamicGroup = DspEngine::DynamicGroup;

// Which detector filters a band runs: none (not dynamic), the band-pass, or high-pass then low-pass.
inline int detectorKind (const DspEngine::Runtime& r) noexcept
{
    return ! r.dynamic ? 0 : r.current.detectorMode == detectorCutoffs ? 2 : 1;
}

inline double (*detectorStateOf (DspEngine::Runtime& r, int kind, int f)) [DspEngine::maxChannels]
{
    if (kind == 2)
        return f == 0 ? r.highPassState : r.lowPassState;
    return r.bandPassState;
}

// Both lanes of one band (two doubles) between the engine's and the group's layout.
inline void copyLanes (double* to, const double* from) noexcept { std::memcpy (to, from, 2 * sizeof (double)); }

// Member g's detector filters into the group.
void loadMemberDetector (DynamicGroup& dg, const DspEngine::Runtime& r, int g, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int f = 0; f < kind; ++f)
    {
        const auto* lanesOf = r.detectorLanes[kind == 2 ? f + 1 : 0];
        for (int m = 0; m < 5; ++m)
            copyLanes (&dg.detector[q][f][m][h], lanesOf[m]);
    }
}

// Member g's filter coefficients (its first count sections) into the group.
void loadMemberFilter (DynamicGroup& dg, const DspEngine::Runtime& r, int g, int count) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
        for (int m = 0; m < 5; ++m)
            copyLanes (&dg.coeff[q][j][m][h], r.laneCoeffs[j][m]);
}

// Member g's filter and detector states into the group.
void loadMemberStates (DynamicGroup& dg, DspEngine::Runtime& r, int g, int count, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
    {
        copyLanes (&dg.state[q][j][0][h], r.filterState[j][0]);
        copyLanes (&dg.state[q][j][1][h], r.filterState[j][1]);
    }
    for (int f = 0; f < kind; ++f)
    {
        const auto* st = detectorStateOf (r, kind, f);
        copyLanes (&dg.detectorState[q][f][0][h], st[0]);
        copyLanes (&dg.detectorState[q][f][1][h], st[1]);
    }
}

// Member g's fade, envelope and envelope coefficients: what the control step and the runtime's other
// readers share with the group, taken every period.
inline void loadMemberEnvelope (DynamicGroup& dg, const DspEngine::Runtime& r, int g) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    dg.fade[q][h] = dg.fade[q][h + 1] = r.fade;
    dg.level[q][h] = dg.level[q][h + 1] = r.level;
    dg.reference[q][h] = dg.reference[q][h + 1] = r.reference;
    dg.attack[q][h] = dg.attack[q][h + 1] = r.attackCoeff;
    dg.release[q][h] = dg.release[q][h + 1] = r.releaseCoeff;
    dg.hold[g] = r.holdSamples;
    dg.silent[g] = r.silentSamples;
    dg.ready[g] = r.referenceReady;
}

void storeMemberStates (const DynamicGroup& dg, DspEngine::Runtime& r, int g, int count, int kind) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    for (int j = 0; j < count; ++j)
    {
        copyLanes (r.filterState[j][0], &dg.state[q][j][0][h]);
        copyLanes (r.filterState[j][1], &dg.state[q][j][1][h]);
    }
    for (int f = 0; f < kind; ++f)
    {
        auto* st = detectorStateOf (r, kind, f);
        copyLanes (st[0], &dg.detectorState[q][f][0][h]);
        copyLanes (st[1], &dg.detectorState[q][f][1][h]);
    }
}

inline void storeMemberEnvelope (const DynamicGroup& dg, DspEngine::Runtime& r, int g) noexcept
{
    const auto q = g >> 1, h = (g & 1) * 2;
    r.fade = dg.fade[q][h];
    r.level = dg.level[q][h];
    r.reference = dg.reference[q][h];
    r.holdSamples = dg.hold[g];
    r.silentSamples = dg.silent[g];
    r.referenceReady = dg.ready[g];
}

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_HAS_AVX_PATH 1

bool detectAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}

bool detectAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
}

} // namespace

namespace lanes
{
bool wideLanes = detectAvx(); // decided at load time, never on the audio thread
bool widestLanes = detectAvx512();
bool countPeriods = false;
std::atomic<unsigned> quadPeriodsKept { 0 }, quadPeriodsRedone { 0 };
std::atomic<unsigned> octPeriodsKept { 0 }, octPeriodsRedone { 0 };
std::atomic<unsigned> twinPeriodsKept { 0 }, twinPeriodsRedone { 0 }, twinBitPeriodsKept { 0 }, twinBitPeriodsRedone { 0 };
std::atomic<unsigned> stretchesKept { 0 }, stretchesRedone { 0 };
std::atomic<unsigned> unitFadePipelines { 0 };
}

namespace
{
// The dynamic 512-bit kernel also uses AVX-512DQ (range and class tests), decided at load time.
const bool dynamicWidest = [] () noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
}();

// tick() on four lanes (two bands of two channels), states in memory. The masks that clear a section
// with a non-finite state and flush tiny states are skipped when both new states are finite and at least
// 1e-25 in magnitude in every lane (then they keep every value as it is): the output leaves before the
// checks are done. The finiteness test only looks at the new states: a non-finite output always makes the
// new s1 non-finite as well.
__attribute__ ((target ("avx"))) inline __m256d tickQuadLikely (__m256d x, const double (*c)[4], double* s1, double* s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), _mm256_load_pd (s1));
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                   _mm256_load_pd (s2));
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    const auto m1 = _mm256_and_pd (n1, mask);
    const auto m2 = _mm256_and_pd (n2, mask);
    // n1 + n2 is finite only if both are; the least magnitude is exact then.
    const auto inRange = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (_mm256_add_pd (n1, n2), mask), largest, _CMP_LE_OQ),
                                        _mm256_cmp_pd (_mm256_min_pd (m1, m2), tiny, _CMP_GE_OQ));
    if (_mm256_movemask_pd (inRange) == 0xf)
    {
        _mm256_store_pd (s1, n1);
        _mm256_store_pd (s2, n2);
        return y;
    }

    const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));
    _mm256_store_pd (s1, _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ))));
    _mm256_store_pd (s2, _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ))));
    return _mm256_and_pd (y, finite);
}

// Single-section bands (a Bell at 12 dB/oct, the common case) as a pipeline in registers: of a group of
// 2 Quads bands, quad q holds band q (lower half) and band q + Quads (upper half) with their states, and
// what they passed on at the step before (carry). Quad q > 0 takes quad q - 1's carry as it is; quad 0
// takes the new sample and, for band Quads, band Quads - 1's output of two steps before (the lower half
// of the last quad's carry, held one step in late). So only the first band reads a row and only the
// last writes one, and no shuffle but one per step moves values between bands. The step held in late
// puts the upper half one sample further behind (band g works on sample s - lag (g) at step s, lag (g) =
// g, or g + 1 from band Quads on): quad 0 waits for the output of band Quads - 1 only Quads + 1 steps
// after it gave its own, so the chain through the quads no longer sets the pace of a step.
template <int Quads>
struct SteadyPipe
{
    __m256d s1[Quads], s2[Quads], carry[Quads], late;
};

// Steps per unchecked stretch of the 256-bit pipeline.
constexpr int steadyStretch = 64;

// How many steps band g of a pipeline of 2 Quads bands works behind the newest sample.
constexpr int steadyLag (int g, int quads) noexcept
{
    return g + (g >= quads ? 1 : 0);
}

// How a step of the pipeline checks its new states: each at once (every: the same per-lane arithmetic as
// tickQuadLikely and the crossfade), or not at all, folding them into what the stretch tests at its end:
// their least magnitude (least), or the AND of their bits (bits: one operation for two states; a lower
// bound of every magnitude as long as all lie within one run of exponents, [2^-63, 2) at least, and far
// lower once any state reaches 2).
enum class SteadyChecks
{
    every,
    least,
    bits
};

// A band's crossfade term, the difference between its output and input times its fade. Unit: every fade
// of the group is exactly 1, so the product is the difference itself (every bit, infinities and NaNs too)
// and is not formed.
template <bool Unit>
__attribute__ ((target ("avx"), always_inline)) inline __m256d steadyFaded (__m256d difference, const double* fade) noexcept
{
    if constexpr (Unit)
        return difference;
    else
        return _mm256_mul_pd (difference, _mm256_load_pd (fade));
}

// One step of every quad. Masked, only the lanes set in active take their new states (where the pipeline
// fills or drains).
template <int Quads, bool Unit, SteadyChecks Checks, bool Masked = false>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPipeStep (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m128d input,
                                                                           __m256d& fold, const __m256d* active = nullptr) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    // From the last quad down, so that each still reads the carry of the step before (quad 0's input first).
    const auto first = _mm256_insertf128_pd (_mm256_castpd128_pd256 (input), _mm256_castpd256_pd128 (p.late), 1);
    p.late = p.carry[Quads - 1];
    for (int q = Quads - 1; q >= 0; --q)
    {
        const auto in = q == 0 ? first : p.carry[q - 1];
        const auto& c = sg.coeff[q][0];
        const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), in), p.s1[q]);
        const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), in), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                       p.s2[q]);
        const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), in), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
        if constexpr (Checks == SteadyChecks::bits)
        {
            p.s1[q] = n1;
            p.s2[q] = n2;
            fold = _mm256_and_pd (fold, _mm256_and_pd (n1, n2));
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }
        const auto m1 = _mm256_and_pd (n1, mask);
        const auto m2 = _mm256_and_pd (n2, mask);
        if constexpr (Checks == SteadyChecks::least)
        {
            p.s1[q] = n1;
            p.s2[q] = n2;
            fold = _mm256_min_pd (fold, _mm256_min_pd (m1, m2));
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }

        // Usually both new states are finite and at least 1e-25 in magnitude: then the checks keep
        // every value as it is. n1 + n2 is finite only if both are; the least magnitude is exact then.
        const auto inRange = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (_mm256_add_pd (n1, n2), mask), largest, _CMP_LE_OQ),
                                            _mm256_cmp_pd (_mm256_min_pd (m1, m2), tiny, _CMP_GE_OQ));
        if (_mm256_movemask_pd (inRange) == 0xf)
        {
            p.s1[q] = Masked ? _mm256_blendv_pd (p.s1[q], n1, active[q]) : n1;
            p.s2[q] = Masked ? _mm256_blendv_pd (p.s2[q], n2, active[q]) : n2;
            p.carry[q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
            continue;
        }

        const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));
        const auto k1 = _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ)));
        const auto k2 = _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ)));
        p.s1[q] = Masked ? _mm256_blendv_pd (p.s1[q], k1, active[q]) : k1;
        p.s2[q] = Masked ? _mm256_blendv_pd (p.s2[q], k2, active[q]) : k2;

        // The crossfade of y and of a cleared section (output 0) are formed side by side and the
        // finiteness test picks one: the same values as crossfading (y & finite), sooner.
        const auto live = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[q]));
        const auto cleared = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (_mm256_setzero_pd(), in), sg.fade[q]));
        p.carry[q] = _mm256_blendv_pd (cleared, live, finite);
    }
}

// The last band's output of a step (band Last: quad Last % Quads, half Last / Quads).
template <int Quads, int Last>
__attribute__ ((target ("avx"), always_inline)) inline __m128d steadyPipeOutput (const SteadyPipe<Quads>& p) noexcept
{
    if constexpr (Last / Quads == 0)
        return _mm256_castpd256_pd128 (p.carry[Last % Quads]);
    else
        return _mm256_extractf128_pd (p.carry[Last % Quads], 1);
}

// A pipeline's states (in the group) and carries (Quads + 1 rows, the last late) from memory, or back.
template <int Quads>
__attribute__ ((target ("avx"), always_inline)) inline void loadPipe (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                     const double (*carry)[4]) noexcept
{
    for (int q = 0; q < Quads; ++q)
    {
        p.s1[q] = _mm256_load_pd (sg.state[q][0][0]);
        p.s2[q] = _mm256_load_pd (sg.state[q][0][1]);
        p.carry[q] = _mm256_load_pd (carry[q]);
    }
    p.late = _mm256_load_pd (carry[Quads]);
}

template <int Quads>
__attribute__ ((target ("avx"), always_inline)) inline void keepPipe (SteadyGroup& sg, const SteadyPipe<Quads>& p, double (*carry)[4]) noexcept
{
    for (int q = 0; q < Quads; ++q)
    {
        _mm256_store_pd (sg.state[q][0][0], p.s1[q]);
        _mm256_store_pd (sg.state[q][0][1], p.s2[q]);
        _mm256_store_pd (carry[q], p.carry[q]);
    }
    _mm256_store_pd (carry[Quads], p.late);
}

// Steps [from, to) where the pipeline fills or drains: band g has a sample at step s only if
// 0 <= s - lag (g) < length, and the others keep their states (what they pass on is never read: a band
// with a sample takes its input from one that had the same sample when it passed it on). Every check is
// made.
template <int Quads, bool Unit, int Last, int Width>
__attribute__ ((target ("avx"))) void steadyPipeEnds (const SteadyGroup& sg, SteadyPipe<Quads>& p, double (*xs)[Width],
                                                    int length, int from, int to) noexcept
{
    constexpr int lag = steadyLag (Last, Quads);
    __m256d band[Quads]; // the lag of each lane
    for (int q = 0; q < Quads; ++q)
        band[q] = _mm256_setr_pd (q, q, steadyLag (q + Quads, Quads), steadyLag (q + Quads, Quads));
    auto unused = _mm256_setzero_pd();
    for (int s = from; s < to; ++s)
    {
        const auto newest = _mm256_set1_pd (s), oldest = _mm256_set1_pd (s - length + 1);
        __m256d active[Quads];
        for (int q = 0; q < Quads; ++q)
            active[q] = _mm256_and_pd (_mm256_cmp_pd (band[q], newest, _CMP_LE_OQ), _mm256_cmp_pd (band[q], oldest, _CMP_GE_OQ));
        steadyPipeStep<Quads, Unit, SteadyChecks::every, true> (sg, p, _mm_loadu_pd (xs[std::min (s, length - 1)]), unused, active);
        if (s >= lag)
            _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, Last> (p));
    }
}

// One quad (Q, then the ones below it) of an unchecked step in which only the bands whose lag lies in
// [Lo, Hi] have a sample (where the pipeline fills or drains): as steadyPipeStep, but a quad with no band
// in range is skipped (what it would pass on is never read: a band with a sample takes its input from
// one that had the same sample when it passed it on), and a lane out of range keeps its states and adds
// nothing to the fold.
template <int Quads, bool Unit, SteadyChecks Checks, int Lo, int Hi, int Q>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPartQuads (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m256d first,
                                                                            __m256d& fold) noexcept
{
    if constexpr (Q >= 0)
    {
        constexpr int upper = steadyLag (Q + Quads, Quads);
        constexpr bool low = Lo <= Q && Q <= Hi, high = Lo <= upper && upper <= Hi;
        constexpr int taken = (low ? 0x3 : 0) | (high ? 0xc : 0); // the lanes in range
        if constexpr (taken != 0)
        {
            const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
            const auto in = Q == 0 ? first : p.carry[Q - 1];
            const auto& c = sg.coeff[Q][0];
            const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), in), p.s1[Q]);
            const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), in), _mm256_mul_pd (_mm256_load_pd (c[3]), y)),
                                           p.s2[Q]);
            const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), in), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
            p.s1[Q] = _mm256_blend_pd (p.s1[Q], n1, taken);
            p.s2[Q] = _mm256_blend_pd (p.s2[Q], n2, taken);
            if constexpr (Checks == SteadyChecks::bits)
                fold = _mm256_and_pd (fold, _mm256_blend_pd (mask, _mm256_and_pd (n1, n2), taken));
            else
                fold = _mm256_min_pd (fold, _mm256_blend_pd (_mm256_set1_pd (1.7976931348623157e308),
                                                             _mm256_min_pd (_mm256_and_pd (n1, mask), _mm256_and_pd (n2, mask)), taken));
            p.carry[Q] = _mm256_add_pd (in, steadyFaded<Unit> (_mm256_sub_pd (y, in), sg.fade[Q]));
        }
        steadyPartQuads<Quads, Unit, Checks, Lo, Hi, Q - 1> (sg, p, first, fold);
    }
}

template <int Quads, bool Unit, SteadyChecks Checks, int Lo, int Hi>
__attribute__ ((target ("avx"), always_inline)) inline void steadyPartStep (const SteadyGroup& sg, SteadyPipe<Quads>& p, __m128d input,
                                                                           __m256d& fold) noexcept
{
    const auto first = _mm256_insertf128_pd (_mm256_castpd128_pd256 (input), _mm256_castpd256_pd128 (p.late), 1);
    p.late = p.carry[Quads - 1];
    steadyPartQuads<Quads, Unit, Checks, Lo, Hi, Quads - 1> (sg, p, first, fold);
}

// The fill's steps S to Lag - 1 (band g has a sample at step S iff lag (g) <= S); each input row goes to
// saved.
template <int Quads, bool Unit, int Lag, SteadyChecks Checks, int Width, int S = 0>
__attribute__ ((target ("avx"), always_inline)) inline void steadyFill (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                       const double (*xs)[Width], __m256d& fold,
                                                                       double (*saved)[2]) noexcept
{
    if constexpr (S < Lag)
    {
        const auto in = _mm_loadu_pd (xs[S]);
        _mm_store_pd (saved[S], in);
        steadyPartStep<Quads, Unit, Checks, 0, S> (sg, p, in, fold);
        steadyFill<Quads, Unit, Lag, Checks, Width, S + 1> (sg, p, xs, fold, saved);
    }
}

// The drain's steps length + D to length + lag (Last) - 1 (band g has a sample at step length + D iff
// lag (g) > D); band 0 has none, so its input is 0. Each writes the last band's output to its row.
template <int Quads, bool Unit, int Last, SteadyChecks Checks, int Width, int D = 0>
__attribute__ ((target ("avx"), always_inline)) inline void steadyDrain (const SteadyGroup& sg, SteadyPipe<Quads>& p,
                                                                        double (*xs)[Width], int length, __m256d& fold) noexcept
{
    constexpr int lag = steadyLag (Last, Quads);
    if constexpr (D < lag)
    {
        steadyPartStep<Quads, Unit, Checks, D + 1, lag> (sg, p, _mm_setzero_pd(), fold);
        _mm_storeu_pd (xs[length + D - lag], steadyPipeOutput<Quads, Last> (p));
        steadyDrain<Quads, Unit, Last, Checks, Width, D + 1> (sg, p, xs, length, fold);
    }
}

// The steps [from, to) of a pipeline over length samples (length > lag (Last)), without the per-step
// checks: whether the checks would have changed nothing (every new state at least 1e-25 in magnitude, and every
// state at the end finite: a non-finite state stays so, as it makes the output and so both next states
// non-finite whatever the coefficients, and a non-finite output of one band does the same to the next
// band's states). A stretch from 0 includes the whole fill, one past length the whole drain. The last
// band's outputs go to their rows at once; the input rows of the stretch, [from, min (to, length)),
// go to saved first, from which a stretch that fails restores them.
template <int Quads, bool Unit, int Last, SteadyChecks Checks, int Width>
__attribute__ ((target ("avx"))) bool steadyPipeUnchecked (const SteadyGroup& sg, SteadyPipe<Quads>& p, double (*xs)[Width],
                                                         int length, int from, int to, double (*saved)[2]) noexcept
{
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    auto fold = Checks == SteadyChecks::bits ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) : largest;
    constexpr int lag = steadyLag (Last, Quads);
    if (from == 0)
        steadyFill<Quads, Unit, lag, Checks> (sg, p, xs, fold, saved);
    for (int s = std::max (from, lag), full = std::min (to, length); s < full; ++s)
    {
        const auto in = _mm_loadu_pd (xs[s]);
        _mm_store_pd (saved[s - from], in);
        steadyPipeStep<Quads, Unit, Checks> (sg, p, in, fold);
        _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, Last> (p));
    }
    if (to > length)
        steadyDrain<Quads, Unit, Last, Checks> (sg, p, xs, length, fold);
    // The AND of the states' bits with the sign cleared is no larger than any of their magnitudes.
    const auto least = Checks == SteadyChecks::bits ? _mm256_and_pd (fold, mask) : fold;
    auto kept = _mm256_cmp_pd (least, _mm256_set1_pd (1e-25), _CMP_GE_OQ);
    for (int q = 0; q < Quads; ++q)
        kept = _mm256_and_pd (kept, _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (p.s1[q], mask), largest, _CMP_LE_OQ),
                                                   _mm256_cmp_pd (_mm256_and_pd (p.s2[q], mask), largest, _CMP_LE_OQ)));
    return _mm256_movemask_pd (kept) == 0xf;
}

// Where members' coefficients change within a run (a gliding band's control steps): before step next the
// pipeline calls take, which writes the new coefficients into the group and returns the next such step.
struct SteadyChanges
{
    int next = std::numeric_limits<int>::max();
    int (*take) (void* context, SteadyGroup& sg, int step) noexcept = nullptr;
    void* context = nullptr;
};

// A group of single-section bands laid out as steadySlot's Split form over length samples: band g
// works on sample s - lag (g) at step s. The steps run in stretches without the per-step checks (the
// first with the fill, the last with the whole drain), each kept only when the checks would have changed
// nothing; a stretch that fails takes back its input rows and runs again from the states and carries it
// started with: with the exact least-magnitude test where the bit test failed, with every check where
// that failed too. After a failure the next stretches start at that tier for a while (doubt[0] counts
// those that run with every check, doubt[1] those that start at the least-magnitude test): large states
// fail the bit test until they fall, a silence that has flushed the states fails every test.
// With changes, a stretch ends where coefficients change (one cut inside the fill or the drain runs
// with every check).
template <int Quads, bool Odd, bool Unit, int Width>
__attribute__ ((target ("avx"))) void steadyPipelineAvx (SteadyGroup& sg, double (*xs)[Width], int length,
                                                       int* doubt, SteadyChanges* changes) noexcept
{
    constexpr int bands = 2 * Quads - (Odd ? 1 : 0), last = bands - 1, lag = steadyLag (last, Quads), stretch = steadyStretch;
    if constexpr (Odd)
    {
        // An idle band in the last quad's upper half: a section that swaps s1 = s2 = 1 and multiplies its
        // input by 0 keeps both states at 1, so no check fails on it; nothing reads what it passes on.
        for (int m = 0; m < 5; ++m)
            sg.coeff[Quads - 1][0][m][2] = sg.coeff[Quads - 1][0][m][3] = m == 4 ? -1.0 : 0.0;
        for (int k = 0; k < 2; ++k)
            sg.state[Quads - 1][0][k][2] = sg.state[Quads - 1][0][k][3] = 1.0;
        sg.fade[Quads - 1][2] = sg.fade[Quads - 1][3] = 0.0;
    }

    SteadyPipe<Quads> p;
    alignas (32) double carry[Quads + 1][4] {}; // as the last stretch kept them
    loadPipe (sg, p, carry);
    const auto steps = length + lag;
    auto change = changes != nullptr ? changes->next : std::numeric_limits<int>::max();
    const auto changed = [&] (int at) noexcept {
        if (at == change)
            change = changes->take (changes->context, sg, at);
    };
    if (lag >= length)
    {
        for (int at = 0; at < steps;)
        {
            const auto to = std::min (steps, change);
            steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, at, to);
            at = to;
            changed (at);
        }
        keepPipe (sg, p, carry);
        return;
    }

    alignas (16) double saved[stretch + 2 * lag][2];
    const auto restore = [xs, &saved] (int from, int to) noexcept {
        for (int s = from; s < to; ++s)
            copyLanes (xs[s], saved[s - from]);
    };
    for (int start = 0; start < steps;)
    {
        auto end = std::min (steps, start + stretch + (start == 0 ? lag : 0));
        if (end > length)
            end = steps; // the whole drain in one stretch
        end = std::min (end, change);
        // The unchecked form runs a stretch from 0 through the whole fill, one past length through the whole drain.
        const auto whole = (start == 0 ? end >= lag : start >= lag) && (end <= length || (end == steps && start <= length));
        auto checked = doubt[0] > 0 || ! whole;
        if (doubt[0] > 0)
            --doubt[0];
        else if (checked)
            ;
        else
        {
            auto kept = false;
            if (doubt[1] > 0)
                --doubt[1];
            else
            {
                kept = steadyPipeUnchecked<Quads, Unit, last, SteadyChecks::bits> (sg, p, xs, length, start, end, saved);
                if (! kept)
                {
                    lanes::countPeriod (lanes::stretchesRedone);
                    doubt[1] = 16;
                    loadPipe (sg, p, carry);
                    restore (start, std::min (end, length));
                }
            }
            if (! kept)
            {
                kept = steadyPipeUnchecked<Quads, Unit, last, SteadyChecks::least> (sg, p, xs, length, start, end, saved);
                if (! kept)
                {
                    lanes::countPeriod (lanes::stretchesRedone);
                    doubt[0] = 64;
                    loadPipe (sg, p, carry);
                    restore (start, std::min (end, length));
                    checked = true;
                }
            }
            if (kept)
            {
                lanes::countPeriod (lanes::stretchesKept);
                keepPipe (sg, p, carry);
            }
        }
        if (checked)
        {
            const auto full = std::max (start, std::min (end, lag));
            if (start < full)
                steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, start, full);
            auto unused = _mm256_setzero_pd();
            auto s = full;
            for (const auto to = std::min (end, length); s < to; ++s)
            {
                steadyPipeStep<Quads, Unit, SteadyChecks::every> (sg, p, _mm_loadu_pd (xs[s]), unused);
                _mm_storeu_pd (xs[s - lag], steadyPipeOutput<Quads, last> (p));
            }
            if (s < end)
                steadyPipeEnds<Quads, Unit, last> (sg, p, xs, length, s, end);
            keepPipe (sg, p, carry);
        }
        start = end;
        changed (start);
    }
}

// A group of members single-section bands (steadySlot's Split form) over length samples.
template <bool Unit, int Width>
__attribute__ ((target ("avx"))) void steadyPipelineOf (SteadyGroup& sg, int members, double (*xs)[Width], int length,
                                                      int* doubt, SteadyChanges* changes) noexcept
{
    switch (members)
    {
        case 1: steadyPipelineAvx<1, true, Unit> (sg, xs, length, doubt, changes); break;
        case 2: steadyPipelineAvx<1, false, Unit> (sg, xs, length, doubt, changes); break;
        case 3: steadyPipelineAvx<2, true, Unit> (sg, xs, length, doubt, changes); break;
        case 4: steadyPipelineAvx<2, false, Unit> (sg, xs, length, doubt, changes); break;
        case 5: steadyPipelineAvx<3, true, Unit> (sg, xs, length, doubt, changes); break;
        case 6: steadyPipelineAvx<3, false, Unit> (sg, xs, length, doubt, changes); break;
        case 7: steadyPipelineAvx<4, true, Unit> (sg, xs, length, doubt, changes); break;
        default: steadyPipelineAvx<4, false, Unit> (sg, xs, length, doubt, changes); break;
    }
}

template <int Width>
__attribute__ ((target ("avx"))) void steadySingleSectionAvx (SteadyGroup& sg, int members, double (*xs)[Width], int length,
                                                            int* doubt, SteadyChanges* changes) noexcept
{
    if (length <= 0)
        return; // no row to read (the fill reads the last sample's row at its idle steps)
    // Bands that were on when the engine was prepared hold a fade of exactly 1; one that faded in since
    // rests just below it.
    auto unit = true;
    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, true);
        unit = unit && sg.fade[q][h] == 1.0 && sg.fade[q][h + 1] == 1.0;
    }
    if (unit)
    {
        lanes::countPeriod (lanes::unitFadePipelines);
        steadyPipelineOf<true> (sg, members, xs, length, doubt, changes);
    }
    else
        steadyPipelineOf<false> (sg, members, xs, length, doubt, changes);
    _mm256_zeroupper(); // SSE code runs after it
}

template <int Width>
__attribute__ ((target ("avx"))) void steadyFullStepsAvx (SteadyGroup& sg, int members, int count, double (*xs)[Width],
                                                        int from, int to) noexcept
{

    for (int step = from; step < to; ++step)
    {
        for (int q = 0; q < members / 2; ++q)
        {
            auto* a = xs[step - 2 * q];
            auto* b = xs[step - 2 * q - 1];
            const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
            auto y = in;
            for (int j = 0; j < count; ++j)
                y = tickQuadLikely (y, sg.coeff[q][j], sg.state[q][j][0], sg.state[q][j][1]);
            const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), _mm256_load_pd (sg.fade[q])));
            _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
            _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
        }
        if ((members & 1) != 0)
            steadyHalf (sg, steadySlot (members - 1, members, false), count, xs[step - (members - 1)]);
    }
}
// One step of one pair of a dynamic group: band A at row a, band B at row b (p rows: detector input of
// the revised model).
template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void dynamicPairStep (DynamicGroup& dg, int q, int count, double* a, double* b,
                                                                            const double* pa, const double* pb, bool& plain,
                                                                            const EnvelopeTimes& t) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);

    auto fade = _mm256_load_pd (dg.fade[q]);
    fade = _mm256_add_pd (fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), fade), _mm256_set1_pd (t.c5)));
    _mm256_store_pd (dg.fade[q], fade);

    auto g = _mm256_setzero_pd();
    if constexpr (Kind > 0)
    {
        __m256d z = in;
        if constexpr (Revised)
            z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);
        auto d = tickQuadLikely (z, dg.detector[q][0], dg.detectorState[q][0][0], dg.detectorState[q][0][1]);
        if constexpr (Kind == 2)
            d = tickQuadLikely (d, dg.detector[q][1], dg.detectorState[q][1][0], dg.detectorState[q][1][1]);
        const auto m = _mm256_and_pd (d, mask);
        g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5)); // the larger of the pair's two channels, per band
    }

    auto y = in;
    for (int j = 0; j < count; ++j)
        y = tickQuadLikely (y, dg.coeff[q][j], dg.state[q][j][0], dg.state[q][j][1]);
    const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));

    // Both references ready, no hold time and both levels audible: the envelope takes one branch-free path.
    const auto level = _mm256_load_pd (dg.level[q]);
    if (plain && _mm256_movemask_pd (_mm256_cmp_pd (g, _mm256_set1_pd (1e-10), _CMP_GT_OQ)) == 0xf)
    {
        const auto rising = _mm256_cmp_pd (g, level, _CMP_GT_OQ);
        // A bitwise select: the compiler keeps it branch-free (a blend may become per-lane branches).
        const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, _mm256_load_pd (dg.attack[q])),
                                         _mm256_andnot_pd (rising, _mm256_load_pd (dg.release[q])));
        const auto next = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (level, g), coeff));
        _mm256_store_pd (dg.level[q], next);
        const auto reference = _mm256_load_pd (dg.reference[q]);
        _mm256_store_pd (dg.reference[q], _mm256_add_pd (next, _mm256_mul_pd (_mm256_sub_pd (reference, next), _mm256_set1_pd (t.r400))));
        dg.silent[2 * q] = dg.silent[2 * q + 1] = 0;
        return;
    }

    alignas (32) double gs[4];
    _mm256_store_pd (gs, g);
    for (int half = 0; half < 2; ++half)
    {
        const auto h = 2 * half, member = 2 * q + half;
        envelopeStep (gs[h], dg.level[q][h], dg.reference[q][h], dg.hold[member], dg.silent[member], dg.ready[member], dg.attack[q][h],
                      dg.release[q][h], t);
        dg.level[q][h + 1] = dg.level[q][h];
        dg.reference[q][h + 1] = dg.reference[q][h];
    }
    plain = dg.ready[2 * q] && dg.ready[2 * q + 1] && dg.hold[2 * q] == 0 && dg.hold[2 * q + 1] == 0;
}

// tick() on four lanes with the states held in registers and every mask applied.
__attribute__ ((target ("avx"), always_inline)) inline __m256d tickHeld (__m256d x, const double (*c)[4], __m256d& s1, __m256d& s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto m1 = _mm256_and_pd (n1, mask);
    const auto m2 = _mm256_and_pd (n2, mask);
    const auto largest = _mm256_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm256_set1_pd (1e-25);
    const auto finite = _mm256_and_pd (_mm256_cmp_pd (m1, largest, _CMP_LE_OQ), _mm256_cmp_pd (m2, largest, _CMP_LE_OQ));

    s1 = _mm256_and_pd (n1, _mm256_and_pd (finite, _mm256_cmp_pd (m1, tiny, _CMP_GE_OQ)));
    s2 = _mm256_and_pd (n2, _mm256_and_pd (finite, _mm256_cmp_pd (m2, tiny, _CMP_GE_OQ)));
    return _mm256_and_pd (y, finite);
}

// One transposed direct form II step without its checks: the output and both new states.
struct RawTick
{
    __m256d y, n1, n2;
};

__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRaw (__m256d x, const double (*c)[4], __m256d s1, __m256d s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (c[0]), x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[1]), x), _mm256_mul_pd (_mm256_load_pd (c[3]), y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (_mm256_load_pd (c[2]), x), _mm256_mul_pd (_mm256_load_pd (c[4]), y));
    return { y, n1, n2 };
}

// Folds a tick's new states into the check of a step: sum adds them all (it is finite only if every one
// of them is), smallest keeps the least magnitude (exact once every state is finite). When every lane
// passes, the checks of tickHeld() keep every value as it is; an overflowing sum only takes the exact path.
__attribute__ ((target ("avx"), always_inline)) inline void foldCheck (const RawTick& r, __m256d& sum, __m256d& smallest) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    sum = _mm256_add_pd (sum, _mm256_add_pd (r.n1, r.n2));
    smallest = _mm256_min_pd (smallest, _mm256_min_pd (_mm256_and_pd (r.n1, mask), _mm256_and_pd (r.n2, mask)));
}

// The state of one pair of a dynamic group while it runs in registers.
struct HeldPair
{
    __m256d s1, s2, d1[2], d2[2], fade, level, reference;
    bool plain;
    bool fadeMoving;  // false once the fade sits on its fixed point in every lane
    bool silentClear; // both bands' silence counters are 0
};

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void loadHeld (HeldPair& h, const DynamicGroup& dg, int k, double c5) noexcept
{
    h.s1 = _mm256_load_pd (dg.state[k][0][0]);
    h.s2 = _mm256_load_pd (dg.state[k][0][1]);
    for (int f = 0; f < Kind; ++f)
    {
        h.d1[f] = _mm256_load_pd (dg.detectorState[k][f][0]);
        h.d2[f] = _mm256_load_pd (dg.detectorState[k][f][1]);
    }
    h.fade = _mm256_load_pd (dg.fade[k]);
    h.level = _mm256_load_pd (dg.level[k]);
    h.reference = _mm256_load_pd (dg.reference[k]);
    h.plain = dg.ready[2 * k] && dg.ready[2 * k + 1] && dg.hold[2 * k] == 0 && dg.hold[2 * k + 1] == 0;
    h.silentClear = dg.silent[2 * k] == 0 && dg.silent[2 * k + 1] == 0;
    const auto next = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (c5)));
    h.fadeMoving = _mm256_movemask_pd (_mm256_cmp_pd (next, h.fade, _CMP_NEQ_UQ)) != 0;
}

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void storeHeld (const HeldPair& h, DynamicGroup& dg, int k) noexcept
{
    _mm256_store_pd (dg.state[k][0][0], h.s1);
    _mm256_store_pd (dg.state[k][0][1], h.s2);
    for (int f = 0; f < Kind; ++f)
    {
        _mm256_store_pd (dg.detectorState[k][f][0], h.d1[f]);
        _mm256_store_pd (dg.detectorState[k][f][1], h.d2[f]);
    }
    _mm256_store_pd (dg.fade[k], h.fade);
    _mm256_store_pd (dg.level[k], h.level);
    _mm256_store_pd (dg.reference[k], h.reference);
}

// One step of pair k held in registers: band A at row a, band B at row b (single-section bands). It
// first runs without the checks of tickHeld() and the envelope's branches; when a check would change
// anything, the step runs again with them from the same states.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void heldStep (HeldPair& h, DynamicGroup& dg, int k, double* a, double* b,
                                                                     const double* pa, const double* pb, const EnvelopeTimes& t) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    if (h.fadeMoving)
        h.fade = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (t.c5)));

    __m256d z = in;
    if constexpr (Revised)
        z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);

    auto sum = _mm256_setzero_pd();
    auto smallest = _mm256_set1_pd (std::numeric_limits<double>::infinity());
    RawTick dt[2];
    auto g = _mm256_setzero_pd();
    if constexpr (Kind > 0)
    {
        dt[0] = tickRaw (z, dg.detector[k][0], h.d1[0], h.d2[0]);
        foldCheck (dt[0], sum, smallest);
        auto d = dt[0].y;
        if constexpr (Kind == 2)
        {
            dt[1] = tickRaw (d, dg.detector[k][1], h.d1[1], h.d2[1]);
            foldCheck (dt[1], sum, smallest);
            d = dt[1].y;
        }
        const auto m = _mm256_and_pd (d, mask);
        g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5)); // the larger of the pair's two channels, per band
    }
    const auto ft = tickRaw (in, dg.coeff[k][0], h.s1, h.s2);
    foldCheck (ft, sum, smallest);
    auto low = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                              _mm256_cmp_pd (smallest, _mm256_set1_pd (1e-25), _CMP_GE_OQ));
    if constexpr (Kind > 0)
        low = _mm256_and_pd (low, _mm256_cmp_pd (g, _mm256_set1_pd (1e-10), _CMP_GT_OQ));

    if (h.plain && _mm256_movemask_pd (low) == 0xf)
    {
        for (int f = 0; f < Kind; ++f)
        {
            h.d1[f] = dt[f].n1;
            h.d2[f] = dt[f].n2;
        }
        h.s1 = ft.n1;
        h.s2 = ft.n2;
        const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (ft.y, in), h.fade));
        _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
        _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));

        if constexpr (Kind > 0)
        {
            // Both references ready, no hold time, both levels audible: one branch-free envelope step.
            const auto rising = _mm256_cmp_pd (g, h.level, _CMP_GT_OQ);
            const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, _mm256_load_pd (dg.attack[k])),
                                             _mm256_andnot_pd (rising, _mm256_load_pd (dg.release[k])));
            h.level = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (h.level, g), coeff));
            h.reference = _mm256_add_pd (h.level, _mm256_mul_pd (_mm256_sub_pd (h.reference, h.level), _mm256_set1_pd (t.r400)));
            if (! h.silentClear)
            {
                dg.silent[2 * k] = dg.silent[2 * k + 1] = 0;
                h.silentClear = true;
            }
            return;
        }
    }
    else
    {
        if constexpr (Kind > 0)
        {
            auto d = tickHeld (z, dg.detector[k][0], h.d1[0], h.d2[0]);
            if constexpr (Kind == 2)
                d = tickHeld (d, dg.detector[k][1], h.d1[1], h.d2[1]);
            const auto m = _mm256_and_pd (d, mask);
            g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
        }
        const auto y = tickHeld (in, dg.coeff[k][0], h.s1, h.s2);
        const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), h.fade));
        _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
        _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
    }

    alignas (32) double gs[4];
    _mm256_store_pd (gs, g);
    _mm256_store_pd (dg.level[k], h.level);
    _mm256_store_pd (dg.reference[k], h.reference);
    for (int half = 0; half < 2; ++half)
    {
        const auto lane = 2 * half, member = 2 * k + half;
        envelopeStep (gs[lane], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member], dg.ready[member],
                      dg.attack[k][lane], dg.release[k][lane], t);
        dg.level[k][lane + 1] = dg.level[k][lane];
        dg.reference[k][lane + 1] = dg.reference[k][lane];
    }
    h.level = _mm256_load_pd (dg.level[k]);
    h.reference = _mm256_load_pd (dg.reference[k]);
    h.plain = dg.ready[2 * k] && dg.ready[2 * k + 1] && dg.hold[2 * k] == 0 && dg.hold[2 * k + 1] == 0;
    h.silentClear = dg.silent[2 * k] == 0 && dg.silent[2 * k + 1] == 0;
}

// The steps s in [from, to) of pair q (band A at sample s, band B at s - 1), held in registers.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicPairHeldAvx (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                        double (*ps)[DspEngine::maxChannels], int from, int to,
                                                        const EnvelopeTimes& t) noexcept
{
    HeldPair h;
    loadHeld<Kind> (h, dg, q, t.c5);
    for (int s = from; s < to; ++s)
        heldStep<Kind, Revised> (h, dg, q, xs[s], xs[s - 1], ps[s], ps[s - 1], t);
    storeHeld<Kind> (h, dg, q);
}

// A pair's step run without checks, kept until the checks of both pairs have been seen.
struct Speculated
{
    __m256d in, z, g;
    RawTick dt[2], ft;
};

template <int Kind, bool Revised>
__attribute__ ((target ("avx"), always_inline)) inline void speculate (HeldPair& h, const DynamicGroup& dg, int k, const double* a,
                                                                      const double* b, const double* pa, const double* pb,
                                                                      Speculated& sp, __m256d& sum, __m256d& smallest,
                                                                      const EnvelopeTimes& t) noexcept
{
    sp.in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    if (h.fadeMoving)
        h.fade = _mm256_add_pd (h.fade, _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), h.fade), _mm256_set1_pd (t.c5)));
    sp.z = sp.in;
    if constexpr (Revised)
        sp.z = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (pa)), _mm_loadu_pd (pb), 1);

    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    sp.dt[0] = tickRaw (sp.z, dg.detector[k][0], h.d1[0], h.d2[0]);
    foldCheck (sp.dt[0], sum, smallest);
    auto d = sp.dt[0].y;
    if constexpr (Kind == 2)
    {
        sp.dt[1] = tickRaw (d, dg.detector[k][1], h.d1[1], h.d2[1]);
        foldCheck (sp.dt[1], sum, smallest);
        d = sp.dt[1].y;
    }
    const auto m = _mm256_and_pd (d, mask);
    sp.g = _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
    sp.ft = tickRaw (sp.in, dg.coeff[k][0], h.s1, h.s2);
    foldCheck (sp.ft, sum, smallest);
}

template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline void commit (HeldPair& h, const Speculated& sp, double* a, double* b) noexcept
{
    for (int f = 0; f < Kind; ++f)
    {
        h.d1[f] = sp.dt[f].n1;
        h.d2[f] = sp.dt[f].n2;
    }
    h.s1 = sp.ft.n1;
    h.s2 = sp.ft.n2;
    const auto out = _mm256_add_pd (sp.in, _mm256_mul_pd (_mm256_sub_pd (sp.ft.y, sp.in), h.fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
}

// The step again with every check, from the states before it; returns the detector level.
template <int Kind>
__attribute__ ((target ("avx"), always_inline)) inline __m256d runChecked (HeldPair& h, const DynamicGroup& dg, int k,
                                                                          const Speculated& sp, double* a, double* b) noexcept
{
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    auto d = tickHeld (sp.z, dg.detector[k][0], h.d1[0], h.d2[0]);
    if constexpr (Kind == 2)
        d = tickHeld (d, dg.detector[k][1], h.d1[1], h.d2[1]);
    const auto m = _mm256_and_pd (d, mask);
    const auto y = tickHeld (sp.in, dg.coeff[k][0], h.s1, h.s2);
    const auto out = _mm256_add_pd (sp.in, _mm256_mul_pd (_mm256_sub_pd (y, sp.in), h.fade));
    _mm_storeu_pd (a, _mm256_castpd256_pd128 (out));
    _mm_storeu_pd (b, _mm256_extractf128_pd (out, 1));
    return _mm256_max_pd (m, _mm256_permute_pd (m, 0x5));
}

// Bands A and B of pair q and C and D of pair q + 1 as A, C, B, D in one register, and back.
__attribute__ ((target ("avx"), always_inline)) inline __m256d gatherEnvelope (int q, const double (*v)[4]) noexcept
{
    return _mm256_shuffle_pd (_mm256_load_pd (v[q]), _mm256_load_pd (v[q + 1]), 0x0);
}

__attribute__ ((target ("avx"), always_inline)) inline void scatterEnvelope (int q, double (*v)[4], __m256d x) noexcept
{
    _mm256_store_pd (v[q], _mm256_shuffle_pd (x, x, 0x0));
    _mm256_store_pd (v[q + 1], _mm256_shuffle_pd (x, x, 0xf));
}

// The same for pairs q and q + 1 side by side, the second two samples behind the first. With a
// detector, the four bands' envelopes share one register (bands A, C, B, D of the two pairs).
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicTwoPairsHeldAvx (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                            double (*ps)[DspEngine::maxChannels], int from, int to,
                                                            const EnvelopeTimes& t) noexcept
{
    HeldPair h0, h1;
    loadHeld<Kind> (h0, dg, q, t.c5);
    loadHeld<Kind> (h1, dg, q + 1, t.c5);

    if constexpr (Kind == 0)
    {
        for (int s = from; s < to; ++s)
        {
            heldStep<Kind, Revised> (h0, dg, q, xs[s], xs[s - 1], ps[s], ps[s - 1], t);
            heldStep<Kind, Revised> (h1, dg, q + 1, xs[s - 2], xs[s - 3], ps[s - 2], ps[s - 3], t);
        }
    }
    else
    {
        auto level = gatherEnvelope (q, dg.level), reference = gatherEnvelope (q, dg.reference);
        const auto attack = gatherEnvelope (q, dg.attack), release = gatherEnvelope (q, dg.release);
        const auto r400 = _mm256_set1_pd (t.r400);
        const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
        auto plain = h0.plain && h1.plain;
        auto silentClear = h0.silentClear && h1.silentClear;

        for (int s = from; s < to; ++s)
        {
            auto* a0 = xs[s];
            auto* b0 = xs[s - 1];
            auto* a1 = xs[s - 2];
            auto* b1 = xs[s - 3];
            Speculated sp0, sp1;
            auto sum = _mm256_setzero_pd();
            auto smallest = _mm256_set1_pd (std::numeric_limits<double>::infinity());
            speculate<Kind, Revised> (h0, dg, q, a0, b0, ps[s], ps[s - 1], sp0, sum, smallest, t);
            speculate<Kind, Revised> (h1, dg, q + 1, a1, b1, ps[s - 2], ps[s - 3], sp1, sum, smallest, t);
            const auto g = _mm256_shuffle_pd (sp0.g, sp1.g, 0x0);
            const auto audible = _mm256_set1_pd (1e-10);
            const auto ok = _mm256_and_pd (
                _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                               _mm256_cmp_pd (smallest, _mm256_set1_pd (1e-25), _CMP_GE_OQ)),
                _mm256_cmp_pd (g, audible, _CMP_GT_OQ));

            if (plain && _mm256_movemask_pd (ok) == 0xf)
            {
                commit<Kind> (h0, sp0, a0, b0);
                commit<Kind> (h1, sp1, a1, b1);
                const auto rising = _mm256_cmp_pd (g, level, _CMP_GT_OQ);
                const auto coeff = _mm256_or_pd (_mm256_and_pd (rising, attack), _mm256_andnot_pd (rising, release));
                level = _mm256_add_pd (g, _mm256_mul_pd (_mm256_sub_pd (level, g), coeff));
                reference = _mm256_add_pd (level, _mm256_mul_pd (_mm256_sub_pd (reference, level), r400));
                if (! silentClear)
                {
                    for (int m = 0; m < 4; ++m)
                        dg.silent[2 * q + m] = 0;
                    silentClear = true;
                }
                continue;
            }

            const auto g0 = runChecked<Kind> (h0, dg, q, sp0, a0, b0);
            const auto g1 = runChecked<Kind> (h1, dg, q + 1, sp1, a1, b1);
            alignas (32) double gs[2][4];
            _mm256_store_pd (gs[0], g0);
            _mm256_store_pd (gs[1], g1);
            scatterEnvelope (q, dg.level, level);
            scatterEnvelope (q, dg.reference, reference);
            for (int p = 0; p < 2; ++p)
                for (int half = 0; half < 2; ++half)
                {
                    const auto k = q + p, lane = 2 * half, member = 2 * k + half;
                    envelopeStep (gs[p][lane], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member],
                                  dg.ready[member], dg.attack[k][lane], dg.release[k][lane], t);
                    dg.level[k][lane + 1] = dg.level[k][lane];
                    dg.reference[k][lane + 1] = dg.reference[k][lane];
                }
            level = gatherEnvelope (q, dg.level);
            reference = gatherEnvelope (q, dg.reference);
            plain = true;
            silentClear = true;
            for (int m = 0; m < 4; ++m)
            {
                plain = plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
                silentClear = silentClear && dg.silent[2 * q + m] == 0;
            }
        }

        scatterEnvelope (q, dg.level, level);
        scatterEnvelope (q, dg.reference, reference);
        h0.level = _mm256_load_pd (dg.level[q]);
        h0.reference = _mm256_load_pd (dg.reference[q]);
        h1.level = _mm256_load_pd (dg.level[q + 1]);
        h1.reference = _mm256_load_pd (dg.reference[q + 1]);
    }

    storeHeld<Kind> (h0, dg, q);
    storeHeld<Kind> (h1, dg, q + 1);
}

// Two pairs of a dynamic group in one 512-bit register (the group's 256-bit rows of pair q and q + 1 side
// by side), see dynamicQuadAvx512. GCC 12 reports the deliberately undefined pass-through operand inside its own 512-bit max, min,
// permute, insert and extract intrinsics as uninitialised.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d joinPairs (const double* first, const double* second) noexcept
{
    return _mm512_insertf64x4 (_mm512_zextpd256_pd512 (_mm256_load_pd (first)), _mm256_load_pd (second), 1);
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void splitPairs (double* first, double* second, __m512d v) noexcept
{
    _mm256_store_pd (first, _mm512_extractf64x4_pd (v, 0));
    _mm256_store_pd (second, _mm512_extractf64x4_pd (v, 1));
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d loadQuadRows (const double* a, const double* b, const double* c,
                                                                               const double* d) noexcept
{
    const auto low = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (a)), _mm_loadu_pd (b), 1);
    const auto high = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (c)), _mm_loadu_pd (d), 1);
    return _mm512_insertf64x4 (_mm512_zextpd256_pd512 (low), high, 1);
}

struct RawTickWide
{
    __m512d y, n1, n2;
};

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline RawTickWide tickRawWide (__m512d x, const __m512d* c, __m512d s1, __m512d s2) noexcept
{
    const auto y = _mm512_add_pd (_mm512_mul_pd (c[0], x), s1);
    const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (c[1], x), _mm512_mul_pd (c[3], y)), s2);
    const auto n2 = _mm512_sub_pd (_mm512_mul_pd (c[2], x), _mm512_mul_pd (c[4], y));
    return { y, n1, n2 };
}

// tickHeld() on eight lanes.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d tickHeldWide (__m512d x, const __m512d* c, __m512d& s1, __m512d& s2) noexcept
{
    const auto r = tickRawWide (x, c, s1, s2);
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto m1 = _mm512_abs_pd (r.n1);
    const auto m2 = _mm512_abs_pd (r.n2);
    const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
    s1 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), r.n1);
    s2 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), r.n2);
    return _mm512_maskz_mov_pd (finite, r.y);
}

// tickHeldWide() where only the lanes in active take their new states.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d tickHeldWideMasked (__m512d x, const __m512d* c, __m512d& s1, __m512d& s2,
                                                                                     __mmask8 active) noexcept
{
    auto n1 = s1, n2 = s2;
    const auto y = tickHeldWide (x, c, n1, n2);
    s1 = _mm512_mask_mov_pd (s1, active, n1);
    s2 = _mm512_mask_mov_pd (s2, active, n2);
    return y;
}

// The registers of two pairs of a dynamic group running as one pipeline (see dynamicQuadAvx512).
template <int Kind>
struct QuadPipe
{
    __m512d coeff[5], detector[Kind][5], d1[Kind], d2[Kind], s1, s2, fade, level, reference, attack, release, carry;
    bool fadeMoving, plain, silentClear;
};

template <bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m512d keepActive (__mmask8 active, __m512d old, __m512d next) noexcept
{
    if constexpr (Masked)
        return _mm512_mask_mov_pd (old, active, next);
    return next;
}

// One step s of the pipeline. Masked (where it fills or drains), only the bands in active have a sample:
// the other lanes keep every state, and the envelope only moves for the bands with a sample.
template <int Kind, bool Revised, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStep (QuadPipe<Kind>& p, DynamicGroup& dg, int q,
                                                                         double (*xs)[DspEngine::maxChannels],
                                                                         double (*ps)[DspEngine::maxChannels], int s, int last,
                                                                         const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm512_set1_pd (t.c5), one = _mm512_set1_pd (1.0);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);

    // Bands firstBand to lastBand have a sample at this step.
    const auto firstBand = Masked ? std::max (0, s - last) : 0, lastBand = Masked ? std::min (s, 3) : 3;
    const auto active = Masked ? (__mmask8) (((1u << (2 * lastBand + 2)) - 1u) & ~((1u << (2 * firstBand)) - 1u)) : (__mmask8) 0xff;
    const auto row = [s, last] (int g) noexcept { return Masked ? std::clamp (s - g, 0, last) : s - g; };

    const auto in = _mm512_permutex2var_pd (p.carry, enter, _mm512_castpd128_pd512 (_mm_loadu_pd (xs[row (0)])));
    auto z = in;
    if constexpr (Revised)
        z = loadQuadRows (ps[row (0)], ps[row (1)], ps[row (2)], ps[row (3)]);
    if (p.fadeMoving)
    {
        const auto next = _mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (one, p.fade), c5));
        p.fade = Masked ? _mm512_mask_mov_pd (p.fade, active, next) : next;
    }

    // The least magnitude of two values (vrangepd: a selection, the sign cleared), and the larger.
    constexpr int leastMagnitude = 0x0a, largestMagnitude = 0x0b;
    RawTickWide dt[Kind];
    dt[0] = tickRawWide (z, p.detector[0], p.d1[0], p.d2[0]);
    auto sum = _mm512_add_pd (dt[0].n1, dt[0].n2);
    auto smallest = _mm512_range_pd (dt[0].n1, dt[0].n2, leastMagnitude);
    auto dOut = dt[0].y;
    if constexpr (Kind == 2)
    {
        dt[1] = tickRawWide (dOut, p.detector[1], p.d1[1], p.d2[1]);
        sum = _mm512_add_pd (sum, _mm512_add_pd (dt[1].n1, dt[1].n2));
        smallest = _mm512_min_pd (smallest, _mm512_range_pd (dt[1].n1, dt[1].n2, leastMagnitude));
        dOut = dt[1].y;
    }
    // The larger magnitude of each band's two channels.
    const auto g = _mm512_range_pd (dOut, _mm512_permute_pd (dOut, 0x55), largestMagnitude);
    const auto ft = tickRawWide (in, p.coeff, p.s1, p.s2);
    sum = _mm512_add_pd (sum, _mm512_add_pd (ft.n1, ft.n2));
    smallest = _mm512_min_pd (smallest, _mm512_range_pd (ft.n1, ft.n2, leastMagnitude));

    // Every new state finite and at least 1e-25 in magnitude, every level audible: the checks and the
    // envelope's branches would keep every value as it is. The sum of the new states is finite only if
    // each of them is (a NaN or infinite class fails); the least magnitude is exact then.
    constexpr int notFinite = 0x01 | 0x08 | 0x10 | 0x80; // quiet NaN, +inf, -inf, signalling NaN
    const auto finite = (__mmask8) (active & ~_mm512_fpclass_pd_mask (sum, notFinite));
    const auto ok = _mm512_mask_cmp_pd_mask (_mm512_mask_cmp_pd_mask (finite, smallest, tiny, _CMP_GE_OQ), g, _mm512_set1_pd (1e-10),
                                             _CMP_GT_OQ);
    if (p.plain && ok == active)
    {
        for (int f = 0; f < Kind; ++f)
        {
            p.d1[f] = keepActive<Masked> (active, p.d1[f], dt[f].n1);
            p.d2[f] = keepActive<Masked> (active, p.d2[f], dt[f].n2);
        }
        p.s1 = keepActive<Masked> (active, p.s1, ft.n1);
        p.s2 = keepActive<Masked> (active, p.s2, ft.n2);
        p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (ft.y, in), p.fade));
        const auto rising = _mm512_cmp_pd_mask (g, p.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, p.release, p.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (p.level, g), k));
        p.reference = keepActive<Masked> (active, p.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (p.reference, level), _mm512_set1_pd (t.r400))));
        p.level = keepActive<Masked> (active, p.level, level);
        if (! p.silentClear)
        {
            for (int band = firstBand; band <= lastBand; ++band)
                dg.silent[2 * q + band] = 0;
            p.silentClear = true;
            for (int m = 0; m < 4; ++m)
                p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
        }
    }
    else
    {
        // Again with every check, from the states before the step, and the envelope in its scalar form.
        auto dc = tickHeldWideMasked (z, p.detector[0], p.d1[0], p.d2[0], active);
        if constexpr (Kind == 2)
            dc = tickHeldWideMasked (dc, p.detector[1], p.d1[1], p.d2[1], active);
        const auto mc = _mm512_abs_pd (dc);
        const auto y = tickHeldWideMasked (in, p.coeff, p.s1, p.s2, active);
        p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (y, in), p.fade));
        alignas (64) double gs[8];
        _mm512_store_pd (gs, _mm512_max_pd (mc, _mm512_permute_pd (mc, 0x55)));
        _mm512_storeu_pd (dg.level[q], p.level);
        _mm512_storeu_pd (dg.reference[q], p.reference);
        for (int band = firstBand; band <= lastBand; ++band)
        {
            const auto k = q + band / 2, lane = 2 * (band & 1), member = 2 * q + band;
            envelopeStep (gs[2 * band], dg.level[k][lane], dg.reference[k][lane], dg.hold[member], dg.silent[member], dg.ready[member],
                          dg.attack[k][lane], dg.release[k][lane], t);
            dg.level[k][lane + 1] = dg.level[k][lane];
            dg.reference[k][lane + 1] = dg.reference[k][lane];
        }
        p.level = _mm512_loadu_pd (dg.level[q]);
        p.reference = _mm512_loadu_pd (dg.reference[q]);
        p.plain = true;
        p.silentClear = true;
        for (int m = 0; m < 4; ++m)
        {
            p.plain = p.plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
            p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
        }
    }

    if (! Masked || s >= 3)
        _mm_storeu_pd (xs[s - 3], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (p.carry), 3)));
}

// The least magnitude of two new states (vrangepd: a selection, the sign cleared) into least.
template <bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void gatherLeast (__m512d& least, __mmask8 active, __m512d n1, __m512d n2) noexcept
{
    const auto m = _mm512_range_pd (n1, n2, 0x0a);
    least = Masked ? _mm512_mask_min_pd (least, active, least, m) : _mm512_min_pd (least, m);
}

// The envelopes of two pipelines (pairs q to q + 3) in one register, one lane per band: the bands of the
// first pipeline in the even lanes, those of the second in the odd ones, so band k of either sits in lanes
// 2k and 2k + 1 as band k of one pipeline does.
struct JointEnvelope
{
    __m512d level, reference, attack, release;
};

// How a step without checks treats the envelope: its own pipeline's (ownEnvelope), none, handing the
// detector's output on to the second pipeline (handOn), or both pipelines' (jointEnvelope).
constexpr int ownEnvelope = 0, handOn = 1, jointEnvelope = 2;

// One step of the pipeline without the checks (see quadSpeculate): the arithmetic of quadStep's
// usual branch, taken for granted, while least and quietest gather what would have decided it.
// The envelope times come in registers: the row stores could otherwise alias them.
template <int Kind, bool Revised, int Env, bool FadeMoving, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStepRaw (QuadPipe<Kind>& p, __m512d& least, __m512d& quietest,
                                                                            double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                            double (*xs)[DspEngine::maxChannels],
                                                                            double (*ps)[DspEngine::maxChannels], int s, int last,
                                                                            __m512d c5, __m512d r400) noexcept
{
    const auto one = _mm512_set1_pd (1.0);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);

    const auto firstBand = Masked ? std::max (0, s - last) : 0, lastBand = Masked ? std::min (s, 3) : 3;
    const auto active = Masked ? (__mmask8) (((1u << (2 * lastBand + 2)) - 1u) & ~((1u << (2 * firstBand)) - 1u)) : (__mmask8) 0xff;
    const auto row = [s, last] (int g) noexcept { return Masked ? std::clamp (s - g, 0, last) : s - g; };

    const auto x = _mm_loadu_pd (xs[row (0)]);
    if (Env != jointEnvelope && (! Masked || s <= last))
        _mm_store_pd (saved[s], x);
    const auto in = _mm512_permutex2var_pd (p.carry, enter, _mm512_castpd128_pd512 (x));
    auto z = in;
    if constexpr (Revised)
        z = loadQuadRows (ps[row (0)], ps[row (1)], ps[row (2)], ps[row (3)]);
    if constexpr (FadeMoving)
    {
        const auto next = _mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (one, p.fade), c5));
        p.fade = Masked ? _mm512_mask_mov_pd (p.fade, active, next) : next;
    }

    constexpr int largestMagnitude = 0x0b;
    auto dOut = z;
    for (int f = 0; f < Kind; ++f)
    {
        const auto dt = tickRawWide (dOut, p.detector[f], p.d1[f], p.d2[f]);
        gatherLeast<Masked> (least, active, dt.n1, dt.n2);
        p.d1[f] = keepActive<Masked> (active, p.d1[f], dt.n1);
        p.d2[f] = keepActive<Masked> (active, p.d2[f], dt.n2);
        dOut = dt.y;
    }
    __m512d g;
    if constexpr (Env == ownEnvelope)
        g = _mm512_range_pd (dOut, _mm512_permute_pd (dOut, 0x55), largestMagnitude);
    else if constexpr (Env == handOn)
        _mm512_store_pd (handed[s], dOut);
    else
    {
        // The same selections as above, channel 0 against channel 1 of each band.
        const auto first = _mm512_load_pd (handed[s]);
        g = _mm512_range_pd (_mm512_unpacklo_pd (first, dOut), _mm512_unpackhi_pd (first, dOut), largestMagnitude);
    }
    if constexpr (Env != handOn)
        quietest = Masked ? _mm512_mask_min_pd (quietest, active, quietest, g) : _mm512_min_pd (quietest, g);

    const auto ft = tickRawWide (in, p.coeff, p.s1, p.s2);
    gatherLeast<Masked> (least, active, ft.n1, ft.n2);
    p.s1 = keepActive<Masked> (active, p.s1, ft.n1);
    p.s2 = keepActive<Masked> (active, p.s2, ft.n2);
    p.carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (ft.y, in), p.fade));

    if constexpr (Env == ownEnvelope)
    {
        const auto rising = _mm512_cmp_pd_mask (g, p.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, p.release, p.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (p.level, g), k));
        p.reference = keepActive<Masked> (active, p.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (p.reference, level), r400)));
        p.level = keepActive<Masked> (active, p.level, level);
    }
    else if constexpr (Env == jointEnvelope)
    {
        const auto rising = _mm512_cmp_pd_mask (g, je.level, _CMP_GT_OQ);
        const auto k = _mm512_mask_blend_pd (rising, je.release, je.attack);
        const auto level = _mm512_add_pd (g, _mm512_mul_pd (_mm512_sub_pd (je.level, g), k));
        je.reference = keepActive<Masked> (active, je.reference, _mm512_add_pd (level, _mm512_mul_pd (_mm512_sub_pd (je.reference, level), r400)));
        je.level = keepActive<Masked> (active, je.level, level);
    }

    if (! Masked || s >= 3)
        _mm_storeu_pd (xs[s - 3], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (p.carry), 3)));
}

template <int Kind, bool Revised, int Env, bool FadeMoving>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void quadStepsRaw (QuadPipe<Kind>& w, __m512d& least, __m512d& quietest,
                                                                             double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                             double (*xs)[DspEngine::maxChannels],
                                                                             double (*ps)[DspEngine::maxChannels], int length,
                                                                             const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm512_set1_pd (t.c5), r400 = _mm512_set1_pd (t.r400);
    const auto last = length - 1, steps = length + 3;
    const auto fillTo = std::min (3, length);
    int s = 0;
    for (; s < fillTo; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, true> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
    for (; s < length; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, false> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
    for (; s < steps; ++s)
        quadStepRaw<Kind, Revised, Env, FadeMoving, true> (w, least, quietest, saved, handed, je, xs, ps, s, last, c5, r400);
}

template <int Kind, bool Revised, int Env>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void runRaw (QuadPipe<Kind>& w, __m512d& least, __m512d& quietest,
                                                                       double (*saved)[2], double (*handed)[8], JointEnvelope& je,
                                                                       double (*xs)[DspEngine::maxChannels],
                                                                       double (*ps)[DspEngine::maxChannels], int length,
                                                                       const EnvelopeTimes& t) noexcept
{
    if (w.fadeMoving)
        quadStepsRaw<Kind, Revised, Env, true> (w, least, quietest, saved, handed, je, xs, ps, length, t);
    else
        quadStepsRaw<Kind, Revised, Env, false> (w, least, quietest, saved, handed, je, xs, ps, length, t);
}

// Whether a period without checks may be kept: no state non-finite at its end, every new state at least
// 1e-25 in magnitude, every level above 1e-10 (see quadSpeculate).
template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __mmask8 brokenLanes (const QuadPipe<Kind>& w) noexcept
{
    constexpr int notFinite = 0x01 | 0x08 | 0x10 | 0x80; // quiet NaN, +inf, -inf, signalling NaN
    auto broken = (__mmask8) (_mm512_fpclass_pd_mask (w.s1, notFinite) | _mm512_fpclass_pd_mask (w.s2, notFinite));
    for (int f = 0; f < Kind; ++f)
        broken = (__mmask8) (broken | _mm512_fpclass_pd_mask (w.d1[f], notFinite) | _mm512_fpclass_pd_mask (w.d2[f], notFinite));
    return broken;
}

__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline bool keptLanes (__m512d least, __m512d quietest) noexcept
{
    return _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (least, _mm512_set1_pd (1e-25), _CMP_GE_OQ), quietest, _mm512_set1_pd (1e-10),
                                    _CMP_GT_OQ)
        == 0xff;
}

// Every step of pairs q and q + 1 over one period as one pipeline in a 512-bit register: bands A, B, C, D
// (two lanes each) work on samples s, s - 1, s - 2, s - 3 at step s, so the four recursions are independent
// within a step. Band A takes its sample from the row, bands B to D the output the band before made at the
// previous step, passed on in the register; band D's output goes back to the rows. In the first and last
// three steps some bands have no sample: their lanes keep every state. Every lane performs exactly the
// per-sample arithmetic of the 256-bit pair kernels; a fade on its fixed point stays there under the step,
// so all lanes take it while any lane of the four bands still moves.
template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void loadQuad (QuadPipe<Kind>& p, const DynamicGroup& dg, int q,
                                                                         const EnvelopeTimes& t) noexcept
{
    static_assert (Kind > 0);
    for (int m = 0; m < 5; ++m)
    {
        p.coeff[m] = joinPairs (dg.coeff[q][0][m], dg.coeff[q + 1][0][m]);
        for (int f = 0; f < Kind; ++f)
            p.detector[f][m] = joinPairs (dg.detector[q][f][m], dg.detector[q + 1][f][m]);
    }
    for (int f = 0; f < Kind; ++f)
    {
        p.d1[f] = joinPairs (dg.detectorState[q][f][0], dg.detectorState[q + 1][f][0]);
        p.d2[f] = joinPairs (dg.detectorState[q][f][1], dg.detectorState[q + 1][f][1]);
    }
    p.s1 = joinPairs (dg.state[q][0][0], dg.state[q + 1][0][0]);
    p.s2 = joinPairs (dg.state[q][0][1], dg.state[q + 1][0][1]);
    // Pair q + 1 follows pair q in the per-pair rows.
    p.fade = _mm512_loadu_pd (dg.fade[q]);
    p.level = _mm512_loadu_pd (dg.level[q]);
    p.reference = _mm512_loadu_pd (dg.reference[q]);
    p.attack = _mm512_loadu_pd (dg.attack[q]);
    p.release = _mm512_loadu_pd (dg.release[q]);
    p.carry = _mm512_setzero_pd();
    p.fadeMoving = _mm512_cmp_pd_mask (_mm512_add_pd (p.fade, _mm512_mul_pd (_mm512_sub_pd (_mm512_set1_pd (1.0), p.fade), _mm512_set1_pd (t.c5))),
                                       p.fade, _CMP_NEQ_UQ)
                != 0;
    p.plain = true;
    p.silentClear = true;
    for (int m = 0; m < 4; ++m)
    {
        p.plain = p.plain && dg.ready[2 * q + m] && dg.hold[2 * q + m] == 0;
        p.silentClear = p.silentClear && dg.silent[2 * q + m] == 0;
    }
}

template <int Kind>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void storeQuad (const QuadPipe<Kind>& p, DynamicGroup& dg, int q) noexcept
{
    for (int f = 0; f < Kind; ++f)
    {
        splitPairs (dg.detectorState[q][f][0], dg.detectorState[q + 1][f][0], p.d1[f]);
        splitPairs (dg.detectorState[q][f][1], dg.detectorState[q + 1][f][1], p.d2[f]);
    }
    splitPairs (dg.state[q][0][0], dg.state[q + 1][0][0], p.s1);
    splitPairs (dg.state[q][0][1], dg.state[q + 1][0][1], p.s2);
    _mm512_storeu_pd (dg.fade[q], p.fade);
    _mm512_storeu_pd (dg.level[q], p.level);
    _mm512_storeu_pd (dg.reference[q], p.reference);
}

// The whole period without the per-step checks, for a pipeline whose envelopes start plain (every band
// ready, no hold). It keeps exactly what quadStep keeps when every step takes its usual branch: every new
// state finite and at least 1e-25 in magnitude, every level above 1e-10. Whether that held is known at the
// end: the least magnitude of the new states and the least level are gathered as the steps go, and a
// state that ever turned non-finite leaves a non-finite state at the end (a non-finite s1 or s2 makes the
// output and so the next s1 non-finite, whatever the coefficients, and a lane keeps its states once its
// band has no sample). When any of it failed, the rows get their samples back and the group is untouched:
// the caller runs the period again with the checks. Otherwise the pipeline goes back to the group.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) bool quadSpeculate (DynamicGroup& dg, int q,
                                                                double (*xs)[DspEngine::maxChannels],
                                                                double (*ps)[DspEngine::maxChannels], int length,
                                                                const EnvelopeTimes& t) noexcept
{
    QuadPipe<Kind> p;
    loadQuad (p, dg, q, t);
    alignas (16) double saved[DspEngine::controlInterval][2];
    const auto infinite = _mm512_set1_pd (std::numeric_limits<double>::infinity());
    auto least = infinite, quietest = infinite;

    JointEnvelope unused;
    runRaw<Kind, Revised, ownEnvelope> (p, least, quietest, saved, nullptr, unused, xs, ps, length, t);

    if (brokenLanes (p) != 0 || ! keptLanes (least, quietest))
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (lanes::quadPeriodsRedone);
        return false;
    }

    for (int m = 0; m < 4; ++m)
        dg.silent[2 * q + m] = 0;
    storeQuad (p, dg, q);
    lanes::countPeriod (lanes::quadPeriodsKept);
    return true;
}

// Whether the bands of pairs q on start the period ready, with no hold: the envelope's usual branch.
inline bool plainEnvelopes (const DynamicGroup& dg, int q, int bands) noexcept
{
    for (int m = 2 * q; m < 2 * q + bands; ++m)
        if (! dg.ready[m] || dg.hold[m] != 0)
            return false;
    return true;
}

// The period with every check, step by step.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void quadChecked (QuadPipe<Kind>& p, DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                              double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    const auto last = length - 1, steps = length + 3;
    const auto fillTo = std::min (3, length); // steps before every band has a sample
    int s = 0;
    for (; s < fillTo; ++s)
        quadStep<Kind, Revised, true> (p, dg, q, xs, ps, s, last, t);
    for (; s < length; ++s)
        quadStep<Kind, Revised, false> (p, dg, q, xs, ps, s, last, t);
    for (; s < steps; ++s)
        quadStep<Kind, Revised, true> (p, dg, q, xs, ps, s, last, t);
}

template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void dynamicQuadAvx512 (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                           double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (plainEnvelopes (dg, q, 4) && quadSpeculate<Kind, Revised> (dg, q, xs, ps, length, t))
        return;
    QuadPipe<Kind> p;
    loadQuad (p, dg, q, t);
    quadChecked<Kind, Revised> (p, dg, q, xs, ps, length, t);
    storeQuad (p, dg, q);
}

// Two pipelines in a row (pairs q, q + 1 and then q + 2, q + 3), as quadSpeculate, sharing one envelope
// register: the first hands its detector's output on to the second, which runs every band's envelope.
template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) bool octSpeculate (DynamicGroup& dg, int q,
                                                               double (*xs)[DspEngine::maxChannels],
                                                               double (*ps)[DspEngine::maxChannels], int length,
                                                               const EnvelopeTimes& t) noexcept
{
    QuadPipe<Kind> px, py;
    loadQuad (px, dg, q, t);
    loadQuad (py, dg, q + 2, t);
    alignas (16) double saved[DspEngine::controlInterval][2];
    alignas (64) double handed[DspEngine::controlInterval + 3][8];
    JointEnvelope je { _mm512_unpacklo_pd (px.level, py.level), _mm512_unpacklo_pd (px.reference, py.reference),
                       _mm512_unpacklo_pd (px.attack, py.attack), _mm512_unpacklo_pd (px.release, py.release) };
    const auto infinite = _mm512_set1_pd (std::numeric_limits<double>::infinity());
    auto least = infinite, quietest = infinite;

    runRaw<Kind, Revised, handOn> (px, least, quietest, saved, handed, je, xs, ps, length, t);
    runRaw<Kind, Revised, jointEnvelope> (py, least, quietest, nullptr, handed, je, xs, ps, length, t);

    if ((brokenLanes (px) | brokenLanes (py)) != 0 || ! keptLanes (least, quietest))
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (lanes::octPeriodsRedone);
        return false;
    }

    px.level = _mm512_permute_pd (je.level, 0x00);
    py.level = _mm512_permute_pd (je.level, 0xff);
    px.reference = _mm512_permute_pd (je.reference, 0x00);
    py.reference = _mm512_permute_pd (je.reference, 0xff);
    for (int m = 0; m < 8; ++m)
        dg.silent[2 * q + m] = 0;
    storeQuad (px, dg, q);
    storeQuad (py, dg, q + 2);
    lanes::countPeriod (lanes::octPeriodsKept);
    return true;
}

template <int Kind, bool Revised>
__attribute__ ((target ("avx512f,avx512dq"))) void dynamicOctAvx512 (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                          double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (plainEnvelopes (dg, q, 8) && octSpeculate<Kind, Revised> (dg, q, xs, ps, length, t))
        return;
    for (const auto first : { q, q + 2 })
    {
        QuadPipe<Kind> p;
        loadQuad (p, dg, first, t);
        quadChecked<Kind, Revised> (p, dg, first, xs, ps, length, t);
        storeQuad (p, dg, first);
    }
}

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif

// Pairs q and q + 1 of a dynamic group over one period as one pipeline in two 256-bit registers: the first
// holds bands A and B (samples s and s - 1 at step s), the second C and D (s - 2 and s - 3), so the four
// recursions are independent within a step. Band A takes its sample from the row, bands B to D the output
// the band before made at the previous step, passed on in the registers; band D's output goes back to the
// rows. In the first and last three steps some bands have no sample: their lanes keep every state. Every
// lane performs exactly the per-sample arithmetic of dynamicAlone() and heldStep() (a fade on its fixed
// point stays there under the step, so both registers take it while any lane still moves).
template <int Kind>
struct TwinPipe
{
    // The group's coefficients, read in place as operands of the products (see pairsOf).
    const __m256d* coeff[2];
    const __m256d* detector[2][Kind];
    __m256d s1[2], s2[2], d1[2][Kind], d2[2][Kind], fade[2], carry[2];
    // Bands A, C, B, D; swing is the XOR of the attack and release coefficients' bits.
    __m256d level, reference, swing, release;
};

// A group's coefficients as the unchecked steps read them: from memory, as operands of the products, with no
// copy. Without the opaque pointer the compiler may hoist them into registers that the states need.
__attribute__ ((always_inline)) inline const __m256d* pairsOf (const double (*c)[4]) noexcept
{
    const auto* p = reinterpret_cast<const __m256d*> (c);
    asm ("" : "+r"(p));
    return p;
}

__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRawHeld (__m256d x, const __m256d* c, __m256d s1, __m256d s2) noexcept
{
    const auto y = _mm256_add_pd (_mm256_mul_pd (c[0], x), s1);
    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (c[1], x), _mm256_mul_pd (c[3], y)), s2);
    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (c[2], x), _mm256_mul_pd (c[4], y));
    return { y, n1, n2 };
}

// The same tick for a band-pass detector (b1 exactly 0, b2 exactly -b0) on negated states e1 = -s1 and
// e2 = -s2: y = b0 x - e1 is b0 x + s1; -(a1 y + e2) is 0 x - a1 y + s2 and -(b0 x + a2 y) is -b0 x - a2 y
// (negation is exact and rounding symmetric). The two forms can differ only in the sign of a new state of
// zero, which the caller's least magnitude rejects, and a non-finite x leaves non-finite states in both.
// Three products and three sums where the plain form takes five and four; n1 and n2 return the new
// negated states.
__attribute__ ((target ("avx"), always_inline)) inline RawTick tickRawBand (__m256d x, const __m256d* c, __m256d e1, __m256d e2) noexcept
{
    const auto bx = _mm256_mul_pd (c[0], x);
    const auto y = _mm256_sub_pd (bx, e1);
    return { y, _mm256_add_pd (_mm256_mul_pd (c[3], y), e2), _mm256_add_pd (bx, _mm256_mul_pd (c[4], y)) };
}

// Which bands have a sample at a step: bit g for band g (A to D). Every step in the middle of a period
// has all four; the first three and the last three only some, known when the code is made. The lanes of
// the bands with a sample, as blend masks: the first register (A, A, B, B), the second (C, C, D, D) and
// the envelope's order (A, C, B, D).
constexpr int allBands = 0xf;
constexpr int pairLanes (int active, int r) noexcept
{
    return (((active >> (2 * r)) & 1) != 0 ? 0x3 : 0) | (((active >> (2 * r + 1)) & 1) != 0 ? 0xc : 0);
}
constexpr int envelopeLanes (int active) noexcept
{
    return (active & 1) | ((active >> 2) & 1) << 1 | ((active >> 1) & 1) << 2 | ((active >> 3) & 1) << 3;
}

// next in the lanes of Lanes, old in the others.
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline __m256d keepOn (__m256d old, __m256d next) noexcept
{
    if constexpr (Lanes == 0xf)
        return next;
    else if constexpr (Lanes == 0)
        return old;
    else
        return _mm256_blend_pd (old, next, Lanes);
}

// |x| in every lane.
__attribute__ ((target ("avx"), always_inline)) inline __m256d magnitudeOf (__m256d x) noexcept
{
    return _mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
}

// Folds a tick's new states into the least magnitude (see twinStepRaw).
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline void foldLeast (__m256d& least, __m256d n1, __m256d n2) noexcept
{
    least = keepOn<Lanes> (least, _mm256_min_pd (least, _mm256_min_pd (magnitudeOf (n1), magnitudeOf (n2))));
}

// keepOn() and foldLeast() for register r of the pipeline at a step where the bands in Active have a sample.
template <int Active>
__attribute__ ((target ("avx"), always_inline)) inline __m256d keepPair (int r, __m256d old, __m256d next) noexcept
{
    return r == 0 ? keepOn<pairLanes (Active, 0)> (old, next) : keepOn<pairLanes (Active, 1)> (old, next);
}

// Folds a tick's new states into the AND of their bits, which with the sign cleared bounds every magnitude
// from below (see SteadyChecks::bits).
template <int Lanes>
__attribute__ ((target ("avx"), always_inline)) inline void foldBits (__m256d& bits, __m256d n1, __m256d n2) noexcept
{
    bits = keepOn<Lanes> (bits, _mm256_and_pd (bits, _mm256_and_pd (n1, n2)));
}

template <int Active, SteadyChecks Checks = SteadyChecks::least>
__attribute__ ((target ("avx"), always_inline)) inline void foldPair (int r, __m256d& least, __m256d n1, __m256d n2) noexcept
{
    if constexpr (Checks == SteadyChecks::bits)
    {
        if (r == 0)
            foldBits<pairLanes (Active, 0)> (least, n1, n2);
        else
            foldBits<pairLanes (Active, 1)> (least, n1, n2);
    }
    else if (r == 0)
        foldLeast<pairLanes (Active, 0)> (least, n1, n2);
    else
        foldLeast<pairLanes (Active, 1)> (least, n1, n2);
}

// One step s of the pipeline without the checks: the arithmetic of heldStep()'s usual branch taken for
// granted, while least gathers (over the lanes with a sample) what decides whether it may be kept: with
// Checks least, the least magnitude of the new states and of the levels scaled by 2^-50; with bits, the
// AND of the bits of the new states and of the levels scaled by 2^-30 (see twinSpeculate). Active: the bands
// with a sample.
template <int Kind, bool Revised, bool FadeMoving, bool Band, SteadyChecks Checks, int Active>
__attribute__ ((target ("avx"), always_inline)) inline void twinStepRaw (TwinPipe<Kind>& p, __m256d& least, double (*saved)[2],
                                                                        double (*xs)[DspEngine::maxChannels],
                                                                        double (*ps)[DspEngine::maxChannels], int s,
                                                                        __m256d c5, __m256d r400) noexcept
{
    constexpr int envelope = envelopeLanes (Active);
    // Band g's row, or nothing for a band without a sample (its lanes' values are never kept).
    const auto rowOf = [s] (const double (*rows)[DspEngine::maxChannels], int g) noexcept {
        return ((Active >> g) & 1) != 0 ? _mm_loadu_pd (rows[s - g]) : _mm_setzero_pd();
    };

    const auto x = rowOf (xs, 0);
    if constexpr ((Active & 1) != 0)
        _mm_store_pd (saved[s], x);
    __m256d in[2], z[2];
    in[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), _mm256_castpd256_pd128 (p.carry[0]), 1);
    in[1] = _mm256_permute2f128_pd (p.carry[0], p.carry[1], 0x21);
    z[0] = in[0];
    z[1] = in[1];
    if constexpr (Revised)
    {
        z[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (rowOf (ps, 0)), rowOf (ps, 1), 1);
        z[1] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (rowOf (ps, 2)), rowOf (ps, 3), 1);
    }

    // The filters first: their outputs go on to the next bands at the next step, the longest chain.
    for (int r = 0; r < 2; ++r)
    {
        if constexpr (FadeMoving)
            p.fade[r] = keepPair<Active> (r, p.fade[r], _mm256_add_pd (p.fade[r], _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), p.fade[r]), c5)));
        const auto ft = tickRawHeld (in[r], p.coeff[r], p.s1[r], p.s2[r]);
        foldPair<Active, Checks> (r, least, ft.n1, ft.n2);
        p.s1[r] = keepPair<Active> (r, p.s1[r], ft.n1);
        p.s2[r] = keepPair<Active> (r, p.s2[r], ft.n2);
        p.carry[r] = _mm256_add_pd (in[r], _mm256_mul_pd (_mm256_sub_pd (ft.y, in[r]), p.fade[r]));
    }

    __m256d g[2];
    for (int r = 0; r < 2; ++r)
    {
        auto d = z[r];
        for (int f = 0; f < Kind; ++f)
        {
            const auto dt = Band ? tickRawBand (d, p.detector[r][f], p.d1[r][f], p.d2[r][f])
                                 : tickRawHeld (d, p.detector[r][f], p.d1[r][f], p.d2[r][f]);
            foldPair<Active, Checks> (r, least, dt.n1, dt.n2);
            p.d1[r][f] = keepPair<Active> (r, p.d1[r][f], dt.n1);
            p.d2[r][f] = keepPair<Active> (r, p.d2[r][f], dt.n2);
            d = dt.y;
        }
        g[r] = d;
    }
    // The larger of each band's two channels, in the envelope's order (A, C, B, D).
    const auto level = _mm256_max_pd (magnitudeOf (_mm256_unpacklo_pd (g[0], g[1])), magnitudeOf (_mm256_unpackhi_pd (g[0], g[1])));
    // Every level above 1e-10 (the envelope's usual branch) shares least's register: scaled by 2^-50
    // (exact), a level passes the least-magnitude test there only if it is at least 1.13e-10; scaled by
    // 2^-30, the bit test's bound of 2^-63 only if it is at least 1.16e-10.
    if constexpr (Checks == SteadyChecks::bits)
        least = keepOn<envelope> (least, _mm256_and_pd (least, _mm256_mul_pd (level, _mm256_set1_pd (0x1p-30))));
    else
        least = keepOn<envelope> (least, _mm256_min_pd (least, _mm256_mul_pd (level, _mm256_set1_pd (0x1p-50))));

    const auto rising = _mm256_cmp_pd (level, p.level, _CMP_GT_OQ);
    // The attack coefficient where rising, else the release one: release ^ (attack ^ release) is attack.
    const auto coeff = _mm256_xor_pd (p.release, _mm256_and_pd (rising, p.swing));
    const auto next = _mm256_add_pd (level, _mm256_mul_pd (_mm256_sub_pd (p.level, level), coeff));
    const auto reference = _mm256_add_pd (next, _mm256_mul_pd (_mm256_sub_pd (p.reference, next), r400));
    p.level = keepOn<envelope> (p.level, next);
    p.reference = keepOn<envelope> (p.reference, reference);

    if constexpr ((Active & 8) != 0)
        _mm_storeu_pd (xs[s - 3], _mm256_extractf128_pd (p.carry[1], 1));
}

template <int Kind, bool Revised, bool FadeMoving, bool Band, SteadyChecks Checks>
__attribute__ ((target ("avx"), always_inline)) inline void twinStepsRaw (TwinPipe<Kind>& p, __m256d& least, double (*saved)[2],
                                                                         double (*xs)[DspEngine::maxChannels],
                                                                         double (*ps)[DspEngine::maxChannels], int length,
                                                                         const EnvelopeTimes& t) noexcept
{
    const auto c5 = _mm256_set1_pd (t.c5), r400 = _mm256_set1_pd (t.r400);
    const auto last = length - 1;
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x1> (p, least, saved, xs, ps, 0, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x3> (p, least, saved, xs, ps, 1, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x7> (p, least, saved, xs, ps, 2, c5, r400);
#pragma GCC unroll 2
    for (int s = 3; s <= last; ++s)
        twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, allBands> (p, least, saved, xs, ps, s, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0xe> (p, least, saved, xs, ps, last + 1, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0xc> (p, least, saved, xs, ps, last + 2, c5, r400);
    twinStepRaw<Kind, Revised, FadeMoving, Band, Checks, 0x8> (p, least, saved, xs, ps, last + 3, c5, r400);
}

// The whole period of pairs q and q + 1 (length >= 4) without the per-step checks, for bands whose
// envelopes start plain (every band ready, no hold; see plainEnvelopes). It keeps exactly what the checked
// kernels keep when every step takes its usual branch: every new state finite and at least 1e-25 in
// magnitude, every level above 1e-10. A state that ever turned non-finite leaves a non-finite state at the
// end (a non-finite s1 or s2 makes the output and so the next s1 non-finite, whatever the coefficients, and
// a lane keeps its states once its band has no sample), so the sum of the final states is finite only if
// none did. With Checks least the steps gather the exact least magnitude; with bits, the AND of the bits
// (one operation per state where the least magnitude takes two), which with the sign cleared is no larger
// than any magnitude folded into it: kept only if it is at least 2^-63, every state is above 1e-25 and every
// level (scaled by 2^-30) at least 2^-33, above 1e-10. It is so whenever every value folded lies in
// [2^-63, 2), where their exponent fields share their upper bits. When any of it failed, the rows
// get their samples back and the group is untouched: the caller runs the period again (with the exact
// least magnitude, or with every check), and false says so.
template <int Kind, bool Revised, SteadyChecks Checks>
__attribute__ ((target ("avx"))) bool twinSpeculate (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                   double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    static_assert (Kind > 0);
    TwinPipe<Kind> p;
    auto fadeMoving = false;
    for (int r = 0; r < 2; ++r)
    {
        const auto k = q + r;
        p.coeff[r] = pairsOf (dg.coeff[k][0]);
        for (int f = 0; f < Kind; ++f)
            p.detector[r][f] = pairsOf (dg.detector[k][f]);
        p.s1[r] = _mm256_load_pd (dg.state[k][0][0]);
        p.s2[r] = _mm256_load_pd (dg.state[k][0][1]);
        for (int f = 0; f < Kind; ++f)
        {
            p.d1[r][f] = _mm256_load_pd (dg.detectorState[k][f][0]);
            p.d2[r][f] = _mm256_load_pd (dg.detectorState[k][f][1]);
        }
        p.fade[r] = _mm256_load_pd (dg.fade[k]);
        p.carry[r] = _mm256_setzero_pd();
        const auto next = _mm256_add_pd (p.fade[r], _mm256_mul_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), p.fade[r]), _mm256_set1_pd (t.c5)));
        fadeMoving = fadeMoving || _mm256_movemask_pd (_mm256_cmp_pd (next, p.fade[r], _CMP_NEQ_UQ)) != 0;
    }
    p.level = gatherEnvelope (q, dg.level);
    p.reference = gatherEnvelope (q, dg.reference);
    p.release = gatherEnvelope (q, dg.release);
    p.swing = _mm256_xor_pd (gatherEnvelope (q, dg.attack), p.release);

    // Band-pass detectors (every lane's b1 exactly 0 and b2 exactly -b0) run on negated states (see tickRawBand).
    const auto sign = _mm256_set1_pd (-0.0);
    auto band = Kind == 1;
    for (int r = 0; r < 2 && band; ++r)
    {
        const auto* c = dg.detector[q + r][0];
        const auto zero = _mm256_cmp_pd (_mm256_load_pd (c[1]), _mm256_setzero_pd(), _CMP_EQ_OQ);
        const auto opposite = _mm256_cmp_pd (_mm256_load_pd (c[2]), _mm256_xor_pd (_mm256_load_pd (c[0]), sign), _CMP_EQ_OQ);
        band = _mm256_movemask_pd (_mm256_and_pd (zero, opposite)) == 0xf;
    }
    // Their coefficients as copies: the rows' stores cannot alias them.
    __m256d bandPass[2][5];
    if (band)
        for (int r = 0; r < 2; ++r)
        {
            p.d1[r][0] = _mm256_xor_pd (p.d1[r][0], sign);
            p.d2[r][0] = _mm256_xor_pd (p.d2[r][0], sign);
            for (int m = 0; m < 5; ++m)
                bandPass[r][m] = _mm256_load_pd (dg.detector[q + r][0][m]);
            p.detector[r][0] = bandPass[r];
        }

    alignas (16) double saved[DspEngine::controlInterval][2];
    constexpr auto bits = Checks == SteadyChecks::bits;
    auto least = bits ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) : _mm256_set1_pd (std::numeric_limits<double>::infinity());
    if (band)
    {
        if (fadeMoving)
            twinStepsRaw<Kind, Revised, true, Kind == 1, Checks> (p, least, saved, xs, ps, length, t);
        else
            twinStepsRaw<Kind, Revised, false, Kind == 1, Checks> (p, least, saved, xs, ps, length, t);
        for (int r = 0; r < 2; ++r)
        {
            p.d1[r][0] = _mm256_xor_pd (p.d1[r][0], sign);
            p.d2[r][0] = _mm256_xor_pd (p.d2[r][0], sign);
        }
    }
    else if (fadeMoving)
        twinStepsRaw<Kind, Revised, true, false, Checks> (p, least, saved, xs, ps, length, t);
    else
        twinStepsRaw<Kind, Revised, false, false, Checks> (p, least, saved, xs, ps, length, t);

    auto sum = _mm256_add_pd (_mm256_add_pd (p.s1[0], p.s2[0]), _mm256_add_pd (p.s1[1], p.s2[1]));
    for (int f = 0; f < Kind; ++f)
        sum = _mm256_add_pd (sum, _mm256_add_pd (_mm256_add_pd (p.d1[0][f], p.d2[0][f]), _mm256_add_pd (p.d1[1][f], p.d2[1][f])));
    const auto mask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto bound = bits ? _mm256_and_pd (least, mask) : least;
    const auto kept = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (sum, mask), _mm256_set1_pd (1.7976931348623157e308), _CMP_LE_OQ),
                                     _mm256_cmp_pd (bound, _mm256_set1_pd (bits ? 0x1p-63 : 1e-25), _CMP_GE_OQ));
    if (_mm256_movemask_pd (kept) != 0xf)
    {
        for (int r = 0; r < length; ++r)
            _mm_storeu_pd (xs[r], _mm_load_pd (saved[r]));
        lanes::countPeriod (bits ? lanes::twinBitPeriodsRedone : lanes::twinPeriodsRedone);
        return false;
    }

    for (int r = 0; r < 2; ++r)
    {
        const auto k = q + r;
        _mm256_store_pd (dg.state[k][0][0], p.s1[r]);
        _mm256_store_pd (dg.state[k][0][1], p.s2[r]);
        for (int f = 0; f < Kind; ++f)
        {
            _mm256_store_pd (dg.detectorState[k][f][0], p.d1[r][f]);
            _mm256_store_pd (dg.detectorState[k][f][1], p.d2[r][f]);
        }
        _mm256_store_pd (dg.fade[k], p.fade[r]);
    }
    scatterEnvelope (q, dg.level, p.level);
    scatterEnvelope (q, dg.reference, p.reference);
    for (int m = 0; m < 4; ++m)
        dg.silent[2 * q + m] = 0;
    lanes::countPeriod (lanes::twinPeriodsKept);
    if constexpr (bits)
        lanes::countPeriod (lanes::twinBitPeriodsKept);
    return true;
}

// Pairs q and q + 1 over one period without the per-step checks where their envelopes start plain: with
// the bit test first, and with the exact least magnitude where that fails (large states, whispers or
// quiet detectors), after which the group's next periods start there for a while (dg.bitsDoubt counts
// them). Returns whether a period was kept; otherwise the caller runs it with every check.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) bool twinUnchecked (DynamicGroup& dg, int q, double (*xs)[DspEngine::maxChannels],
                                                   double (*ps)[DspEngine::maxChannels], int length, const EnvelopeTimes& t) noexcept
{
    if (! plainEnvelopes (dg, q, 4))
        return false;
    if (dg.bitsDoubt > 0)
        --dg.bitsDoubt;
    else
    {
        if (twinSpeculate<Kind, Revised, SteadyChecks::bits> (dg, q, xs, ps, length, t))
            return true;
        dg.bitsDoubt = 48;
    }
    return twinSpeculate<Kind, Revised, SteadyChecks::least> (dg, q, xs, ps, length, t);
}

// One band of pair q alone (h = 0: band A at the start of the period, h = 2: band B at its end), in the
// per-sample arithmetic of the engine's stereo pair step. VEX-encoded like its callers.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicAlone (DynamicGroup& dg, int q, int h, int count, double* x, const double* p,
                                                  const EnvelopeTimes& t) noexcept
{
    auto& fade = dg.fade[q][h];
    fade += (1.0 - fade) * t.c5;
    dg.fade[q][h + 1] = fade;

    const auto in = Lanes::load (x);
    auto g = 0.0;
    if constexpr (Kind > 0)
    {
        const auto z = Revised ? Lanes::load (p) : in;
        auto d = Lanes::tick<4> (z, &dg.detector[q][0][0][h], &dg.detectorState[q][0][0][h], &dg.detectorState[q][0][1][h]);
        if constexpr (Kind == 2)
            d = Lanes::tick<4> (d, &dg.detector[q][1][0][h], &dg.detectorState[q][1][0][h], &dg.detectorState[q][1][1][h]);
        g = std::max (std::max (0.0, std::abs (Lanes::first (d))), std::abs (Lanes::second (d)));
    }

    auto y = in;
    for (int j = 0; j < count; ++j)
        y = Lanes::tick<4> (y, &dg.coeff[q][j][0][h], &dg.state[q][j][0][h], &dg.state[q][j][1][h]);
    Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));

    const auto member = 2 * q + h / 2;
    envelopeStep (g, dg.level[q][h], dg.reference[q][h], dg.hold[member], dg.silent[member], dg.ready[member], dg.attack[q][h],
                  dg.release[q][h], t);
    dg.level[q][h + 1] = dg.level[q][h];
    dg.reference[q][h + 1] = dg.reference[q][h];
}

// Every step of a dynamic group over one period, pair after pair (a pair only needs the previous pair's
// output at the same samples). Within a pair band A runs at sample s and band B at s - 1; at either end of
// the period one band of the pair runs alone.
template <int Kind, bool Revised>
__attribute__ ((target ("avx"))) void dynamicStepsAvx (DynamicGroup& dg, int pairs, int count, int kind,
                                                     double (*xs)[DspEngine::maxChannels], double (*ps)[DspEngine::maxChannels],
                                                     int length, const EnvelopeTimes& t) noexcept
{
    for (int q = 0; q < pairs;)
    {
        if constexpr (Kind > 0)
        {
            if (count == 1 && q + 3 < pairs && lanes::widestLanes && dynamicWidest)
            {
                dynamicOctAvx512<Kind, Revised> (dg, q, xs, ps, length, t);
                q += 4;
                continue;
            }
            if (count == 1 && q + 1 < pairs && lanes::widestLanes && dynamicWidest)
            {
                dynamicQuadAvx512<Kind, Revised> (dg, q, xs, ps, length, t);
                q += 2;
                continue;
            }
        }
        if (count == 1 && q + 1 < pairs && length >= 4)
        {
            if constexpr (Kind > 0)
                if (twinUnchecked<Kind, Revised> (dg, q, xs, ps, length, t))
                {
                    q += 2;
                    continue;
                }
            // Two pairs side by side, the second two samples behind the first.
            dynamicAlone<Kind, Revised> (dg, q, 0, count, xs[0], ps[0], t);
            dynamicPairHeldAvx<Kind, Revised> (dg, q, xs, ps, 1, 3, t);
            dynamicAlone<Kind, Revised> (dg, q + 1, 0, count, xs[0], ps[0], t);
            dynamicTwoPairsHeldAvx<Kind, Revised> (dg, q, xs, ps, 3, length, t);
            dynamicAlone<Kind, Revised> (dg, q, 2, count, xs[length - 1], ps[length - 1], t);
            dynamicPairHeldAvx<Kind, Revised> (dg, q + 1, xs, ps, length - 2, length, t);
            dynamicAlone<Kind, Revised> (dg, q + 1, 2, count, xs[length - 1], ps[length - 1], t);
            q += 2;
            continue;
        }

        dynamicAlone<Kind, Revised> (dg, q, 0, count, xs[0], ps[0], t);
        if (count == 1)
            dynamicPairHeldAvx<Kind, Revised> (dg, q, xs, ps, 1, length, t);
        else
        {
            auto plain = dg.ready[2 * q] && dg.ready[2 * q + 1] && dg.hold[2 * q] == 0 && dg.hold[2 * q + 1] == 0;
            for (int s = 1; s < length; ++s)
                dynamicPairStep<Kind, Revised> (dg, q, count, xs[s], xs[s - 1], ps[s], ps[s - 1], plain, t);
        }
        dynamicAlone<Kind, Revised> (dg, q, 2, count, xs[length - 1], ps[length - 1], t);
        ++q;
    }
}

__attribute__ ((target ("avx"))) void dynamicSteps (DynamicGroup& dg, int pairs, int count, int kind, bool revised,
                                                  double (*xs)[DspEngine::maxChannels], double (*ps)[DspEngine::maxChannels], int length,
                                                  const EnvelopeTimes& t) noexcept
{
    switch (kind * 2 + (revised ? 1 : 0))
    {
        case 0:
        case 1: dynamicStepsAvx<0, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 2: dynamicStepsAvx<1, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 3: dynamicStepsAvx<1, true> (dg, pairs, count, kind, xs, ps, length, t); break;
        case 4: dynamicStepsAvx<2, false> (dg, pairs, count, kind, xs, ps, length, t); break;
        default: dynamicStepsAvx<2, true> (dg, pairs, count, kind, xs, ps, length, t); break;
    }
    _mm256_zeroupper(); // the compiler may leave the upper halves dirty, which slows all SSE code after it
}



// One register of a wide pipeline at a filling or draining step: the four bands' tick() with every
// check, and the crossfade; only the lanes of bands that have a sample at this step take their new states.
// Nearly always both new states are finite (then so is their sum) and at least 1e-25 in magnitude in
// every lane: then the checks keep them and y as they are, and only the test is paid. Otherwise the
// exact masks clear and flush lane by lane; a cleared section passes on the crossfade of +0, as tick()'s
// output of 0 does.
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void widePipelineStep (const SteadyPipelineWide& sp, int v,
                                                                                         __m512d in, __m512d& s1, __m512d& s2,
                                                                                         __m512d& carry, __mmask8 active) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    const auto& c = sp.coeff[v];
    auto y = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (c[0]), in), s1);
    auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[1]), in), _mm512_mul_pd (_mm512_load_pd (c[3]), y)), s2);
    auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[2]), in), _mm512_mul_pd (_mm512_load_pd (c[4]), y));
    const auto sumFinite = _mm512_cmp_pd_mask (_mm512_abs_pd (_mm512_add_pd (n1, n2)), largest, _CMP_LE_OQ);
    // The lesser magnitude of the two (exact; only read where both are finite).
    const auto inRange = _mm512_mask_cmp_pd_mask (sumFinite, _mm512_range_pd (n1, n2, 0x0a), tiny, _CMP_GE_OQ);
    if (__builtin_expect (inRange != 0xff, 0))
    {
        const auto m1 = _mm512_abs_pd (n1);
        const auto m2 = _mm512_abs_pd (n2);
        const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
        n1 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), n1);
        n2 = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), n2);
        y = _mm512_maskz_mov_pd (finite, y);
    }
    s1 = _mm512_mask_mov_pd (s1, active, n1);
    s2 = _mm512_mask_mov_pd (s2, active, n2);
    carry = _mm512_add_pd (in, _mm512_mul_pd (_mm512_sub_pd (y, in), _mm512_load_pd (sp.fade[v])));
}

// Every register of a wide pipeline at a step where every band has a sample: the same as
// widePipelineStep on each, with the likely test made once for all of them (the sum of every new state
// is finite only if each one is, and the least magnitude among them is exact then).
template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void wideFullStep (const SteadyPipelineWide& sp,
                                                                                     const __m512d (&in)[Vectors],
                                                                                     __m512d (&s1)[Vectors], __m512d (&s2)[Vectors],
                                                                                     __m512d (&carry)[Vectors]) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm512_set1_pd (1e-25);
    __m512d y[Vectors], sum[2], least[2];
    for (int v = 0; v < Vectors; ++v)
    {
        const auto& c = sp.coeff[v];
        y[v] = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (c[0]), in[v]), s1[v]);
        const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[1]), in[v]), _mm512_mul_pd (_mm512_load_pd (c[3]), y[v])),
                                       s2[v]);
        const auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (c[2]), in[v]), _mm512_mul_pd (_mm512_load_pd (c[4]), y[v]));
        s1[v] = n1;
        s2[v] = n2;
        const auto pairSum = _mm512_add_pd (n1, n2);
        const auto pairLeast = _mm512_range_pd (n1, n2, 0x0a);
        sum[v & 1] = v < 2 ? pairSum : _mm512_add_pd (sum[v & 1], pairSum);
        least[v & 1] = v < 2 ? pairLeast : _mm512_range_pd (least[v & 1], pairLeast, 0x0a);
    }
    if constexpr (Vectors > 1)
    {
        sum[0] = _mm512_add_pd (sum[0], sum[1]);
        least[0] = _mm512_range_pd (least[0], least[1], 0x0a);
    }
    const auto inRange = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (_mm512_abs_pd (sum[0]), largest, _CMP_LE_OQ), least[0], tiny,
                                                  _CMP_GE_OQ);
    if (__builtin_expect (inRange != 0xff, 0))
    {
        for (int v = 0; v < Vectors; ++v)
        {
            const auto m1 = _mm512_abs_pd (s1[v]);
            const auto m2 = _mm512_abs_pd (s2[v]);
            const auto finite = _mm512_mask_cmp_pd_mask (_mm512_cmp_pd_mask (m1, largest, _CMP_LE_OQ), m2, largest, _CMP_LE_OQ);
            s1[v] = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m1, tiny, _CMP_GE_OQ), s1[v]);
            s2[v] = _mm512_maskz_mov_pd (_mm512_mask_cmp_pd_mask (finite, m2, tiny, _CMP_GE_OQ), s2[v]);
            y[v] = _mm512_maskz_mov_pd (finite, y[v]);
        }
    }
    for (int v = 0; v < Vectors; ++v)
        carry[v] = _mm512_add_pd (in[v], _mm512_mul_pd (_mm512_sub_pd (y[v], in[v]), _mm512_load_pd (sp.fade[v])));
}

// Where a wide pipeline takes its samples and leaves its results: the rows, or (Planar) a stereo pair's
// two channels in place, read as readInputs() reads them (non-finite samples as 0) and written as the
// rows would hold them.
struct PipelineIo
{
    double (*rows)[DspEngine::maxChannels] = nullptr;
    double* a = nullptr;
    double* c = nullptr;
    // Room for the inputs of a stretch run without its per-step checks (a stereo pair per sample, as long
    // as the longest stretch), and the stretches still to run with them after one had to run again; with
    // no room every step runs its checks. One flat run of doubles: a planar stretch keeps its two channels
    // one after the other in it.
    double* spare = nullptr;
    int* doubt = nullptr;
};

// The steps in [from, to) of a wide pipeline of Vectors registers, states and passed values in
// registers. Where it fills or drains (Masked), the bands without a sample keep their states (the
// values they pass on are never read); in between every band has a sample.
template <int Vectors, bool Masked, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) void widePipelineSteps (SteadyPipelineWide& sp, int bands, const PipelineIo& io,
                                                           int length, int from, int to) noexcept
{
    auto* const rows = io.rows;
    auto* const a = io.a;
    auto* const c = io.c;
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto shift = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 15, 14);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);
    const auto last = bands - 1;
    const auto outLane = 2 * (last & 3);
    __m512d s1[Vectors], s2[Vectors], carry[Vectors];
    for (int v = 0; v < Vectors; ++v)
    {
        s1[v] = _mm512_load_pd (sp.s1[v]);
        s2[v] = _mm512_load_pd (sp.s2[v]);
        carry[v] = _mm512_load_pd (sp.carry[v]);
    }
    alignas (64) double outRow[8];

    for (int s = from; s < to; ++s)
    {
        // Bands jFirst to jLast have a sample at this step: two lanes each, 48 lanes in all.
        unsigned long long lanes = ~0ull;
        if constexpr (Masked)
        {
            const auto jFirst = std::max (0, s - length + 1), jLast = std::min (s, last);
            lanes = ((1ull << (2 * jLast + 2)) - 1) & ~((1ull << (2 * jFirst)) - 1);
        }
        const auto at = Masked ? std::min (s, length - 1) : s;
        __m128d pair;
        if constexpr (Planar)
        {
            pair = _mm_set_pd (c[at], a[at]);
            pair = _mm_and_pd (pair, _mm_cmple_pd (_mm_and_pd (pair, absMask), finiteLimit));
        }
        else
            pair = _mm_loadu_pd (rows[at]);
        const auto input = _mm512_castpd128_pd512 (pair);
        if constexpr (! Masked)
        {
            __m512d in[Vectors];
            in[0] = _mm512_permutex2var_pd (carry[0], enter, input);
            for (int v = 1; v < Vectors; ++v)
                in[v] = _mm512_permutex2var_pd (carry[v], shift, carry[v - 1]);
            wideFullStep<Vectors> (sp, in, s1, s2, carry);
        }
        else
        {
            for (int v = Vectors - 1; v >= 0; --v)
            {
                const auto active = (__mmask8) (lanes >> (8 * v));
                if (active == 0)
                    continue;
                const auto in = v == 0 ? _mm512_permutex2var_pd (carry[0], enter, input)
                                       : _mm512_permutex2var_pd (carry[v], shift, carry[v - 1]);
                widePipelineStep (sp, v, in, s1[v], s2[v], carry[v], active);
            }
        }
        if (! Masked || s >= last)
        {
            _mm512_store_pd (outRow, carry[Vectors - 1]);
            if constexpr (Planar)
            {
                a[s - last] = outRow[outLane];
                c[s - last] = outRow[outLane + 1];
            }
            else
                std::memcpy (rows[s - last], outRow + outLane, 2 * sizeof (double));
        }
    }

    for (int v = 0; v < Vectors; ++v)
    {
        _mm512_store_pd (sp.s1[v], s1[v]);
        _mm512_store_pd (sp.s2[v], s2[v]);
        _mm512_store_pd (sp.carry[v], carry[v]);
    }
}

// The registers of a wide pipeline run without its per-step checks: the states, the values passed on,
// and the least magnitude of every new state taken so far (two registers, so their chains stay short).
template <int Vectors>
struct UncheckedPipe
{
    __m512d s1[Vectors], s2[Vectors], carry[Vectors], least[2];
};

// A step's input pair (see PipelineIo).
template <bool Planar>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline __m128d pipelineInput (const PipelineIo& io, int at) noexcept
{
    if constexpr (Planar)
    {
        const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        const auto pair = _mm_set_pd (io.c[at], io.a[at]);
        return _mm_and_pd (pair, _mm_cmple_pd (_mm_and_pd (pair, absMask), _mm_set1_pd (std::numeric_limits<double>::max())));
    }
    else
        return _mm_loadu_pd (io.rows[at]);
}

// The last band's output of step s (sample s - last) into its place.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void pipelineOutput (const PipelineIo& io, __m512d carry, int last,
                                                                                       int s) noexcept
{
    alignas (64) double outRow[8];
    _mm512_store_pd (outRow, carry);
    const auto outLane = 2 * (last & 3);
    if constexpr (Planar)
    {
        io.a[s - last] = outRow[outLane];
        io.c[s - last] = outRow[outLane + 1];
    }
    else
        std::memcpy (io.rows[s - last], outRow + outLane, 2 * sizeof (double));
}

// One step of registers [Lo, Hi) without the checks: the arithmetic of wideFullStep's usual branch. Masked,
// only the lanes in lanes (two per band) take their new states and count towards the least magnitude; the
// others pass on values nothing reads. Registers outside [Lo, Hi) hold no band with a sample.
template <int Vectors, int Lo, int Hi, bool Masked>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedStep (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                      __m128d pair, unsigned long long lanes) noexcept
{
    const auto shift = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 15, 14);
    const auto enter = _mm512_set_epi64 (5, 4, 3, 2, 1, 0, 9, 8);
    __m512d in[Vectors];
    for (int v = Lo; v < Hi; ++v)
        in[v] = v == 0 ? _mm512_permutex2var_pd (p.carry[0], enter, _mm512_castpd128_pd512 (pair))
                       : _mm512_permutex2var_pd (p.carry[v], shift, p.carry[v - 1]);
    for (int v = Lo; v < Hi; ++v)
    {
        const auto& k = sp.coeff[v];
        const auto y = _mm512_add_pd (_mm512_mul_pd (_mm512_load_pd (k[0]), in[v]), p.s1[v]);
        const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (k[1]), in[v]), _mm512_mul_pd (_mm512_load_pd (k[3]), y)),
                                       p.s2[v]);
        const auto n2 = _mm512_sub_pd (_mm512_mul_pd (_mm512_load_pd (k[2]), in[v]), _mm512_mul_pd (_mm512_load_pd (k[4]), y));
        auto& least = p.least[v & 1];
        if constexpr (Masked)
        {
            const auto active = (__mmask8) (lanes >> (8 * v));
            p.s1[v] = _mm512_mask_mov_pd (p.s1[v], active, n1);
            p.s2[v] = _mm512_mask_mov_pd (p.s2[v], active, n2);
            least = _mm512_mask_range_pd (least, active, least, _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        }
        else
        {
            p.s1[v] = n1;
            p.s2[v] = n2;
            least = _mm512_range_pd (least, _mm512_range_pd (n1, n2, 0x0a), 0x0a);
        }
        p.carry[v] = _mm512_add_pd (in[v], _mm512_mul_pd (_mm512_sub_pd (y, in[v]), _mm512_load_pd (sp.fade[v])));
    }
}

template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void loadUnchecked (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p) noexcept
{
    for (int v = 0; v < Vectors; ++v)
    {
        p.s1[v] = _mm512_load_pd (sp.s1[v]);
        p.s2[v] = _mm512_load_pd (sp.s2[v]);
        p.carry[v] = _mm512_load_pd (sp.carry[v]);
    }
    p.least[0] = p.least[1] = _mm512_set1_pd (1.7976931348623157e308);
}

// Whether the steps run without checks kept what the checks would have: every new state at least 1e-25 in
// magnitude, and every state at the end finite (a state that turns non-finite stays so: a non-finite s1 or
// s2 makes the output and so both next states non-finite, whatever the coefficients, and a lane whose band
// has no sample keeps its states). Then the states go back to sp; otherwise sp is left as it was.
template <int Vectors>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline bool keepUnchecked (SteadyPipelineWide& sp, const UncheckedPipe<Vectors>& p) noexcept
{
    const auto largest = _mm512_set1_pd (1.7976931348623157e308);
    auto kept = _mm512_cmp_pd_mask (_mm512_range_pd (p.least[0], p.least[1], 0x0a), _mm512_set1_pd (1e-25), _CMP_GE_OQ);
    for (int v = 0; v < Vectors; ++v)
        kept = _mm512_mask_cmp_pd_mask (_mm512_mask_cmp_pd_mask (kept, _mm512_abs_pd (p.s1[v]), largest, _CMP_LE_OQ), _mm512_abs_pd (p.s2[v]),
                                        largest, _CMP_LE_OQ);
    if (kept != 0xff)
        return false;
    for (int v = 0; v < Vectors; ++v)
    {
        _mm512_store_pd (sp.s1[v], p.s1[v]);
        _mm512_store_pd (sp.s2[v], p.s2[v]);
        _mm512_store_pd (sp.carry[v], p.carry[v]);
    }
    return true;
}

// Where the pipeline fills, the steps [4 (A - 1), 4 A) (of those before last) have bands up to register
// A - 1; those within [from, to), for every A from the given one on.
template <int Vectors, bool Planar, int A>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedFill (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                      const PipelineIo& io, int last, int from, int to) noexcept
{
    if constexpr (A <= Vectors)
    {
        for (int s = std::max (from, 4 * (A - 1)); s < std::min ({ 4 * A, last, to }); ++s)
            uncheckedStep<Vectors, 0, A, true> (sp, p, pipelineInput<Planar> (io, s), (1ull << (2 * s + 2)) - 1);
        uncheckedFill<Vectors, Planar, A + 1> (sp, p, io, last, from, to);
    }
}

// Where it drains, the steps whose first band with a sample lies in register B have bands from register B
// on; those within [from, to), for every B from the given one on.
template <int Vectors, bool Planar, int B>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void uncheckedDrain (const SteadyPipelineWide& sp, UncheckedPipe<Vectors>& p,
                                                                                       const PipelineIo& io, int length, int last, int from,
                                                                                       int to) noexcept
{
    if constexpr (B < Vectors)
    {
        const auto lastLanes = (2ull << (2 * last + 1)) - 1; // lanes of bands 0 to last
        const auto end = std::min ({ length + 4 * B + 3, length + last, to });
        auto s = std::max (from, length - 1 + std::max (1, 4 * B));
        if (s < end)
        {
            const auto input = pipelineInput<Planar> (io, length - 1); // band 0 has no sample here: nothing reads it
            for (; s < end; ++s)
            {
                const auto jFirst = s - length + 1;
                uncheckedStep<Vectors, B, Vectors, true> (sp, p, input, lastLanes & ~((1ull << (2 * jFirst)) - 1));
                pipelineOutput<Vectors, Planar> (io, p.carry[Vectors - 1], last, s);
            }
        }
        uncheckedDrain<Vectors, Planar, B + 1> (sp, p, io, length, last, from, to);
    }
}

// The steps [from, to) of a wide pipeline over a stretch of length samples at least as long as the run
// (its states and carried values in sp), without the per-step checks: where it fills and drains, only the
// registers that hold a band with a sample work.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) bool wideUncheckedRange (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length,
                                                             int from, int to) noexcept
{
    UncheckedPipe<Vectors> p;
    loadUnchecked (sp, p);
    const auto last = bands - 1;
    uncheckedFill<Vectors, Planar, 1> (sp, p, io, last, from, to);
    for (int s = std::max (from, last); s < std::min (to, length); ++s)
    {
        uncheckedStep<Vectors, 0, Vectors, false> (sp, p, pipelineInput<Planar> (io, s), ~0ull);
        pipelineOutput<Vectors, Planar> (io, p.carry[Vectors - 1], last, s);
    }
    uncheckedDrain<Vectors, Planar, 0> (sp, p, io, length, last, from, to);
    return keepUnchecked (sp, p);
}

// Keeps the inputs [from, to) of io in its spare room (the two channels of a stereo pair one after the
// other, the rows' pairs as they are), or gives them back.
template <bool Planar>
void spareInputs (const PipelineIo& io, int from, int to, bool back) noexcept
{
    if (to <= from)
        return;
    const auto count = (size_t) (to - from);
    if constexpr (Planar)
    {
        auto* const a = io.a + from;
        auto* const c = io.c + from;
        auto* const spareA = io.spare;
        auto* const spareC = io.spare + count;
        std::memcpy (back ? a : spareA, back ? spareA : a, count * sizeof (double));
        std::memcpy (back ? c : spareC, back ? spareC : c, count * sizeof (double));
    }
    else
        for (int s = from; s < to; ++s)
        {
            auto* const pair = io.spare + 2 * (s - from);
            std::memcpy (back ? io.rows[s] : pair, back ? pair : io.rows[s], 2 * sizeof (double));
        }
}

// Whether a stretch may run without its per-step checks: io has room for its inputs and no stretch had to
// run again lately (a silence that has flushed the states fails every time).
inline bool mayRunUnchecked (const PipelineIo& io) noexcept
{
    if (io.spare == nullptr)
        return false;
    if (*io.doubt == 0)
        return true;
    --*io.doubt;
    return false;
}

inline void uncheckedFailed (const PipelineIo& io) noexcept
{
    lanes::countPeriod (lanes::stretchesRedone);
    *io.doubt = 64;
}

// The steps [from, to) of a wide pipeline over a stretch at least as long as the run, without the per-step
// checks where it may; returns whether that kept what the checks would have (otherwise the inputs are
// back and sp is as it was: the caller runs the steps again with the checks).
template <int Vectors, bool Planar>
bool uncheckedOrBack (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from, int to) noexcept
{
    if (! (bands - 1 < length && to > from && mayRunUnchecked (io)))
        return false;
    spareInputs<Planar> (io, from, std::min (to, length), false);
    if (wideUncheckedRange<Vectors, Planar> (sp, bands, io, length, from, to))
    {
        lanes::countPeriod (lanes::stretchesKept);
        return true;
    }
    spareInputs<Planar> (io, from, std::min (to, length), true);
    uncheckedFailed (io);
    return false;
}

// A run of steady single-section stereo bands as one pipeline over a stretch of samples: register v
// holds bands 4v to 4v + 3 (both channels each), and band j works on sample s - j at step s, taking
// the output band j - 1 made at step s - 1. Every band of the run advances at every step, so the work
// of a step is as wide as the run and no band waits for the one before it; the values pass from band
// to band by one lane shuffle. Each lane performs exactly tick() with every check and the crossfade.
template <int Vectors, bool Planar>
__attribute__ ((target ("avx512f,avx512dq"))) void widePipeline (SteadyPipelineWide& sp, int bands, const PipelineIo& io,
                                                      int length) noexcept
{
    for (int v = 0; v < Vectors; ++v)
        _mm512_store_pd (sp.carry[v], _mm512_setzero_pd());
    const auto last = bands - 1, steps = length + last;
    if (uncheckedOrBack<Vectors, Planar> (sp, bands, io, length, 0, steps))
        ;
    else if (last < length)
    {
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, 0, last);
        widePipelineSteps<Vectors, false, Planar> (sp, bands, io, length, last, length); // every band has a sample
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, length, steps);
    }
    else
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, 0, steps);
    _mm256_zeroupper();
}

template <bool Planar>
void steadyPipelineAvx512 (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length) noexcept
{
    switch ((bands + 3) / 4)
    {
        case 1: widePipeline<1, Planar> (sp, bands, io, length); break;
        case 2: widePipeline<2, Planar> (sp, bands, io, length); break;
        case 3: widePipeline<3, Planar> (sp, bands, io, length); break;
        case 4: widePipeline<4, Planar> (sp, bands, io, length); break;
        case 5: widePipeline<5, Planar> (sp, bands, io, length); break;
        default: widePipeline<6, Planar> (sp, bands, io, length); break;
    }
}

// The steps [from, to) of a wide pipeline whose states and carried values are in sp (see widePipeline),
// split where the bands fill and drain.
template <int Vectors, bool Planar>
void widePipelineRange (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from, int to) noexcept
{
    if (uncheckedOrBack<Vectors, Planar> (sp, bands, io, length, from, to))
        return;
    const auto fullFrom = bands - 1, fullTo = length; // every band has a sample in these steps
    for (int s = from; s < to;)
    {
        if (fullFrom < fullTo && s >= fullFrom && s < fullTo)
        {
            const auto end = std::min (to, fullTo);
            widePipelineSteps<Vectors, false, Planar> (sp, bands, io, length, s, end);
            s = end;
            continue;
        }
        const auto end = fullFrom < fullTo && s < fullFrom ? std::min (to, fullFrom) : to;
        widePipelineSteps<Vectors, true, Planar> (sp, bands, io, length, s, end);
        s = end;
    }
}

template <bool Planar>
__attribute__ ((target ("avx"))) void pipelineRangeAvx512 (SteadyPipelineWide& sp, int bands, const PipelineIo& io, int length, int from,
                                                        int to) noexcept
{
    switch ((bands + 3) / 4)
    {
        case 1: widePipelineRange<1, Planar> (sp, bands, io, length, from, to); break;
        case 2: widePipelineRange<2, Planar> (sp, bands, io, length, from, to); break;
        case 3: widePipelineRange<3, Planar> (sp, bands, io, length, from, to); break;
        case 4: widePipelineRange<4, Planar> (sp, bands, io, length, from, to); break;
        case 5: widePipelineRange<5, Planar> (sp, bands, io, length, from, to); break;
        default: widePipelineRange<6, Planar> (sp, bands, io, length, from, to); break;
    }
    _mm256_zeroupper(); // what runs between the pieces is SSE code
}

#else
 #define CADRA_HAS_AVX_PATH 0
} // namespace

namespace lanes
{
bool wideLanes = false;
bool widestLanes = false;
bool countPeriods = false;
std::atomic<unsigned> quadPeriodsKept { 0 }, quadPeriodsRedone { 0 };
std::atomic<unsigned> octPeriodsKept { 0 }, octPeriodsRedone { 0 };
std::atomic<unsigned> twinPeriodsKept { 0 }, twinPeriodsRedone { 0 }, twinBitPeriodsKept { 0 }, twinBitPeriodsRedone { 0 };
std::atomic<unsigned> stretchesKept { 0 }, stretchesRedone { 0 };
std::atomic<unsigned> unitFadePipelines { 0 };
}

namespace
{
void dynamicSteps (DynamicGroup&, int, int, int, bool, double (*)[DspEngine::maxChannels], double (*)[DspEngine::maxChannels],
                   int, const EnvelopeTimes&) noexcept
{
}
#endif

// The output stage at rest for a stereo pair with no band in the path, straight from the host's
// channels to themselves: per sample the arithmetic of the row-wise stage (non-finite input read as 0,
// the pan matrix, the pre-trim tap, the gain, non-finite output written as 0, the clamp), with the
// samples rather than the two channels side by side.
struct RestingOutput
{
    double p0, p1, pc, trim, gain, traceValue, largest;
    double* preTrim[2];
    double* gainTrace;
    int tapFrom = 0; // the taps (preTrim, gainTrace) are read only from this sample on
};

inline double finiteOr0 (double x) noexcept { return std::abs (x) <= std::numeric_limits<double>::max() ? x : 0.0; }

// Raw: the channels hold what the rows would (the bands' output), read as they are.
template <bool Raw = false, typename Sample>
void restingOutputScalar (const RestingOutput& o, Sample* a, Sample* c, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const auto x0 = Raw ? static_cast<double> (a[i]) : finiteOr0 (static_cast<double> (a[i]));
        const auto x1 = Raw ? static_cast<double> (c[i]) : finiteOr0 (static_cast<double> (c[i]));
        const auto y0 = o.p0 * x0 + o.pc * x1;
        const auto y1 = o.pc * x0 + o.p1 * x1;
        if (o.gainTrace != nullptr)
            o.gainTrace[i] = o.traceValue;
        if (o.preTrim[0] != nullptr)
        {
            o.preTrim[0][i] = finiteOr0 (o.trim * y0);
            o.preTrim[1][i] = finiteOr0 (o.trim * y1);
        }
        a[i] = static_cast<Sample> (std::max (std::min (finiteOr0 (y0 * o.gain), o.largest), -o.largest));
        c[i] = static_cast<Sample> (std::max (std::min (finiteOr0 (y1 * o.gain), o.largest), -o.largest));
    }
}

#if CADRA_HAS_AVX_PATH
__attribute__ ((target ("avx"), always_inline)) inline __m256d finiteOr0Avx (__m256d v) noexcept
{
    const auto magnitude = _mm256_and_pd (v, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
    return _mm256_and_pd (v, _mm256_cmp_pd (magnitude, _mm256_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ));
}

__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const double* p) noexcept { return _mm256_loadu_pd (p); }
__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (double* p, __m256d v) noexcept { _mm256_storeu_pd (p, v); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (float* p, __m256d v) noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }

// Four samples of both channels through the stage at rest: pan, pre-trim tap, gain trace, gain,
// non-finite written as 0, clamp, store.
template <typename Sample>
__attribute__ ((target ("avx"), always_inline)) inline void restingFour (const RestingOutput& o, __m256d x0, __m256d x1, Sample* a,
                                                                       Sample* c, int i) noexcept
{
    const auto p0 = _mm256_set1_pd (o.p0), p1 = _mm256_set1_pd (o.p1), pc = _mm256_set1_pd (o.pc);
    const auto trim = _mm256_set1_pd (o.trim), gain = _mm256_set1_pd (o.gain), trace = _mm256_set1_pd (o.traceValue);
    const auto high = _mm256_set1_pd (o.largest), low = _mm256_set1_pd (-o.largest);
        const auto y0 = _mm256_add_pd (_mm256_mul_pd (p0, x0), _mm256_mul_pd (pc, x1));
        const auto y1 = _mm256_add_pd (_mm256_mul_pd (pc, x0), _mm256_mul_pd (p1, x1));
        if (o.gainTrace != nullptr)
            _mm256_storeu_pd (o.gainTrace + i, trace);
        if (o.preTrim[0] != nullptr)
        {
            _mm256_storeu_pd (o.preTrim[0] + i, finiteOr0Avx (_mm256_mul_pd (trim, y0)));
            _mm256_storeu_pd (o.preTrim[1] + i, finiteOr0Avx (_mm256_mul_pd (trim, y1)));
        }
        storeFour (a + i, _mm256_max_pd (_mm256_min_pd (finiteOr0Avx (_mm256_mul_pd (y0, gain)), high), low));
        storeFour (c + i, _mm256_max_pd (_mm256_min_pd (finiteOr0Avx (_mm256_mul_pd (y1, gain)), high), low));
}

template <typename Sample>
__attribute__ ((target ("avx"))) int restingOutputAvx (const RestingOutput& o, Sample* a, Sample* c, int count) noexcept
{
    int i = 0;
    if (o.tapFrom >= 4 && (o.preTrim[0] != nullptr || o.gainTrace != nullptr))
    {
        // Samples whose taps nobody reads: the output alone.
        auto bare = o;
        bare.preTrim[0] = bare.preTrim[1] = nullptr;
        bare.gainTrace = nullptr;
        for (const auto end = std::min (o.tapFrom, count); i + 4 <= end; i += 4)
        {
            const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
            restingFour (bare, x0, x1, a, c, i);
        }
    }
    for (; i + 4 <= count; i += 4)
    {
        const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
        restingFour (o, x0, x1, a, c, i);
    }
    return i;
}

// The same stage at rest on the rows (both channels of a sample side by side, not yet sanitised: the
// row-wise stage reads them as they are), four samples per register: the pan as the row-wise stage
// forms it per lane (p0 x0 + pc x1, pc x0 + p1 x1), then as above.
template <typename Sample, int Width>
__attribute__ ((target ("avx"))) int restingRowsAvx (const RestingOutput& o, const double (*rows)[Width], Sample* a,
                                                   Sample* c, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Samples i and i + 2, i + 1 and i + 3: one unpack then gives each channel in order.
        const auto even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (rows[i])), _mm_loadu_pd (rows[i + 2]), 1);
        const auto odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (rows[i + 1])), _mm_loadu_pd (rows[i + 3]), 1);
        const auto x0 = _mm256_unpacklo_pd (even, odd), x1 = _mm256_unpackhi_pd (even, odd);
        restingFour (o, x0, x1, a, c, i);
    }
    _mm256_zeroupper();
    return i;
}

// A stereo pair into the rows, four samples per register (non-finite ones written as +0, as the
// row-wise read does): one unpack pairs samples i and i + 2, i + 1 and i + 3 of the two channels,
// each half a row. Returns how many samples it did.
template <typename Sample, int Width>
__attribute__ ((target ("avx"))) int readPairsAvx (const Sample* a, const Sample* c, double (*to)[Width],
                                                 int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
        const auto even = _mm256_unpacklo_pd (x0, x1), odd = _mm256_unpackhi_pd (x0, x1);
        _mm_storeu_pd (to[i], _mm256_castpd256_pd128 (even));
        _mm_storeu_pd (to[i + 1], _mm256_castpd256_pd128 (odd));
        _mm_storeu_pd (to[i + 2], _mm256_extractf128_pd (even, 1));
        _mm_storeu_pd (to[i + 3], _mm256_extractf128_pd (odd, 1));
    }
    _mm256_zeroupper();
    return i;
}

// The same stage at rest on a stereo pair whose channels hold what the rows would (the bands' output
// in place), read as they are.
// Eight samples at a time with AVX-512: the same operations per lane (a non-finite value is written as
// +0 either way).
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d finiteOr0Avx512 (__m512d v) noexcept
{
    return _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (_mm512_abs_pd (v), _mm512_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ), v);
}

__attribute__ ((target ("avx512f"))) int restingRawAvx512 (const RestingOutput& o, double* a, double* c, int count) noexcept
{
    const auto p0 = _mm512_set1_pd (o.p0), p1 = _mm512_set1_pd (o.p1), pc = _mm512_set1_pd (o.pc);
    const auto trim = _mm512_set1_pd (o.trim), gain = _mm512_set1_pd (o.gain), trace = _mm512_set1_pd (o.traceValue);
    const auto high = _mm512_set1_pd (o.largest), low = _mm512_set1_pd (-o.largest);
    auto* const trace0 = o.gainTrace;
    auto* const trim0 = o.preTrim[0];
    auto* const trim1 = o.preTrim[1];
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const auto x0 = _mm512_loadu_pd (a + i), x1 = _mm512_loadu_pd (c + i);
        const auto y0 = _mm512_add_pd (_mm512_mul_pd (p0, x0), _mm512_mul_pd (pc, x1));
        const auto y1 = _mm512_add_pd (_mm512_mul_pd (pc, x0), _mm512_mul_pd (p1, x1));
        if (trace0 != nullptr)
            _mm512_storeu_pd (trace0 + i, trace);
        if (trim0 != nullptr)
        {
            _mm512_storeu_pd (trim0 + i, finiteOr0Avx512 (_mm512_mul_pd (trim, y0)));
            _mm512_storeu_pd (trim1 + i, finiteOr0Avx512 (_mm512_mul_pd (trim, y1)));
        }
        _mm512_storeu_pd (a + i, _mm512_max_pd (_mm512_min_pd (finiteOr0Avx512 (_mm512_mul_pd (y0, gain)), high), low));
        _mm512_storeu_pd (c + i, _mm512_max_pd (_mm512_min_pd (finiteOr0Avx512 (_mm512_mul_pd (y1, gain)), high), low));
    }
    return i;
}

__attribute__ ((target ("avx"))) int restingRawAvx (const RestingOutput& o, double* a, double* c, int count) noexcept
{
    int i = lanes::widestLanes ? restingRawAvx512 (o, a, c, count) : 0;
    for (; i + 4 <= count; i += 4)
        restingFour (o, _mm256_loadu_pd (a + i), _mm256_loadu_pd (c + i), a, c, i);
    _mm256_zeroupper();
    return i;
}
#endif

template <typename Sample>
void restingOutput (const RestingOutput& o, Sample* a, Sample* c, int count) noexcept
{
    int done = 0;
#if CADRA_HAS_AVX_PATH
    if (lanes::wideLanes)
        done = restingOutputAvx (o, a, c, count);
#endif
    restingOutputScalar (o, a, c, done, count);
}

// changes: where single-section members' coefficients change within the run (only on 256-bit lanes).
template <int Width>
void runSteadyGroup (DspEngine::Runtime* const* bands, int members, int count, double (*xs)[Width],
                     int length, int* doubt, SteadyChanges* changes = nullptr) noexcept
{
    SteadyGroup sg;
    // Single sections on 256-bit lanes run as a pipeline in registers, which lays its bands out apart.
#if CADRA_HAS_AVX_PATH
    const auto split = lanes::wideLanes && count == 1;
#else
    const auto split = false;
#endif
    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, split);
        sg.fade[q][h] = sg.fade[q][h + 1] = bands[g]->fade;
        for (int j = 0; j < count; ++j)
            for (int lane = 0; lane < 2; ++lane)
            {
                for (int m = 0; m < 5; ++m)
                    sg.coeff[q][j][m][h + lane] = bands[g]->laneCoeffs[j][m][lane];
                sg.state[q][j][0][h + lane] = bands[g]->filterState[j][0][lane];
                sg.state[q][j][1][h + lane] = bands[g]->filterState[j][1][lane];
            }
    }

    const auto partial = [&] (int from, int to) {
        for (int step = from; step < to; ++step)
            for (int g = 0; g < members; ++g)
            {
                const auto s = step - g;
                if (s >= 0 && s < length)
                    steadyHalf (sg, steadySlot (g, members, false), count, xs[s]);
            }
    };

    const auto steps = length + members - 1;
    const auto fullFrom = members - 1, fullTo = length; // every member has a sample in these steps
    if (split)
    {
#if CADRA_HAS_AVX_PATH
        steadySingleSectionAvx (sg, members, xs, length, doubt, changes);
#endif
    }
    else if (fullFrom >= fullTo)
        partial (0, steps);
    else
    {
        partial (0, fullFrom);
#if CADRA_HAS_AVX_PATH
        if (lanes::wideLanes)
            steadyFullStepsAvx (sg, members, count, xs, fullFrom, fullTo);
        else
#endif
            for (int step = fullFrom; step < fullTo; ++step)
                for (int g = 0; g < members; ++g)
                    steadyHalf (sg, steadySlot (g, members, false), count, xs[step - g]);
        partial (fullTo, steps);
    }

    for (int g = 0; g < members; ++g)
    {
        const auto [q, h] = steadySlot (g, members, split);
        for (int j = 0; j < count; ++j)
            for (int lane = 0; lane < 2; ++lane)
            {
                bands[g]->filterState[j][0][lane] = sg.state[q][j][0][h + lane];
                bands[g]->filterState[j][1][lane] = sg.state[q][j][1][h + lane];
            }
    }
}

#if CADRA_HAS_AVX_PATH
// A band's lane coefficients into its lanes of a wide pipeline (band g of the run).
void pipelineCoefficients (SteadyPipelineWide& sp, int g, const DspEngine::Runtime& r) noexcept
{
    const auto v = g >> 2, h = (g & 3) * 2;
    for (int m = 0; m < 5; ++m)
        copyLanes (&sp.coeff[v][m][h], r.laneCoeffs[0][m]);
}

void loadPipelineWide (SteadyPipelineWide& sp, DspEngine::Runtime* const* bands, int members) noexcept
{
    const auto vectors = (members + 3) / 4;
    for (int g = 0; g < 4 * vectors; ++g)
    {
        const auto v = g >> 2, h = (g & 3) * 2;
        sp.carry[v][h] = sp.carry[v][h + 1] = 0.0;
        if (g >= members)
        {
            // Idle lanes of the last register: a section that swaps s1 = s2 = 1 and multiplies its input by
            // 0 keeps both states at 1, so the likely test passes on them too (with zero states it would
            // fail at every step); nothing reads what they pass on.
            for (int m = 0; m < 5; ++m)
                sp.coeff[v][m][h] = sp.coeff[v][m][h + 1] = m == 4 ? -1.0 : 0.0;
            sp.s1[v][h] = sp.s1[v][h + 1] = sp.s2[v][h] = sp.s2[v][h + 1] = 1.0;
            sp.fade[v][h] = sp.fade[v][h + 1] = 0.0;
            continue;
        }
        const auto& r = *bands[g];
        sp.fade[v][h] = sp.fade[v][h + 1] = r.fade;
        pipelineCoefficients (sp, g, r);
        copyLanes (&sp.s1[v][h], r.filterState[0][0]);
        copyLanes (&sp.s2[v][h], r.filterState[0][1]);
    }
}

void storePipelineWide (const SteadyPipelineWide& sp, DspEngine::Runtime* const* bands, int members) noexcept
{
    for (int g = 0; g < members; ++g)
    {
        const auto v = g >> 2, h = (g & 3) * 2;
        copyLanes (bands[g]->filterState[0][0], &sp.s1[v][h]);
        copyLanes (bands[g]->filterState[0][1], &sp.s2[v][h]);
    }
}

void runSteadyPipelineWide (DspEngine::Runtime* const* bands, int members, const PipelineIo& io, int length) noexcept
{
    SteadyPipelineWide sp;
    loadPipelineWide (sp, bands, members);
    if (io.rows != nullptr)
        steadyPipelineAvx512<false> (sp, members, io, length);
    else
        steadyPipelineAvx512<true> (sp, members, io, length);
    storePipelineWide (sp, bands, members);
}
#endif

#if CADRA_HAS_SSE2
// A gliding stereo band of one section over [from, to) of a period: the same steps as tick() and the
// fade per sample, with the states held in registers. Nearly always both new states are finite (then
// so is their sum) and at least 1e-25 in magnitude in both lanes: then tick()'s masks keep them and y
// as they are, so only that test is paid and the recursion waits for no mask; otherwise the exact
// masks apply. A fade on its fixed point stays there, so it is no longer stepped. Returns the fade.
template <int Width>
double glidingPairSection (double (*rows)[Width], int from, int to, const double (*c)[2], double* state1,
                           double* state2, double fade, double c5) noexcept
{
    const auto b0 = _mm_load_pd (c[0]), b1 = _mm_load_pd (c[1]), b2 = _mm_load_pd (c[2]);
    const auto a1 = _mm_load_pd (c[3]), a2 = _mm_load_pd (c[4]);
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm_set1_pd (1e-25);
    auto s1 = _mm_load_pd (state1), s2 = _mm_load_pd (state2);
    auto settled = fade + (1.0 - fade) * c5 == fade;
    auto f = _mm_set1_pd (fade);
    for (int i = from; i < to; ++i)
    {
        if (! settled)
        {
            const auto next = fade + (1.0 - fade) * c5;
            settled = next == fade;
            fade = next;
            f = _mm_set1_pd (fade);
        }
        const auto x = _mm_loadu_pd (rows[i]);
        auto y = _mm_add_pd (_mm_mul_pd (b0, x), s1);
        auto n1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), s2);
        auto n2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        const auto m1 = _mm_and_pd (n1, absMask), m2 = _mm_and_pd (n2, absMask);
        const auto likely = _mm_and_pd (_mm_cmple_pd (_mm_and_pd (_mm_add_pd (n1, n2), absMask), largest),
                                        _mm_cmpge_pd (_mm_min_pd (m1, m2), tiny));
        if (__builtin_expect (_mm_movemask_pd (likely) != 3, 0))
        {
            const auto finite = _mm_and_pd (_mm_cmple_pd (m1, largest), _mm_cmple_pd (m2, largest));
            n1 = _mm_and_pd (n1, _mm_and_pd (finite, _mm_cmpge_pd (m1, tiny)));
            n2 = _mm_and_pd (n2, _mm_and_pd (finite, _mm_cmpge_pd (m2, tiny)));
            y = _mm_and_pd (y, finite);
        }
        s1 = n1;
        s2 = n2;
        _mm_storeu_pd (rows[i], _mm_add_pd (x, _mm_mul_pd (_mm_sub_pd (y, x), f)));
    }
    _mm_store_pd (state1, s1);
    _mm_store_pd (state2, s2);
    return fade;
}
#endif

inline double runDetector (double z, DspEngine::Runtime& r, int mode, int k) noexcept
{
    if (mode == detectorCutoffs)
        return tickPlanar (tickPlanar (z, r.detectorHighPass, r.highPassState[0][k], r.highPassState[1][k]), r.detectorLowPass,
                           r.lowPassState[0][k], r.lowPassState[1][k]);
    return tickPlanar (z, r.detectorBandPass, r.bandPassState[0][k], r.bandPassState[1][k]);
}

inline double runLinkedDetector (double z, const DspEngine::Runtime& r, int mode, DspEngine::Delay& bandPass,
                                 DspEngine::Delay& highPass, DspEngine::Delay& lowPass) noexcept
{
    if (mode == detectorCutoffs)
        return DspEngine::tick (DspEngine::tick (z, r.detectorHighPass, highPass), r.detectorLowPass, lowPass);
    return DspEngine::tick (z, r.detectorBandPass, bandPass);
}
} // namespace

void DspEngine::releaseHeldGroup (int slot) noexcept
{
    auto& h = heldGroups[slot];
    for (int g = 0; g < h.members; ++g)
        storeMemberStates (h.lanes, runtimes[h.band[g]], g, h.count, h.kind);
    heldBands &= ~h.mask;
    h.mask = 0;
    h.members = 0;
}

void DspEngine::releaseHeldGroups() noexcept
{
    if (heldBands == 0)
        return;
    for (int slot = 0; slot < heldGroupCount; ++slot)
        if (heldGroups[slot].mask != 0)
            releaseHeldGroup (slot);
}

void DspEngine::updatePlans (int n, int sideChannels) noexcept
{
    plansStale = false;
    planChannels = n;
    planSideChannels = sideChannels;
    hearsPreBands = 0;
    for (int b = 0; b < maxBands; ++b)
    {
        const auto& r = runtimes[b];
        auto& plan = plans[b];
        const auto routing = r.current.routing;
        const auto speakers = r.current.speakers;
        plan.midSide = n >= 2 && (routing == routingMid || routing == routingSide);

        int mask = 0;
        for (int k = 0; k < n; ++k)
        {
            const auto speakerOn = plan.midSide && k < 2 ? (speakers & 3) != 0 : ((speakers >> k) & 1) != 0;
            const auto routed = routing == routingStereo || ((routing == routingLeft || routing == routingMid) && k == 0)
                             || ((routing == routingRight || routing == routingSide) && k == 1);
            if (speakerOn && routed)
                mask |= 1 << k;
        }
        plan.channelMask = mask;
        plan.linked = r.target.dynamic && r.target.external && sideChannels == 2 && n >= 3 && routing == routingStereo
                   && (speakers & ~3) != 0;
        plan.stereoPair = mask == 3 && ! plan.midSide && ! r.target.external;
        plan.hearsPre = r.target.dynamic && r.current.model == modelRevised1;
        hearsPreBands |= plan.hearsPre ? 1u << b : 0u;
        plan.detector = static_cast<std::uint8_t> (detectorKind (r) | (plan.hearsPre ? 4 : 0));
    }
}

template <typename Sample>
void DspEngine::render (Sample* const* io, int numChannels, int numSamples, const Sample* const* sideChain,
                        int sideChainChannels, const Sample* const* preEq, int preEqChannels, OutputTap* tap,
                        double (*given)[maxChannels]) noexcept
{
    if (io == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    const auto n = std::min ({ channels, numChannels, maxChannels });
    const auto sc = sideChain == nullptr ? 0 : std::clamp (sideChainChannels, 0, maxChannels);
    const auto pc = preEq == nullptr ? 0 : std::clamp (preEqChannels, 0, n);

    const auto fs = sampleRate;
    if (smoothingRates.rate != fs)
        smoothingRates = { fs, 1.0 - std::exp (-1.0 / (0.005 * fs)), 1.0 - std::exp (-1.0 / (0.01 * fs)),
                           1.0 - std::exp (-1.0 / (0.05 * fs)), std::exp (-1.0 / (0.4 * fs)) };
    const auto c5 = smoothingRates.c5;
    const auto c10 = smoothingRates.c10;
    const auto c50 = smoothingRates.c50;
    const auto r400 = smoothingRates.r400;
    const auto fadeStep = 1.0 / (0.005 * fs);
    const auto holdLength = static_cast<int> (0.05 * fs);
    const auto silentLength = static_cast<int> (0.1 * fs);
    constexpr auto largest = static_cast<double> (std::numeric_limits<Sample>::max());

    double* const* preTrim = tap != nullptr ? tap->preTrim : nullptr;
    double* gainTrace = tap != nullptr ? tap->gainTrace : nullptr;
    const auto deferGain = tap != nullptr && tap->deferOutputGain;
    const auto tapFirstRead = tap != nullptr ? tap->firstRead : 0;

    // The plans read only the channel counts and what setBand, prepare, reset and a swap change.
    if (plansStale || n != planChannels || sc != planSideChannels)
        updatePlans (n, sc);

    // Pan targets: the gains of the first and second channel and the cross gain.
    double t0, t1, tc;
    if (panMidSide)
    {
        t0 = t1 = 1.0 - std::abs (pan) / 2.0;
        tc = -pan / 2.0;
    }
    else
    {
        t0 = 1.0 - std::max (pan, 0.0);
        t1 = 1.0 + std::min (pan, 0.0);
        tc = 0.0;
    }

    // The signal of one control period, sample by sample, as it passes from band to band.
    alignas (16) double xs[controlInterval][maxChannels];
    alignas (16) double ps[controlInterval][maxChannels];

    const EnvelopeTimes times { holdLength, silentLength, r400, c5 };
    const auto followLevel = [&] (Runtime& r, double g) noexcept {
        envelopeStep (g, r.level, r.reference, r.holdSamples, r.silentSamples, r.referenceReady, r.attackCoeff, r.releaseCoeff,
                      times);
    };

    // One band at one sample: fade, mid/side, detector, filter, envelope. Each band depends only on its
    // own past and on the previous band at the same sample, so bands may run skewed in time.
    const auto bandSample = [&] (Runtime& r, const Plan& plan, double* x, const double* p, int i) noexcept
    {
        if (r.pendingChange)
            r.fade = std::max (r.fade - fadeStep, 0.0);
        else
            r.fade += ((r.target.enabled ? 1.0 : 0.0) - r.fade) * c5;

        if (! (r.fade >= 1e-8 || r.target.enabled))
            return;

        if (plan.stereoPair)
        {
            // Channels 0 and 1 side by side: detector and filter in one register each.
            const auto in = Lanes::load (x);
            auto g = 0.0;
            if (r.target.dynamic)
            {
                const auto z = r.current.model == modelRevised1 ? Lanes::load (p) : in;
                typename Lanes::V d;
                if (r.current.detectorMode == detectorCutoffs)
                    d = Lanes::tick (Lanes::tick (z, r.detectorLanes[1], r.highPassState[0], r.highPassState[1]), r.detectorLanes[2],
                                     r.lowPassState[0], r.lowPassState[1]);
                else
                    d = Lanes::tick (z, r.detectorLanes[0], r.bandPassState[0], r.bandPassState[1]);
                g = std::max (std::max (0.0, std::abs (Lanes::first (d))), std::abs (Lanes::second (d)));
            }

            auto y = in;
            const auto count = r.activeCount;
            for (int j = 0; j < count; ++j)
                y = Lanes::tick (y, r.laneCoeffs[j], r.filterState[j][0], r.filterState[j][1]);
            Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (r.fade))));
            followLevel (r, g);
            return;
        }

        const auto mask = plan.channelMask;
        const auto speakers = r.current.speakers;

        const auto kept0 = x[0], kept1 = n >= 2 ? x[1] : 0.0;
        if (plan.midSide)
        {
            x[0] = (kept0 + kept1) / 2.0;
            x[1] = (kept0 - kept1) / 2.0;
        }

        const auto mode = r.current.detectorMode;
        auto g = 0.0;

        if (r.target.dynamic)
        {
            // The linked level runs whenever its conditions hold, even for a mask that selects none
            // of the engine's channels.
            auto linkedLevel = 0.0;
            if (plan.linked)
            {
                const auto a = runLinkedDetector (readSample (sideChain, 0, i), r, mode, r.linkedBandPassState[0],
                                                  r.linkedHighPassState[0], r.linkedLowPassState[0]);
                const auto c = runLinkedDetector (readSample (sideChain, 1, i), r, mode, r.linkedBandPassState[1],
                                                  r.linkedHighPassState[1], r.linkedLowPassState[1]);
                linkedLevel = std::max (std::abs (a), std::abs (c));
            }

            const auto external = r.target.external;
            const auto revised = r.current.model == modelRevised1;
            const auto sideMidSide = external && sc >= 2 && plan.midSide && sideChain[0] != nullptr && sideChain[1] != nullptr;

            for (int k = 0; k < n; ++k)
            {
                if (((mask >> k) & 1) == 0)
                    continue;

                if (plan.linked && k >= 2)
                {
                    g = std::max (g, linkedLevel);
                    continue;
                }

                double z;
                if (external)
                {
                    if (sideMidSide && k < 2)
                    {
                        const auto a = readSample (sideChain, 0, i), c = readSample (sideChain, 1, i);
                        z = k == 0 ? (a + c) / 2.0 : (a - c) / 2.0;
                    }
                    else if (sc == 1)
                        z = readSample (sideChain, 0, i);
                    else
                        z = k < sc ? readSample (sideChain, k, i) : 0.0;
                }
                else if (revised)
                {
                    if (plan.midSide && k < 2)
                        z = k == 0 ? (p[0] + p[1]) / 2.0 : (p[0] - p[1]) / 2.0;
                    else
                        z = p[k];
                }
                else
                    z = x[k];

                const auto v = runDetector (z, r, mode, k);
                g = std::max (g, std::abs (v));
            }
        }

        const auto fade = r.fade;
        const auto count = r.activeCount;
        for (int k = 0; k < n; ++k)
        {
            if (((mask >> k) & 1) == 0)
                continue;

            if ((k & 1) == 0 && k + 1 < n && ((mask >> (k + 1)) & 1) != 0)
            {
                const auto in = Lanes::load (x + k);
                auto y = in;
                for (int j = 0; j < count; ++j)
                    y = Lanes::tick (y, r.laneCoeffs[j], &r.filterState[j][0][k], &r.filterState[j][1][k]);
                Lanes::store (x + k, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));
                ++k;
                continue;
            }

            auto y = x[k];
            for (int j = 0; j < count; ++j)
                y = tickPlanar (y, r.activeCoeffs[(size_t) j], r.filterState[j][0][k], r.filterState[j][1][k]);
            x[k] = x[k] + (y - x[k]) * fade;
        }

        followLevel (r, g);

        if (plan.midSide)
        {
            const auto mid = x[0], side = x[1];
            x[0] = (speakers & 1) != 0 ? mid + side : kept0;
            x[1] = (speakers & 2) != 0 ? mid - side : kept1;
        }
    };

    // Steady: every per-sample step other than the filter leaves the band's state exactly as it is
    // (the fade sits on its fixed point, the detector is idle and at rest).
    const auto steady = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return plans[b].channelMask == 3 && ! plans[b].midSide && ! r.dynamic && r.enabled
            && ! r.pendingChange && r.fade + (1.0 - r.fade) * c5 == r.fade && r.level == 0.0 && r.reference == 0.0
            && r.holdSamples == 0 && r.silentSamples >= silentLength;
    };

    // rows: the wide rows, or pairRows (then n is 2).
    const auto readInputs = [&] (auto rows, double (*preRows)[maxChannels], int start, int length) noexcept {
        // Given rows already hold what the read below would (a stereo pair, finite, no pre-EQ input).
        if constexpr (std::is_same_v<decltype (rows), double (*)[maxChannels]>)
            if (given != nullptr)
            {
                auto* const from = given + start;
                if (rows != from)
                    for (int s = 0; s < length; ++s)
                        copyLanes (rows[s], from[s]);
                if (preRows != nullptr)
                    for (int s = 0; s < length; ++s)
                        copyLanes (preRows[s], rows[s]);
                return;
            }
#if CADRA_HAS_SSE2
        // A stereo pair: both channels' samples in one register, non-finite ones written as 0 as
        // readSample() does.
        const auto readPairs = [length] (const Sample* a, const Sample* c, auto to) noexcept {
            const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
            const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
            int s = 0;
 #if CADRA_HAS_AVX_PATH
            if (lanes::wideLanes)
                s = readPairsAvx (a, c, to, length);
 #endif
            for (; s < length; ++s)
            {
                const auto v = _mm_set_pd (static_cast<double> (c[s]), static_cast<double> (a[s]));
                _mm_storeu_pd (to[s], _mm_and_pd (v, _mm_cmple_pd (_mm_and_pd (v, absMask), finiteLimit)));
            }
        };
        const auto pair = n == 2 && io[0] != nullptr && io[1] != nullptr;
        if (pair)
            readPairs (io[0] + start, io[1] + start, rows);
        // The pre-EQ input of a stereo pair the same way.
        const auto prePair = pair && preRows != nullptr && preEq != nullptr && pc == 2 && preEq[0] != nullptr && preEq[1] != nullptr;
        if (prePair)
            readPairs (preEq[0] + start, preEq[1] + start, preRows);
#else
        const auto pair = false, prePair = false;
#endif
        if (pair && (preRows == nullptr || prePair))
            return;
        for (int s = 0; s < length; ++s)
        {
            auto* x = rows[s];
            if (! pair)
                for (int k = 0; k < n; ++k)
                    x[k] = readSample (io, k, start + s);
            if (preRows == nullptr || prePair)
                continue;
            auto* p = preRows[s];
            if (preEq != nullptr)
                for (int k = 0; k < n; ++k)
                    p[k] = k < pc ? readSample (preEq, k, start + s) : 0.0;
            else
                std::copy (x, x + n, p);
        }
    };

    // Bands that can touch audio, in slot order; the others only move their fade over the length
    // (a silent band stays silent until the next setBand, a spectral one is skipped throughout).
    int live[maxBands];
    int liveCount = 0;
    // The bands out of the path whose fade still moves (bit per band), as collectLive() last found them.
    std::uint32_t idle = 0;
    std::uint32_t liveBands = 0; // the same bands as live (bit per band)
    const auto moveIdleFade = [&] (Runtime& r, int length) noexcept {
        if (r.pendingChange)
        {
            for (int s = 0; s < length; ++s)
                r.fade = std::max (r.fade - fadeStep, 0.0);
            return;
        }
        // Rising towards 1 the fade lands on a fixed point just below it (the step rounds away):
        // once a step leaves it unchanged, every further step would too.
        const auto goal = r.enabled ? 1.0 : 0.0;
        for (int s = 0; s < length; ++s)
        {
            const auto next = r.fade + (goal - r.fade) * c5;
            if (next == r.fade)
                break;
            r.fade = next;
        }
    };
    const auto collectLive = [&] (int length) noexcept {
        // An open band (enabled, not spectral) is in the path whatever its fade: only the others are looked at.
        auto inPath = openBands;
        idle = 0;
        constexpr auto allBands = (std::uint32_t) ((1ull << maxBands) - 1);
        for (auto others = allBands & ~openBands; others != 0; others &= others - 1)
        {
            const auto b = lowestSetBit (others);
            auto& r = runtimes[b];
            if (r.inPath())
            {
                inPath |= 1u << b;
                continue;
            }
            // A fade at exactly 0 that is not rising stays at 0 (a band that never sounded costs nothing).
            if (r.fade == 0.0 && (r.pendingChange || ! r.enabled))
                continue;
            idle |= 1u << b;
            moveIdleFade (r, length);
        }
        // The same bands as last time keep the list as it is.
        if (inPath == liveBands)
            return;
        liveBands = inPath;
        liveCount = 0;
        for (auto bands = inPath; bands != 0; bands &= bands - 1)
            live[liveCount++] = lowestSetBit (bands);
    };

    // Stereo bands that run the whole per-sample step and can share the dynamic group kernel: the
    // fade moves towards 1 and never stops the band within the period.
    const auto fullStep = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return plans[b].stereoPair && r.enabled && ! r.pendingChange && ! steady (b);
    };

    // A group whose members and layout match a held one's runs on the held state: from the runtimes it
    // takes only what moved since (see coeffsMoved). Otherwise the groups holding any
    // of its members give their states back first, and a free slot (or one no group of this period
    // took) loads it in full; with none left it runs on a group of its own, loaded and stored whole.
    // The same bands in the same order; a loop, as a library call costs more for up to eight. Eight (the
    // usual group) compare as one block of constant size, which the compiler expands in place.
    const auto sameBands = [] (const int* a, const int* b, int size) noexcept {
        if (size == 2 * maxDynamicPairs)
            return std::memcmp (a, b, sizeof (int) * 2 * maxDynamicPairs) == 0;
        auto same = true;
        for (int g = 0; g < size; ++g)
            same = same && a[g] == b[g];
        return same;
    };
    // mask: the members' bits.
    const auto runDynamicGroup = [&] (const int* bands, int size, std::uint32_t mask, int count, int kind, bool revised,
                                      double (*rows)[maxChannels], double (*preRows)[maxChannels], int length) noexcept {
        HeldGroup* held = nullptr;
        if ((heldBands & mask) == mask)
            for (auto& h : heldGroups)
                if (h.mask == mask && h.members == size && h.count == count && h.kind == kind && h.revised == revised
                    && sameBands (bands, h.band, size))
                {
                    held = &h;
                    break;
                }

        if (held != nullptr)
        {
            // The 256-bit kernels leave each member's envelope in both of its lanes as the runtime takes it
            // back below, so the group holds what loadMemberEnvelope would write unless something else
            // wrote the runtime's since; the 512-bit kernels' lanes are taken again every period.
            const auto envelopes = lanes::widestLanes ? mask : envelopeMoved & mask;
            if ((((coeffsMoved | detectorMoved) & mask) | envelopes) != 0)
            {
                auto& dg = held->lanes;
                for (int g = 0; g < size; ++g)
                {
                    const auto bit = 1u << bands[g];
                    const auto& r = runtimes[bands[g]];
                    if ((coeffsMoved & bit) != 0)
                        loadMemberFilter (dg, r, g, count);
                    if ((detectorMoved & bit) != 0)
                        loadMemberDetector (dg, r, g, kind);
                    if ((envelopes & bit) != 0)
                        loadMemberEnvelope (dg, r, g);
                }
                coeffsMoved &= ~mask;
                detectorMoved &= ~mask;
                envelopeMoved &= ~mask;
            }
        }
        else
        {
            if ((heldBands & mask) != 0)
                for (int slot = 0; slot < heldGroupCount; ++slot)
                    if ((heldGroups[slot].mask & mask) != 0)
                        releaseHeldGroup (slot);
            for (int slot = 0; slot < heldGroupCount && held == nullptr; ++slot)
                if (heldGroups[slot].mask == 0)
                    held = &heldGroups[slot];
            for (int slot = 0; slot < heldGroupCount && held == nullptr; ++slot)
                if (! heldGroups[slot].used)
                {
                    releaseHeldGroup (slot);
                    held = &heldGroups[slot];
                }
            // Every member whole: coefficients, states and envelope.
            const auto loadMembers = [&] (DynamicGroup& dg) noexcept {
                for (int g = 0; g < size; ++g)
                {
                    auto& r = runtimes[bands[g]];
                    loadMemberFilter (dg, r, g, count);
                    loadMemberDetector (dg, r, g, kind);
                    loadMemberStates (dg, r, g, count, kind);
                    loadMemberEnvelope (dg, r, g);
                }
            };
            if (held == nullptr)
            {
                DynamicGroup dg;
                loadMembers (dg);
                dynamicSteps (dg, size / 2, count, kind, revised, rows, preRows, length, times);
                for (int g = 0; g < size; ++g)
                {
                    auto& r = runtimes[bands[g]];
                    storeMemberStates (dg, r, g, count, kind);
                    storeMemberEnvelope (dg, r, g);
                }
                return;
            }

            loadMembers (held->lanes);
            coeffsMoved &= ~mask;
            detectorMoved &= ~mask;
            envelopeMoved &= ~mask;
            for (int g = 0; g < size; ++g)
                held->band[g] = bands[g];
            held->mask = mask;
            held->members = size;
            held->count = count;
            held->kind = kind;
            held->revised = revised;
            heldBands |= mask;
        }

        held->used = true;
        dynamicSteps (held->lanes, size / 2, count, kind, revised, rows, preRows, length, times);
        for (int g = 0; g < size; ++g)
            storeMemberEnvelope (held->lanes, runtimes[bands[g]], g);
    };

    // The bands about to run outside the grouped kernel take their states back from any held group.
    const auto releaseBands = [&] (const int* bands, int size) noexcept {
        if (heldBands == 0)
            return;
        for (int g = 0; g < size; ++g)
            if (((heldBands >> bands[g]) & 1u) != 0)
                for (int slot = 0; slot < heldGroupCount; ++slot)
                    if (((heldGroups[slot].mask >> bands[g]) & 1u) != 0)
                        releaseHeldGroup (slot);
    };

    // Runs of steady bands go through the grouped kernel; the others run in groups skewed by one
    // sample each (band g of a group at sample s - g), so that their recursions overlap too.
    const auto processList = [&] (const int* list, int listCount, double (*rows)[maxChannels], double (*preRows)[maxChannels],
                                  int start, int length, int steadyGroup) noexcept {
        constexpr int group = 4;
        for (int first = 0; first < listCount;)
        {
            if (steady (list[first]))
            {
                const auto count = runtimes[list[first]].activeCount;
#if CADRA_HAS_AVX_PATH
                // With 256-bit lanes the grouped kernel below is the faster form.
                if (lanes::wideLanes && lanes::widestLanes && count == 1)
                {
                    Runtime* members[maxBands];
                    int size = 0;
                    while (first + size < listCount && steady (list[first + size]) && runtimes[list[first + size]].activeCount == 1)
                    {
                        members[size] = &runtimes[list[first + size]];
                        ++size;
                    }
                    releaseBands (list + first, size);
                    PipelineIo onRows;
                    onRows.rows = rows;
                    onRows.spare = pipelineSpare;
                    onRows.doubt = &pipelineDoubt;
                    runSteadyPipelineWide (members, size, onRows, length);
                    first += size;
                    continue;
                }
#endif
                Runtime* members[maxSteadyGroup];
                int size = 0;
                while (size < steadyGroup && first + size < listCount && steady (list[first + size])
                       && runtimes[list[first + size]].activeCount == count)
                {
                    members[size] = &runtimes[list[first + size]];
                    ++size;
                }
                releaseBands (list + first, size);
                runSteadyGroup (members, size, count, rows, length, steadyDoubt);
                first += size;
                continue;
            }

            if (lanes::wideLanes && preRows != nullptr && fullStep (list[first]))
            {
                const auto& lead = runtimes[list[first]];
                // The detector kind and model from the plans, which hold them for every band (a band without
                // a detector never hears the pre-EQ input).
                const auto count = lead.activeCount;
                const auto detector = plans[list[first]].detector;
                const auto kind = detector & 3;
                const auto revised = (detector & 4) != 0;
                // A band with a detector is dynamic, so never steady, and skips fullStep's steady test (the plans
                // follow the runtimes' switches: only setBand and prepare move those, and both leave the plans stale).
                const auto fits = [&] (int b) noexcept {
                    const auto& r = runtimes[b];
                    if (plans[b].detector != detector || r.activeCount != count)
                        return false;
                    return kind != 0 ? plans[b].stereoPair && r.enabled && ! r.pendingChange : fullStep (b);
                };
                // The members, and their bits as they are taken.
                int size = 0;
                std::uint32_t mask = 0;
                while (size < 2 * maxDynamicPairs && first + size < listCount && fits (list[first + size]))
                    mask |= 1u << list[first + size++];
                if ((size & 1) != 0)
                    mask &= ~(1u << list[first + --size]);
                if (size >= 2)
                {
                    runDynamicGroup (list + first, size, mask, count, kind, revised, rows, preRows, length);
                    first += size;
                    continue;
                }
            }

            int size = 1;
            while (size < group && first + size < listCount && ! steady (list[first + size]))
                ++size;
            releaseBands (list + first, size);
            for (int step = 0; step < length + size - 1; ++step)
                for (int g = 0; g < size; ++g)
                {
                    const auto s = step - g;
                    if (s < 0 || s >= length)
                        continue;
                    const auto b = list[first + g];
                    bandSample (runtimes[b], plans[b], rows[s], preRows[s], start + s);
                }
            first += size;
        }
    };

    const auto processBands = [&] (double (*rows)[maxChannels], double (*preRows)[maxChannels], int start, int length,
                                   int steadyGroup) noexcept {
        processList (live, liveCount, rows, preRows, start, length, steadyGroup);
    };

#if CADRA_HAS_AVX_PATH
    // A block of a stereo pair (the host's channels, no given rows) may run in pairRows where the 256-bit
    // kernels serve and the 512-bit ones do not (those read the wide rows).
    const auto pairRowsServe = [&] () noexcept {
        return given == nullptr && lanes::wideLanes && ! lanes::widestLanes && n == 2 && io[0] != nullptr && io[1] != nullptr;
    };

    // A run of steady bands through the grouped kernel on pairRows, in the groups processList() forms.
    const auto steadyOnPairs = [&] (const int* list, int listCount, int length) noexcept {
        const auto steadyGroup = length >= 64 ? maxSteadyGroup : 4;
        for (int first = 0; first < listCount;)
        {
            const auto count = runtimes[list[first]].activeCount;
            Runtime* members[maxSteadyGroup];
            int size = 0;
            while (size < steadyGroup && first + size < listCount && runtimes[list[first + size]].activeCount == count)
            {
                members[size] = &runtimes[list[first + size]];
                ++size;
            }
            runSteadyGroup (members, size, count, pairRows, length, steadyDoubt);
            first += size;
        }
    };
#endif

    // A smoothed value rests when its step keeps every bit: on its target, or where the glide stalls a few
    // ulps short of it ((target - value) x c no longer moves it), which is where it ends for most targets.
    const auto resting = [] (double value, double target, double c) noexcept {
        const auto next = value + (target - value) * c;
        return next == value && std::signbit (next) == std::signbit (value);
    };

    const auto smoothingNow = [&] () noexcept {
        return ! (resting (outputGain, outputGainTarget, c10) && resting (autoGain, autoGainTarget, c50)
                  && resting (panGains[0], t0, c10) && resting (panGains[1], t1, c10) && resting (panGains[2], tc, c10));
    };

    // At rest with a stereo pair and no solo, the output stage has a form per register.
    const auto outputRestsForPair = [&] () noexcept {
        return ! smoothingNow() && n == 2 && soloBand < 0 && io[0] != nullptr && io[1] != nullptr
            && (preTrim == nullptr || (preTrim[0] != nullptr && preTrim[1] != nullptr));
    };

    const auto restingFor = [&] (int start) noexcept {
        RestingOutput o;
        o.p0 = panGains[0];
        o.p1 = panGains[1];
        o.pc = panGains[2];
        o.trim = autoGain;
        o.gain = deferGain ? autoGain : autoGain * outputGain;
        o.traceValue = outputGain;
        o.largest = largest;
        o.preTrim[0] = preTrim != nullptr ? preTrim[0] + start : nullptr;
        o.preTrim[1] = preTrim != nullptr ? preTrim[1] + start : nullptr;
        o.gainTrace = gainTrace != nullptr ? gainTrace + start : nullptr;
        o.tapFrom = std::max (0, tapFirstRead - start);
        return o;
    };

    const auto outputStage = [&] (auto rows, int start, int length) noexcept {
        const auto smoothing = smoothingNow();
#if CADRA_HAS_SSE2
        // Both channels in one register, the same operations per lane as below.
        if (outputRestsForPair())
        {
            const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
            const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
            const auto first = _mm_set_pd (panGains[2], panGains[0]), second = _mm_set_pd (panGains[1], panGains[2]);
            const auto trim = _mm_set1_pd (autoGain);
            const auto e = _mm_set1_pd (deferGain ? autoGain : autoGain * outputGain);
            const auto high = _mm_set1_pd (largest), low = _mm_set1_pd (-largest);
            // Locals, so the loop neither reloads them after every store nor tests them per sample.
            // The rows are not read again: the sums stay in registers.
            const auto traceValue = outputGain;
            auto* const trace = gainTrace != nullptr ? gainTrace + start : nullptr;
            auto* const trim0 = preTrim != nullptr ? preTrim[0] + start : nullptr;
            auto* const trim1 = preTrim != nullptr ? preTrim[1] + start : nullptr;
            auto* const out0 = io[0] + start;
            auto* const out1 = io[1] + start;
            int done = 0;
#if CADRA_HAS_AVX_PATH
            if (lanes::wideLanes)
                done = restingRowsAvx (restingFor (start), rows, out0, out1, length);
#endif
            for (int s = done; s < length; ++s)
            {
                const auto x = _mm_loadu_pd (rows[s]);
                const auto y = _mm_add_pd (_mm_mul_pd (first, _mm_unpacklo_pd (x, x)), _mm_mul_pd (second, _mm_unpackhi_pd (x, x)));
                if (trace != nullptr)
                    trace[s] = traceValue;
                if (trim0 != nullptr)
                {
                    const auto v = _mm_mul_pd (trim, y);
                    const auto kept = _mm_and_pd (v, _mm_cmple_pd (_mm_and_pd (v, absMask), finiteLimit));
                    _mm_storel_pd (trim0 + s, kept);
                    _mm_storeh_pd (trim1 + s, kept);
                }
                auto out = _mm_mul_pd (y, e);
                out = _mm_and_pd (out, _mm_cmple_pd (_mm_and_pd (out, absMask), finiteLimit));
                out = _mm_max_pd (_mm_min_pd (out, high), low);
                if constexpr (std::is_same_v<Sample, double>)
                {
                    _mm_storel_pd (out0 + s, out);
                    _mm_storeh_pd (out1 + s, out);
                }
                else
                {
                    const auto f = _mm_cvtpd_ps (out);
                    _mm_store_ss (out0 + s, f);
                    _mm_store_ss (out1 + s, _mm_shuffle_ps (f, f, 0x55));
                }
            }
            return;
        }
#endif
        for (int s = 0; s < length; ++s)
        {
            auto* x = rows[s];
            const auto i = start + s;

            if (smoothing)
            {
                outputGain += (outputGainTarget - outputGain) * c10;
                autoGain += (autoGainTarget - autoGain) * c50;

                panGains[0] += (t0 - panGains[0]) * c10;
                panGains[1] += (t1 - panGains[1]) * c10;
                panGains[2] += (tc - panGains[2]) * c10;
            }

            if (n == 2)
            {
                const auto a = x[0], c = x[1];
                x[0] = panGains[0] * a + panGains[2] * c;
                x[1] = panGains[2] * a + panGains[1] * c;
            }

            if (gainTrace != nullptr)
                gainTrace[i] = outputGain;

            const auto e = deferGain ? autoGain : autoGain * outputGain;
            for (int k = 0; k < n; ++k)
            {
                const auto y = soloBand >= 0 ? tick (x[k], soloCoeff, soloState[k]) : x[k];

                if (preTrim != nullptr && preTrim[k] != nullptr)
                {
                    const auto v = autoGain * y;
                    preTrim[k][i] = std::isfinite (v) ? v : 0.0;
                }

                auto out = y * e;
                if (! std::isfinite (out))
                    out = 0.0;
                out = std::clamp (out, -largest, largest);
                if (io[k] != nullptr)
                    io[k][i] = static_cast<Sample> (out);
            }
        }
    };

    // Settled: every band that touches audio is steady and the control steps ahead cannot change its
    // coefficients (its settings sit exactly on their targets, no dynamic gain, the gain scale at
    // rest). Then the bands run over a whole block at once and the control steps only serve the
    // output stage, Auto Gain and the published values.
    const auto settledBand = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return steady (b) && r.dynamicGainDb == 0.0 && r.glideEnded;
    };
    const auto settled = [&] () noexcept {
        if (gainScale != gainScaleTarget)
            return false;
        for (int j = 0; j < liveCount; ++j)
            if (! settledBand (live[j]))
                return false;
        return true;
    };

    // A gliding band: static, its envelope quiet (it stays so: a static band's detector hears
    // nothing), no structure change pending. Its control steps read and write only its own state.
    const auto glidingBand = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return r.enabled && ! r.pendingChange && ! r.dynamic && std::signbit (r.dynamicGainDb) == false
            && r.dynamicGainDb == 0.0 && r.level == 0.0 && r.reference == 0.0 && r.holdSamples == 0
            && r.silentSamples >= silentLength;
    };

#if CADRA_HAS_AVX_PATH
    // The settled bands as processList() would run them: one wide pipeline of them all, on a stereo pair
    // of distinct channels.
    const auto inPlacePipeline = [&] () noexcept {
        if (! (given == nullptr && lanes::wideLanes && lanes::widestLanes && n == 2 && io[0] != nullptr && io[1] != nullptr && io[0] != io[1]))
            return false;
        for (int j = 0; j < liveCount; ++j)
            if (runtimes[live[j]].activeCount != 1)
                return false;
        return true;
    };
#endif

    // By columns: every band in the path is settled or gliding, the gain scale rests, Auto Gain and
    // solo (which read the bands' designs at each control step) are off. Each band only hears the band
    // before it at the same sample, so band after band runs over a whole block: settled runs as above,
    // a gliding band sample by sample taking its own control steps where the period ends; the output
    // stage's control steps then leave the gliding bands alone.
    // byColumns() leaves which of the live bands are settled here (bit per band): nothing the block does
    // before it runs changes that.
    std::uint32_t settledLive = 0;
    const auto byColumns = [&] () noexcept {
        if (gainScale != gainScaleTarget || autoGainOn || soloBand >= 0)
            return false;
        auto gliding = 0;
        settledLive = 0;
        for (int j = 0; j < liveCount; ++j)
        {
            if (settledBand (live[j]))
            {
                settledLive |= 1u << live[j];
                continue;
            }
            if (! glidingBand (live[j]))
                return false;
            ++gliding;
        }
        return gliding > 0;
    };

#if CADRA_HAS_AVX_PATH
    // By columns, every band single-section, each gliding one a stereo pair whose fade sits on its fixed
    // point (a gliding band's shape and slope keep it at one section through every control step): then the
    // 256-bit pipeline's fixed fade and per-lane arithmetic are the band's own.
    const auto glidesInGroups = [&] () noexcept {
        for (int j = 0; j < liveCount; ++j)
        {
            const auto b = live[j];
            const auto& r = runtimes[b];
            if (r.activeCount != 1)
                return false;
            if (((settledLive >> b) & 1u) != 0)
                continue;
            const auto& cur = r.current;
            const auto shape = cur.shape;
            const auto oneSection = (shape == shapeBell || shape == shapeNotch || shape == shapeLowShelf || shape == shapeHighShelf
                                     || shape == shapeBandPass || shape == shapeAllPass)
                                 && ! cur.slopeFree && cur.slope <= 12.0 && r.target.slope <= 12.0;
            if (! (oneSection && plans[b].stereoPair && r.fade + (1.0 - r.fade) * c5 == r.fade))
                return false;
        }
        return true;
    };

    // The same bands in the 512-bit kernels' one wide pipeline, whose fixed fade is the same.
    const auto glidesInPipeline = [&] () noexcept { return lanes::wideLanes && lanes::widestLanes && glidesInGroups(); };
#endif

    // The resting output stage over [at, at + count) of a double stereo pair the bands left in place.
    const auto restingInPlace = [&] (double* a, double* c, int at, int count) noexcept {
        const auto o = restingFor (at);
        int done = 0;
#if CADRA_HAS_AVX_PATH
        if (lanes::wideLanes)
            done = restingRawAvx (o, a + at, c + at, count);
#endif
        restingOutputScalar<true> (o, a + at, c + at, done, count);
    };

    // The output stage over a block whose bands have run, piece by piece up to each control step (the
    // block's first step is taken before it); with fromHost and no band in the path it reads the host's
    // channels itself.
    // With inPlace the bands' output is in the host's channels (double samples, a stereo pair) rather
    // than in the rows.
    // The rows outputPieces() reads: the block's own, or the given rows of the settled path.
    auto* pieceRows = blockRows;
    // With paired the bands' output is in pairRows.
    const auto outputPieces = [&] (int start, int length, bool fromHost, bool inPlace = false, bool paired = false) noexcept {
        const auto stageRows = [&] (int at, int count) noexcept {
            if (paired)
                outputStage (pairRows + at, start + at, count);
            else
                outputStage (pieceRows + at, start + at, count);
        };
        // Without Auto Gain and solo the control steps leave a resting stage exactly as it is, and
        // nothing they do reads the block's samples: the stage then runs over the whole block at once and
        // the control steps follow, each at its place in the count.
        const auto wholeBlock = ! autoGainOn && outputRestsForPair();
        if (wholeBlock)
        {
            if (fromHost)
                restingOutput (restingFor (start), io[0] + start, io[1] + start, length);
            else if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlace)
                    restingInPlace (io[0], io[1], start, length);
                else
                    stageRows (0, length);
            }
            else
                stageRows (0, length);
        }
        for (int s = 0; s < length;)
        {
            if (s > 0 && controlCounter == 0)
                updateControl();
            const auto piece = std::min (controlInterval - controlCounter, length - s);
            if (wholeBlock)
                ;
            else if (fromHost && outputRestsForPair())
                restingOutput (restingFor (start + s), io[0] + start + s, io[1] + start + s, piece);
            else if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlace && outputRestsForPair())
                    restingInPlace (io[0], io[1], start + s, piece);
                else
                {
                    if (fromHost)
                        readInputs (pieceRows + s, nullptr, start + s, piece);
                    else if (inPlace)
                        for (int i = 0; i < piece; ++i)
                        {
                            pieceRows[s + i][0] = io[0][start + s + i];
                            pieceRows[s + i][1] = io[1][start + s + i];
                        }
                    stageRows (s, piece);
                }
            }
            else
            {
                if (fromHost)
                    readInputs (pieceRows + s, nullptr, start + s, piece);
                stageRows (s, piece);
            }
            controlCounter = (controlCounter + piece) % controlInterval;
            s += piece;
        }
        if (plansStale)
            updatePlans (n, sc);
    };

    for (int start = 0; start < numSamples;)
    {
        if (controlCounter == 0)
        {
            updateControl();
            if (plansStale)
                updatePlans (n, sc);
        }

        collectLive (0);
        if (settled())
        {
            releaseHeldGroups(); // the paths below read the bands' states in the runtimes
            const auto length = std::min (numSamples - start, blockLength);
            collectLive (length);

            // No band in the path: the samples go straight from the host's channels through the output
            // stage, piece by piece, where it rests and serves a stereo pair.
            if (liveCount == 0)
            {
                // Given rows hold the input instead.
                pieceRows = given != nullptr ? given + start : blockRows;
                outputPieces (start, length, given == nullptr);
                pieceRows = blockRows;
                start += length;
                continue;
            }

#if CADRA_HAS_AVX_PATH
            // Double samples of a stereo pair through one wide pipeline of every band: the pipeline
            // reads and writes the host's channels in place, and the output stage reads them there.
            if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlacePipeline())
                {
                    Runtime* members[maxBands];
                    for (int j = 0; j < liveCount; ++j)
                        members[j] = &runtimes[live[j]];
                    PipelineIo channelsIo;
                    channelsIo.a = io[0] + start;
                    channelsIo.c = io[1] + start;
                    channelsIo.spare = pipelineSpare;
                    channelsIo.doubt = &pipelineDoubt;
                    runSteadyPipelineWide (members, liveCount, channelsIo, length);
                    outputPieces (start, length, false, true);
                    start += length;
                    continue;
                }
            }
#endif
#if CADRA_HAS_AVX_PATH
            if (pairRowsServe())
            {
                readInputs (pairRows, nullptr, start, length);
                steadyOnPairs (live, liveCount, length);
                outputPieces (start, length, false, false, true);
                start += length;
                continue;
            }
#endif
            // Given rows: the bands run on them where they are.
            pieceRows = given != nullptr ? given + start : blockRows;
            readInputs (pieceRows, nullptr, start, length);
            processBands (pieceRows, nullptr, start, length, length >= 64 ? maxSteadyGroup : 4);

            outputPieces (start, length, false);
            pieceRows = blockRows;
            start += length;
            continue;
        }

        if (byColumns())
        {
            releaseHeldGroups();
            const auto length = std::min (numSamples - start, blockLength);
            collectLive (length);

            const auto k = controlCoefficient();
            const auto periodStart = controlCounter;
#if CADRA_HAS_AVX_PATH
            if (glidesInPipeline())
            {
                // Every band in one wide pipeline, as for settled bands; a gliding band's lanes take the
                // coefficients of its next control step at the step where its first sample of the new
                // period enters (band g of the run works on sample s - g at step s).
                Runtime* members[maxBands];
                int glider[maxBands], boundary[maxBands];
                int gliders = 0;
                std::uint32_t gliding = 0;
                for (int j = 0; j < liveCount; ++j)
                {
                    members[j] = &runtimes[live[j]];
                    if (((settledLive >> live[j]) & 1u) == 0)
                    {
                        glider[gliders] = j;
                        boundary[gliders++] = controlInterval - periodStart; // its first step after sample 0
                        gliding |= 1u << live[j];
                    }
                }

                // Double samples of a stereo pair in place, as for settled bands; otherwise on the rows.
                auto inPlace = false;
                PipelineIo pipelineIo;
                if constexpr (std::is_same_v<Sample, double>)
                {
                    inPlace = given == nullptr && n == 2 && io[0] != nullptr && io[1] != nullptr && io[0] != io[1];
                    pipelineIo.a = io[0] + start;
                    pipelineIo.c = io[1] + start;
                }
                if (! inPlace)
                {
                    pipelineIo = {};
                    readInputs (blockRows, nullptr, start, length);
                    pipelineIo.rows = blockRows;
                }

                pipelineIo.spare = pipelineSpare;
                pipelineIo.doubt = &pipelineDoubt;
                SteadyPipelineWide sp;
                loadPipelineWide (sp, members, liveCount);
                const auto steps = length + liveCount - 1;
                for (int at = 0; at < steps;)
                {
                    auto next = steps, who = -1;
                    for (int g = 0; g < gliders; ++g)
                        if (boundary[g] < length && boundary[g] + glider[g] < next)
                        {
                            next = boundary[g] + glider[g];
                            who = g;
                        }
                    if (inPlace)
                        pipelineRangeAvx512<true> (sp, liveCount, pipelineIo, length, at, next);
                    else
                        pipelineRangeAvx512<false> (sp, liveCount, pipelineIo, length, at, next);
                    at = next;
                    if (who < 0)
                        break;
                    controlStepBand (live[glider[who]], k, false);
                    pipelineCoefficients (sp, glider[who], *members[glider[who]]);
                    boundary[who] += controlInterval;
                }
                storePipelineWide (sp, members, liveCount);

                controlSkip = gliding;
                outputPieces (start, length, false, inPlace);
                controlSkip = 0;
                start += length;
                continue;
            }
#endif
#if CADRA_HAS_AVX_PATH
            if (pairRowsServe() && glidesInGroups())
            {
                // Groups of consecutive bands through the 256-bit pipeline on pairRows, as settled bands run; a
                // gliding member's lanes take the coefficients of its next control step at the step where its
                // first sample of the new period enters (member g works on sample s - steadyLag (g) at step s).
                readInputs (pairRows, nullptr, start, length);
                std::uint32_t gliding = 0;
                const auto steadyGroup = length >= 64 ? maxSteadyGroup : 4;
                for (int first = 0; first < liveCount;)
                {
                    const auto size = std::min (steadyGroup, liveCount - first);
                    const auto quads = (size + 1) / 2;
                    Runtime* members[maxSteadyGroup];
                    struct Glider
                    {
                        int g, band, boundary; // boundary: its next period's first sample
                    } gliders[maxSteadyGroup];
                    int count = 0;
                    for (int g = 0; g < size; ++g)
                    {
                        const auto b = live[first + g];
                        members[g] = &runtimes[b];
                        if (((settledLive >> b) & 1u) == 0)
                        {
                            gliders[count++] = { g, b, controlInterval - periodStart };
                            gliding |= 1u << b;
                        }
                    }
                    const auto next = [&] () noexcept {
                        auto step = std::numeric_limits<int>::max();
                        for (int i = 0; i < count; ++i)
                            if (gliders[i].boundary < length)
                                step = std::min (step, gliders[i].boundary + steadyLag (gliders[i].g, quads));
                        return step;
                    };
                    const auto take = [&] (SteadyGroup& sg, int step) noexcept {
                        for (int i = 0; i < count; ++i)
                        {
                            auto& glider = gliders[i];
                            if (glider.boundary >= length || glider.boundary + steadyLag (glider.g, quads) != step)
                                continue;
                            controlStepBand (glider.band, k, false);
                            const auto [q, h] = steadySlot (glider.g, size, true);
                            const auto& r = runtimes[glider.band];
                            for (int m = 0; m < 5; ++m)
                                for (int lane = 0; lane < 2; ++lane)
                                    sg.coeff[q][0][m][h + lane] = r.laneCoeffs[0][m][lane];
                            glider.boundary += controlInterval;
                        }
                        return next();
                    };
                    SteadyChanges changes;
                    changes.next = next();
                    changes.context = const_cast<void*> (static_cast<const void*> (&take));
                    changes.take = [] (void* context, SteadyGroup& sg, int step) noexcept {
                        return (*static_cast<decltype (take)*> (context)) (sg, step);
                    };
                    runSteadyGroup (members, size, 1, pairRows, length, steadyDoubt, &changes);
                    first += size;
                }
                controlSkip = gliding;
                outputPieces (start, length, false, false, true);
                controlSkip = 0;
                start += length;
                continue;
            }
#endif
            // The bands column by column on rows (the wide ones or pairRows), settled runs grouped; returns
            // the gliding bands (bit per band).
            const auto columns = [&] (auto rows) noexcept {
                readInputs (rows, nullptr, start, length);
                std::uint32_t gliding = 0;
                for (int j = 0; j < liveCount;)
                {
                    auto end = j;
                    while (end < liveCount && ((settledLive >> live[end]) & 1u) != 0)
                        ++end;
                    if (end > j)
                    {
#if CADRA_HAS_AVX_PATH
                        if constexpr (! std::is_same_v<decltype (rows), double (*)[maxChannels]>)
                            steadyOnPairs (live + j, end - j, length);
                        else
#endif
                            processList (live + j, end - j, rows, nullptr, start, length, length >= 64 ? maxSteadyGroup : 4);
                        j = end;
                        continue;
                    }

                    const auto b = live[j++];
                    gliding |= 1u << b;
                    auto& r = runtimes[b];
                    for (int s = 0; s < length;)
                    {
                        if (s > 0)
                            controlStepBand (b, k, false);
                        const auto end = std::min (length, s + controlInterval - (periodStart + s) % controlInterval);
                        if (plans[b].stereoPair)
                        {
                            // bandSample's stereo step for an enabled static band whose envelope stays quiet,
                            // with the fade and the section count held in locals over the period.
                            auto fade = r.fade;
                            const auto count = r.activeCount;
#if CADRA_HAS_SSE2
                            if (count == 1)
                            {
                                r.fade = glidingPairSection (rows, s, end, r.laneCoeffs[0], r.filterState[0][0], r.filterState[0][1],
                                                             fade, c5);
                                s = end;
                                continue;
                            }
#endif
                            for (int i = s; i < end; ++i)
                            {
                                fade += (1.0 - fade) * c5;
                                const auto in = Lanes::load (rows[i]);
                                auto y = in;
                                for (int q = 0; q < count; ++q)
                                    y = Lanes::tick (y, r.laneCoeffs[q], r.filterState[q][0], r.filterState[q][1]);
                                Lanes::store (rows[i], Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));
                            }
                            r.fade = fade;
                        }
                        else
                            for (int i = s; i < end; ++i)
                                bandSample (r, plans[b], rows[i], nullptr, start + i);
                        s = end;
                    }
                }

                return gliding;
            };
#if CADRA_HAS_AVX_PATH
            const auto paired = pairRowsServe();
            const auto gliding = paired ? columns (pairRows) : columns (blockRows);
#else
            const auto paired = false;
            const auto gliding = columns (blockRows);
#endif
            controlSkip = gliding;
            outputPieces (start, length, false, false, paired);
            controlSkip = 0;
            start += length;
            continue;
        }

        const auto length = std::min (controlInterval - controlCounter, numSamples - start);
        // Only a dynamic band of the revised model hears the pre-EQ rows; without one they stay unread.
        const auto preHeard = (liveBands & hearsPreBands) != 0;
        readInputs (xs, preHeard ? ps : nullptr, start, length);
        // collectLive (length) as it stands: nothing since the call above moved a band into or out of the
        // path, so only the fades out of it move.
        for (int b = 0; idle != 0 && b < maxBands; ++b)
            if (((idle >> b) & 1u) != 0)
                moveIdleFade (runtimes[b], length);
        for (auto& h : heldGroups)
            h.used = false;
        processBands (xs, ps, start, length, 4);
        outputStage (xs, start, length);

        controlCounter = (controlCounter + length) % controlInterval;
        start += length;
    }
}

void DspEngine::process (float* const* io, int numChannels, int numSamples, const float* const* sideChain,
                         int sideChainChannels, const float* const* preEq, int preEqChannels, OutputTap* tap) noexcept
{
    render (io, numChannels, numSamples, sideChain, sideChainChannels, preEq, preEqChannels, tap);
}

void DspEngine::process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                         int sideChainChannels, const double* const* preEq, int preEqChannels, OutputTap* tap) noexcept
{
    render (io, numChannels, numSamples, sideChain, sideChainChannels, preEq, preEqChannels, tap);
}

void DspEngine::processRows (double (*rows)[maxChannels], double* const* out, int numSamples, const double* const* sideChain,
                             int sideChainChannels) noexcept
{
    render<double> (out, 2, numSamples, sideChain, sideChainChannels, nullptr, 0, nullptr, rows);
}
} // namespace cadra
