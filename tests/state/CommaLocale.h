#pragma once

#include <locale.h>

#include <locale>

namespace harlune::test
{
// A numeric locale whose decimal separator is a comma, or null when the system can provide none.
// Prefers an installed locale; otherwise compiles one into a temporary directory with localedef
// (once per process) and points LOCPATH at it.
locale_t commaNumericLocale();

// Makes the comma locale the calling thread's locale for its lifetime (uselocale), so the C
// library's number functions see a decimal comma; restores the previous locale afterwards.
class ScopedCommaLocale
{
public:
    ScopedCommaLocale();
    ~ScopedCommaLocale();

    bool active() const { return previous != static_cast<locale_t> (0); }

private:
    locale_t previous = static_cast<locale_t> (0);
};
// Makes the global C++ locale (the one new streams take) use a decimal comma for its lifetime.
class ScopedCommaStreamLocale
{
public:
    ScopedCommaStreamLocale();
    ~ScopedCommaStreamLocale();

private:
    std::locale previous;
};
} // namespace harlune::test
