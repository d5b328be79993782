#include "panels/SansFace.h"

#include <BinaryData.h>

namespace cadra::ui
{
namespace
{
// Asked of the platform itself: once the embedded family is in use, a font of the default name
// resolves to it, and the question would answer itself.
bool platformSansHasSemiStyle()
{
    const juce::Font plain (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    const auto face = juce::Font::getDefaultTypefaceForFont (plain);
    if (face == nullptr)
        return false;
    for (const auto& style : juce::Font::findAllTypefaceStyles (face->getName()))
        if (style.containsIgnoreCase ("semi"))
            return true;
    return false;
}

// JUCE asks the default look-and-feel for the typeface of every font it draws, whatever look a
// component has; this one answers the default sans-serif name (and the family's own) with the
// embedded faces and otherwise behaves as the framework's default. It stays the default until JUCE's
// GUI shuts down.
class EmbeddedSans : public juce::LookAndFeel_V4, private juce::DeletedAtShutdown
{
public:
    EmbeddedSans()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (this);
        // Fonts looked up before now were answered with the platform's face.
        juce::Typeface::clearTypefaceCache();
    }

    ~EmbeddedSans() override
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        clearSingletonInstance();
    }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        const auto name = font.getTypefaceName();
        if (name == juce::Font::getDefaultSansSerifFontName() || name == regular->getName())
            return faceFor (font.getTypefaceStyle());
        return LookAndFeel_V4::getTypefaceForFont (font);
    }

    juce::StringArray styles() const { return { regular->getStyle(), semiBold->getStyle(), bold->getStyle() }; }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (EmbeddedSans)

private:
    static juce::Typeface::Ptr load (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    // The face of that style, else the nearest weight: any bold but a semi-bold is the Bold face.
    juce::Typeface::Ptr faceFor (const juce::String& style) const
    {
        for (const auto& face : { regular, semiBold, bold })
            if (face->getStyle() == style)
                return face;
        if (style.containsIgnoreCase ("semi"))
            return semiBold;
        return style.containsIgnoreCase ("bold") ? bold : regular;
    }

    const juce::Typeface::Ptr regular = load (BinaryData::InterRegular_otf, BinaryData::InterRegular_otfSize);
    const juce::Typeface::Ptr semiBold = load (BinaryData::InterSemiBold_otf, BinaryData::InterSemiBold_otfSize);
    const juce::Typeface::Ptr bold = load (BinaryData::InterBold_otf, BinaryData::InterBold_otfSize);
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedSans)

EmbeddedSans& embeddedSans()
{
    // The desktop exists first, so it is deleted after this look-and-feel hands back the default.
    juce::Desktop::getInstance();
    return *EmbeddedSans::getInstance();
}
} // namespace

bool usesEmbeddedSans()
{
    static const bool embedded = ! platformSansHasSemiStyle();
    return embedded;
}

void useDefaultSansFace()
{
    if (usesEmbeddedSans())
        embeddedSans();
}

juce::StringArray defaultSansStyles()
{
    if (usesEmbeddedSans())
        return embeddedSans().styles();
    const juce::Font plain (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    return plain.getAvailableStyles();
}
} // namespace cadra::ui
