#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

// The processor benchmarks need JUCE's message manager (its timer and parameter listeners), alive for
// the whole run and torn down before the program's static objects.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
