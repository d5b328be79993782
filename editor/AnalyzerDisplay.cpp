/*
 * Turns analyser data into what the editor shows and lets the user change. The hover search
 * compares pointer, trace and peaks in the same tilted, log-frequency coordinates. The menu
 * builder and the choice handler share one set of item ids, so the two must change together. The
 * snapshot step fills a scratch buffer and swaps it in only after a coherent copy, so a failed
 * copy does not touch the latest snapshot.
 */
#include "editor/AnalyzerDisplay.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cadra::ui
{
namespace
{
constexpr double kHoverRadiusPx = 13.0;

bool within01 (double v) noexcept { return std::isfinite (v) && v >= 0.0 && v <= 1.0; }
} // namespace

double spectrumLevelFraction (double levelDb, double floorDb) noexcept
{
    // A level that is not a number sits on the floor rather than corrupting a path.
    if (std::isnan (levelDb))
        return 0.0;
    // The range runs from the floor to +6 dB: with a floor of -96, a level of -45 gives 51 / 102 =
    // 0.5. The floor must lie below 6, or the division and the clamp lose their meaning.
    return std::clamp ((levelDb - floorDb) / (6.0 - floorDb), 0.0, 1.0);
}

SpectrumHoverPeak spectrumHover (const float* rawDb, std::size_t bins, double sampleRate, std::size_t fftSize,
                                 double floorDb, double tiltDbPerOctave, double widthPx, double x, double y) noexcept
{
    SpectrumHoverPeak none;
    if (fftSize <= 3 || bins <= 2 || rawDb == nullptr || ! std::isfinite (sampleRate) || sampleRate < 8000.0
        || ! std::isfinite (floorDb) || ! std::isfinite (tiltDbPerOctave) || floorDb >= 6.0
        || ! std::isfinite (widthPx) || widthPx < 1.0 || ! within01 (x) || ! within01 (y))
        return none;

    const auto count = std::min (bins, fftSize / 2 + 1);
    const double hzPerBin = sampleRate / (double) fftSize;
    const double binsPerHz = (double) fftSize / sampleRate;
    const double logSpan = std::log (1000.0);

    const auto frequency = [&] (std::size_t i) { return (double) i * hzPerBin; };
    // 20 Hz maps to 0 and 20 kHz to 1. Bin 0 would give the logarithm of zero, so this is asked
    // only for bins from 1 up.
    const auto pos = [&] (std::size_t i) { return std::log (frequency (i) / 20.0) / logSpan; };
    const auto tilted = [&] (std::size_t i)
    {
        const double level = (double) rawDb[i];
        // At +3 dB per octave, 4 kHz lies two octaves above the pivot and gains 6 dB. Bin 0 has no
        // octave position but is still read as the left neighbour of bin 1, so it stays untilted.
        return i == 0 ? level : level + tiltDbPerOctave * std::log2 (frequency (i) / 1000.0);
    };
    const auto yFrac = [&] (std::size_t i) { return 1.0 - spectrumLevelFraction (tilted (i), floorDb); };

    // Only inside the filled area under the trace.
    const double b = 20.0 * std::pow (1000.0, x) * binsPerHz;
    // The lower bound keeps pos (v) finite and the upper one keeps w inside the bins. For x = 1/3
    // at 48 kHz and 2048 points, b is 200 * 2048 / 48000 = 8.53, so v is 8 and w is 9.
    if (! (b >= 1.0) || b >= (double) count - 1.0)
        return none;
    const auto v = (std::size_t) std::floor (b);
    const auto w = v + 1;
    if (! std::isfinite (rawDb[v]) || ! std::isfinite (rawDb[w]))
        return none;
    const double pv = pos (v), pw = pos (w);
    const double traceY = yFrac (v) + (yFrac (w) - yFrac (v)) * std::clamp ((x - pv) / (pw - pv), 0.0, 1.0);
    // y grows downwards, so a value smaller than traceY means the pointer is above the trace.
    if (y < traceY)
        return none;

    const double d = kHoverRadiusPx / widthPx;
    const double firstD = std::ceil (20.0 * std::pow (1000.0, std::max (x - d, 0.0)) * binsPerHz);
    const double lastD = std::floor (20.0 * std::pow (1000.0, std::min (x + d, 1.0)) * binsPerHz);
    const auto first = (std::size_t) std::max (firstD, 1.0);
    // Stops one bin short of the end because the peak test reads i + 1. When no bin falls inside
    // the window, last is less than first and the loop does not run.
    const auto last = (std::size_t) std::min (lastD, (double) count - 2.0);

    SpectrumHoverPeak best;
    double bestDistance = kHoverRadiusPx;
    for (std::size_t i = first; i <= last; ++i)
    {
        const double f = frequency (i);
        if (f < 20.0 || f > 20000.0 || ! std::isfinite (rawDb[i - 1]) || ! std::isfinite (rawDb[i])
            || ! std::isfinite (rawDb[i + 1]))
            continue;

        const double t = tilted (i);
        // Strict on the left and loose on the right, so a flat top of two equal bins is reported
        // once, at its lower bin.
        if (! (rawDb[i] > -150.0f) || ! (t > floorDb + 3.0) || ! (t > tilted (i - 1)) || ! (t >= tilted (i + 1)))
            continue;

        const double distance = std::abs (pos (i) - x) * widthPx;
        // Distance is horizontal only, and on a tie the lower bin stays.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = { i, rawDb[i], pos (i), yFrac (i), true };
        }
    }
    return best;
}

juce::PopupMenu analyzerOptionsMenu (const cadra::AnalyzerSettings& s)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Spectrum analyzer");
    menu.addItem (1, "Pre EQ", true, s.showPre);
    menu.addItem (2, "Post EQ", true, s.showPost);
    menu.addItem (3, "External side-chain", true, s.showExternal);

    juce::PopupMenu resolution;
    for (int id = 11; id <= 14; ++id)
    {
        // The id doubles as the exponent: 11 gives 2048 and 14 gives 16384.
        const int size = 1 << id;
        resolution.addItem (id, juce::String (size) + " samples", true, s.fftSize == size);
    }
    menu.addSubMenu ("Resolution", resolution, true);

    juce::PopupMenu floor;
    floor.addItem (21, "-60 dBFS", true, s.floorDb == -60.0);
    floor.addItem (22, "-96 dBFS", true, s.floorDb == -96.0);
    floor.addItem (23, "-120 dBFS", true, s.floorDb == -120.0);
    menu.addSubMenu ("Analyzer floor", floor, true);

    juce::PopupMenu release;
    release.addItem (31, "Fast (100 ms)", true, s.releaseMs == 100.0);
    release.addItem (32, "Medium (350 ms)", true, s.releaseMs == 350.0);
    release.addItem (33, "Slow (1200 ms)", true, s.releaseMs == 1200.0);
    menu.addSubMenu ("Release speed", release, true);

    juce::PopupMenu tilt;
    for (int id = 41; id <= 45; ++id)
    {
        // Ids 41 to 45 give -6, -3, 0, 3 and 6.
        const int value = (id - 41) * 3 - 6;
        tilt.addItem (id, (value > 0 ? "+" : "") + juce::String (value) + " dB/oct", true,
                      std::abs (s.tiltDbPerOctave - value) <= 0.01);
    }
    menu.addSubMenu ("Display tilt (1 kHz pivot)", tilt, true);

    menu.addSeparator();
    menu.addItem (4, "Post / external overlap", true, s.overlap);
    menu.addItem (100, "Overlap is a display heuristic", false, false);
    return menu;
}

bool applyAnalyzerMenuChoice (cadra::AnalyzerSettings& s, int itemId) noexcept
{
    switch (itemId)
    {
        case 1: s.showPre = ! s.showPre; return true;
        case 2: s.showPost = ! s.showPost; return true;
        case 3: s.showExternal = ! s.showExternal; return true;
        case 4: s.overlap = ! s.overlap; return true;
        case 11: case 12: case 13: case 14: s.fftSize = 1 << itemId; return true;
        case 21: s.floorDb = -60.0; return true;
        case 22: s.floorDb = -96.0; return true;
        case 23: s.floorDb = -120.0; return true;
        case 31: s.releaseMs = 100.0; return true;
        case 32: s.releaseMs = 350.0; return true;
        case 33: s.releaseMs = 1200.0; return true;
        case 41: case 42: case 43: case 44: case 45: s.tiltDbPerOctave = (itemId - 41) * 3.0 - 6.0; return true;
        default: return false;
    }
}

bool showsSpectrogram (juce::ComboBox& viewBox)
{
    return (int) viewBox.getSelectedIdAsValue().getValue() == 2;
}

bool pullAnalyzerSnapshot (const CadraProcessor& processor, std::unique_ptr<cadra::AnalyzerSnapshot>& scratch,
                           std::unique_ptr<cadra::AnalyzerSnapshot>& latest, cadra::AnalyzerModel& model,
                           const cadra::AnalyzerSettings& settings, double elapsedSeconds) noexcept
{
    if (scratch == nullptr || latest == nullptr)
        return false;

    if (processor.getAnalyzerSnapshot (*scratch, (std::size_t) settings.fftSize))
    {
        std::swap (scratch, latest);
        model.update (*latest, elapsedSeconds, settings);
        return true;
    }

    // The scratch buffer may be half overwritten: keep drawing the last coherent measurement at
    // its own resolution, without letting release time pass.
    auto held = settings;
    // A newly chosen size may not match the held snapshot: after a switch from 2048 to 8192, the
    // model stays at its own size until a coherent copy arrives.
    held.fftSize = model.fftSize();
    model.update (*latest, 0.0, held);
    return false;
}
} // namespace cadra::ui
