/*
 * Paints plates, knobs and menus from the flags and sizes that JUCE passes in. Buttons, toggles,
 * combo boxes and marked text editors reduce their state to the flags of drawCreamSurface, which
 * builds a plate from back to front; a caption, chevron or frame then goes on top as a separate
 * step. The style name found by studioFont is the one thing kept between paints. Unmarked editors,
 * very small knobs and the contents of menu rows are handed on to LookAndFeel_V4.
 */
#include "panels/CadraKnobLookAndFeel.h"

#include "panels/SansFace.h"

#include <cmath>

namespace
{
// A point at radius r and angle a (radians clockwise from straight up) around a centre.
juce::Point<float> onCircle (float cx, float cy, float r, float a)
{
    // Screen y grows downwards, hence the minus: a = 0 gives (cx, cy - r), straight up, and a =
    // pi/2 gives (cx + r, cy), to the right.
    return { cx + r * std::sin (a), cy - r * std::cos (a) };
}

void strokeCircle (juce::Graphics& g, float cx, float cy, float r, float thickness)
{
    // Callers take a line width off the radius first; below zero the ellipse would get a negative
    // size, so it shrinks to a point instead.
    r = juce::jmax (r, 0.0f);
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, thickness);
}

void fillCircle (juce::Graphics& g, float cx, float cy, float r)
{
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
}

// Both ends share one angle, so the line points at the centre. r0 and r1 are both distances from
// the centre, not a start and a length.
void radialLine (juce::Graphics& g, float cx, float cy, float r0, float r1, float a, float thickness)
{
    g.drawLine ({ onCircle (cx, cy, r0, a), onCircle (cx, cy, r1, a) }, thickness);
}

bool isCreamGlass (juce::TextEditor& editor)
{
    // A property that was never set reads as a void var, which converts to false, so an editor
    // counts as plain until useCreamGlass marks it.
    return static_cast<bool> (editor.getProperties()[CadraKnobLookAndFeel::creamTextEditorProperty]);
}

// Fades whatever is painted while it lives. Graphics::setOpacity would only reach fills that use
// the current colour, so a transparency layer carries the opacity to every drawing call.
class ScopedOpacity
{
public:
    // At full opacity no layer is opened, which spares the off-screen image that a transparency
    // layer needs.
    ScopedOpacity (juce::Graphics& graphics, float opacity) : g (graphics), active (opacity < 1.0f)
    {
        if (active)
            g.beginTransparencyLayer (opacity);
    }
    ~ScopedOpacity()
    {
        // Tests the flag stored at construction, so a layer is ended exactly when one was begun.
        // An unmatched call would upset the saved states of the Graphics object.
        if (active)
            g.endTransparencyLayer();
    }

private:
    juce::Graphics& g;
    const bool active;
    JUCE_DECLARE_NON_COPYABLE (ScopedOpacity)
};
} // namespace

CadraKnobLookAndFeel::CadraKnobLookAndFeel()
{
    cadra::ui::useDefaultSansFace();
    // The plate painting below takes its colours straight from the palette, not from these ids.
    // The ids serve what JUCE looks up itself, such as the text colour of a combo box's label, so
    // a palette change has to suit both routes.
    setColour (juce::TextButton::buttonColourId, creamMid);
    setColour (juce::TextButton::buttonOnColourId, activeRedMid);
    setColour (juce::TextButton::textColourOffId, controlInk);
    setColour (juce::TextButton::textColourOnId, controlInk);
    setColour (juce::ToggleButton::textColourId, controlInk);
    setColour (juce::ComboBox::backgroundColourId, creamMid);
    setColour (juce::ComboBox::outlineColourId, creamRim);
    setColour (juce::ComboBox::textColourId, controlInk);
    setColour (juce::ComboBox::arrowColourId, controlInk);
    setColour (juce::PopupMenu::backgroundColourId, menuInk);
    // V4 uses this for a menu row without a colour of its own; drawPopupMenuItem swaps in
    // controlInk on the highlighted row.
    setColour (juce::PopupMenu::textColourId, menuText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, creamMid);
    setColour (juce::PopupMenu::highlightedTextColourId, controlInk);
}

CadraKnobLookAndFeel::~CadraKnobLookAndFeel() = default;

//==============================================================================
void CadraKnobLookAndFeel::drawCreamSurface (juce::Graphics& g, juce::Rectangle<float> bounds, bool enabled,
                                             bool highlighted, bool down, bool on, bool focused)
{
    juce::Graphics::ScopedSaveState saved (g);
    // Keeps glow, shadow and strokes inside the component's own pixels. Fractional bounds are
    // rounded outwards, so a partly covered edge pixel is still painted.
    g.reduceClipRegion (bounds.getSmallestIntegerContainer());

    // Plates under 24 px high get a thinner margin. At height 30 the outer shape is 28.5 high, the
    // face 24.9 and the corner radius 0.34 * 24.9 = 8.5; from a face height of about 26.5 the
    // radius stays at 9.
    const float inset = bounds.getHeight() < 24.0f ? 1.2f : 1.8f;
    const auto outer = bounds.reduced (0.75f);
    auto face = outer.reduced (inset);
    // A pressed face sinks by one pixel. The caption methods shift their text by the same pixel,
    // so plate and text move together.
    if (down)
        face = face.translated (0.0f, 1.0f);
    const float cr = juce::jmin (0.34f * face.getHeight(), 9.0f);

    // Declared after `saved`, so it is destroyed first: the layer ends before the graphics state
    // is restored. The two must stay nested in that order.
    ScopedOpacity opacity (g, enabled ? 1.0f : (on ? 0.9f : 0.86f));

    juce::Colour shadow (0xff080604);
    if (on)
    {
        // The glow fills the whole outer shape, but the opaque face painted later leaves only a
        // thin red border of it visible.
        g.setColour (activeRedGlow.withAlpha (enabled ? 0.85f : 0.68f));
        g.fillRoundedRectangle (outer, cr + 2.0f);
        shadow = juce::Colour (0xff2a0404);
    }

    // Has to come before the face, which covers it except for a sliver at the lower edge. Pressed,
    // the offset drops from 1.5 to 0.6, so the plate seems to lie closer to the panel.
    g.setColour (shadow.withAlpha (down ? 0.32f : 0.52f));
    g.fillRoundedRectangle (face.translated (0.0f, down ? 0.6f : 1.5f), cr);

    auto top = on ? activeRedTop : creamTop;
    auto mid = on ? activeRedMid : creamMid;
    auto bottom = on ? activeRedBottom : creamBottom;
    // Hover lifts the upper two colours and leaves the bottom one, which makes the plate look more
    // domed. A disabled plate does not react to the mouse.
    if (highlighted && enabled)
    {
        top = top.brighter (on ? 0.08f : 0.05f);
        mid = mid.brighter (on ? 0.05f : 0.03f);
    }
    // Saturation is set here, not scaled, so the cream turns almost grey. A plate that is on keeps
    // its red while disabled, so its state can still be read.
    if (! enabled && ! on)
    {
        top = top.withSaturation (0.08f);
        mid = mid.withSaturation (0.07f);
        bottom = bottom.withSaturation (0.06f);
    }

    // Both x values are 0, which makes the gradient purely vertical. It follows the face, so the
    // shading moves with a pressed plate.
    juce::ColourGradient gradient (top, 0.0f, face.getY(), bottom, 0.0f, face.getBottom(), false);
    gradient.addColour (0.48, mid);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (face, cr);

    g.setColour ((on ? activeRedBezel : creamBezel).withAlpha (enabled ? 0.88f : 0.65f));
    g.drawRoundedRectangle (face.reduced (0.2f), cr, 1.1f);

    g.setColour ((on ? activeRedRim : creamRim).withAlpha (enabled || on ? 0.95f : 0.65f));
    g.drawRoundedRectangle (face.reduced (1.1f), juce::jmax (cr - 0.7f, 2.0f), on ? 1.25f : 1.0f);

    // Outlines the upper 42 percent of the face as a highlight. The width is held at zero or more
    // for plates narrower than the two 1.8 px margins.
    const juce::Rectangle<float> gloss (face.getX() + 1.8f, face.getY() + 1.8f,
                                        juce::jmax (face.getWidth() - 3.6f, 0.0f), 0.42f * face.getHeight());
    g.setColour (juce::Colours::white.withAlpha (on ? 0.28f : (enabled ? 0.18f : 0.1f)));
    g.drawRoundedRectangle (gloss, juce::jmax (cr - 1.2f, 2.0f), 0.75f);

    if (down)
    {
        g.setColour (controlInk.withAlpha (0.22f));
        g.drawRoundedRectangle (face.reduced (1.6f), juce::jmax (cr - 1.0f, 2.0f), 1.1f);
    }

    // Drawn last so that no other stroke covers it, and 2.7 px inside the face so that the clip
    // region cannot cut it.
    if (focused)
    {
        g.setColour (focusRing);
        g.drawRoundedRectangle (face.reduced (2.7f), juce::jmax (cr - 2.0f, 2.0f), 1.2f);
    }
}

juce::Font CadraKnobLookAndFeel::studioFont (float height)
{
    // The style list is searched once, on the first call, and the result serves every later font.
    // With the styles Regular, SemiBold and Bold the search returns SemiBold, as letter case is
    // ignored.
    static const juce::String style = []
    {
        for (const auto& candidate : cadra::ui::defaultSansStyles())
            if (candidate.containsIgnoreCase ("semi"))
                return candidate;
        return juce::String ("Bold");
    }();

    return juce::Font (juce::Font::getDefaultSansSerifFontName(), style, height);
}

CadraKnobLookAndFeel::PlateCaption CadraKnobLookAndFeel::textButtonCaption (int width, int height, bool down)
{
    // The side margin grows with the height: 5 at 14 px, 8 at 24 px and 12 from 36 px up. A 50 by
    // 24 button therefore leaves a 34 by 20 caption area and gets a font height of 0.52 * 24 =
    // 12.5.
    const int margin = height < 15 ? 5 : juce::jmin (height / 3, 12);
    juce::Rectangle<int> area (margin, 2, juce::jmax (width - 2 * margin, 0), juce::jmax (height - 4, 0));
    return { studioFont (juce::jlimit (9.0f, 15.0f, 0.52f * (float) height)), area.translated (0, down ? 1 : 0) };
}

CadraKnobLookAndFeel::PlateCaption CadraKnobLookAndFeel::toggleButtonCaption (int width, int height, bool down)
{
    // Toggles keep a fixed side margin of 10 and slightly smaller text: 0.48 * 24 = 11.5 on a 24
    // px high plate.
    juce::Rectangle<int> area (10, 2, juce::jmax (width - 20, 0), juce::jmax (height - 4, 0));
    return { studioFont (juce::jlimit (9.0f, 15.0f, 0.48f * (float) height)), area.translated (0, down ? 1 : 0) };
}

void CadraKnobLookAndFeel::useCreamGlass (juce::TextEditor& editor)
{
    // Both editor painting methods test this property. Without it V4 would paint the background,
    // and the dark ink set below would land on that instead of on cream.
    editor.getProperties().set (creamTextEditorProperty, true);
    editor.setColour (juce::TextEditor::textColourId, controlInk);
    editor.setColour (juce::TextEditor::highlightedTextColourId, controlInk);
    editor.setColour (juce::TextEditor::highlightColourId, activeRedGlow.withAlpha (0.34f));
    editor.setColour (juce::TextEditor::outlineColourId, creamRim);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, focusRing);
    // The text colour id reaches only text typed later; text already there would stay light on cream.
    editor.applyColourToAllText (controlInk, false);
}

//==============================================================================
void CadraKnobLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool highlighted, bool down)
{
    // The colour argument is left unnamed because it has no effect: red or cream follows from the
    // toggle state alone.
    drawCreamSurface (g, button.getLocalBounds().toFloat(), button.isEnabled(), highlighted, down,
                      button.getToggleState(), button.hasKeyboardFocus (true));
}

juce::Font CadraKnobLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Must stay the same formula as in textButtonCaption. JUCE measures a button with this font
    // when fitting its width to the text, while drawButtonText draws with the caption's font.
    return studioFont (juce::jlimit (9.0f, 15.0f, 0.52f * (float) buttonHeight));
}

void CadraKnobLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    const auto caption = textButtonCaption (button.getWidth(), button.getHeight(), down);
    // The fading layer in drawCreamSurface has already ended by the time text is drawn, so a
    // disabled caption needs its own lower alpha.
    g.setColour (controlInk.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.85f));
    g.setFont (caption.font);
    g.drawFittedText (button.getButtonText(), caption.area, juce::Justification::centred, 1, captionSqueeze);
}

void CadraKnobLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted,
                                             bool down)
{
    // The whole toggle is a plate with a centred caption. There is no tick box; the on state shows
    // as red.
    drawCreamSurface (g, button.getLocalBounds().toFloat(), button.isEnabled(), highlighted, down,
                      button.getToggleState(), button.hasKeyboardFocus (true));

    juce::Graphics::ScopedSaveState saved (g);
    const auto caption = toggleButtonCaption (button.getWidth(), button.getHeight(), down);
    g.setColour (controlInk.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.85f));
    g.setFont (caption.font);
    g.drawFittedText (button.getButtonText(), caption.area, juce::Justification::centred, 1, captionSqueeze);
}

//==============================================================================
void CadraKnobLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height,
                                                     juce::TextEditor& editor)
{
    // The outline method makes the same test. The two have to agree, or an editor would get one
    // look's background under the other's frame.
    if (! isCreamGlass (editor))
    {
        LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
        return;
    }

    // The pressed and on flags are fixed at false, so an editor reacts to hover, focus and being
    // disabled but never sinks or turns red.
    drawCreamSurface (g, { 0.0f, 0.0f, (float) width, (float) height }, editor.isEnabled(),
                      editor.isMouseOver (false), false, false, editor.hasKeyboardFocus (true));
}

void CadraKnobLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                                  juce::TextEditor& editor)
{
    if (! isCreamGlass (editor))
    {
        LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
        return;
    }

    // The frame sits 3.5 px inside each edge, which takes 7 off both sizes; an editor smaller than
    // that gets an empty frame, not a negative one. At height 24 the frame is 17 high with a
    // corner radius of 4.8.
    const juce::Rectangle<float> frame (3.5f, 3.5f, juce::jmax ((float) width - 7.0f, 0.0f),
                                        juce::jmax ((float) height - 7.0f, 0.0f));
    g.setColour (editor.hasKeyboardFocus (true) ? focusRing : creamRim);
    g.drawRoundedRectangle (frame, juce::jmin (0.28f * frame.getHeight(), 7.0f), 1.0f);
}

//==============================================================================
void CadraKnobLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (menuInk);
    g.setColour (juce::Colour (0xff52606a));
    g.drawRect (0, 0, width, height, 1);
}

void CadraKnobLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                              bool isSeparator, bool isActive, bool isHighlighted,
                                              bool isTicked, bool hasSubMenu, const juce::String& text,
                                              const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                              const juce::Colour* textColour)
{
    if (isActive && isHighlighted)
    {
        // A 22 px row gives a bar 20 px high with a corner radius of 4.4. The gap at the sides
        // keeps it clear of the menu's border line.
        const juce::Rectangle<float> bar ((float) area.getX() + 2.0f, (float) area.getY() + 1.0f,
                                          juce::jmax ((float) area.getWidth() - 4.0f, 0.0f),
                                          juce::jmax ((float) area.getHeight() - 2.0f, 0.0f));
        const float corner = juce::jmin (0.22f * bar.getHeight(), 6.0f);
        g.setGradientFill (juce::ColourGradient (creamTop, 0.0f, bar.getY(), creamBottom, 0.0f, bar.getBottom(), false));
        g.fillRoundedRectangle (bar, corner);
        g.setColour (creamRim);
        g.drawRoundedRectangle (bar.reduced (0.5f), corner, 1.0f);

        // V4 gets a false highlight flag, or it would fill its own flat highlight over the bar.
        // The ink replaces the row's own text colour, and it is passed by pointer, so it has to
        // live until the call returns.
        const auto ink = controlInk;
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu, text,
                                           shortcutKeyText, icon, &ink);
        return;
    }

    // The V4 highlight fill is never painted: an inactive item under the mouse stays plain.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu, text,
                                       shortcutKeyText, icon, textColour);
}

juce::Font CadraKnobLookAndFeel::getPopupMenuFont()
{
    return studioFont (13.0f);
}

//==============================================================================
void CadraKnobLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                         int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    // The on flag is fixed at false, so a combo box stays cream whatever is chosen.
    drawCreamSurface (g, { 0.0f, 0.0f, (float) width, (float) height }, box.isEnabled(), box.isMouseOver (false),
                      isButtonDown, false, box.hasKeyboardFocus (true));

    // A 30 px wide button area gets 8.4 px of padding and a chevron 13.2 px wide; narrow areas
    // keep at least 5 px. The chevron is 4 px high at any size, centred on the button area.
    const float pad = juce::jmax (0.28f * (float) buttonW, 5.0f);
    const auto arrow = juce::Rectangle<int> (buttonX, buttonY, buttonW, buttonH).toFloat().reduced (pad);
    const float cy = arrow.getY() + arrow.getHeight() * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (arrow.getX(), cy - 2.0f);
    chevron.lineTo (arrow.getX() + arrow.getWidth() * 0.5f, cy + 2.0f);
    chevron.lineTo (arrow.getRight(), cy - 2.0f);
    g.setColour (controlInk.withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.45f));
    g.strokePath (chevron, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font CadraKnobLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return studioFont (juce::jlimit (9.0f, 15.0f, 0.5f * (float) box.getHeight()));
}

//==============================================================================
void CadraKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                             float startAngle, float endAngle, juce::Slider& slider)
{
    const float s = (float) juce::jmin (width, height);
    // The detail below scales with s. At 19 px a short tick would be only about 0.8 px long, so
    // knobs of that size or less get the V4 drawing.
    if (s <= 19.0f)
    {
        LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);
        return;
    }

    juce::Graphics::ScopedSaveState saved (g);
    ScopedOpacity opacity (g, slider.isEnabled() ? 1.0f : 0.42f);

    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    const float R = 0.48f * s;

    // Dial.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff24394a), cx, cy, juce::Colour (0xff0c1a27), cx + R, cy, true));
    // The painting order matters from here on: dial, scale, body, cap, then pointer, each covering
    // part of what came before. For s = 50, R is 24, which leaves 1 px free around the dial.
    fillCircle (g, cx, cy, R);
    g.setColour (juce::Colour (0xff90a8b6).withAlpha (slider.isMouseOver (false) ? 0.65f : 0.32f));
    strokeCircle (g, cx, cy, R - 0.6f, 1.0f);

    // Scale.
    const int ticks = s < 58.0f ? 32 : 50;
    // Both densities give seven long ticks: 0 to 30 in steps of 5, or 0 to 48 in steps of 8.
    const int majorEvery = s < 58.0f ? 5 : 8;
    for (int i = 0; i < ticks; ++i)
    {
        // Dividing by ticks - 1 puts the first tick on startAngle and the last on endAngle. JUCE
        // measures rotary angles clockwise from the top, as onCircle does, so no conversion is
        // needed.
        const float a = startAngle + (float) i * (endAngle - startAngle) / (float) (ticks - 1);
        if (i % majorEvery == 0)
        {
            g.setColour (juce::Colour (0xffdce7ec));
            radialLine (g, cx, cy, 0.79f * R, 0.93f * R, a, 1.15f);
        }
        else
        {
            g.setColour (juce::Colour (0xff9bafba));
            radialLine (g, cx, cy, 0.84f * R, 0.93f * R, a, 0.75f);
        }
    }

    // Body.
    const float rb = 0.755f * R;
    // The body ends at 0.755 R, just short of the ticks that start at 0.79 R; a larger factor
    // would cover them. For s = 50 these are 18.1 and 19.0 px.
    juce::ColourGradient body (juce::Colour (0xffe5e9eb), cx - rb, cy - rb, juce::Colour (0xff4d5965), cx + rb, cy + rb, false);
    body.addColour (0.28, juce::Colour (0xffaeb8c2));
    body.addColour (0.62, juce::Colour (0xff586672));
    body.addColour (0.86, juce::Colour (0xffdce2e6));
    g.setGradientFill (body);
    fillCircle (g, cx, cy, rb);
    g.setColour (juce::Colour (0xff28343f));
    strokeCircle (g, cx, cy, rb - 0.7f, juce::jmax (0.025f * s, 1.0f));

    // Cap.
    const float rc = 0.665f * R;
    // This gradient runs from bottom left to top right, across the body's direction, so the cap
    // stands out from the body around it.
    juce::ColourGradient cap (juce::Colour (0xff8f9ba7), cx - rc, cy + rc, juce::Colour (0xff626f7d), cx + rc, cy - rc, false);
    cap.addColour (0.21, juce::Colour (0xffdbe2e7));
    cap.addColour (0.44, juce::Colour (0xff6d7b8a));
    cap.addColour (0.72, juce::Colour (0xffc0cbd3));
    g.setGradientFill (cap);
    fillCircle (g, cx, cy, rc);
    g.setColour (juce::Colours::white.withAlpha (0.075f));
    for (const float ring : { 0.87f, 0.74f, 0.61f, 0.48f })
        strokeCircle (g, cx, cy, ring * rc, 0.45f);
    g.setColour (juce::Colour (0xff293540).withAlpha (0.8f));
    strokeCircle (g, cx, cy, rc, 0.85f);

    // Pointer and value mark.
    const float a = startAngle + juce::jlimit (0.0f, 1.0f, position) * (endAngle - startAngle);
    // The position is held to 0..1, so the pointer cannot leave the scale. Halfway between angles
    // of 1.2 pi and 2.8 pi it is 2 pi, straight up.
    g.setColour (juce::Colour (0xff122536));
    radialLine (g, cx, cy, 0.58f * rc, 0.88f * rc, a, juce::jmax (0.035f * s, 1.5f));
    g.setColour (juce::Colour (0xff65cce8));
    // Uses the pointer's angle but lies out on the scale, reaching slightly past the ticks (0.95 R
    // against 0.93 R). The minimum widths keep both marks visible on small knobs.
    radialLine (g, cx, cy, 0.79f * R, 0.95f * R, a, juce::jmax (0.024f * s, 1.15f));
}
