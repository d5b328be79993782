// The editor's own states: empty, a six-band EQ over running noise, and the two size limits.
#include "Shots.h"
#include "harness/SixBands.h"

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;

void sixBands (Scene& s)
{
    auto& p = s.processor;
    for (const auto& b : harlune::host::sixBands)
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
