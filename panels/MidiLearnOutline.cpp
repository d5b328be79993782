/*
 * Runs MIDI learn for one window: it finds the armed control, pulses an outline around it and
 * offers the menus that start, cancel or remove assignments. The processor holds the learn state,
 * and the armed control is worked out from it whenever needed by comparing ids. The timer only
 * requests repaints; the owner's painting then calls paint. Each menu is built by one function and
 * its result applied by another, joined by present, which returns before the user has chosen.
 */
#include "panels/MidiLearnOutline.h"

#include <cmath>

namespace cadra::midiui
{
MidiLearnOutline::MidiLearnOutline (CadraProcessor& p, juce::Component& o) : processor (p), owner (o)
{
    startTimerHz (30);
}

MidiLearnOutline::~MidiLearnOutline()
{
    stopTimer();
    // Runs while the bindings still exist, because finding the armed control calls their id
    // functions.
    finishOwnLearn();
}

juce::Component* MidiLearnOutline::armedComponent() const
{
    // The id functions are only called while some learn is armed: an idle tick costs one read.
    if (! processor.midiLearnArmed())
        return nullptr;

    // If two controls yield the same id, the one attached first is taken.
    for (const auto& binding : bindings)
        if (processor.midiLearnArmedFor (binding.id()))
            return binding.component;

    return nullptr;
}

juce::String MidiLearnOutline::boundId (const juce::Component& control) const
{
    for (const auto& binding : bindings)
        if (binding.component == &control)
            return binding.id();
    return {};
}

// Tests for a learn armed anywhere, so Escape here also cancels one started from another window;
// in that case this owner has nothing to repaint.
bool MidiLearnOutline::cancelLearnOnEscape (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown()
        || ! processor.midiLearnArmed())
        return false;

    // Must precede the cancel: afterwards armedComponent returns nullptr and no area would be
    // repainted.
    repaintAroundArmed();
    processor.cancelMidiLearn();
    return true;
}

void MidiLearnOutline::repaintAroundArmed()
{
    if (auto* armed = armedComponent())
        owner.repaint (areaInOwner (*armed).expanded (repaintMargin));
}

bool MidiLearnOutline::finishOwnLearn()
{
    if (armedComponent() == nullptr)
        return false;

    processor.finishMidiLearn();
    return true;
}

juce::Rectangle<int> MidiLearnOutline::areaInOwner (juce::Component& component) const
{
    // Converts through all parents in between, so controls nested in sections get the right place.
    return owner.getLocalArea (&component, component.getLocalBounds());
}

void MidiLearnOutline::timerCallback()
{
    auto* armed = armedComponent();

    // Erases the old outline once when the learn ends or moves to another control. lastArmed is
    // updated at the end of the tick, so the next tick does not repeat it.
    if (lastArmed != nullptr && lastArmed != armed)
        owner.repaint (areaInOwner (*lastArmed).expanded (repaintMargin));

    // Repainting the armed area at every tick drives the pulse.
    if (armed != nullptr)
        owner.repaint (areaInOwner (*armed).expanded (repaintMargin));

    lastArmed = armed;
}

void MidiLearnOutline::paint (juce::Graphics& g) const
{
    auto* armed = armedComponent();
    if (armed == nullptr)
        return;

    // A control that is hidden, or inside a hidden section, stays armed without an outline.
    for (auto* c = armed; c != nullptr && c != &owner; c = c->getParentComponent())
        if (! c->isVisible())
            return;

    const auto area = areaInOwner (*armed).toFloat();
    const double t = juce::Time::getMillisecondCounterHiRes();
    // The glow swings between 0.15 and 0.6 opacity, 1.5 times a second, which is about 20 timer
    // ticks per pulse. Using the clock keeps the speed steady when ticks are late.
    const float alpha = (float) (0.375 + 0.225 * std::sin (juce::MathConstants<double>::twoPi * 1.5 * t / 1000.0));

    const juce::Colour red (0xffff2b2b);
    g.setColour (red.withAlpha (alpha));
    // The outermost stroke: 5.5 plus half of its width of 3 reaches 7 pixels beyond the control,
    // within repaintMargin. A larger outline needs a larger margin, or traces of it stay behind.
    g.drawRoundedRectangle (area.expanded (5.5f), 6.5f, 3.0f);
    g.setColour (red);
    g.drawRoundedRectangle (area.expanded (3.0f), 4.0f, 2.0f);
}

//==============================================================================
juce::PopupMenu learnMenu (CadraProcessor& processor, const juce::String& id)
{
    juce::PopupMenu menu;

    if (processor.midiLearnArmedFor (id))
        menu.addItem (cancelLearnItem, "Cancel MIDI Learn");
    else
        menu.addItem (learnItem, "MIDI Learn");

    const auto assignment = processor.midiAssignmentText (id);
    if (assignment.isNotEmpty())
        menu.addItem (forgetItem, "Forget MIDI (" + assignment + ")");

    menu.addSeparator();
    // Greyed out while there is nothing to clear.
    menu.addItem (clearAllItem, "Clear all MIDI assignments", ! processor.midiAssignments().empty());
    return menu;
}

void applyLearnMenuResult (CadraProcessor& processor, const juce::String& id, int result)
{
    switch (result)
    {
        case learnItem:       processor.beginMidiLearn (id); break;
        case cancelLearnItem: processor.cancelMidiLearn(); break;
        case forgetItem:      processor.forgetMidi (id); break;
        case clearAllItem:    processor.clearMidiAssignments(); break;
        default:              break;
    }
}

juce::PopupMenu assignmentsMenu (const std::vector<CadraProcessor::MidiAssignmentInfo>& list)
{
    juce::PopupMenu menu;

    if (list.empty())
    {
        // Disabled, so it cannot be chosen, although its id equals that of the first assignment in
        // a filled list.
        menu.addItem (noAssignmentsItem, "No MIDI assignments", false);
        return menu;
    }

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& entry = list[i];
        juce::PopupMenu forget;
        // Ids start at 1 because a menu reports 0 when it is dismissed. They stay distinct from
        // the clear-all id as long as the list has fewer than 10000 entries.
        forget.addItem ((int) i + 1, "Forget");
        menu.addSubMenu ("Ch " + juce::String (entry.channel) + " CC" + juce::String (entry.cc) + ": " + entry.label,
                         forget, true);
    }

    menu.addSeparator();
    menu.addItem (clearAllAssignmentsItem, "Clear all");
    return menu;
}

void applyAssignmentsMenuResult (CadraProcessor& processor,
                                 const std::vector<CadraProcessor::MidiAssignmentInfo>& list, int result)
{
    if (result == clearAllAssignmentsItem)
    {
        processor.clearMidiAssignments();
        return;
    }

    // Result 3 with a list of five removes list[2]; 0 or a number past the end does nothing. The
    // entry is removed by channel and controller number, so its position in the current
    // assignments does not matter.
    if (result >= 1 && result <= (int) list.size())
    {
        const auto& entry = list[(size_t) result - 1];
        processor.forgetMidiPair (entry.channel, entry.cc);
    }
}

void showLearnMenu (CadraProcessor& processor, juce::Component& control, const juce::String& id)
{
    // The id is copied, so the choice applies to the target the menu was opened for, even if the
    // control has since switched to another.
    present (learnMenu (processor, id), control,
             [&processor, id] (int result) { applyLearnMenuResult (processor, id, result); });
}

void showAssignmentsMenu (CadraProcessor& processor, juce::Component& target)
{
    auto list = processor.midiAssignments();
    // The menu is built before the list is moved into the callback; afterwards the list could be
    // empty.
    auto menu = assignmentsMenu (list);
    present (menu, target, [&processor, list = std::move (list)] (int result)
             { applyAssignmentsMenuResult (processor, list, result); });
}

std::function<void (int)> guardedResult (juce::Component& target, std::function<void (int)> onResult)
{
    return [safeTarget = juce::Component::SafePointer<juce::Component> (&target),
            onResult = std::move (onResult)] (int result)
    {
        // Checked when the menu closes, not when it opens, since the target may be deleted in
        // between.
        if (result != 0 && safeTarget != nullptr && onResult)
            onResult (result);
    };
}

void present (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult)
{
    // No parent component and no look-and-feel: the system's menus use the default look.
    juce::PopupMenu shown (menu);
    // Returns at once; the callback runs later on the message thread.
    shown.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                         guardedResult (target, std::move (onResult)));
}
} // namespace cadra::midiui
