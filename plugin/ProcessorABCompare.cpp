#include "plugin/PluginProcessor.h"
#include "state/StateDocument.h"

void CadraProcessor::compare()
{
    // Controller values received so far belong to the set being left: publish them into it, and
    // keep none of them, nor any implicit band use, for the set being loaded.
    flushMidiUpdates();
    clearMidiUpdates();
    clearImplicitUse();

    // The replaced tree moves every parameter to the loaded set and clears the undo history.
    if (! slotBActive)
    {
        slotA = parameters.copyState();
        cadra::state::replaceParameterState (parameters, slotB.createCopy());
    }
    else
    {
        slotB = parameters.copyState();
        cadra::state::replaceParameterState (parameters, slotA.createCopy());
    }

    slotBActive = ! slotBActive;
    soloBand.exchange (-1);
}

bool CadraProcessor::isSlotBActive() const noexcept { return slotBActive; }
