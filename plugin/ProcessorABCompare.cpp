#include "plugin/PluginProcessor.h"

void CadraProcessor::compare()
{
    // Controller values received so far belong to the set being left: publish them into it, and
    // keep none of them, nor any implicit band use, for the set being loaded.
    flushMidiUpdates();
    clearMidiUpdates();
    clearImplicitUse();

    // replaceState moves every parameter to the loaded set and clears the undo history.
    if (! slotBActive)
    {
        slotA = parameters.copyState();
        parameters.replaceState (slotB.createCopy());
    }
    else
    {
        slotB = parameters.copyState();
        parameters.replaceState (slotA.createCopy());
    }

    slotBActive = ! slotBActive;
    soloBand.exchange (-1);
}

bool CadraProcessor::isSlotBActive() const noexcept { return slotBActive; }
