// The editor's own states: empty, a six-band EQ over running noise, and the two size limits.
#include "Shots.h"

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;

void sixBands (Scene& s)
{
    auto& p = s.processor;
    const struct
    {
        double frequency, gain;
        int shape;
        float q;
    } bands[] = {
        { 40.0, 0.0, 4, 0.707f },   { 120.0, 3.5, 2, 0.707f },  { 450.0, -4.0, 0, 1.4f },
        { 2500.0, 2.5, 0, 0.9f },   { 6300.0, -6.0, 1, 4.0f },  { 12000.0, 4.0, 3, 0.707f },
    };
    for (const auto& b : bands)
    {
        const int slot = p.addBand (b.frequency, b.gain);
        p.setValue (CadraProcessor::bandId (slot, "shape"), (float) b.shape, false);
        p.setValue (CadraProcessor::bandId (slot, "q"), b.q, false);
    }
    s.editor.setSelected (2, false);
    for (int i = 0; i < 20; ++i)
    {
        s.feedNoise (3);
        s.tick();
    }
}

const Registrar empty ("empty", [] (Scene& s) { s.tick (2); });
const Registrar six ("six-bands-noise", sixBands);
const Registrar smallest ("size-920x600", sixBands, 920, 600);
const Registrar largest ("size-1800x1100", sixBands, 1800, 1100);
} // namespace
