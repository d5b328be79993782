#include "harness/VstHost.h"

#include <iostream>

// Loads a built Harlune.vst3 as a host would and prints what the host sees.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: harlune_host <path to Harlune.vst3>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto loaded = harlune::host::loadPlugin (juce::String::fromUTF8 (argv[1]));

    if (loaded.instance == nullptr)
    {
        std::cerr << loaded.error << "\n";
        return 1;
    }

    loaded.instance->prepareToPlay (48000.0, 512);
    std::cout << harlune::host::describe (*loaded.instance, loaded.description);
    loaded.instance->releaseResources();
    return 0;
}
