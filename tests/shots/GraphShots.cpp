// The response graph's states: stereo placements with split channel curves, live dynamic curves,
// a boost that widens the Auto range, and a pressed node's readout with the live frequency marker.
#include "Shots.h"

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;

// Adds a band and returns the slot addBand chose. Shape and routing are written to that slot
// afterwards, and callers use it to select the band or set more on it.
int band (Scene& s, double frequency, double gain, int shape, int routing)
{
    auto& p = s.processor;
    const int slot = p.addBand (frequency, gain);
    p.setValue (CadraProcessor::bandId (slot, "shape"), (float) shape, false);
    p.setValue (CadraProcessor::bandId (slot, "routing"), (float) routing, false);
    return slot;
}

void routings (Scene& s)
{
    band (s, 90.0, 5.0, cadra::shapeLowShelf, cadra::routingLeft);
    band (s, 700.0, -6.0, cadra::shapeBell, cadra::routingRight);
    band (s, 3000.0, 4.0, cadra::shapeBell, cadra::routingMid);
    band (s, 9000.0, 3.0, cadra::shapeHighShelf, cadra::routingSide);
    s.editor.selectedBand = 0;
    s.tick (2);
}

void dynamics (Scene& s)
{
    auto& p = s.processor;
    const int slot = band (s, 250.0, 2.0, cadra::shapeBell, cadra::routingStereo);
    p.setValue (CadraProcessor::bandId (slot, "dynamic"), 1.0f, false);
    p.setValue (CadraProcessor::bandId (slot, "threshold"), -50.0f, false);
    p.setValue (CadraProcessor::bandId (slot, "range"), -9.0f, false);
    band (s, 5000.0, -3.0, cadra::shapeBell, cadra::routingStereo);
    s.editor.selectedBand = slot;
    // Feeding and ticking alternate, so the editor refreshes while the detector follows the noise,
    // not just once at the end.
    for (int i = 0; i < 10; ++i)
    {
        s.feedNoise (4, 0.5f);
        s.tick();
    }
}

void autoRange (Scene& s)
{
    // The notch below is added at 0 dB, which leaves this bell as the only boost in the scene.
    band (s, 60.0, 24.0, cadra::shapeBell, cadra::routingStereo);
    band (s, 4000.0, 0.0, cadra::shapeNotch, cadra::routingStereo);
    s.tick (2);
}

void readout (Scene& s)
{
    band (s, 150.0, -4.5, cadra::shapeBell, cadra::routingStereo);
    const int pressed = band (s, 2200.0, 6.0, cadra::shapeBell, cadra::routingLeft);
    s.editor.selectedBand = pressed;
    // Slot 0 is cleared before the pressed slot is set, so the pressed band stays selected even if
    // the two were the same.
    s.editor.selection[0] = false;
    s.editor.selection[pressed] = true;
    s.tick (2);
    s.editor.showNodeReadout (pressed);
    s.editor.mouseInside = true;
    // Set after the last tick, from a frequency and a level, so the marker sits at 440 Hz and -8
    // dB at whatever size the graph has.
    s.editor.lastMouse = { s.editor.xAt (440.0), s.editor.yAt (-8.0) };
}

const Registrar stereo ("graph-routings", routings);
const Registrar live ("graph-dynamics", dynamics);
const Registrar range ("graph-auto-range", autoRange);
const Registrar pressed ("graph-readout-marker", readout);
} // namespace
