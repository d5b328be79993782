/*
 * Computes the level curves for the display from the current parameters. responseDesign gathers
 * the enabled bands, output gain and pan once, and channelMagnitudes then evaluates that design at
 * a frequency by chaining one 2x2 matrix per band. A mono output uses a single complex gain
 * instead of matrices.
 */
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<double>;

// Rows are outputs and columns are inputs, so lr is what the right input adds to the left output.
// The defaults form the identity, which passes both channels unchanged.
struct Matrix
{
    Complex ll { 1.0 }, lr { 0.0 }, rl { 0.0 }, rr { 1.0 };

    // In a * b, b acts on the signal first.
    Matrix operator* (const Matrix& m) const noexcept
    {
        return { ll * m.ll + lr * m.rl, ll * m.lr + lr * m.rr, rl * m.ll + rr * m.rl, rl * m.lr + rr * m.rr };
    }
};

// |z|² with an infinite part counting as infinite (std::norm of inf and NaN could give NaN).
double squared (Complex z) noexcept
{
    if (std::isinf (z.real()) || std::isinf (z.imag()))
        return std::numeric_limits<double>::infinity();
    return std::norm (z);
}

// How one band routes onto the two outputs; a row whose channel is not in the mask stays identity.
Matrix bandMatrix (int routing, Complex h, int speakers) noexcept
{
    Matrix b;
    const bool left = (speakers & 1) != 0;
    const bool right = (speakers & 2) != 0;
    const Complex half (0.5);

    switch (routing)
    {
        case cadra::routingStereo:
            if (left) b.ll = h;
            if (right) b.rr = h;
            break;
        case cadra::routingLeft:
            if (left) b.ll = h;
            break;
        case cadra::routingRight:
            if (right) b.rr = h;
            break;
        case cadra::routingMid:
            // This is mid/side encoding, a gain on mid and decoding, multiplied out. With h = 2
            // the left row is 1.5 and 0.5: equal inputs of 1 give 2, while 1 and -1 give 1, so
            // side is untouched.
            if (left) { b.ll = (1.0 + h) * half; b.lr = (h - 1.0) * half; }
            if (right) { b.rl = (h - 1.0) * half; b.rr = (1.0 + h) * half; }
            break;
        case cadra::routingSide:
            if (left) { b.ll = (1.0 + h) * half; b.lr = (1.0 - h) * half; }
            if (right) { b.rl = (1.0 - h) * half; b.rr = (1.0 + h) * half; }
            break;
        default:
            break;
    }
    return b;
}
} // namespace

double CadraProcessor::curveSampleRate() const noexcept
{
    const double rate = getSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

// offsetsDb may be null; otherwise it needs numBands entries, indexed by band and not by stage.
CadraProcessor::ResponseDesign CadraProcessor::responseDesign (const double* offsetsDb) const
{
    ResponseDesign d;
    const double rate = curveSampleRate();
    const double scale = value ("gainScale");
    const int outputChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    d.mono = getBusCount (false) > 0 && outputChannels == 1;

    // Spectral bands first, then the others, each pass in index order.
    for (const bool spectralPass : { true, false })
    {
        for (int b = 0; b < numBands; ++b)
        {
            auto record = band (b);
            if (! record.enabled || record.spectral != spectralPass)
                continue;

            // The offset is added after scaling, so it is not scaled itself: 6 dB at a scale of
            // 0.5 with a 2 dB offset gives 5 dB. Spectral bands take no offset.
            record.gain *= scale;
            if (! record.spectral && offsetsDb != nullptr)
                record.gain += offsetsDb[b];

            auto& stage = d.stages[(size_t) d.stageCount++];
            stage.design = cadra::designBandTransfer (record, rate);
            stage.routing = record.routing;
            stage.speakers = record.speakers;
            stage.spectral = record.spectral;
        }
    }

    const float gainDb = value ("output") + autoGainLevel.load();
    d.gain = std::pow (10.0, (double) gainDb / 20.0);

    const double pan = outputChannels == 2 ? (double) value ("outputPan") : 0.0;
    // Pan lowers the far side and never raises the near one: 0.25 gives left 0.75 and right 1.
    d.panLeft = pan > 0.0 ? 1.0 - pan : 1.0;
    d.panRight = pan < 0.0 ? 1.0 + pan : 1.0;
    d.midSide = value ("outputPanMode") > 0.5f;
    return d;
}

std::array<double, 2> CadraProcessor::channelMagnitudes (const ResponseDesign& d, double frequency) noexcept
{
    Matrix m;
    Complex monoGain (1.0);

    for (int i = 0; i < d.stageCount; ++i)
    {
        const auto& stage = d.stages[(size_t) i];
        auto h = cadra::bandTransfer (stage.design, frequency);
        if (stage.spectral)
            h = std::abs (h); // spectral processing adds no phase

        if (d.mono)
        {
            const bool reachesChannel1 = (stage.speakers & 1) != 0;
            // Right and side bands leave a mono output as it is.
            const bool acts = stage.routing == cadra::routingStereo || stage.routing == cadra::routingLeft
                           || stage.routing == cadra::routingMid;
            if (acts && reachesChannel1)
                monoGain = h * monoGain;
        }
        else
        {
            // The new stage goes on the left so that it acts on what the earlier stages put out.
            // Bands with different routings do not commute, so this order matters.
            m = bandMatrix (stage.routing, h, stage.speakers) * m;
        }
    }

    const double g = d.gain;
    if (d.mono)
    {
        const double level = g * std::abs (monoGain);
        return { level, level };
    }

    const double gl = d.panLeft, gr = d.panRight;
    Matrix p;
    if (d.midSide)
    {
        // Here panLeft scales mid and panRight scales side. With 0.5 and 1 the terms are 0.75 and
        // -0.25, so equal inputs of 1 give 0.5, while 1 and -1 keep their level.
        p.ll = p.rr = (gl + gr) / 2.0;
        p.lr = p.rl = (gl - gr) / 2.0;
    }
    else
    {
        p.ll = gl;
        p.rr = gr;
    }

    const auto n = p * m;
    // Adding the squares of a row gives the output level for unrelated left and right inputs of
    // equal strength.
    return { g * std::sqrt (squared (n.ll) + squared (n.lr)), g * std::sqrt (squared (n.rl) + squared (n.rr)) };
}

// Builds the whole design on each call; to sweep many frequencies, call responseDesign once and
// use the other overload.
std::array<double, 2> CadraProcessor::channelMagnitudes (double frequency, const double* offsetsDb) const
{
    return channelMagnitudes (responseDesign (offsetsDb), frequency);
}

// A valid bandIndex gives that band alone, without output gain, pan or routing matrix. Any other
// index gives the whole response as the RMS of both channels, so levels 1 and 0 give about 0.707.
double CadraProcessor::magnitude (double frequency, int bandIndex) const
{
    if (bandIndex >= 0 && bandIndex < numBands)
    {
        auto record = band (bandIndex);
        record.gain *= value ("gainScale");
        return cadra::bandMagnitude (record, frequency, curveSampleRate());
    }

    const auto [l, r] = channelMagnitudes (frequency, nullptr);
    return std::sqrt ((l * l + r * r) / 2.0);
}
