/*
 * Supplies decimal-comma locales in two forms, because C++ streams and the C library's number
 * functions take theirs from different places. For the C side a named system locale is looked for,
 * or one is built with localedef, and the result is kept for the process; for the C++ side a small
 * facet is enough. The two scoped classes put these in force and restore what was there before.
 */
#include "state/CommaLocale.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>

namespace harlune::test
{
namespace
{
// localeconv() describes the locale in force, so the candidate is made the thread's locale for a
// moment. The answer is taken before the old locale returns, since the result may be overwritten
// later.
bool usesDecimalComma (locale_t locale)
{
    if (locale == static_cast<locale_t> (0))
        return false;

    const auto previous = uselocale (locale);
    const bool comma = std::strcmp (localeconv()->decimal_point, ",") == 0;
    uselocale (previous);
    return comma;
}

// Returns a locale the caller owns, or null. Only the numeric category is loaded by name. A locale
// that opens but uses a point is freed here.
locale_t openComma (const char* name)
{
    auto locale = newlocale (LC_NUMERIC_MASK, name, static_cast<locale_t> (0));

    if (locale != static_cast<locale_t> (0) && ! usesDecimalComma (locale))
    {
        freelocale (locale);
        return static_cast<locale_t> (0);
    }

    return locale;
}

locale_t findOrBuild()
{
    for (auto* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "de_DE", "fr_FR" })
        if (auto locale = openComma (name))
            return locale;

    const juce::File definitions ("/usr/share/i18n/locales/de_DE");
    const juce::File localedef ("/usr/bin/localedef");

    if (! definitions.existsAsFile() || ! localedef.existsAsFile())
        return static_cast<locale_t> (0);

    // The random number in the name keeps test processes running at the same time out of each
    // other's directory.
    static const juce::File directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                            .getChildFile ("harlune-locales-" + juce::String (juce::Random().nextInt64()));
    directory.createDirectory();

    juce::ChildProcess build;

    if (! build.start ("/usr/bin/localedef -i de_DE -f UTF-8 " + directory.getChildFile ("de_DE.UTF-8").getFullPathName()))
        return static_cast<locale_t> (0);

    // Whether the build worked is decided by opening the result: openComma() returns null if
    // nothing usable was written.
    build.waitForProcessToFinish (30000);
    setenv ("LOCPATH", directory.getFullPathName().toRawUTF8(), 1);
    auto locale = openComma ("de_DE.UTF-8");
    unsetenv ("LOCPATH");
    directory.deleteRecursively(); // the opened locale keeps what it loaded
    return locale;
}
} // namespace

locale_t commaNumericLocale()
{
    // A static local, so the search and any build run once, even when the outcome is null. The
    // locale is never freed, because scopes may use it until the process ends.
    static const locale_t locale = findOrBuild();
    return locale;
}

namespace
{
struct CommaPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

// The new locale is the classic one with only the number punctuation replaced, and it owns the
// facet and deletes it. std::locale::global returns the old locale, which is kept for the
// destructor.
ScopedCommaStreamLocale::ScopedCommaStreamLocale()
    : previous (std::locale::global (std::locale (std::locale::classic(), new CommaPoint)))
{
}

ScopedCommaStreamLocale::~ScopedCommaStreamLocale() { std::locale::global (previous); }

ScopedCommaLocale::ScopedCommaLocale()
{
    // Without a comma locale, previous stays null; active() is then false and the destructor
    // restores nothing.
    if (auto locale = commaNumericLocale())
        previous = uselocale (locale);
}

ScopedCommaLocale::~ScopedCommaLocale()
{
    if (active())
        uselocale (previous);
}
} // namespace harlune::test
