// The half-band oversampler's stages in their plain and AVX forms; NaturalProcessor calls them per block.
#include "dsp/natural/HalfBandOversampler.h"

#include "dsp/core/LanePair.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_HALFBAND_AVX 1
 #include <immintrin.h>
#else
 #define CADRA_HALFBAND_AVX 0
#endif

#if defined(__GNUC__) || defined(__clang__)
 #define CADRA_ALWAYS_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
 #define CADRA_ALWAYS_INLINE __forceinline
#else
 #define CADRA_ALWAYS_INLINE inline
#endif

namespace cadra
{
namespace
{
// out[i] = sum over j < pairs of (h[i + j] + h[i + half - j]) * c[j], i < count. Each sum starts from +0
// and adds its terms in order of j, as JUCE's stages do; only the outputs are computed side by side.
void pairSumsPlain (const double* h, int half, const double* c, int pairs, int count, double* out) noexcept
{
    constexpr int width = 8;
    int i = 0;

    for (; i + width <= count; i += width)
    {
        double acc[width] = {};

        for (int j = 0; j < pairs; ++j)
        {
            const double cj = c[j];
            const double* a = h + i + j;
            const double* b = h + i + half - j;

            for (int l = 0; l < width; ++l)
                acc[l] += (a[l] + b[l]) * cj;
        }

        for (int l = 0; l < width; ++l)
            out[i + l] = acc[l];
    }

    for (; i < count; ++i)
    {
        double acc = 0.0;

        for (int j = 0; j < pairs; ++j)
            acc += (h[i + j] + h[i + half - j]) * c[j];

        out[i] = acc;
    }
}

#if CADRA_HALFBAND_AVX
// The sums of 4 Accs consecutive outputs from i on, one accumulator per four outputs, so the adds of one
// chain overlap those of the others. Multiplies and adds stay separate (no fused multiply-add), so every
// lane rounds as the plain form does.
template <int Accs>
__attribute__ ((target ("avx"), always_inline)) inline void pairSumsRunAvx (const double* h, int half, const double* c, int pairs,
                                                                          int i, double* out) noexcept
{
    __m256d a[Accs];
    for (int m = 0; m < Accs; ++m)
        a[m] = _mm256_setzero_pd();
    const double* p = h + i;
    const double* q = h + i + half;

    for (int j = 0; j < pairs; ++j)
    {
        const auto cj = _mm256_broadcast_sd (c + j);
        for (int m = 0; m < Accs; ++m)
            a[m] = _mm256_add_pd (a[m], _mm256_mul_pd (_mm256_add_pd (_mm256_loadu_pd (p + j + 4 * m), _mm256_loadu_pd (q - j + 4 * m)), cj));
    }

    for (int m = 0; m < Accs; ++m)
        _mm256_storeu_pd (out + i + 4 * m, a[m]);
}

// The same sums, thirty-two outputs at a time where there are enough (one coefficient broadcast then
// serves eight accumulators, where the loads of the pairs and the adds bound the time), then sixteen,
// then four.
__attribute__ ((target ("avx"))) void pairSumsAvx (const double* h, int half, const double* c, int pairs, int count,
                                                   double* out) noexcept
{
    int i = 0;

    for (; i + 32 <= count; i += 32)
        pairSumsRunAvx<8> (h, half, c, pairs, i, out);

    if (i + 16 <= count)
    {
        pairSumsRunAvx<4> (h, half, c, pairs, i, out);
        i += 16;
    }

    for (; i + 4 <= count; i += 4)
        pairSumsRunAvx<1> (h, half, c, pairs, i, out);

    _mm256_zeroupper();

    if (i < count)
        pairSumsPlain (h + i, half, c, pairs, count - i, out + i);
}

// The same sums with each register's four lanes a quarter of the outputs apart: lane l of row r holds
// output l * s + r. The rows' inputs are then whole registers too (row k of the history holds
// h[l * s + k] in lane l), and row r + 1 with pair j reads the same two history rows as row r with
// pair j + 1 but for one each, so four rows summed side by side keep their inputs in registers and
// load two new rows per pair instead of two per row and pair; without the loads crossing cache lines,
// the adds alone bound the time. Every output still starts from +0 and adds its terms in order of j,
// each term (lower + upper) * c[j] as before: only where the values sit changes.

// Four rows of four doubles transposed: row t of the result holds lane t of each input row.
__attribute__ ((target ("avx"), always_inline)) inline void transposeFour (__m256d& a0, __m256d& a1, __m256d& a2, __m256d& a3) noexcept
{
    const auto t0 = _mm256_unpacklo_pd (a0, a1), t1 = _mm256_unpackhi_pd (a0, a1);
    const auto t2 = _mm256_unpacklo_pd (a2, a3), t3 = _mm256_unpackhi_pd (a2, a3);
    a0 = _mm256_permute2f128_pd (t0, t2, 0x20);
    a1 = _mm256_permute2f128_pd (t1, t3, 0x20);
    a2 = _mm256_permute2f128_pd (t0, t2, 0x31);
    a3 = _mm256_permute2f128_pd (t1, t3, 0x31);
}

// One pair's terms for the four rows from r on. The history rows r + j + m (lower) and r + half - j + m
// (upper), m < 4, sit in lo[(u + m) % 4] and hi[(m - u) % 4], u = j % 4; afterwards the lower row r + j
// gives way to r + j + 4 and the upper row r + half - j + 3 to r + half - j - 1, so each rotates by one.
template <int U>
__attribute__ ((target ("avx"), always_inline)) inline void rowsStep (const double* rows, int r, int half, const double* c, int j,
                                                                     __m256d (&acc)[4], __m256d (&lo)[4], __m256d (&hi)[4]) noexcept
{
    const auto cj = _mm256_broadcast_sd (c + j);
    for (int m = 0; m < 4; ++m)
        acc[m] = _mm256_add_pd (acc[m], _mm256_mul_pd (_mm256_add_pd (lo[(U + m) % 4], hi[(m - U + 4) % 4]), cj));
    lo[U] = _mm256_load_pd (rows + 4 * (r + j + 4));
    hi[(3 - U + 4) % 4] = _mm256_load_pd (rows + 4 * (r + half - j - 1));
}

// Rows 0 .. count - 1 of the history h with lanes s apart: row k holds h[l * s + k] in lane l.
__attribute__ ((target ("avx"), always_inline)) inline void buildRows (const double* h, int s, int count, double* rows) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        auto a0 = _mm256_loadu_pd (h + k), a1 = _mm256_loadu_pd (h + s + k);
        auto a2 = _mm256_loadu_pd (h + 2 * s + k), a3 = _mm256_loadu_pd (h + 3 * s + k);
        transposeFour (a0, a1, a2, a3);
        _mm256_store_pd (rows + 4 * k, a0);
        _mm256_store_pd (rows + 4 * k + 4, a1);
        _mm256_store_pd (rows + 4 * k + 8, a2);
        _mm256_store_pd (rows + 4 * k + 12, a3);
    }
    for (; k < count; ++k)
        for (int l = 0; l < 4; ++l)
            rows[4 * k + l] = h[l * s + k];
}

// The sums of rows r .. r + 3 into acc, from history rows as buildRows lays them out: rows 0 .. s + half - 1
// (the lower rows reach r + pairs + 3, the last step's load, never summed, included; the upper ones
// r + 3 + half).
__attribute__ ((target ("avx"), always_inline)) inline void rowsBlock (const double* rows, int r, int half, const double* c, int pairs,
                                                                      __m256d (&acc)[4]) noexcept
{
    __m256d lo[4], hi[4];
    for (int m = 0; m < 4; ++m)
    {
        acc[m] = _mm256_setzero_pd();
        lo[m] = _mm256_load_pd (rows + 4 * (r + m));
        hi[m] = _mm256_load_pd (rows + 4 * (r + half + m));
    }

    for (int j = 0;;)
    {
        rowsStep<0> (rows, r, half, c, j, acc, lo, hi);
        if (++j == pairs)
            break;
        rowsStep<1> (rows, r, half, c, j, acc, lo, hi);
        if (++j == pairs)
            break;
        rowsStep<2> (rows, r, half, c, j, acc, lo, hi);
        if (++j == pairs)
            break;
        rowsStep<3> (rows, r, half, c, j, acc, lo, hi);
        if (++j == pairs)
            break;
    }
}

// out[l * s + r] for l < 4 and r < s (a multiple of four), from the history h as pairSumsPlain reads it;
// rows has room for 4 (s + half) doubles and is 32-byte aligned.
__attribute__ ((target ("avx"))) void pairSumsRowsAvx (const double* h, int half, const double* c, int pairs, int s, double* out,
                                                       double* rows) noexcept
{
    buildRows (h, s, s + half, rows);

    for (int r = 0; r < s; r += 4)
    {
        __m256d acc[4];
        rowsBlock (rows, r, half, c, pairs, acc);
        transposeFour (acc[0], acc[1], acc[2], acc[3]);
        for (int l = 0; l < 4; ++l)
            _mm256_storeu_pd (out + l * s + r, acc[l]);
    }
}

// The rows form for the first 4 s outputs, s a multiple of four (where there are enough for the rows to
// pay for their transposing), the form above for the rest.
__attribute__ ((target ("avx"))) void pairSumsWideAvx (const double* h, int half, const double* c, int pairs, int count,
                                                       double* out, double* rows) noexcept
{
    const int s = count >= 64 ? count / 16 * 4 : 0;
    if (s > 0)
        pairSumsRowsAvx (h, half, c, pairs, s, out, rows);
    pairSumsAvx (h + 4 * s, half, c, pairs, count - 4 * s, out + 4 * s);
}


// Eight outputs per register where the processor has AVX-512: the same sums in the same order.
__attribute__ ((target ("avx512f"))) void pairSumsAvx512 (const double* h, int half, const double* c, int pairs, int count,
                                                         double* out) noexcept
{
    int i = 0;

    for (; i + 32 <= count; i += 32)
    {
        auto a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd(), a3 = _mm512_setzero_pd();
        const double* p = h + i;
        const double* q = h + i + half;

        for (int j = 0; j < pairs; ++j)
        {
            const auto cj = _mm512_set1_pd (c[j]);
            a0 = _mm512_add_pd (a0, _mm512_mul_pd (_mm512_add_pd (_mm512_loadu_pd (p + j), _mm512_loadu_pd (q - j)), cj));
            a1 = _mm512_add_pd (a1, _mm512_mul_pd (_mm512_add_pd (_mm512_loadu_pd (p + j + 8), _mm512_loadu_pd (q - j + 8)), cj));
            a2 = _mm512_add_pd (a2, _mm512_mul_pd (_mm512_add_pd (_mm512_loadu_pd (p + j + 16), _mm512_loadu_pd (q - j + 16)), cj));
            a3 = _mm512_add_pd (a3, _mm512_mul_pd (_mm512_add_pd (_mm512_loadu_pd (p + j + 24), _mm512_loadu_pd (q - j + 24)), cj));
        }

        _mm512_storeu_pd (out + i, a0);
        _mm512_storeu_pd (out + i + 8, a1);
        _mm512_storeu_pd (out + i + 16, a2);
        _mm512_storeu_pd (out + i + 24, a3);
    }

    for (; i + 8 <= count; i += 8)
    {
        auto a0 = _mm512_setzero_pd();

        for (int j = 0; j < pairs; ++j)
            a0 = _mm512_add_pd (a0, _mm512_mul_pd (_mm512_add_pd (_mm512_loadu_pd (h + i + j), _mm512_loadu_pd (h + i + half - j)),
                                                   _mm512_set1_pd (c[j])));

        _mm512_storeu_pd (out + i, a0);
    }

    _mm256_zeroupper();

    if (i < count)
        pairSumsAvx (h + i, half, c, pairs, count - i, out + i);
}
#endif

int laneLimit = 8;

// rows: the rows form's scratch (see pairSumsRowsAvx).
template <bool Wide>
inline void pairSums (const double* h, int half, const std::vector<double>& c, int count, double* out, double* rows) noexcept
{
#if CADRA_HALFBAND_AVX
    if constexpr (Wide)
    {
        if (laneLimit >= 8 && lanes::widestLanes)
            pairSumsAvx512 (h, half, c.data(), (int) c.size(), count, out);
        else
            pairSumsWideAvx (h, half, c.data(), (int) c.size(), count, out, rows);
        return;
    }
#else
    (void) rows;
#endif
    pairSumsPlain (h, half, c.data(), (int) c.size(), count, out);
}

// 0 where not finite (x - x is then not 0), else clamped to ±limit: isfinite's answer in a form the
// compiler turns into a few vector instructions.
inline double bound (double x, double limit) noexcept
{
    return x - x == 0.0 ? std::clamp (x, -limit, limit) : 0.0;
}

#if CADRA_HALFBAND_AVX
// bound() on pairs of samples split into the even and the odd ones, four pairs at a time; returns how
// many pairs it did. For every finite value the minimum and maximum clamp exactly as std::clamp does.
__attribute__ ((target ("avx"))) int boundSplitAvx (const double* w, double* even, double* odd, int pairs, double limit) noexcept
{
    const auto high = _mm256_set1_pd (limit), low = _mm256_set1_pd (-limit), zero = _mm256_setzero_pd();
    int t = 0;
    for (; t + 4 <= pairs; t += 4)
    {
        const auto a = _mm256_loadu_pd (w + 2 * t), b = _mm256_loadu_pd (w + 2 * t + 4);
        const auto front = _mm256_permute2f128_pd (a, b, 0x20), back = _mm256_permute2f128_pd (a, b, 0x31);
        for (int k = 0; k < 2; ++k)
        {
            const auto x = k == 0 ? _mm256_unpacklo_pd (front, back) : _mm256_unpackhi_pd (front, back);
            const auto finite = _mm256_cmp_pd (_mm256_sub_pd (x, x), zero, _CMP_EQ_OQ);
            const auto kept = _mm256_and_pd (_mm256_max_pd (_mm256_min_pd (x, high), low), finite);
            _mm256_storeu_pd ((k == 0 ? even : odd) + t, kept);
        }
    }
    _mm256_zeroupper();
    return t;
}
#endif

// Keeps the last `keep` samples of a history whose first `keep` are the old history and whose next
// `count` are new: they become the history for the next block.
void keepHistory (std::vector<double>& line, int keep, int count) noexcept
{
    std::memmove (line.data(), line.data() + count, (size_t) keep * sizeof (double));
}
// One channel through both up-sampling stages (Stage is the oversampler's own record). Each stage
// sums its even outputs, then interleaves them with the centre-tap outputs into the next stage's input
// (JUCE's second stage takes its input times two) or the four-times rate samples.
template <bool Wide, typename Stage, typename Lines>
CADRA_ALWAYS_INLINE void upChannel (const Stage& a, const Stage& b, Lines& c, double* even, double* rows, int n) noexcept
{
    const int h1 = a.up.half, h2 = b.up.half;
    const int tap1 = (h1 + 1) / 2, tap2 = (h2 + 1) / 2; // history index of the input meeting the centre tap
    const double c1 = a.up.centre, c2 = b.up.centre;
    double* x = c.up1.data();
    double* y = c.up2.data();
    double* w = c.wide.data();

    for (int i = 0; i < n; ++i)
        x[h1 + i] = 2 * x[h1 + i];

    pairSums<Wide> (x, h1, a.up.pairs, n, even, rows);

    for (int i = 0; i < n; ++i)
    {
        y[h2 + 2 * i] = 2 * even[i];
        y[h2 + 2 * i + 1] = 2 * (x[i + tap1] * c1);
    }

    keepHistory (c.up1, h1, n);
    pairSums<Wide> (y, h2, b.up.pairs, 2 * n, even, rows);

    for (int t = 0; t < 2 * n; ++t)
    {
        w[2 * t] = even[t];
        w[2 * t + 1] = y[t + tap2] * c2;
    }

    keepHistory (c.up2, h2, 2 * n);
}

// One channel down through both stages: the four-times rate samples split into the second stage's
// even and odd inputs (bounded on the way when limit > 0), its outputs split the same way into the
// first stage's, whose outputs go to y.
template <bool Wide, typename Stage, typename Lines>
CADRA_ALWAYS_INLINE void downChannel (const Stage& a, const Stage& b, Lines& c, double* sums, double* rows, int n,
                                                         double* y, double limit) noexcept
{
    const int h2 = b.down.half, h1 = a.down.half;
    const int d2 = h2 / 2 + 1, d1 = h1 / 2 + 1; // the odd inputs meet the centre tap this many inputs late
    const double c2 = b.down.centre, c1 = a.down.centre;
    const double* w = c.wide.data();
    double* e2 = c.down2.data();
    double* o2 = c.down2Odd.data();
    double* e1 = c.down1.data();
    double* o1 = c.down1Odd.data();

    if (limit > 0.0)
    {
        int t = 0;
#if CADRA_HALFBAND_AVX
        if constexpr (Wide)
            t = boundSplitAvx (w, e2 + h2, o2 + d2, 2 * n, limit);
#endif
        for (; t < 2 * n; ++t)
        {
            e2[h2 + t] = bound (w[2 * t], limit);
            o2[d2 + t] = bound (w[2 * t + 1], limit);
        }
    }
    else
    {
        for (int t = 0; t < 2 * n; ++t)
        {
            e2[h2 + t] = w[2 * t];
            o2[d2 + t] = w[2 * t + 1];
        }
    }

    pairSums<Wide> (e2, h2, b.down.pairs, 2 * n, sums, rows);

    for (int i = 0; i < n; ++i)
    {
        e1[h1 + i] = sums[2 * i] + o2[2 * i] * c2;
        o1[d1 + i] = sums[2 * i + 1] + o2[2 * i + 1] * c2;
    }

    keepHistory (c.down2, h2, 2 * n);
    keepHistory (c.down2Odd, d2, 2 * n);

    pairSums<Wide> (e1, h1, a.down.pairs, n, sums, rows);

    for (int i = 0; i < n; ++i)
        y[i] = sums[i] + o1[i] * c1;

    keepHistory (c.down1, h1, n);
    keepHistory (c.down1Odd, d1, n);
}

template <typename Stage, typename Lines>
void upPlain (const Stage& a, const Stage& b, Lines& c, double* even, double* rows, int n) noexcept
{
    upChannel<false> (a, b, c, even, rows, n);
}

template <typename Stage, typename Lines>
void downPlain (const Stage& a, const Stage& b, Lines& c, double* sums, double* rows, int n, double* y, double limit) noexcept
{
    downChannel<false> (a, b, c, sums, rows, n, y, limit);
}

#if CADRA_HALFBAND_AVX
// Whether a call of n host samples can go through both stages in rows (see pairSumsRowsAvx) from end to
// end: n a multiple of sixteen, so each stage's rows come in fours.
inline bool rowsThroughout (int n) noexcept
{
    return lanes::wideLanes && ! (laneLimit >= 8 && lanes::widestLanes) && n % 16 == 0;
}

// The history rows 0 .. keep - 1 of a stage's input rows laid out with lanes s apart, given its new rows
// keep .. keep + s - 1 and its straight history line (the last keep inputs before them); then that
// line's next history. Lane l of row k holds input z = l s + k counted from the line's start: the old
// history where z < keep, else new input z - keep, which is in row keep + (z - keep) % s, lane
// (z - keep) / s. The next history is inputs 4 s .. 4 s + keep - 1 the same way. From row keep - s on
// (all of them where s >= keep) that is the old history's input k and then lanes 0 .. 2 of row s + k,
// and the next history's input k is lane 3 of row s + k.
__attribute__ ((target ("avx"), always_inline)) inline void historyRows (double* rows, double* line, int s, int keep) noexcept
{
    const int split = std::max (keep - s, 0);

    for (int l = 0; l < 4 && split > 0; ++l)
    {
        int k = 0;
        for (; k < split && l * s + k < keep; ++k)
            rows[4 * k + l] = line[l * s + k];
        // New input l s + k - keep where the loop below starts (if it runs): its row and lane.
        int row = l * s + k - keep, lane = 0;
        for (; row >= s; row -= s)
            ++lane;
        for (; k < split; ++k)
        {
            rows[4 * k + l] = rows[4 * (keep + row) + lane];
            if (++row == s)
            {
                row = 0;
                ++lane;
            }
        }
    }
    for (int k = split; k < keep; ++k)
    {
        // (line[k], 0, v0, v1) and v give (line[k], v0, v1, v2).
        const auto v = _mm256_load_pd (rows + 4 * (s + k));
        const auto up = _mm256_blend_pd (_mm256_permute2f128_pd (v, v, 0x08), _mm256_broadcast_sd (line + k), 1);
        _mm256_store_pd (rows + 4 * k, _mm256_shuffle_pd (up, v, 4));
    }

    int k = 0;
    for (; k < split && 4 * s + k < keep; ++k)
        line[k] = line[4 * s + k];
    int row = 4 * s + k - keep, lane = 0;
    for (; k < split && row >= s; row -= s)
        ++lane;
    for (; k < split; ++k)
    {
        line[k] = rows[4 * (keep + row) + lane];
        if (++row == s)
        {
            row = 0;
            ++lane;
        }
    }
    for (; k < keep; ++k)
        line[k] = rows[4 * (s + k) + 3];
}

// The first stage of upRowsAvx below: its outputs as the second stage's input rows v2 (history rows
// included), both stages' histories kept for the next call; v1 holds the first stage's rows meanwhile.
template <typename Stage, typename Lines>
__attribute__ ((target ("avx"), always_inline)) inline void upFirstRows (const Stage& a, const Stage& b, Lines& c, double* v1, double* v2,
                                                                         int n) noexcept
{
    const int h1 = a.up.half, h2 = b.up.half;
    const int tap1 = (h1 + 1) / 2;
    const int s1 = n / 4, s2 = n / 2;
    const int p1 = (int) a.up.pairs.size();
    double* x = c.up1.data();
    double* y = c.up2.data();

    for (int i = 0; i < n; ++i)
        x[h1 + i] = 2 * x[h1 + i];

    buildRows (x, s1, s1 + h1, v1);

    // Row u of the first stage's outputs is the second stage's input row h2 + 2 u, and its centre-tap
    // outputs row h2 + 2 u + 1 (times two, as JUCE's second stage takes them).
    const auto two = _mm256_set1_pd (2.0), centre1 = _mm256_set1_pd (a.up.centre);
    for (int r = 0; r < s1; r += 4)
    {
        __m256d acc[4];
        rowsBlock (v1, r, h1, a.up.pairs.data(), p1, acc);
        for (int m = 0; m < 4; ++m)
        {
            const auto odd = _mm256_mul_pd (_mm256_load_pd (v1 + 4 * (r + m + tap1)), centre1);
            _mm256_store_pd (v2 + 4 * (h2 + 2 * (r + m)), _mm256_mul_pd (two, acc[m]));
            _mm256_store_pd (v2 + 4 * (h2 + 2 * (r + m) + 1), _mm256_mul_pd (two, odd));
        }
    }

    // The second stage's history rows, then its history for the next call (the last h2 inputs).
    historyRows (v2, y, s2, h2);
    keepHistory (c.up1, h1, n);
}

// upChannel in rows from end to end (rowsThroughout holds): the first stage's sums and centre-tap outputs
// go straight into the second stage's history rows, whose sums and centre-tap outputs are interleaved
// into the four-times rate samples as the rows are transposed back. Every value is the same operations
// on the same operands as upChannel's.
template <typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void upRowsAvx (const Stage& a, const Stage& b, Lines& c, double* rows, int n) noexcept
{
    const int h1 = a.up.half, h2 = b.up.half;
    const int tap2 = (h2 + 1) / 2;
    const int s1 = n / 4, s2 = n / 2;
    const int p2 = (int) b.up.pairs.size();
    double* w = c.wide.data();
    double* v1 = rows;
    double* v2 = rows + 4 * (s1 + h1);

    upFirstRows (a, b, c, v1, v2, n);

    const auto centre2 = _mm256_set1_pd (b.up.centre);
    for (int r = 0; r < s2; r += 4)
    {
        __m256d acc[4], odd[4];
        rowsBlock (v2, r, h2, b.up.pairs.data(), p2, acc);
        for (int m = 0; m < 4; ++m)
            odd[m] = _mm256_mul_pd (_mm256_load_pd (v2 + 4 * (r + m + tap2)), centre2);

        // Lane l of (sum, centre, sum, centre) rows r and r + 1, then r + 2 and r + 3, are the samples
        // 2 (l s2 + r) on, in order.
        transposeFour (acc[0], odd[0], acc[1], odd[1]);
        transposeFour (acc[2], odd[2], acc[3], odd[3]);
        const __m256d front[4] = { acc[0], odd[0], acc[1], odd[1] }, back[4] = { acc[2], odd[2], acc[3], odd[3] };
        for (int l = 0; l < 4; ++l)
        {
            const int t = 2 * (l * s2 + r);
            _mm256_storeu_pd (w + t, front[l]);
            _mm256_storeu_pd (w + t + 4, back[l]);
        }
    }
}

// A stereo pair as upRowsAvx takes each channel, with the samples going to rows of Stride doubles (sample t of channel
// k at pairs[t * Stride + k]), both channels' second stages in one pass: the two channels' registers for
// the same rows are then side by side, and one unpack pairs a sample of each in every half register, so
// nothing is transposed back and neither channel's samples pass through memory on the way. The same
// values as upRowsAvx's.
template <int Stride, typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void upPairRowsAvx (const Stage& a, const Stage& b, Lines& c0, Lines& c1, double* rows, int n,
                                                     double* pairs) noexcept
{
    const int h1 = a.up.half, h2 = b.up.half;
    const int tap2 = (h2 + 1) / 2;
    const int s1 = n / 4, s2 = n / 2;
    const int p2 = (int) b.up.pairs.size();
    double* v1 = rows;
    double* const v20 = rows + 4 * (s1 + h1);
    double* const v21 = v20 + 4 * (s2 + h2);

    upFirstRows (a, b, c0, v1, v20, n);
    upFirstRows (a, b, c1, v1, v21, n);

    const auto centre2 = _mm256_set1_pd (b.up.centre);
    alignas (32) double first[4][4];
    for (int r = 0; r < s2; r += 4)
    {
        __m256d acc[4];
        rowsBlock (v20, r, h2, b.up.pairs.data(), p2, acc);
        for (int m = 0; m < 4; ++m)
            _mm256_store_pd (first[m], acc[m]);
        rowsBlock (v21, r, h2, b.up.pairs.data(), p2, acc);

        // Lane l of row r + m is sample 2 (l s2 + r + m) (the sum) and the next one (the centre tap):
        // the low unpack holds lanes 0 and 2 of both channels, the high one lanes 1 and 3.
        for (int m = 0; m < 4; ++m)
        {
            const auto sum0 = _mm256_load_pd (first[m]);
            const auto odd0 = _mm256_mul_pd (_mm256_load_pd (v20 + 4 * (r + m + tap2)), centre2);
            const auto odd1 = _mm256_mul_pd (_mm256_load_pd (v21 + 4 * (r + m + tap2)), centre2);
            const __m256d both[2][2] = { { _mm256_unpacklo_pd (sum0, acc[m]), _mm256_unpackhi_pd (sum0, acc[m]) },
                                         { _mm256_unpacklo_pd (odd0, odd1), _mm256_unpackhi_pd (odd0, odd1) } };
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                {
                    double* at = pairs + (std::ptrdiff_t) (2 * (l * s2 + r + m) + k) * Stride;
                    _mm_storeu_pd (at, _mm256_castpd256_pd128 (both[k][l]));
                    _mm_storeu_pd (at + (std::ptrdiff_t) 4 * s2 * Stride, _mm256_extractf128_pd (both[k][l], 1));
                }
        }
    }
}

// downChannel in rows from end to end (rowsThroughout holds): the four-times rate samples are bounded
// and transposed into the second stage's even and odd input rows at once, its sums plus centre-tap
// outputs are the first stage's even and odd input rows as they are (rows 2 p and 2 p + 1 giving row
// p), and only its outputs are transposed back. Every value is the same operations on the same operands
// as downChannel's.
template <typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void downRowsAvx (const Stage& a, const Stage& b, Lines& c, double* rows, int n, double* y,
                                                   double limit) noexcept
{
    const int h2 = b.down.half, h1 = a.down.half;
    const int d2 = h2 / 2 + 1, d1 = h1 / 2 + 1;
    const int s2 = n / 2, s1 = n / 4;
    const int p2 = (int) b.down.pairs.size(), p1 = (int) a.down.pairs.size();
    const double* w = c.wide.data();
    double* e2 = rows;                    // rows 0 .. s2 + h2 - 1 of the second stage's even inputs
    double* o2 = e2 + 4 * (s2 + h2);      // rows 0 .. s2 + d2 - 1 of its odd inputs
    double* e1 = o2 + 4 * (s2 + d2);      // the first stage's
    double* o1 = e1 + 4 * (s1 + h1);

    // Lane l of the two registers from w + 2 (l s2 + q) on holds the even and odd inputs q .. q + 3 of
    // that lane in turn: transposed, rows q and q + 1 of each, then q + 2 and q + 3.
    const bool bounding = limit > 0.0;
    const auto high = _mm256_set1_pd (limit), low = _mm256_set1_pd (-limit), zero = _mm256_setzero_pd();
    for (int q = 0; q < s2; q += 4)
    {
        __m256d f[4], g[4];
        for (int l = 0; l < 4; ++l)
        {
            f[l] = _mm256_loadu_pd (w + 2 * (l * s2 + q));
            g[l] = _mm256_loadu_pd (w + 2 * (l * s2 + q) + 4);
            if (bounding)
            {
                const auto fine = _mm256_cmp_pd (_mm256_sub_pd (f[l], f[l]), zero, _CMP_EQ_OQ);
                const auto good = _mm256_cmp_pd (_mm256_sub_pd (g[l], g[l]), zero, _CMP_EQ_OQ);
                f[l] = _mm256_and_pd (_mm256_max_pd (_mm256_min_pd (f[l], high), low), fine);
                g[l] = _mm256_and_pd (_mm256_max_pd (_mm256_min_pd (g[l], high), low), good);
            }
        }
        transposeFour (f[0], f[1], f[2], f[3]);
        transposeFour (g[0], g[1], g[2], g[3]);
        _mm256_store_pd (e2 + 4 * (h2 + q), f[0]);
        _mm256_store_pd (o2 + 4 * (d2 + q), f[1]);
        _mm256_store_pd (e2 + 4 * (h2 + q + 1), f[2]);
        _mm256_store_pd (o2 + 4 * (d2 + q + 1), f[3]);
        _mm256_store_pd (e2 + 4 * (h2 + q + 2), g[0]);
        _mm256_store_pd (o2 + 4 * (d2 + q + 2), g[1]);
        _mm256_store_pd (e2 + 4 * (h2 + q + 3), g[2]);
        _mm256_store_pd (o2 + 4 * (d2 + q + 3), g[3]);
    }
    historyRows (e2, c.down2.data(), s2, h2);
    historyRows (o2, c.down2Odd.data(), s2, d2);

    // Second stage: output row u plus centre-tap row u is the first stage's even input row h1 + u / 2
    // for u even, its odd input row d1 + u / 2 for u odd.
    const auto centre2 = _mm256_set1_pd (b.down.centre);
    for (int r = 0; r < s2; r += 4)
    {
        __m256d acc[4];
        rowsBlock (e2, r, h2, b.down.pairs.data(), p2, acc);
        for (int m = 0; m < 4; ++m)
        {
            const auto v = _mm256_add_pd (acc[m], _mm256_mul_pd (_mm256_load_pd (o2 + 4 * (r + m)), centre2));
            _mm256_store_pd ((m % 2 == 0 ? e1 + 4 * (h1 + (r + m) / 2) : o1 + 4 * (d1 + (r + m) / 2)), v);
        }
    }
    historyRows (e1, c.down1.data(), s1, h1);
    historyRows (o1, c.down1Odd.data(), s1, d1);

    const auto centre1 = _mm256_set1_pd (a.down.centre);
    for (int r = 0; r < s1; r += 4)
    {
        __m256d acc[4];
        rowsBlock (e1, r, h1, a.down.pairs.data(), p1, acc);
        for (int m = 0; m < 4; ++m)
            acc[m] = _mm256_add_pd (acc[m], _mm256_mul_pd (_mm256_load_pd (o1 + 4 * (r + m)), centre1));
        transposeFour (acc[0], acc[1], acc[2], acc[3]);
        for (int l = 0; l < 4; ++l)
            _mm256_storeu_pd (y + l * s1 + r, acc[l]);
    }
}

// The same with every loop compiled for AVX (the passes between the sums vectorise four wide too).
template <typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void upAvx (const Stage& a, const Stage& b, Lines& c, double* even, double* rows, int n) noexcept
{
    if (rowsThroughout (n))
        upRowsAvx (a, b, c, rows, n);
    else
        upChannel<true> (a, b, c, even, rows, n);
    _mm256_zeroupper();
}

template <typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void downAvx (const Stage& a, const Stage& b, Lines& c, double* sums, double* rows, int n, double* y,
                                               double limit) noexcept
{
    if (rowsThroughout (n))
        downRowsAvx (a, b, c, rows, n, y, limit);
    else
        downChannel<true> (a, b, c, sums, rows, n, y, limit);
    _mm256_zeroupper();
}

// A pair through upPairRowsAvx into rows of sixteen doubles (the equaliser's; rowsThroughout holds).
template <typename Stage, typename Lines>
__attribute__ ((target ("avx"))) void upPairsAvx (const Stage& a, const Stage& b, Lines& c0, Lines& c1, double* rows, int n,
                                                  double* pairs) noexcept
{
    upPairRowsAvx<16> (a, b, c0, c1, rows, n, pairs);
    _mm256_zeroupper();
}
#endif

bool useAvx() noexcept
{
#if CADRA_HALFBAND_AVX
    return laneLimit >= 4 && lanes::wideLanes; // set at load time where the processor has AVX
#else
    return false;
#endif
}
} // namespace

double* HalfBandOversampler::rowsScratch() noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t> (rows.data());
    return rows.data() + ((32 - at % 32) % 32) / sizeof (double);
}

void HalfBandOversampler::limitLanes (int lanes) noexcept
{
    laneLimit = lanes;
}

bool HalfBandOversampler::design (Filter& f, float width, float db)
{
    // The stage hands its arguments on as doubles, so the float values are what the design sees.
    const auto coefficients = juce::dsp::FilterDesign<double>::designFIRLowpassHalfBandEquirippleMethod ((double) width,
                                                                                                       (double) db);
    const int length = (int) coefficients->getFilterOrder() + 1;
    const double* fir = coefficients->getRawCoefficients();

    // JUCE's stage indexing (centre input at half + 1 of its even-only history) holds for these lengths.
    if (length % 2 == 0 || (length / 2) % 2 == 0)
        return false;

    f.half = length / 2;
    f.centre = fir[f.half];
    f.pairs.clear();

    for (int k = 0; k < f.half; k += 2)
        f.pairs.push_back (fir[k]);

    return true;
}

bool HalfBandOversampler::prepare (int channels, int block, const Filters& one, const Filters& two, bool withDown)
{
    chans.clear();
    maxBlock = 0;
    latency = 0;

    if (channels < 1 || block < 1)
        return false;

    Stage a, b;
    if (! design (a.up, one.widthUp, one.dbUp) || ! design (a.down, one.widthDown, one.dbDown)
        || ! design (b.up, two.widthUp, two.dbUp) || ! design (b.down, two.widthDown, two.dbDown))
        return false;

    // Stage latencies (filter orders summed, halved, at 2x and 4x the host rate): JUCE would add a
    // fractional delay unless they sum to whole host samples.
    const int quarters = 2 * (a.up.half + a.down.half) + (b.up.half + b.down.half);
    if (quarters % 4 != 0)
        return false;

    std::vector<Channel> made ((size_t) channels);
    for (auto& c : made)
    {
        c.up1.assign ((size_t) (a.up.half + block), 0.0);
        c.up2.assign ((size_t) (b.up.half + 2 * block), 0.0);
        c.wide.assign ((size_t) (4 * block), 0.0);

        if (withDown)
        {
            c.down2.assign ((size_t) (b.down.half + 2 * block), 0.0);
            c.down2Odd.assign ((size_t) (b.down.half / 2 + 1 + 2 * block), 0.0);
            c.down1.assign ((size_t) (a.down.half + block), 0.0);
            c.down1Odd.assign ((size_t) (a.down.half / 2 + 1 + block), 0.0);
        }
    }

    scratch.assign ((size_t) (2 * block), 0.0);
    // The rows forms' history rows: at most those of both stages' inputs, even and odd, at once (each
    // stage's outputs a quarter of its call in rows plus the longest filter's half; four doubles a row;
    // a stereo pair going up holds the first stage's rows and both channels' second, fewer), and room to
    // start them on a 32-byte boundary.
    const int longest = std::max ({ a.up.half, a.down.half, b.up.half, b.down.half });
    rows.assign ((size_t) (6 * block + 16 * longest + 4), 0.0);
    first = std::move (a);
    second = std::move (b);
    chans = std::move (made);
    maxBlock = block;
    latency = quarters / 4;
    hasDown = withDown;
    return true;
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& c : chans)
        for (auto* line : { &c.up1, &c.up2, &c.down2, &c.down2Odd, &c.down1, &c.down1Odd, &c.wide })
            std::fill (line->begin(), line->end(), 0.0);
}

void HalfBandOversampler::up (int n) noexcept
{
    const bool wide = useAvx();

    for (auto& c : chans)
    {
#if CADRA_HALFBAND_AVX
        if (wide)
        {
            upAvx (first, second, c, scratch.data(), rowsScratch(), n);
            continue;
        }
#endif
        upPlain (first, second, c, scratch.data(), rowsScratch(), n);
    }
}

void HalfBandOversampler::upPairs (int n, double* pairs, int stride) noexcept
{
#if CADRA_HALFBAND_AVX
    // The second channel's samples go straight from its last stage's registers into the rows.
    if (chans.size() == 2 && stride == 16 && useAvx() && rowsThroughout (n))
    {
        upPairsAvx (first, second, chans[0], chans[1], rowsScratch(), n, pairs);
        return;
    }
#endif
    up (n);
    const double* a = chans[0].wide.data();
    const double* c = chans[1].wide.data();
    for (int t = 0; t < 4 * n; ++t)
    {
        pairs[(std::ptrdiff_t) t * stride] = a[t];
        pairs[(std::ptrdiff_t) t * stride + 1] = c[t];
    }
}

void HalfBandOversampler::down (int n, double* const* out, double limit) noexcept
{
    if (! hasDown)
        return;

    const bool wide = useAvx();

    for (size_t ch = 0; ch < chans.size(); ++ch)
    {
#if CADRA_HALFBAND_AVX
        if (wide)
        {
            downAvx (first, second, chans[ch], scratch.data(), rowsScratch(), n, out[ch], limit);
            continue;
        }
#endif
        downPlain (first, second, chans[ch], scratch.data(), rowsScratch(), n, out[ch], limit);
    }
}
} // namespace cadra
