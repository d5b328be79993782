// The side windows: the editor goes on screen, the window opens, and its content is captured.
#include "Shots.h"

#include "panels/CompressorEditor.h"

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;
using harlune::shots::Shot;

// Puts the editor in a desktop window of its own before any side window is opened, then ticks once
// so that its timer work has run in that state.
void onScreen (Scene& s)
{
    s.editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    s.editor.setVisible (true);
    s.tick();
}

// Draws the content component alone, so the title bar and frame are not in the picture. A window
// that did not open gives an invalid image, which the main loop reports as a failed shot.
juce::Image contentOf (juce::DocumentWindow* window)
{
    if (window == nullptr || window->getContentComponent() == nullptr)
        return {};
    auto* content = window->getContentComponent();
    return content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f);
}

// The window is passed as a function and looked up only at capture time, because it does not exist
// until the set-up has run. Both lambdas copy their function, since the shot outlives this call.
Shot windowShot (const char* name, std::function<void (Scene&)> open, std::function<juce::DocumentWindow* (Scene&)> window)
{
    Shot shot;
    shot.name = name;
    shot.needsDisplay = true;
    shot.setUp = [open] (Scene& s)
    {
        onScreen (s);
        open (s);
        s.tick (3);
    };
    shot.capture = [window] (Scene& s) { return contentOf (window (s)); };
    return shot;
}

void compressorWithReduction (Scene& s)
{
    auto& p = s.processor;
    p.setValue ("compression", 1.0f, false);
    // Thresholds fall by 4 dB per band, from -44 for band 1 to -56 for band 4, low enough for the
    // loud noise to cause gain reduction.
    for (int band = 1; band <= 4; ++band)
        p.setValue ("compBand" + juce::String (band) + "_threshold", -40.0f - 4.0f * (float) band, false);
    s.feedNoise (60, 0.6f);
    s.editor.toggleCompressorWindow();
    // Repeated updates let the meters move on from their first reading before the capture.
    if (auto* page = dynamic_cast<CompressorContent*> (s.editor.compressorWindow->getContentComponent()))
        for (int i = 0; i < 40; ++i)
            page->updateGrMeters();
}

const Registrar compressor (windowShot ("window-compressor", compressorWithReduction,
                                        [] (Scene& s) -> juce::DocumentWindow* { return s.editor.compressorWindow.get(); }));
const Registrar smoothing (windowShot ("window-smoothing", [] (Scene& s) { s.editor.toggleSmoothingWindow(); },
                                       [] (Scene& s) -> juce::DocumentWindow* { return s.editor.smoothingWindow.get(); }));
const Registrar console (windowShot ("window-console", [] (Scene& s) { s.editor.toggleParameterConsole(); },
                                     [] (Scene& s) -> juce::DocumentWindow* { return s.editor.consoleWindow.get(); }));
} // namespace
