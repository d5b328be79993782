// The five pages of the inspector's control section, on a dynamic bell with free-cutoff and spectral settings.
#include "Shots.h"

namespace
{
using harlune::shots::Registrar;
using harlune::shots::Scene;

std::function<void (Scene&)> page (int id, bool alternatives)
{
    // Captured by value, because the scene function runs after page has returned.
    return [id, alternatives] (Scene& s)
    {
        auto& p = s.processor;
        const int slot = p.addBand (900.0, 4.5);
        // The first entry names std::pair and so fixes the list's type; the others convert to it.
        for (auto [key, value] : { std::pair { "q", 1.2f }, { "dynamic", 1.0f }, { "spectral", 1.0f },
                                   { "spectralTilt", 1.0f }, { "detectorMode", 2.0f },
                                   { "detectorCutoffs", alternatives ? 1.0f : 0.0f },
                                   { "timingPercent", alternatives ? 1.0f : 0.0f } })
            p.setValue (CadraProcessor::bandId (slot, key), value, false);
        p.setValue ("outputPan", -0.25f, false);
        s.editor.selectedBand = slot;
        s.tick();
        // The synchronous notification runs the box's change handler before this call returns, so
        // the ticks below already work on the chosen page.
        s.editor.sectionBox.setSelectedId (id, juce::sendNotificationSync);
        s.tick (2);
    };
}

const Registrar bandRouting ("section-band-routing", page (1, false));
const Registrar dynamics ("section-dynamics", page (2, false));
// Only this page turns on the free cutoffs and percent timing.
const Registrar sideChain ("section-side-chain", page (3, true));
const Registrar spectral ("section-spectral", page (4, false));
const Registrar outputMidi ("section-output-midi", page (5, false));
} // namespace
