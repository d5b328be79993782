// The equaliser's Auto Gain: the estimate of the bands' loudness change and its compensation, worked out
// by the control step when the bands moved.
#include "dsp/eq/DspEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace cadra
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Power ratio of +18 dB, 10^(18/10). It pairs with the amplitude gain below, 10^(-18/20): a mean
// power at this limit is answered by exactly that gain.
constexpr double plus18DbPower = 63.09573444801933;
constexpr double minus18DbGain = 0.12589254117941673;

// Five-point Gauss-Legendre rule on [-1, 1], nodes ascending.
constexpr double kGaussNodes[5] { -0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640 };
// The weights sum to 2, the length of [-1, 1], so scaling them by half an interval's width makes
// them sum to that width.
constexpr double kGaussWeights[5] { 0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                    0.2369268850561891 };

using Complex = std::complex<double>;

// Equal numerator and denominator give a response of 1 wherever the poles lie, so such a section
// has no resonance that needs knots.
bool isPassThrough (const DspEngine::Coeff& c) noexcept
{
    return std::abs (c.b0 - 1.0) < 1e-14 && std::abs (c.b1 - c.a1) < 1e-14 && std::abs (c.b2 - c.a2) < 1e-14;
}

// Tested before std::norm, because an infinite part beside a NaN part would give a NaN power
// instead of an infinite one.
bool anyInfinite (const Complex& c) noexcept { return std::isinf (c.real()) || std::isinf (c.imag()); }
} // namespace

// Spreads one estimate over many control steps. A run copies the bands, gathers knots one band per
// call, then sums weighted powers in batches until the points run out or the limit is reached.
// Until then autoGainTarget keeps its previous value.
void DspEngine::updateAutoGain() noexcept
{
    if (! autoGainOn)
        return;

    if (! estimateRunning)
    {
        if (! estimateDirty)
            return;

        // The run works on this copy, so bands that move meanwhile cannot mix two settings in one
        // sum. The static sections leave the dynamic gain out of the estimate.
        for (int b = 0; b < maxBands; ++b)
        {
            const auto& r = runtimes[b];
            auto& e = estimateBands[b];
            e.enabled = r.target.enabled;
            e.spectral = r.target.spectral;
            e.routing = r.current.routing;
            e.frequency = r.current.frequency;
            e.speakers = r.current.speakers;
            e.sections = r.staticCoeffs;
            e.sectionCount = r.staticCount;
        }

        // Cleared at the start, not the end: a change during the run sets it again, and a fresh
        // run follows this one.
        estimateDirty = false;
        estimateRunning = collectingKnots = true;
        supportBand = nextPoint = paceCounter = knotCount = 0;
        powerSum = 0.0;
        for (const auto knot : baseKnots)
            addAutoKnot (knot);
    }

    if (collectingKnots)
    {
        addAutoSupport (estimateBands[supportBand]);
        if (++supportBand >= maxBands)
        {
            finishAutoGrid();
            collectingKnots = false;
        }
        return;
    }

    // At 48 kHz pointsPerStep is 4 and stepsPerBatch 1; at 768 kHz one point is taken every fourth
    // step.
    if (++paceCounter < stepsPerBatch)
        return;
    paceCounter = 0;

    for (int taken = 0; taken < pointsPerStep && nextPoint < pointCount; ++taken)
    {
        powerSum += estimatePower (nextPoint) * autoWeights[nextPoint];
        ++nextPoint;
        // Powers are never negative and the weights are positive, so the sum cannot fall. An
        // infinite power ends the run here too; a NaN fails this comparison and is caught by the
        // isfinite test at the end.
        if (powerSum >= pinkNorm * plus18DbPower)
        {
            // The mean gain is already beyond the limit: the rest cannot bring it back.
            autoGainTarget = minus18DbGain;
            estimateRunning = false;
            return;
        }
    }

    if (nextPoint == pointCount)
    {
        const auto mean = powerSum / pinkNorm;
        // A mean power of 4 gives -6.02 dB and so a gain of about 0.5. The floor keeps the
        // logarithm finite for silence, which then clamps to +18 dB.
        const auto correction = std::isfinite (mean)
                                  ? std::clamp (-10.0 * std::log10 (std::max (mean, 1e-12)), -18.0, 18.0)
                                  : -18.0;
        autoGainTarget = std::pow (10.0, correction / 20.0);
        estimateRunning = false;
    }
}

void DspEngine::addAutoKnot (double x) noexcept
{
    if (knotCount >= 400 || ! std::isfinite (x))
        return;
    // Knots outside the range land on its ends, so the intervals span exactly pinkNorm;
    // finishAutoGrid merges the duplicates this makes.
    autoKnots[knotCount++] = std::clamp (x, baseKnots[0], baseKnots[32]);
}

// Finds resonances too narrow for the base grid from each section's pole pair, and places extra
// knots around them so that the integration does not step over a peak.
void DspEngine::addAutoSupport (const EstimateBand& band) noexcept
{
    if (! band.enabled)
        return;

    addAutoKnot (std::log (band.frequency));

    double centres[maxSections], widths[maxSections];
    int kept = 0;
    const auto spacing = pinkNorm / 32.0;

    for (int i = 0; i < band.sectionCount && i < maxSections; ++i)
    {
        const auto& c = band.sections[(size_t) i];
        if (isPassThrough (c))
            continue;
        // Only a complex pole pair is considered. Written as a negated test, it skips NaN
        // coefficients as well.
        if (! (c.a2 > 0.0 && c.a1 * c.a1 < 4.0 * c.a2))
            continue;
        const auto r = std::sqrt (c.a2);
        if (! (r < 1.0))
            continue;
        const auto theta = std::acos (std::clamp (-c.a1 / (2.0 * r), -1.0, 1.0));
        if (! (theta > 0.0))
            continue;
        // Approximate half-width of the resonance in log frequency. With r = 0.999 and theta = 0.1
        // it is about 0.01, far below the spacing of about 0.216 for a 20 Hz to 20 kHz range, so
        // the section is kept.
        const auto bw = std::max (-std::log (r) / theta, 1e-8);
        if (bw >= spacing)
            continue;
        const auto l = std::log (theta * sampleRate / (2.0 * pi));
        if (l + 16.0 * bw < baseKnots[0] || l - 16.0 * bw > baseKnots[32])
            continue;
        centres[kept] = l;
        widths[kept] = bw;
        ++kept;
    }

    // The two sharpest resonances get knots around them; neighbours they cover are retired.
    for (int round = 0; round < 2; ++round)
    {
        int chosen = -1;
        for (int i = 0; i < kept; ++i)
            if (widths[i] > 0.0 && (chosen < 0 || widths[i] < widths[chosen]))
                chosen = i;
        if (chosen < 0)
            return;

        const auto l = centres[chosen], bw = widths[chosen];
        for (const auto m : { -16.0, -4.0, -1.0, 0.0, 1.0, 4.0, 16.0 })
            addAutoKnot (l + m * bw);

        // The chosen resonance is at distance 0 from itself and is retired too, otherwise the
        // second round would pick it again. Identical sections of one band thus share one set of
        // knots.
        for (int i = 0; i < kept; ++i)
            if (widths[i] > 0.0 && std::abs (centres[i] - l) <= 2.0 * std::max (bw, widths[i]))
                widths[i] = 0.0;
    }
}

void DspEngine::finishAutoGrid() noexcept
{
    std::sort (autoKnots, autoKnots + knotCount);

    int unique = 0;
    // Compacts in place after the sort, dropping knots within 1e-10 of the last one kept, which
    // would make empty intervals.
    for (int i = 0; i < knotCount; ++i)
        if (unique == 0 || autoKnots[i] > autoKnots[unique - 1] + 1e-10)
            autoKnots[unique++] = autoKnots[i];
    knotCount = unique;

    pointCount = 0;
    if (knotCount < 2)
        return;

    for (int i = 0; i + 1 < knotCount; ++i)
    {
        const auto centre = (autoKnots[i] + autoKnots[i + 1]) / 2.0;
        const auto half = (autoKnots[i + 1] - autoKnots[i]) / 2.0;
        for (int m = 0; m < 5; ++m)
        {
            // Points are spaced in log frequency, so every octave counts equally, as in pink
            // noise. Dividing the finished sum by pinkNorm then gives a mean.
            autoPoints[pointCount] = centre + half * kGaussNodes[m];
            autoWeights[pointCount] = kGaussWeights[m] * half;
            ++pointCount;
        }
    }
}

// Mean output power per channel for independent inputs of unit power. With no band active the
// pair's matrix is the identity, and the result is 1.
double DspEngine::estimatePower (int point) const noexcept
{
    const auto f = std::exp (autoPoints[point]);
    const auto w = 2.0 * pi * f / sampleRate;
    const Complex z1 { std::cos (w), -std::sin (w) };
    const auto z2 = z1 * z1;

    Complex g { 1.0, 0.0 };
    Complex m[2][2] { { 1.0, 0.0 }, { 0.0, 1.0 } };
    Complex further[maxChannels];
    for (auto& v : further)
        v = 1.0;

    // Spectral bands are applied first, then the others. The order matters because the matrices of
    // differently routed bands do not commute.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& band : estimateBands)
        {
            if (! band.enabled || band.spectral != (pass == 0))
                continue;

            Complex h { 1.0, 0.0 };
            for (int i = 0; i < band.sectionCount && i < maxSections; ++i)
            {
                const auto& c = band.sections[(size_t) i];
                const auto den = 1.0 + c.a1 * z1 + c.a2 * z2;
                // A pole practically on the evaluation point would make the division blow up, so
                // the whole band counts as 0 here.
                if (std::abs (den) < 1e-20)
                {
                    h = 0.0;
                    break;
                }
                h *= (c.b0 + c.b1 * z1 + c.b2 * z2) / den;
            }
            // Only the magnitude of a spectral band counts. Its phase would otherwise alter the
            // mid and side sums below.
            if (band.spectral)
                h = std::abs (h);

            const auto routing = band.routing;
            if (channels == 1)
            {
                if ((band.speakers & 1) != 0 && (routing == routingStereo || routing == routingLeft || routing == routingMid))
                    g *= h;
                continue;
            }

            Complex b[2][2] { { 1.0, 0.0 }, { 0.0, 1.0 } };
            Complex rows[2][2];
            switch (routing)
            {
                case routingLeft: rows[0][0] = h; rows[0][1] = 0.0; rows[1][0] = 0.0; rows[1][1] = 1.0; break;
                case routingRight: rows[0][0] = 1.0; rows[0][1] = 0.0; rows[1][0] = 0.0; rows[1][1] = h; break;
                // Mid scaled by h with side untouched, written for left and right. For h = 2 the
                // rows are 1.5, 0.5 and 0.5, 1.5: inputs 1, 1 become 2, 2, while 1, -1 stay as
                // they are.
                case routingMid:
                    rows[0][0] = rows[1][1] = (h + 1.0) / 2.0;
                    rows[0][1] = rows[1][0] = (h - 1.0) / 2.0;
                    break;
                case routingSide:
                    rows[0][0] = rows[1][1] = (1.0 + h) / 2.0;
                    rows[0][1] = rows[1][0] = (1.0 - h) / 2.0;
                    break;
                case routingStereo:
                default: rows[0][0] = h; rows[0][1] = 0.0; rows[1][0] = 0.0; rows[1][1] = h; break;
            }
            // A channel whose speaker bit is clear keeps its identity row, so its output passes
            // the band unchanged.
            for (int row = 0; row < 2; ++row)
                if (((band.speakers >> row) & 1) != 0)
                    for (int col = 0; col < 2; ++col)
                        b[row][col] = rows[row][col];

            // The later band multiplies from the left. The product is built apart because each
            // entry needs the old values of m.
            const Complex product[2][2] { { b[0][0] * m[0][0] + b[0][1] * m[1][0], b[0][0] * m[0][1] + b[0][1] * m[1][1] },
                                          { b[1][0] * m[0][0] + b[1][1] * m[1][0], b[1][0] * m[0][1] + b[1][1] * m[1][1] } };
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 2; ++col)
                    m[row][col] = product[row][col];

            if (routing == routingStereo)
                for (int k = 2; k < channels; ++k)
                    if (((band.speakers >> k) & 1) != 0)
                        further[k] *= h;
        }
    }

    constexpr auto infinity = std::numeric_limits<double>::infinity();
    if (channels == 1)
        return anyInfinite (g) ? infinity : std::norm (g);

    auto sum = 0.0;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
        {
            if (anyInfinite (m[row][col]))
                return infinity;
            sum += std::norm (m[row][col]);
        }
    for (int k = 2; k < channels; ++k)
    {
        if (anyInfinite (further[k]))
            return infinity;
        sum += std::norm (further[k]);
    }
    return sum / channels;
}
} // namespace cadra
