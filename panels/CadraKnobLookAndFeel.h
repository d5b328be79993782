#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The one look of every Harlune window: cream plates (red while on) for buttons, toggles and
// combo boxes, metal knobs on a dark dial, dark pop-up menus with a cream highlight bar, and an
// opt-in cream-glass text editor. No data members: the palette is class-wide and every shape is
// computed from the component's size at paint time. Message thread only.
class CadraKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CadraKnobLookAndFeel();
    ~CadraKnobLookAndFeel() override;

    // Palette.
    static inline const juce::Colour creamTop { 0xfff4e7d3 };
    static inline const juce::Colour creamMid { 0xffdbcab3 };
    static inline const juce::Colour creamBottom { 0xffbda88f };
    static inline const juce::Colour creamRim { 0xfffff6e8 };
    static inline const juce::Colour creamBezel { 0xff332820 };
    static inline const juce::Colour activeRedGlow { 0xffff2b2b };
    static inline const juce::Colour activeRedTop { 0xffff7066 };
    static inline const juce::Colour activeRedMid { 0xffe8322c };
    static inline const juce::Colour activeRedBottom { 0xffb51612 };
    static inline const juce::Colour activeRedRim { 0xffffb0a8 };
    static inline const juce::Colour activeRedBezel { 0xff590a08 };
    static inline const juce::Colour controlInk { 0xff171310 };
    static inline const juce::Colour focusRing { 0xff397fa8 };
    static inline const juce::Colour menuInk { 0xff101820 };
    static inline const juce::Colour menuText { 0xffe7e7df };

    // A text editor whose properties hold this key set to true is painted as cream glass.
    static inline const juce::Identifier creamTextEditorProperty { "cadraCreamGlass" };

    // Paints one plate into bounds.
    static void drawCreamSurface (juce::Graphics& g, juce::Rectangle<float> bounds, bool enabled,
                                  bool highlighted, bool down, bool on, bool focused);
    // The plate and menu font: the plug-in's default sans-serif face (see panels/SansFace.h) in its
    // first "semi" style, else bold.
    static juce::Font studioFont (float height);
    // Where a text button's or a toggle's caption is drawn and in which font; the caption is squeezed
    // down to captionSqueeze of its width before it is shortened.
    struct PlateCaption
    {
        juce::Font font;
        juce::Rectangle<int> area;
    };
    static PlateCaption textButtonCaption (int width, int height, bool down);
    static PlateCaption toggleButtonCaption (int width, int height, bool down);
    static constexpr float captionSqueeze = 0.72f;
    // Switches an editor to the cream-glass look.
    static void useCreamGlass (juce::TextEditor& editor);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX,
                       int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraKnobLookAndFeel)
};
