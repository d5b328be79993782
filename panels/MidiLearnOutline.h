#pragma once

#include "panels/LearnableControls.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace cadra::midiui
{
// Learn menu item ids.
enum LearnMenuItem
{
    learnItem = 1,
    cancelLearnItem = 2,
    forgetItem = 3,
    clearAllItem = 4
};

// Assignments menu ids: assignment i (0-based) is forgotten by item i + 1.
constexpr int noAssignmentsItem = 1;
constexpr int clearAllAssignmentsItem = 10000;

// The learn menu of one control's id, and what choosing item `result` does.
juce::PopupMenu learnMenu (CadraProcessor& processor, const juce::String& id);
void applyLearnMenuResult (CadraProcessor& processor, const juce::String& id, int result);

// The menu of every assignment, and what choosing `result` does: it always acts on the list the
// user saw, even if the assignments changed while the menu was open.
juce::PopupMenu assignmentsMenu (const std::vector<CadraProcessor::MidiAssignmentInfo>& list);
void applyAssignmentsMenuResult (CadraProcessor& processor,
                                 const std::vector<CadraProcessor::MidiAssignmentInfo>& list, int result);

// Shows the learn menu of a control (on right-click or Ctrl-click).
void showLearnMenu (CadraProcessor& processor, juce::Component& control, const juce::String& id);
// Shows the menu of every assignment (the "Assignments..." button).
void showAssignmentsMenu (CadraProcessor& processor, juce::Component& target);

// Shows a menu asynchronously at target, drawn by the default look-and-feel, and calls onResult
// with the chosen item; nothing when the menu is dismissed or the target is gone.
void present (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult);
// The completion callback present() hands to the menu.
std::function<void (int)> guardedResult (juce::Component& target, std::function<void (int)> onResult);

// The MIDI-learn user interface of one window: binds the window's learnable controls to their
// learn ids (their hooks open the learn menu), finds the armed one 30 times a second and paints a
// pulsing red outline around it. The owner constructs it after the controls it binds (keep it the
// owner's last member), attaches every control once and calls paint from paintOverChildren.
// Message thread only.
class MidiLearnOutline : private juce::Timer
{
public:
    struct Binding
    {
        juce::Component* component = nullptr;
        std::function<juce::String()> id;
    };

    MidiLearnOutline (CadraProcessor& processor, juce::Component& owner);
    // Finishes a learn armed on one of this window's controls (see finishOwnLearn).
    ~MidiLearnOutline() override;

    // The id function is called whenever the menu opens or the armed control is looked for, so a
    // control whose target follows the selected band always uses the band selected at that time.
    template <typename T>
    void attach (CadraLearnable<T>& control, std::function<juce::String()> id)
    {
        jassert (id != nullptr);
        bindings.push_back ({ &control, id });
        auto& target = processor;
        auto& component = static_cast<juce::Component&> (control);
        control.hook = [&target, &component, id] { showLearnMenu (target, component, id()); };
    }

    // The learn id a bound control yields now, or an empty string for a control not bound here.
    juce::String boundId (const juce::Component& control) const;

    // The bound control armed for MIDI learn, or nullptr.
    juce::Component* armedComponent() const;

    // When one of this window's controls is armed, finishes the learn: a controller already
    // caught becomes the assignment, otherwise nothing is assigned. A learn armed for another
    // window's control is left alone. Returns whether a learn was finished. Closing a side window
    // calls this; a window that is only hidden keeps the learn armed (it just shows no outline).
    bool finishOwnLearn();

    // Escape without modifiers while a learn is armed: cancels the learn, repaints the outline's
    // area and consumes the key. Any other key, or Escape with nothing armed, is left to the window.
    bool cancelLearnOnEscape (const juce::KeyPress& key);

    // Repaints the owner around the armed control, when it is one of this window's (before a learn
    // is cancelled, so that its outline goes at once).
    void repaintAroundArmed();
    // The 30 Hz tick: repaints the owner around the armed control and around the one it left.
    void timerCallback() override;

    // Draws the outline around the armed control unless it or a parent below the owner is hidden.
    void paint (juce::Graphics& g) const;

    // How far around a control's bounds the owner is repainted.
    static constexpr int repaintMargin = 8;

private:
    juce::Rectangle<int> areaInOwner (juce::Component& component) const;

    CadraProcessor& processor;
    juce::Component& owner;
    std::vector<Binding> bindings;
    juce::Component* lastArmed = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnOutline)
};

} // namespace cadra::midiui
