// Every plate, box and menu caption of the editor, the compressor and smoothing pages and the help
// window reads whole: the fitting rule shortens none of them at any size the window takes.
#include "EditorTestSupport.h"

#include "editor/AnalyzerDisplay.h"
#include "panels/CadraKnobLookAndFeel.h"
#include "panels/CompressorEditor.h"
#include "panels/HelpWindow.h"
#include "panels/MidiLearnOutline.h"
#include "panels/SmoothingEditor.h"

#include <set>
#include <string>

namespace
{
using LnF = CadraKnobLookAndFeel;

// Whether JUCE's fitting (as drawFittedText lays it out) keeps every character of the text.
bool readsWhole (const juce::Font& font, const juce::String& text, juce::Rectangle<int> area, int lines, float squeeze)
{
    // The text is laid out but not painted, and the glyphs that come out are read back. A caption
    // that was cut has lost characters or gained an ellipsis, so it no longer equals its source.
    juce::GlyphArrangement arrangement;
    arrangement.addFittedText (font, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                               (float) area.getHeight(), juce::Justification::centred, lines, squeeze);
    juce::String drawn;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        drawn += juce::String::charToString (arrangement.getGlyph (i).getCharacter());
    // Spaces are ignored on both sides, since line breaking may drop them. Squeezed text still
    // passes, because only the characters are compared.
    return drawn.removeCharacters (" ") == text.trim().removeCharacters (" ");
}

// A menu item at its ideal width, divided as the menu item drawing divides it.
bool menuItemReadsWhole (LnF& lnf, const juce::String& text, bool hasSubMenu, int standardHeight)
{
    int width = 0, height = 0;
    lnf.getIdealPopupMenuItemSize (text, false, standardHeight, width, height);
    // These steps must mirror the drawing code. If the drawing changes its margins and this does
    // not, the check measures an area that no item has.
    auto r = juce::Rectangle<int> (width, height).reduced (1);
    // The side margin is a twentieth of the width, at most 5 pixels: an 80 pixel item loses 4 on
    // each side.
    r.reduce (juce::jmin (5, width / 20), 0);
    auto font = lnf.getPopupMenuFont();
    const float maxFontHeight = (float) r.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    // The strip on the left is kept free for the tick. An item 24 pixels high has 22 left after
    // the border, so the strip is 22 / 1.3, rounded to 17 pixels.
    r.removeFromLeft (juce::roundToInt (maxFontHeight));
    // The arrow's width comes from the menu font at its full height, even when the caption's font
    // was reduced above.
    if (hasSubMenu)
        r.removeFromRight ((int) (0.6f * lnf.getPopupMenuFont().getAscent()));
    r.removeFromRight (3);
    // A squeeze of 0 leaves the limit to JUCE's own default.
    return readsWhole (font, text, r, 1, 0.0f);
}

// Walks a component tree and collects the captions that do not fit. Results go into a set, so a
// caption met on several pages under the same place is listed once.
class CaptionCheck
{
public:
    explicit CaptionCheck (juce::String placeToUse) : place (std::move (placeToUse)) {}

    // Every visible plate and box below root, with every item a box can show.
    void components (juce::Component& root)
    {
        // A hidden component is skipped together with everything inside it, so a page must be on
        // show before it is checked.
        for (auto* child : root.getChildren())
            if (child->isVisible())
                component (*child);
    }

    void menu (const juce::PopupMenu& m, int standardHeight = 0)
    {
        for (juce::PopupMenu::MenuItemIterator it (m, true); it.next();)
        {
            const auto& item = it.getItem();
            // Separators have no caption, and a custom component draws itself, so the item
            // measurement would say nothing about it.
            if (! item.isSeparator && item.customComponent == nullptr
                && ! menuItemReadsWhole (lnf, item.text, item.subMenu != nullptr, standardHeight))
                shortened.insert (place + ", menu item \"" + item.text + "\"");
        }
    }

    juce::String place;
    std::set<juce::String> shortened;

private:
    void component (juce::Component& c)
    {
        const int w = c.getWidth(), h = c.getHeight();
        if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
            plate (toggle->getButtonText(), LnF::toggleButtonCaption (w, h, false));
        else if (auto* button = dynamic_cast<juce::TextButton*> (&c))
            plate (button->getButtonText(), LnF::textButtonCaption (w, h, false));
        else if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
            comboBox (*box);

        // The walk continues below every component, including buttons and boxes, which may hold
        // further controls.
        components (c);
    }

    void plate (const juce::String& text, const LnF::PlateCaption& caption)
    {
        if (! readsWhole (caption.font, text, caption.area, 1, LnF::captionSqueeze))
            shortened.insert (place + ", plate \"" + text + "\"");
    }

    // The box shows its text in its label, drawn as every label is drawn; any item may be that text.
    void comboBox (juce::ComboBox& box)
    {
        juce::Label* label = nullptr;
        for (auto* child : box.getChildren())
            if ((label = dynamic_cast<juce::Label*> (child)) != nullptr)
                break;
        // The assertion leaves only this function, so the walk goes on with the next component
        // after the failure is recorded.
        ASSERT_NE (label, nullptr);

        const auto font = label->getFont();
        const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        // As many lines as fit in the label, and at least one even when the font is taller than
        // the area. A height of 30 with a 14 pixel font gives 2.
        const int lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
        juce::StringArray texts { box.getTextWhenNothingSelected() };
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
            if (! it.getItem().isSeparator)
                texts.add (it.getItem().text);
        for (const auto& text : texts)
            if (text.isNotEmpty() && ! readsWhole (font, text, area, lines, label->getMinimumHorizontalScale()))
                shortened.insert (place + ", box \"" + text + "\"");

        // The same items are checked again as rows of the open list, whose height follows the
        // label's. A text can fit in the box and still be cut there.
        menu (*box.getRootMenu(), label->getHeight());
    }

    LnF lnf;
};

std::string listed (const std::set<juce::String>& shortened)
{
    std::string s;
    for (const auto& entry : shortened)
        s += "\n  " + entry.toStdString();
    return s;
}

class CaptionFit : public harlune::test::EditorFixture
{
};
} // namespace

// Three sizes, two settings of the side-chain options and five pages give 30 passes over the
// editor.
TEST_F (CaptionFit, EveryEditorPageReadsWholeAtItsSmallestDefaultAndLargestSize)
{
    // A dynamic, spectral band on show, so every page has its controls; the side-chain page is also
    // seen with its free cutoffs and timing.
    const int slot = processor->addBand (900.0, 4.5);
    for (auto [key, value] : { std::pair { "dynamic", 1.0f }, { "spectral", 1.0f }, { "detectorMode", 2.0f } })
        setBand (slot, key, value);
    editor->selectedBand = slot;
    tick();

    std::set<juce::String> shortened;
    for (auto [w, h] : { std::pair { 920, 600 }, { 1180, 760 }, { 1800, 1100 } })
    {
        editor->setSize (w, h);
        for (const bool alternatives : { false, true })
        {
            // These two flags swap controls on the side-chain page, so neither state alone shows
            // every caption.
            setBand (slot, "detectorCutoffs", alternatives ? 1.0f : 0.0f);
            setBand (slot, "timingPercent", alternatives ? 1.0f : 0.0f);
            for (int page = 1; page <= 5; ++page)
            {
                // The synchronous notification switches the page before the ticks refresh it;
                // otherwise the previous page would be measured.
                editor->sectionBox.setSelectedId (page, juce::sendNotificationSync);
                tick (2);
                // The place names the size but not the page, so a caption shared by all pages is
                // reported once for each size.
                CaptionCheck check (juce::String (w) + " x " + juce::String (h));
                check.components (*editor);
                shortened.insert (check.shortened.begin(), check.shortened.end());
            }
        }
    }

    // Menus are built directly because they are not children of the editor and the component walk
    // cannot reach them.
    CaptionCheck menus ("editor menus");
    menus.menu (cadra::ui::analyzerOptionsMenu ({}));
    menus.menu (CadraEditor::transferMenu (true));
    menus.menu (CadraEditor::transferMenu (false));
    menus.menu (cadra::midiui::learnMenu (*processor, CadraProcessor::bandId (slot, "gain")));
    shortened.insert (menus.shortened.begin(), menus.shortened.end());

    EXPECT_TRUE (shortened.empty()) << "shortened:" << listed (shortened);
}

TEST_F (CaptionFit, SidePagesAndTheHelpWindowReadWhole)
{
    std::set<juce::String> shortened;
    // Puts the current size into the place, so setSize has to come before the call.
    auto check = [&] (juce::Component& c, const juce::String& place)
    {
        CaptionCheck captions (place + " " + juce::String (c.getWidth()) + " x " + juce::String (c.getHeight()));
        captions.components (c);
        shortened.insert (captions.shortened.begin(), captions.shortened.end());
    };

    CompressorContent compressor (*processor);
    compressor.setSize (840, 420);
    check (compressor, "compressor");

    SmoothingContent smoothing (*processor);
    smoothing.setSize (520, 330);
    check (smoothing, "smoothing");

    // The help window's own look, at its smallest, opening and largest sizes.
    LnF helpLook;
    cadra::help::HelpPanel help ([] {});
    help.setLookAndFeel (&helpLook);
    for (auto [w, h] : { std::pair { 600, 420 }, { 840, 640 }, { 1280, 1000 } })
    {
        help.setSize (w, h);
        check (help, "help");
    }
    // The look must be detached before it is destroyed. It is also declared before the panel, so
    // it outlives the panel.
    help.setLookAndFeel (nullptr);

    EXPECT_TRUE (shortened.empty()) << "shortened:" << listed (shortened);
}
