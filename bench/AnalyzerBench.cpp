#include "dsp/analyser/AnalyzerModel.h"
#include "dsp/analyser/AnalyzerTelemetry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
// One second of 48 kHz frames pushed per iteration, as the audio callback does per sample. The
// "realtime" counter is how many times faster than real time that runs.
void telemetryPush (benchmark::State& state)
{
    cadra::AnalyzerTelemetry telemetry;
    telemetry.prepare (48000.0);
    float x = 0.0f;

    for (auto _ : state)
    {
        for (int i = 0; i < 48000; ++i)
        {
            x += 1.0e-3f;
            telemetry.push (x, -x, 0.5f * x, -0.5f * x, 0.25f * x, -0.25f * x, (i & 1024) != 0);
        }
        benchmark::DoNotOptimize (x);
    }

    state.counters["times_realtime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (telemetryPush)->Unit (benchmark::kMicrosecond);

// The editor's 30 Hz tick: the largest copy followed by one model update with all three traces.
void editorTick (benchmark::State& state)
{
    cadra::AnalyzerTelemetry telemetry;
    for (int i = 0; i < 20000; ++i)
    {
        const auto v = (float) std::sin (0.01 * i);
        telemetry.push (v, v, v, v, v, v, true);
    }

    auto snapshot = std::make_unique<cadra::AnalyzerSnapshot>();
    cadra::AnalyzerModel model;
    cadra::AnalyzerSettings settings;
    settings.fftSize = (int) state.range (0);
    settings.overlap = true;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (telemetry.copy (*snapshot, (std::size_t) settings.fftSize));
        model.update (*snapshot, 1.0 / 30.0, settings);
        benchmark::DoNotOptimize (model.rawDb (cadra::SpectrumSource::Post));
    }
}
BENCHMARK (editorTick)->Arg (2048)->Arg (16384)->Unit (benchmark::kMicrosecond);
} // namespace
