/*
 * Handles the editor's keyboard shortcuts as a chain of tests in which the first match acts and
 * returns true. The order matters for Escape, which cancels an armed MIDI learn before it can
 * reset the tool. Escape, select all and delete close open gestures before they touch the
 * selection or the bands.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

bool CadraEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    // An armed learn takes the first Escape; the tool stays.
    if (code == juce::KeyPress::escapeKey && processor.midiLearnArmed())
    {
        // The repaint comes before the cancel because it needs to know which control is still
        // armed.
        midiLearnOutline.repaintAroundArmed();
        processor.cancelMidiLearn();
        return true;
    }

    if (code == juce::KeyPress::F1Key)
    {
        showContextHelp();
        return true;
    }

    // The full preset through the clipboard; inside a text entry these keys belong to the text.
    if (mods.isCommandDown() && mods.isShiftDown()
        && dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) == nullptr)
    {
        if (code == 'C' || code == 'c')
        {
            copyFullPreset();
            return true;
        }
        if (code == 'V' || code == 'v')
        {
            pasteFullPreset();
            return true;
        }
    }

    if (code == juce::KeyPress::escapeKey)
    {
        closeEditingGestures();
        sketchPoints.clear();
        marqueeActive = false;
        sketchActive = false;
        // JUCE reports no change when id 1 is already selected, so toolChanged() cannot be relied
        // on here and the sketch and marquee are cleared directly above.
        toolBox.setSelectedId (1, juce::sendNotificationAsync);
        repaintChangedRegions (true);
        return true;
    }

    // X11 sends Ctrl+A with the text character 0x01: match the key code too.
    if (mods.isCommandDown() && (key.getTextCharacter() == 'a' || code == 'a' || code == 'A'))
    {
        closeEditingGestures();
        for (int slot = 0; slot < 24; ++slot)
            selection[slot] = processor.band (slot).enabled;
        repaintChangedRegions (true);
        return true;
    }

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        closeEditingGestures();
        // The selection is captured once, and the id list and the writes both walk that copy.
        // Every gesture opens before the first write and closes after the last: for bands 2 and 5
        // that is four ids, enabled and used for each.
        const auto captured = captureSelection();

        std::vector<juce::String> ids;
        for (const auto& b : captured)
        {
            ids.push_back (CadraProcessor::bandId (b.index, "enabled"));
            ids.push_back (CadraProcessor::bandId (b.index, "used"));
        }

        std::vector<juce::String> open;
        beginCapturedGestures (open, ids, "Remove selected bands");
        for (const auto& b : captured)
        {
            processor.setValue (CadraProcessor::bandId (b.index, "enabled"), 0.0f, false);
            processor.setValue (CadraProcessor::bandId (b.index, "used"), 0.0f, false);
        }
        endCapturedGestures (open);

        processor.soloBand.exchange (-1);
        updateControls();
        repaintChangedRegions (true);
        return true;
    }

    // Returning false lets JUCE offer the key to the parent component.
    return false;
}
