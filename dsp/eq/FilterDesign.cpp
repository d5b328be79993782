// The equaliser's filter designs (every shape, fixed and free slopes, both models) and a band's
// transfer function; the control step, the spectral engine and the processor's response curves call them.
#include "dsp/eq/DspEngine.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cadra
{
namespace
{
// Turns a band's settings into a cascade of second-order sections, each scaled so that a0 is 1,
// and evaluates such a cascade at a frequency. legacyCoefficients chooses the form by shape and
// slope, writes the sections and returns how many to run; design computes the single sections it
// is built from. A Trig lent by the caller carries cosines, alpha, gain and section count from
// call to call, and takeGain can put the next gain there beforehand. For response curves,
// designBandTransfer cleans the settings and designs once, then bandTransfer multiplies the
// sections' responses.
constexpr double pi = 3.14159265358979323846;

using settinglimits::limit;

// The division by a0 removes it from the recursion, so it must not be zero; with a positive alpha,
// 1 + alpha never is.
DspEngine::Coeff normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// The free-slope forms return maxSections however few sections they set, so each slot needs a
// value before they start.
void fillIdentity (DspEngine::Sections& s) noexcept
{
    for (auto& c : s)
        c = DspEngine::Coeff {};
}

// Integer-order Butterworth cut: an optional first-order section first, then the second-order ones.
int butterworthCut (const Band& band, double rate, DspEngine::Sections& out) noexcept
{
    // Each order is worth 6 dB per octave: slope 24 gives order 4, and slope 15 is 2.5, which
    // rounds up to order 3.
    const auto rounded = std::round (band.slope / 6.0);
    const auto n = static_cast<int> (limit (rounded, 1.0, 16.0));
    int count = 0;

    if (n % 2 == 1)
    {
        // Bilinear transform with the corner prewarped. At a quarter of the rate k is 1 and v 0.5,
        // so a high cut gets b0 = b1 = 0.5 and a1 = 0. Unlike design, this does not limit the
        // frequency, which must stay below half the rate.
        const auto k = std::tan (pi * band.frequency / rate);
        const auto v = 1.0 / (1.0 + k);
        auto& c = out[0];
        if (band.shape == shapeHighCut)
            c.b0 = c.b1 = k * v;
        else
        {
            c.b0 = v;
            c.b1 = -v;
        }
        c.b2 = 0.0;
        c.a1 = (k - 1.0) * v;
        c.a2 = 0.0;
        count = 1;
    }

    if (rounded < 2.0)
        return 1;

    for (int j = 0; j < n / 2; ++j)
    {
        // Butterworth Q of pair j, scaled so that a band Q of 0.7071 leaves it unchanged. For
        // order 4 the sines of 22.5 and 67.5 degrees give 1.307 and 0.541, so the sharpest pair
        // comes first.
        const auto qj = limit (band.q / 0.7071067811865475 / (2.0 * std::sin ((2 * j + 1) * pi / (2.0 * n))), 0.1, 40.0);
        out[(size_t) count++] = DspEngine::design (static_cast<Shape> (band.shape), band.frequency, 0.0, qj, rate);
    }
    return count;
}

// Moves a leading first-order section behind the second-order sections of an order-n cascade.
void moveFirstOrderBehind (DspEngine::Sections& s, int order) noexcept
{
    // Order 3 goes from first-order, pair to pair, first-order. The pairs then start at slot 0, as
    // in an even order, and the slot-by-slot blend mixes pair with pair.
    const auto first = s[0];
    const auto pairs = order / 2;
    for (int i = 0; i < pairs; ++i)
        s[(size_t) i] = s[(size_t) i + 1];
    s[(size_t) pairs] = first;
}

// Works on a copy. The slope passed in is a multiple of 6, so butterworthCut's rounding lands on
// exactly the order asked for.
Band withSlope (const Band& band, double slope) noexcept
{
    auto b = band;
    b.slope = slope;
    b.slopeFree = false;
    return b;
}
} // namespace

DspEngine::Coeff DspEngine::design (Shape shape, double frequency, double gainDb, double q, double rate) noexcept
{
    return design (shape, frequency, gainDb, q, rate, nullptr);
}

// The cache has three parts with separate keys: cosine and sine by frequency and rate, alpha by Q,
// and a by gain. A null trig computes everything afresh.
DspEngine::Coeff DspEngine::design (Shape shape, double frequency, double gainDb, double q, double rate, Trig* trig) noexcept
{
    // The limited frequency is also the cache key, so at 48 kHz all requests above 22800 Hz share
    // one entry.
    const auto f = frequency < 10.0 ? 10.0 : std::min (frequency, 0.475 * rate);
    double cw, sw;
    if (trig != nullptr && trig->frequency == f && trig->rate == rate)
    {
        cw = trig->cw;
        sw = trig->sw;
    }
    else
    {
        const auto w = 2.0 * pi * f / rate;
        cw = std::cos (w);
        sw = std::sin (w);
        if (trig != nullptr)
        {
            trig->frequency = f;
            trig->rate = rate;
            trig->cw = cw;
            trig->sw = sw;
            // Alpha contains the sine, so a new frequency must drop it even when Q stays the same.
            trig->alphaQ = -1.0; // no limited Q is -1
        }
    }
    const auto qq = q < 0.1 ? 0.1 : std::min (q, 40.0);
    double alpha;
    if (trig != nullptr && std::memcmp (&trig->alphaQ, &qq, sizeof qq) == 0)
        alpha = trig->alpha;
    else
    {
        alpha = sw / (2.0 * qq);
        if (trig != nullptr)
        {
            trig->alphaQ = qq;
            trig->alpha = alpha;
        }
    }
    // pow (10, +-0) is exactly 1.
    double a;
    // The divisor is 40 because a is the square root of the linear gain: a bell peaks at a * a, so
    // 12 dB gives a = 1.995 and a peak of 3.98. Zero gain leaves the cached pair untouched.
    if (gainDb == 0.0)
        a = 1.0;
    else if (trig != nullptr && std::memcmp (&trig->gainDb, &gainDb, sizeof gainDb) == 0)
        a = trig->gain;
    else
    {
        a = std::pow (10.0, gainDb / 40.0);
        if (trig != nullptr)
        {
            trig->gainDb = gainDb;
            trig->gain = a;
        }
    }

    switch (shape)
    {
        case shapeBell:
            return normalised (1.0 + alpha * a, -2.0 * cw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cw, 1.0 - alpha / a);
        case shapeNotch:
            return normalised (1.0, -2.0 * cw, 1.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
        // The response is a * a at zero frequency and 1 at half the rate; the high shelf mirrors
        // this.
        case shapeLowShelf:
        {
            const auto r = 2.0 * std::sqrt (a) * alpha;
            return normalised (a * ((a + 1.0) - (a - 1.0) * cw + r), 2.0 * a * ((a - 1.0) - (a + 1.0) * cw),
                               a * ((a + 1.0) - (a - 1.0) * cw - r), (a + 1.0) + (a - 1.0) * cw + r,
                               -2.0 * ((a - 1.0) + (a + 1.0) * cw), (a + 1.0) + (a - 1.0) * cw - r);
        }
        case shapeHighShelf:
        {
            const auto r = 2.0 * std::sqrt (a) * alpha;
            return normalised (a * ((a + 1.0) + (a - 1.0) * cw + r), -2.0 * a * ((a - 1.0) + (a + 1.0) * cw),
                               a * ((a + 1.0) + (a - 1.0) * cw - r), (a + 1.0) - (a - 1.0) * cw + r,
                               2.0 * ((a - 1.0) - (a + 1.0) * cw), (a + 1.0) - (a - 1.0) * cw - r);
        }
        // The numerator sums to zero, which blocks DC completely. At the corner the magnitude
        // equals Q, hence 3 dB down at 0.7071.
        case shapeLowCut:
            return normalised ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
        case shapeHighCut:
            return normalised ((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
        case shapeBandPass:
            return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
        // The numerator is the denominator in reverse order, so the magnitude is 1 at every
        // frequency and only the phase turns.
        case shapeAllPass:
            return normalised (1.0 - alpha, -2.0 * cw, 1.0 + alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
        // No single section makes a tilt; legacyCoefficients builds both kinds from shelves.
        case shapeTiltShelf:
        case shapeFlatTilt:
        default:
            return {};
    }
}

int DspEngine::legacyCoefficients (const Band& band, double rate, double gainDb, Sections& out, Trig* trig) noexcept
{
    const auto shape = band.shape;
    const auto isCut = shape == shapeLowCut || shape == shapeHighCut;

    if (shape == shapeFlatTilt)
    {
        // The flat section sets the low end to -gainDb and the eight shelves add 2 * gainDb in
        // total. With 6 dB that is -6 at the bottom and -6 + 8 * 1.5 = +6 at the top.
        out[0] = { std::pow (10.0, -gainDb / 20.0), 0.0, 0.0, 0.0, 0.0 };
        for (int i = 0; i < 8; ++i)
        {
            // The centres lie symmetrically around the band's frequency, 1.25 octaves apart at
            // slope 12 and closer at steeper slopes. The slope must not be zero.
            const auto fi = band.frequency * std::pow (2.0, (i - 3.5) * 1.25 * 12.0 / band.slope);
            // Q 0.5 makes alpha = sin w exactly.
            out[(size_t) i + 1] = design (shapeHighShelf, fi, gainDb / 4.0, 0.5, rate);
        }
        return 9;
    }

    if (isCut && ! band.slopeFree)
        return butterworthCut (band, rate, out);

    if (isCut)
    {
        // A free slope blends the two neighbouring whole orders: slope 15 gives 2.5, so orders 2
        // and 3 are mixed half and half.
        const auto o = band.slope / 6.0;
        const auto t = std::floor (o);
        const auto frac = o - t;
        const auto lowerOrder = static_cast<int> (t);
        const auto upperOrder = std::min (lowerOrder + 1, 16);

        Sections lower, upper;
        fillIdentity (lower);
        fillIdentity (upper);
        // Order 0 must stay identity here, since butterworthCut would raise it to order 1.
        if (lowerOrder >= 1)
            butterworthCut (withSlope (band, 6.0 * lowerOrder), rate, lower);
        butterworthCut (withSlope (band, 6.0 * upperOrder), rate, upper);

        if (lowerOrder % 2 == 1 && lowerOrder >= 3)
            moveFirstOrderBehind (lower, lowerOrder);
        if (lowerOrder >= 1 && upperOrder % 2 == 1)
            moveFirstOrderBehind (upper, upperOrder);

        for (size_t i = 0; i < (size_t) maxSections; ++i)
        {
            const auto& l = lower[i];
            const auto& u = upper[i];
            // Stable second-order denominators form a convex region, so a blend of two stable
            // sections is stable too. At frac 0 the lower order comes out unchanged.
            out[i] = { l.b0 + (u.b0 - l.b0) * frac, l.b1 + (u.b1 - l.b1) * frac, l.b2 + (u.b2 - l.b2) * frac,
                       l.a1 + (u.a1 - l.a1) * frac, l.a2 + (u.a2 - l.a2) * frac };
        }
        return maxSections;
    }

    if (shape == shapeAllPass && band.slopeFree)
    {
        fillIdentity (out);
        out[0] = design (shapeAllPass, band.frequency, 0.0, band.q * band.slope / 12.0, rate);
        return maxSections;
    }

    const auto isBoost = shape == shapeBell || shape == shapeLowShelf || shape == shapeHighShelf || shape == shapeTiltShelf;
    if (band.slopeFree && (isBoost || shape == shapeNotch || shape == shapeBandPass))
    {
        fillIdentity (out);
        const auto o = band.slope / 12.0;
        // Leaves here before the shares below divide by o; the band then passes the signal through
        // its identity sections.
        if (o == 0.0)
            return maxSections;

        // Both branches give the plain Q at slope 12, so Q does not jump there. Slope 30 gives 2.5
        // stages and a Q raised by 1.58.
        const auto qs = band.q * (o < 1.0 ? o : std::sqrt (o));
        const auto u = std::floor (o);
        const auto frac = o - u;
        const auto whole = static_cast<int> (u);

        if (isBoost)
        {
            const auto stages = whole + (frac > 0.0 ? 1 : 0);
            for (int i = 0; i < stages; ++i)
            {
                // The shares add up to 1, so the full gain is kept: at slope 30, 10 dB splits into
                // 4, 4 and 2 dB.
                const auto share = (i < whole ? 1.0 : frac) / o;
                if (shape == shapeTiltShelf)
                {
                    const auto qt = limit (qs, 0.1, 40.0);
                    out[(size_t) (2 * i)] = design (shapeLowShelf, band.frequency, -share * gainDb / 2.0, qt, rate);
                    out[(size_t) (2 * i + 1)] = design (shapeHighShelf, band.frequency, share * gainDb / 2.0, qt, rate);
                }
                else
                    out[(size_t) i] = design (static_cast<Shape> (shape), band.frequency, share * gainDb, qs, rate, trig);
            }
            return maxSections;
        }

        const auto c = design (static_cast<Shape> (shape), band.frequency, gainDb, qs, rate);
        for (int i = 0; i < whole; ++i)
            out[(size_t) i] = c;
        // Equals (1 - frac) * input + frac * filtered output in one section: the poles stay and
        // only the numerator moves. Half a notch stage therefore leaves 0.5 at its centre instead
        // of zero.
        if (frac > 0.0)
            out[(size_t) whole] = { 1.0 + (c.b0 - 1.0) * frac, frac * c.b1 + (1.0 - frac) * c.a1,
                                    frac * c.b2 + (1.0 - frac) * c.a2, c.a1, c.a2 };
        return maxSections;
    }

    if (shape == shapeTiltShelf)
    {
        const auto x = static_cast<int> (limit (std::ceil (band.slope / 12.0), 1.0, 8.0));
        // Slope 6 gives one pair at half the Q; slope 18 rounds up to two pairs at 1.41 times the
        // Q.
        const auto qt = limit (band.q * (band.slope < 12.0 ? band.slope / 12.0 : std::sqrt ((double) x)), 0.1, 40.0);
        for (int i = 0; i < x; ++i)
        {
            out[(size_t) (2 * i)] = design (shapeLowShelf, band.frequency, -gainDb / (2.0 * x), qt, rate);
            out[(size_t) (2 * i + 1)] = design (shapeHighShelf, band.frequency, gainDb / (2.0 * x), qt, rate);
        }
        return 2 * x;
    }

    // The count and Q follow from the slope and Q alone: a caller that redesigns the band at every gain
    // keeps them.
    int x;
    double qs;
    // Both keys must match because the kept Q depends on slope and Q together. Comparing bits can
    // at worst cost a recomputation, as between 0 and -0.
    if (trig != nullptr && std::memcmp (&trig->slope, &band.slope, sizeof band.slope) == 0
        && std::memcmp (&trig->q, &band.q, sizeof band.q) == 0)
    {
        x = trig->sections;
        qs = trig->sectionQ;
    }
    else
    {
        x = static_cast<int> (limit (std::ceil (band.slope / 12.0), 1.0, 8.0));
        qs = band.q * (band.slope < 12.0 ? band.slope / 12.0 : std::sqrt ((double) x));
        if (trig != nullptr)
        {
            trig->slope = band.slope;
            trig->q = band.q;
            trig->sections = x;
            trig->sectionQ = qs;
        }
    }
    // The sections are identical and share the gain evenly: slope 36 with 9 dB makes three
    // sections of 3 dB each.
    const auto c = design (static_cast<Shape> (shape), band.frequency, gainDb / x, qs, rate, trig);
    for (int i = 0; i < x; ++i)
        out[(size_t) i] = c;
    return x;
}

// Computes the power before the design needs it. It has an effect only after legacyCoefficients
// has stored the count for this same slope and Q in trig.
void DspEngine::takeGain (const Band& band, double gainDb, Trig& trig) noexcept
{
    // legacyCoefficients' last form, with the count it keeps: design (shape, frequency, gainDb / x, ...).
    const auto shape = band.shape;
    const auto plain = shape == shapeBell || shape == shapeNotch || shape == shapeLowShelf || shape == shapeHighShelf
                    || shape == shapeBandPass || shape == shapeAllPass;
    if (! plain || band.slopeFree || std::memcmp (&trig.slope, &band.slope, sizeof band.slope) != 0
        || std::memcmp (&trig.q, &band.q, sizeof band.q) != 0)
        return;
    // Must be the same division that legacyCoefficients makes, because design accepts the stored
    // gain only if the bits agree.
    const auto g = gainDb / trig.sections;
    if (g == 0.0 || std::memcmp (&trig.gainDb, &g, sizeof g) == 0)
        return;
    trig.gainDb = g;
    trig.gain = std::pow (10.0, g / 40.0);
}

BandTransferDesign designBandTransfer (const Band& band, double sampleRate) noexcept
{
    BandTransferDesign d;
    d.rate = std::isfinite (sampleRate) ? limit (sampleRate, 8000.0, 768000.0) : 48000.0;
    auto b = DspEngine::sanitise (band, d.rate);
    // Replaces whatever gain sanitise returned with the caller's own, limited to 60 dB either way;
    // a gain that is not finite becomes 0.
    b.gain = std::isfinite (band.gain) ? limit (band.gain, -60.0, 60.0) : 0.0;
    if (b.enabled)
        d.count = std::max (0, DspEngine::legacyCoefficients (b, d.rate, b.gain, d.sections));
    return d;
}

std::complex<double> bandTransfer (const BandTransferDesign& d, double frequency) noexcept
{
    if (d.count <= 0)
        return { 1.0, 0.0 };

    const auto rate = d.rate;
    double w = 0.0;
    // A frequency that is not finite is read as 1 kHz, a negative one as DC, and a high one stops
    // just below half the rate.
    if (! std::isfinite (frequency))
        w = 2.0 * pi * 1000.0 / rate;
    else if (frequency >= 0.0)
        w = 2.0 * pi * std::min (frequency, 0.499 * rate) / rate;

    const std::complex<double> z1 { std::cos (w), -std::sin (w) };
    const auto z2 = z1 * z1;
    std::complex<double> h { 1.0, 0.0 };

    for (int i = 0; i < d.count; ++i)
    {
        const auto& c = d.sections[(size_t) i];
        const auto den = 1.0 + c.a1 * z1 + c.a2 * z2;
        // A pole practically on the evaluated point yields zero for the whole cascade instead of a
        // huge or infinite quotient.
        if (std::abs (den) < 1e-20)
            return { 0.0, 0.0 };
        h *= (c.b0 + c.b1 * z1 + c.b2 * z2) / den;
    }
    return h;
}

double bandMagnitude (const BandTransferDesign& design, double frequency) noexcept
{
    const auto h = bandTransfer (design, frequency);
    return std::hypot (h.real(), h.imag());
}

// Designs the band anew on each call; a caller that needs many frequencies should keep one
// BandTransferDesign and use the overload that takes it.
std::complex<double> bandTransfer (const Band& band, double frequency, double sampleRate) noexcept
{
    return bandTransfer (designBandTransfer (band, sampleRate), frequency);
}

double bandMagnitude (const Band& band, double frequency, double sampleRate) noexcept
{
    return bandMagnitude (designBandTransfer (band, sampleRate), frequency);
}
} // namespace cadra
