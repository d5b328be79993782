// The analyser's states: traces with the overlap ribbon and a hover bubble, a frozen analyser,
// the Spectrogram view, a soloed band, and (with a display) the open Analyzer menu.
#include "Shots.h"

#include "harness/MessageLoop.h"

#include <cmath>
#include <iostream>

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;
using harlune::shots::Shot;

// Noise under a sine that glides from 80 Hz to 8 kHz and back over the blocks fed, so the
// spectrogram shows a moving line over a coloured floor.
void feedGlide (Scene& s, int blocks, int totalBlocks, int& blockIndex)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (99);
    static double phase = 0.0;
    for (int b = 0; b < blocks; ++b, ++blockIndex)
    {
        const double position = std::fmod ((double) blockIndex / totalBlocks * 2.0, 2.0);
        const double sweep = position < 1.0 ? position : 2.0 - position;
        const double hz = 80.0 * std::pow (100.0, sweep);
        for (int i = 0; i < 512; ++i)
        {
            phase += 2.0 * juce::MathConstants<double>::pi * hz / 48000.0;
            const auto v = (float) (0.05 * std::sin (phase) + 0.08 * (random.nextFloat() * 2.0f - 1.0f));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        s.processor.processBlock (buffer, midi);
    }
}

void setAnalyzer (Scene& s, void (*change) (cadra::AnalyzerSettings&))
{
    auto settings = s.processor.analyzerSettings();
    change (settings);
    s.processor.setAnalyzerSettings (settings, false);
}

void addBands (Scene& s)
{
    s.processor.addBand (120.0, 3.0);
    s.processor.addBand (900.0, -4.5);
    s.processor.addBand (6000.0, 2.0);
}

void tracesWithHover (Scene& s)
{
    addBands (s);
    setAnalyzer (s, [] (cadra::AnalyzerSettings& a) {
        a.showExternal = true;
        a.overlap = true;
        a.tiltDbPerOctave = 3.0;
        a.fftSize = 8192;
    });
    for (int i = 0; i < 20; ++i)
    {
        s.feedNoise (4);
        s.tick();
    }
    const auto graph = s.editor.graphArea.toFloat();
    s.editor.mouseInside = true;
    s.editor.lastMouse = { graph.getX() + graph.getWidth() * 0.35f, graph.getBottom() - 10.0f };
}

void frozen (Scene& s)
{
    for (int i = 0; i < 10; ++i)
    {
        s.feedNoise (3);
        s.tick();
    }
    setAnalyzer (s, [] (cadra::AnalyzerSettings& a) { a.freeze = true; });
    s.tick();
}

void spectrogram (Scene& s)
{
    s.editor.viewBox.setSelectedId (2, juce::dontSendNotification);
    int block = 0;
    // Three blocks of 512 samples per tick: just about one row per tick at 48 kHz.
    for (int i = 0; i < 240; ++i)
    {
        feedGlide (s, 3, 720, block);
        s.tick();
    }
}

void soloed (Scene& s)
{
    addBands (s);
    s.editor.selectedBand = 1;
    s.processor.soloBand = 1;
    for (int i = 0; i < 10; ++i)
    {
        s.feedNoise (3);
        s.tick();
    }
}

using harlune::host::runMessages;
using harlune::host::runMessagesUntil;

// The desktop's windows other than the editor's that are showing: the open menu.
juce::Array<juce::Component*> otherWindowsShowing (juce::Component& editor)
{
    juce::Array<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c != &editor && c->isShowing())
            found.add (c);
    return found;
}

juce::Image analyzerMenu (Scene& s)
{
    auto& editor = s.editor;
    const auto size = editor.getLocalBounds();
    // A window the test display's window manager leaves alone (it stretches a framed one over the
    // screen), in the screen's top right corner: the menu under the Analyzer button then stays within
    // the screen and with it within the editor's width, as a user sees it with the window there. The
    // editor takes the keyboard focus itself, since a menu closes while its application has none.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    editor.setTopRightPosition (screen.getRight(), screen.getY());
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    editor.toFront (true);
    s.tick (2);

    juce::Image image;
    if (! runMessagesUntil ([&] { return editor.getPeer() != nullptr && editor.getPeer()->isFocused(); }, 10000))
        std::cerr << "analyzer-menu: the editor's window never took the keyboard focus\n";
    editor.showAnalyzerOptions();
    if (! runMessagesUntil ([&] { return ! otherWindowsShowing (editor).isEmpty(); }, 10000))
        std::cerr << "analyzer-menu: the menu never opened\n";
    else
    {
        runMessages (400); // the menu paints and settles
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        juce::Graphics g (image);
        for (auto* c : otherWindowsShowing (editor))
        {
            const auto at = editor.getLocalPoint (nullptr, c->getScreenPosition());
            g.drawImageAt (c->createComponentSnapshot (c->getLocalBounds(), true, 1.0f), at.x, at.y);
        }
    }

    juce::PopupMenu::dismissAllActiveMenus();
    runMessages (100);
    editor.removeFromDesktop();
    if (editor.getLocalBounds() != size)
    {
        std::cerr << "analyzer-menu: the editor's window was resized\n";
        return {};
    }
    return image;
}

Shot menuShot()
{
    Shot shot;
    shot.name = "analyzer-menu";
    shot.needsDisplay = true;
    shot.capture = analyzerMenu;
    return shot;
}

const Registrar traces ("analyzer-traces-hover", tracesWithHover);
const Registrar frozenShot ("analyzer-frozen", frozen);
const Registrar spectrogramShot ("spectrogram", spectrogram);
const Registrar smallSpectrogram ("spectrogram-920x600", spectrogram, 920, 600);
const Registrar soloShot ("solo-active", soloed);
const Registrar menu (menuShot());
} // namespace
