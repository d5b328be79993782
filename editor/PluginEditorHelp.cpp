#include "editor/PluginEditor.h"

#include "editor/ContextHelp.h"

void CadraEditor::showHelp (const juce::String& topicId)
{
    // A node drag or knob gesture still open would otherwise outlive the focus moving to the help.
    closeEditingGestures();

    if (helpWindow == nullptr)
        helpWindow = std::make_unique<cadra::help::HelpWindow>();

    helpWindow->setReturnFocus (this);
    helpWindow->showTopic (topicId.toStdString());
    helpWindow->setVisible (true);
    helpWindow->toFront (true);
}

void CadraEditor::showContextHelp()
{
    if (const auto topic = cadra::help::contextTopic (juce::Component::getCurrentlyFocusedComponent(), *this))
    {
        showHelp (*topic);
        return;
    }

    // No control named by the focus (or the tool box has it): the help follows the current tool.
    if (toolMode == 2)
        showHelp ("sketch");
    else if (toolMode == 3)
        showHelp ("grab");
    else
        showHelp (selectionCount() >= 2 ? "groups" : "graph");
}
