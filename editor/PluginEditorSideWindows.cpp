#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

// The console, compressor and Musical Smoothing windows: created on the first toggle that wants
// them, then only shown and hidden, so each keeps its position and content for the editor's life.

bool CadraEditor::editorOnScreen()
{
    // isShowing asks the window's peer whether it is minimised, which on Linux is a round trip to
    // the X server: once is enough.
    return getPeer() != nullptr && isShowing();
}

void CadraEditor::syncSideWindows()
{
    // Whether the editor is on screen matters only to a window that exists, and the tick syncs
    // them all: with none open it asks nothing of the window system.
    const bool anyWindow = consoleWindow != nullptr || compressorWindow != nullptr || smoothingWindow != nullptr;
    const bool onScreen = anyWindow && editorOnScreen();
    syncParameterConsole (onScreen);
    syncCompressorWindow (onScreen);
    syncSmoothingWindow (onScreen);
}

void CadraEditor::toggleParameterConsole()
{
    consoleWanted = ! consoleWanted;
    if (consoleWanted && consoleWindow == nullptr)
    {
        consoleWindow = std::make_unique<ParameterConsoleWindow> (processor, lookAndFeel);
        consoleWindow->onClose = [safe = juce::Component::SafePointer<CadraEditor> (this)]
        {
            if (safe == nullptr)
                return;
            safe->consoleWanted = false;
            safe->consoleButton.setToggleState (false, juce::dontSendNotification);
        };
    }

    syncParameterConsole (editorOnScreen());
    if (consoleWindow != nullptr && consoleWindow->isVisible())
        consoleWindow->toFront (true);
}

void CadraEditor::syncParameterConsole (bool onScreen)
{
    const bool show = consoleWanted && onScreen;
    if (consoleWindow != nullptr)
    {
        // Runs every tick: compare the title in place, build it only when the name changed.
        static const juce::String prefix ("Harlune parameter console - ");
        const auto name = processor.presetDisplayName();
        const auto& title = consoleWindow->getName();
        if (! (title.length() == prefix.length() + name.length() && title.startsWith (prefix) && title.endsWith (name)))
            consoleWindow->setName (prefix + name);
        if (consoleWindow->isVisible() != show)
            consoleWindow->setVisible (show);
    }
    consoleButton.setToggleState (consoleWanted, juce::dontSendNotification);
}

namespace
{
// The compressor and Musical Smoothing windows follow the same rules; only the members differ.
template <typename Window>
void toggleSideWindow (CadraEditor& editor, bool& wanted, std::unique_ptr<Window>& window,
                       void (CadraEditor::*sync) (bool))
{
    wanted = ! wanted;
    if (wanted && window == nullptr)
    {
        window = std::make_unique<Window> (editor.getProcessor());
        window->onClose = [safe = juce::Component::SafePointer<CadraEditor> (&editor), &wanted, sync]
        {
            if (safe == nullptr)
                return;
            wanted = false;
            (safe.getComponent()->*sync) (safe->editorOnScreen());
            if (safe->isShowing())
                safe->toFront (true);
        };
    }

    (editor.*sync) (editor.editorOnScreen());
    if (window != nullptr && window->isVisible())
        window->toFront (true);
}

template <typename Window>
void syncSideWindow (bool onScreen, bool wanted, Window* window, juce::Button& button, bool engineOn)
{
    const bool show = wanted && onScreen;
    if (window != nullptr && window->isVisible() != show)
        window->setVisible (show);
    // Lit while the window is wanted or while the processing it controls is switched on.
    button.setToggleState (wanted || engineOn, juce::dontSendNotification);
}
} // namespace

void CadraEditor::toggleCompressorWindow()
{
    toggleSideWindow (*this, compressorWanted, compressorWindow, &CadraEditor::syncCompressorWindow);
}

void CadraEditor::syncCompressorWindow (bool onScreen)
{
    static const juce::String compression ("compression");
    syncSideWindow (onScreen, compressorWanted, compressorWindow.get(), compressorButton,
                    processor.value (compression) > 0.5f);
}

void CadraEditor::toggleSmoothingWindow()
{
    toggleSideWindow (*this, smoothingWanted, smoothingWindow, &CadraEditor::syncSmoothingWindow);
}

void CadraEditor::syncSmoothingWindow (bool onScreen)
{
    static const juce::String smoothing ("smoothing");
    syncSideWindow (onScreen, smoothingWanted, smoothingWindow.get(), smoothingButton,
                    processor.value (smoothing) > 0.5f);
}
