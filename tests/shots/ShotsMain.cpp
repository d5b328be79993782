// harlune_shots <folder>: writes PNG screenshots of the editor in named states.
#include "Shots.h"

#include <iostream>

namespace harlune::shots
{
// The list is a function-local static because registrars in other source files run during static
// initialisation, in no fixed order between files. It is built by whichever call comes first, so
// no registrar can push into a vector that does not exist yet.
std::vector<Shot>& registry()
{
    static std::vector<Shot> shots;
    return shots;
}

void Scene::tick (int times)
{
    // Every tick counts as one thirtieth of a second whatever the machine's pace, so the
    // analyser's release (and with it every picture) is the same from run to run.
    for (int i = 0; i < times; ++i)
    {
        editor.lastTickMs = 0.0;
        editor.timerCallback();
    }
}

void Scene::feedNoise (int blocks, float level)
{
    // The fixed seed gives the same noise on every call. The filter state lives outside the block
    // loop, one value per channel, so the signal runs on across block borders without a jump.
    // processBlock works in place on this buffer, and the next round overwrites what it left.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1234);
    float state[2] {};
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // A one-pole lowpass over white noise tilts the spectrum down like music does.
                state[ch] = 0.9f * state[ch] + 0.1f * (random.nextFloat() * 2.0f - 1.0f);
                // The filtered part stays within -1 to 1, so a sample stays within 4.1 times the
                // level: about 1.03 at the default 0.25. The second random draw adds a little
                // unfiltered noise, which keeps some signal at the top of the spectrum.
                d[i] = level * (state[ch] * 4.0f + 0.1f * (random.nextFloat() * 2.0f - 1.0f));
            }
        }
        processor.processBlock (buffer, midi);
    }
}
} // namespace harlune::shots

int main (int argc, char** argv)
{
    using namespace harlune::shots;
    if (argc < 2)
    {
        std::cerr << "usage: harlune_shots <folder>\n";
        return 2;
    }

    // Must outlive every component and image made below, so it is declared before them.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // Registration order between files is not fixed, so a copy is sorted by name to give the same
    // run order and log each time.
    auto shots = registry();
    std::sort (shots.begin(), shots.end(), [] (const Shot& a, const Shot& b) { return juce::String (a.name) < juce::String (b.name); });
    const bool haveDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();

    int failures = 0;
    for (auto& shot : shots)
    {
        if (shot.needsDisplay && ! haveDisplay)
        {
            std::cout << "skipped (needs a display): " << shot.name << "\n";
            continue;
        }

        // The editor refers to the processor and has to be destroyed first. Declaring it second
        // ensures that on the failure path, where continue leaves the scope; the normal path
        // resets it by hand before the resources are released.
        auto processor = std::make_unique<CadraProcessor>();
        processor->prepareToPlay (48000.0, 512);
        auto editor = std::make_unique<CadraEditor> (*processor);
        editor->setSize (shot.width, shot.height);
        Scene scene { *processor, *editor };
        if (shot.setUp)
            shot.setUp (scene);

        const auto image = shot.capture ? shot.capture (scene) : editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile (juce::String (shot.name) + ".png");
        // FileOutputStream appends to an existing file, so an old picture has to go before the
        // stream opens.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        // An invalid image, an unopened file and a failed write all count as failures. The loop
        // still goes on to the other shots, and the exit code becomes 1 at the end.
        if (! image.isValid() || ! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "failed: " << shot.name << "\n";
            ++failures;
            continue;
        }
        std::cout << file.getFullPathName() << "\n";

        editor.reset();
        processor->releaseResources();
    }
    return failures == 0 ? 0 : 1;
}
