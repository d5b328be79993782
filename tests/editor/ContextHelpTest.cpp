#include "editor/ContextHelp.h"

#include <gtest/gtest.h>

using cadra::help::contextTopic;

namespace
{
// root > section > knob("band.q") > textBox > entry, root > toolBox("tool.mode") > arrow,
// root > plain; and an outsider that is no child of root.
struct Tree
{
    juce::Component root, section, knob, textBox, entry, toolBox, arrow, plain, outsider;

    Tree()
    {
        root.setComponentID ("band.frequency"); // the root's own identifier is never read
        knob.setComponentID ("band.q");
        toolBox.setComponentID ("tool.mode");
        outsider.setComponentID ("band.shape");

        root.addChildComponent (section);
        section.addChildComponent (knob);
        knob.addChildComponent (textBox);
        textBox.addChildComponent (entry);
        root.addChildComponent (toolBox);
        toolBox.addChildComponent (arrow);
        root.addChildComponent (plain);
    }
};
} // namespace

TEST (ContextHelp, WalksUpFromTheFocusToTheFirstIdentifier)
{
    Tree t;
    EXPECT_EQ (contextTopic (&t.entry, t.root), juce::String ("graph"));
    EXPECT_EQ (contextTopic (&t.knob, t.root), juce::String ("graph"));

    t.textBox.setComponentID ("detector.q");
    EXPECT_EQ (contextTopic (&t.entry, t.root), juce::String ("detectors"));

    // An identifier without a link leads to the overview.
    t.textBox.setComponentID ("global.saturation");
    EXPECT_EQ (contextTopic (&t.entry, t.root), juce::String ("overview"));

    t.section.setComponentID ("smoothing.depth");
    EXPECT_EQ (contextTopic (&t.section, t.root), juce::String ("smoothing"));
}

TEST (ContextHelp, LeavesTheChoiceToTheToolWhenNothingInsideNamesAControl)
{
    Tree t;
    EXPECT_FALSE (contextTopic (nullptr, t.root).has_value());
    EXPECT_FALSE (contextTopic (&t.root, t.root).has_value());
    EXPECT_FALSE (contextTopic (&t.outsider, t.root).has_value());
    EXPECT_FALSE (contextTopic (&t.plain, t.root).has_value()) << "the root's own identifier is not read";
    EXPECT_FALSE (contextTopic (&t.toolBox, t.root).has_value());
    EXPECT_FALSE (contextTopic (&t.arrow, t.root).has_value());

    // The tool box stops the walk even when a component above it has an identifier.
    Tree nested;
    nested.section.setComponentID ("band.shape");
    nested.toolBox.getParentComponent()->removeChildComponent (&nested.toolBox);
    nested.section.addChildComponent (nested.toolBox);
    EXPECT_FALSE (contextTopic (&nested.arrow, nested.root).has_value());
}
