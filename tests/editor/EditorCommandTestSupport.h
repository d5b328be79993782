#pragma once

#include "EditorTestSupport.h"
#include "panels/Alerts.h"

#include <functional>
#include <vector>

namespace harlune::test
{
// Answers every alert with a chosen button (1: the first) and remembers what was shown.
struct AlertRecorder
{
    AlertRecorder()
    {
        cadra::ui::setAlertHandler ([this] (const cadra::ui::Alert& alert, std::function<void (int)> done)
        {
            shown.push_back (alert);
            if (done)
                done (answer);
        });
    }
    ~AlertRecorder() { cadra::ui::setAlertHandler ({}); }

    juce::StringArray titles() const
    {
        juce::StringArray t;
        for (const auto& a : shown)
            t.add (a.title);
        return t;
    }

    std::vector<cadra::ui::Alert> shown;
    int answer = 1;
};

// Every parameter's plain value, to see that nothing changed.
inline std::vector<float> allValues (CadraProcessor& p)
{
    std::vector<float> v;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            v.push_back (ranged->convertFrom0to1 (ranged->getValue()));
    return v;
}

// The undo history's step names, newest first (unnamed steps as empty names).
inline juce::StringArray undoSteps (CadraProcessor& p)
{
    p.syncParameterTree();
    return p.undoManager.getUndoDescriptions();
}

// A toggling button clicked by the user: its state flips, then its click handler runs.
inline void click (juce::Button& b)
{
    if (b.getClickingTogglesState())
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    if (b.onClick)
        b.onClick();
}

// A combo box choice made by the user: the change handler runs at once.
inline void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }
// One control edit done through a control: the value it writes, one host gesture, one undo step.
struct ControlEdit
{
    std::function<void()> act;
    const char* id;
    float value;
};

inline void expectOneGestureStepEach (CadraProcessor& processor, const std::function<void()>& tick,
                                      const std::vector<ControlEdit>& edits)
{
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.id);
        tick();
        const auto steps = undoSteps (processor);
        HostListener host;
        processor.addListener (&host);
        edit.act();
        processor.removeListener (&host);
        EXPECT_NEAR (processor.value (edit.id), edit.value, 1e-6);
        EXPECT_EQ (host.begun, 1);
        EXPECT_EQ (host.ended, 1);
        EXPECT_EQ (undoSteps (processor).size(), steps.size() + 1);
    }
}

} // namespace harlune::test
