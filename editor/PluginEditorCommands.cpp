/*
 * Connects the command buttons to the processor and carries out the preset, clipboard and band
 * transfer commands. A handler that changes the processor then calls refresh, which copies the
 * processor's state back into the controls and repaints. The file dialog and the Copy and Paste
 * menus answer later, so their callbacks hold a SafePointer, pass the answer to presetChosen or
 * transferMenuChosen, and drop it if the editor has gone. Failures are reported through tell,
 * which does not hold up the command.
 */
#include "editor/PluginEditor.h"
#include "panels/Alerts.h"
#include "plugin/PluginProcessor.h"

namespace
{
using Icon = juce::MessageBoxIconType;

// Failures and empty results: one button, no owner and nothing to do afterwards.
void tell (Icon icon, const juce::String& title, const juce::String& message)
{
    cadra::ui::showAlert ({ icon, title, message, {} }, nullptr);
}

// Shared by the Paste button and the Paste menu, so a failed pasteBand reads the same from both.
void noBandToPaste()
{
    tell (Icon::InfoIcon, "No Harlune band to paste", "Copy a band from an Harlune instance first.");
}
} // namespace

void CadraEditor::refresh()
{
    // The controls take the processor's state first, so the repaint that follows works from the
    // new values.
    updateControls();
    repaintChangedRegions (false);
}

void CadraEditor::setUpCommandHandlers()
{
    bypassButton.onClick = [this] { processor.setValue ("bypass", bypassButton.getToggleState() ? 1.0f : 0.0f, true); };
    undoButton.onClick = [this]
    {
        // The result is ignored: with nothing to undo the call does nothing, and updateControls
        // disables the button by canUndo.
        processor.undoManager.undo();
        refresh();
    };
    redoButton.onClick = [this]
    {
        processor.undoManager.redo();
        refresh();
    };
    compareButton.onClick = [this]
    {
        processor.compare();
        refresh();
    };
    // A solo of -1 matches no band index, so updateControls then shows the solo button unlit
    // whichever band is focused.
    resetButton.onClick = [this]
    {
        // The solo goes first, so no band is heard alone while the bands are reset.
        processor.soloBand.exchange (-1);
        processor.resetBands();
        refresh();
    };
    saveButton.onClick = [this] { choosePreset (true); };
    loadButton.onClick = [this] { choosePreset (false); };
    presetsButton.onClick = [this] { choosePreset (false); };
    addBandButton.onClick = [this]
    {
        // With every slot used nothing happens and nothing is shown.
        const int slot = processor.addBand (1000.0, 0.0);
        if (slot >= 0)
            setSelected (slot, false); // the new band becomes the focused and only selected one
    };
    analyzerButton.onClick = [this] { showAnalyzerOptions(); };

    copyButton.onClick = [this] { processor.copyBand (selectedBand); };
    copyButton.popupAction = [this] { showTransferMenu (true); };
    pasteButton.popupAction = [this] { showTransferMenu (false); };
    pasteButton.onClick = [this]
    {
        // Only the message depends on the result; the refresh runs after a failed paste too.
        if (! processor.pasteBand (selectedBand))
            noBandToPaste();
        refresh();
    };
}

// Only opens the dialog and returns. The answer arrives later in presetChosen, with the save flag
// carried along in the callback.
void CadraEditor::choosePreset (bool save)
{
    // Replacing the chooser destroys the previous one; the last stays until the next command or the
    // editor goes, so that its dialog can complete.
    fileChooser = std::make_unique<juce::FileChooser> (
        save ? "Save Harlune preset" : "Find and load an Harlune or supported Pro-Q 4 preset", juce::File(),
        save ? "*.cadra" : "*.cadra;*.ffp", true, false, this);

    const int flags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    fileChooser->launchAsync (flags, [safe = juce::Component::SafePointer<CadraEditor> (this), save] (const juce::FileChooser& chooser)
    {
        if (auto* editor = safe.getComponent())
            editor->presetChosen (chooser.getResult(), save);
    });
}

void CadraEditor::presetChosen (const juce::File& chosen, bool save)
{
    // A cancelled dialog gives an empty File; nothing has changed, so there is nothing to refresh.
    if (chosen == juce::File())
        return;

    if (save)
    {
        // Whatever follows the last dot is replaced: "lead.v2" becomes "lead.cadra", and a plain
        // "lead" gains the extension.
        const auto target = chosen.withFileExtension ("cadra");

        // The dialog warned only about the name typed; forcing the extension may point at another
        // file that exists, which is replaced only when the user says so.
        if (target != chosen && target.exists())
        {
            cadra::ui::showAlert ({ Icon::QuestionIcon, "Replace preset?",
                                    "\"" + target.getFileName() + "\" already exists. Replace it with the current settings?",
                                    { "OK", "Cancel" } },
                                  this,
                                  [this, target] (int result)
                                  {
                                      // Only result 1 writes; any other answer leaves the existing
                                      // file as it is.
                                      if (result == 1)
                                          savePresetTo (target);
                                  });
            // The alert answers after this method has returned, so falling through would save
            // before the user has decided.
            return;
        }

        savePresetTo (target);
        return;
    }

    // The extension comes with its dot and is compared without case, so "EQ.FFP" is imported too.
    // Every other file goes to loadPreset, which accepts or refuses it.
    if (chosen.getFileExtension().equalsIgnoreCase (".ffp"))
    {
        const auto result = processor.importProQ4Preset (chosen);
        // An empty state marks a failed import. The log is shown either way: as the reason for a
        // failure or as the report of a conversion.
        if (result.state.isEmpty())
            tell (Icon::WarningIcon, "Pro-Q 4 preset could not be imported", result.log);
        else
            tell (Icon::InfoIcon, "Pro-Q 4 conversion report", result.log);
    }
    else if (! processor.loadPreset (chosen))
    {
        tell (Icon::WarningIcon, "Preset could not be loaded",
              "Choose a valid Harlune preset. Your current EQ remains available.");
    }

    // Reached after failed loads and imports as well. The save branch has returned by now and
    // refreshes in savePresetTo.
    refresh();
}

// Refreshes by itself because it may run from the replace question, long after presetChosen has
// returned.
void CadraEditor::savePresetTo (const juce::File& file)
{
    if (! processor.savePreset (file))
        tell (Icon::WarningIcon, "Preset could not be saved", "Choose a writable folder and try again.");
    refresh();
}

void CadraEditor::copyFullPreset()
{
    closeEditingGestures();
    const auto text = processor.copyPresetText();
    // Leaving here keeps what the clipboard already holds.
    if (text.isEmpty())
    {
        tell (Icon::WarningIcon, "Preset could not be copied", "Try saving the preset to a writable folder.");
        return;
    }
    juce::SystemClipboard::copyTextToClipboard (text);
}

void CadraEditor::pasteFullPreset()
{
    closeEditingGestures();
    // The clipboard may hold any text; pastePresetText decides whether it is a preset and returns
    // false if not.
    if (! processor.pastePresetText (juce::SystemClipboard::getTextFromClipboard()))
        tell (Icon::InfoIcon, "No Harlune preset to paste",
              "Copy a full preset from an Harlune instance first. Current settings are unchanged.");
    refresh();
}

// Both menus use ids 1 and 2 for band and full preset, so transferMenuChosen needs the copy flag
// to tell them apart.
juce::PopupMenu CadraEditor::transferMenu (bool copy)
{
    juce::PopupMenu menu;
    menu.addItem (1, copy ? "Copy selected band" : "Paste one band");
    menu.addItem (2, copy ? "Copy full preset" : "Paste full preset");
    return menu;
}

void CadraEditor::showTransferMenu (bool copy)
{
    closeEditingGestures();
    // The casts give both sides of the conditional one type, so a single reference can stand for
    // either button.
    auto& target = copy ? static_cast<juce::Component&> (copyButton) : static_cast<juce::Component&> (pasteButton);
    transferMenu (copy).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                                       [safe = juce::Component::SafePointer<CadraEditor> (this), copy] (int result)
                                       {
                                           if (auto* editor = safe.getComponent())
                                               editor->transferMenuChosen (result, copy);
                                       });
}

// A dismissed menu gives 0, which matches no branch, so nothing happens.
void CadraEditor::transferMenuChosen (int result, bool copy)
{
    // The band is the one focused now, not when the menu opened.
    if (result == 1 && copy)
    {
        processor.copyBand (selectedBand);
        refresh();
    }
    else if (result == 1)
    {
        if (! processor.pasteBand (selectedBand))
            noBandToPaste();
        refresh();
    }
    else if (result == 2 && copy)
    {
        copyFullPreset();
    }
    else if (result == 2)
    {
        pasteFullPreset();
    }
}
