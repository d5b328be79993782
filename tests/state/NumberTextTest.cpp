/*
 * Pins down how numbers turn into text and back. The first test reads each text under three
 * syntaxes and checks both the verdict and the output argument, which a refusal must leave alone.
 * The second writes values in two digit styles and reads them back with the C library syntax.
 */
#include "state/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace cadra::numbertext;

// The readers share one function; these are the texts on which the syntaxes must not be merged.
// Our own documents take any finite result, also one that underflowed to zero; compressor and
// Torvik Comp presets refuse a range error.
TEST (NumberText, SyntaxesDifferOnlyWhereTheirFilesDo)
{
    struct Case
    {
        const char* text;
        Reading cLibrary, cLibraryInRange, plainDecimal;
        double value;
    };

    const Case cases[] {
        { "+.5", Reading::number, Reading::number, Reading::number, 0.5 },
        { "5.", Reading::number, Reading::number, Reading::number, 5.0 },
        { "-2.5E-1", Reading::number, Reading::number, Reading::number, -0.25 },
        { " 7 ", Reading::number, Reading::number, Reading::malformed, 7.0 },
        { "0x10", Reading::number, Reading::number, Reading::malformed, 16.0 },
        { "1e-400", Reading::number, Reading::outOfRange, Reading::number, 0.0 },
        { "-1e-400", Reading::number, Reading::outOfRange, Reading::number, -0.0 },
        { "1e400", Reading::outOfRange, Reading::outOfRange, Reading::outOfRange, 0.0 },
        { "inf", Reading::outOfRange, Reading::outOfRange, Reading::malformed, 0.0 },
        { "1,5", Reading::malformed, Reading::malformed, Reading::malformed, 0.0 },
        { "", Reading::malformed, Reading::malformed, Reading::malformed, 0.0 },
    };

    for (const auto& c : cases)
    {
        for (auto [syntax, expected] : { std::pair { Syntax::cLibrary, c.cLibrary },
                                         { Syntax::cLibraryInRange, c.cLibraryInRange },
                                         { Syntax::plainDecimal, c.plainDecimal } })
        {
            // No row expects -123, so it shows whether read touched the output: "1e400" must
            // report outOfRange and leave d at -123.
            double d = -123.0;
            EXPECT_EQ (read (c.text, d, syntax), expected) << c.text << " syntax " << (int) syntax;
            // -0.0 and 0.0 compare equal, so the sign of the underflowed "-1e-400" is not checked
            // here.
            EXPECT_EQ (d, expected == Reading::number ? c.value : -123.0) << c.text << " syntax " << (int) syntax;
        }
    }
}

TEST (NumberText, BothDigitStylesReadBackBitForBit)
{
    EXPECT_EQ (write (12000.0, Digits::juceXml), "12000.0");
    EXPECT_EQ (write (12000.0, Digits::shortest), "12000");
    // Widened to double, 0.1f is about 0.10000000149, so "0.1" requires digits chosen for float
    // precision.
    EXPECT_EQ (write (0.1f, Digits::shortest), "0.1");
    EXPECT_EQ (write (0.1, Digits::shortest), "0.1");

    juce::Random random (11);

    for (int i = 0; i < 2000; ++i)
    {
        // The upper end of the range is excluded, so exponents run from -8 to 8 and magnitudes
        // reach at most 5e7.
        const auto single = (double) (float) ((random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt ({ -8, 9 })));

        for (auto digits : { Digits::juceXml, Digits::shortest })
        {
            double back = 0.0;
            ASSERT_EQ (read (write (single, digits), back, Syntax::cLibrary), Reading::number) << single;
            // Compared as floats because the text only has to identify the float; the double read
            // back may differ from the widened one.
            EXPECT_EQ ((float) back, (float) single) << write (single, digits);
        }
    }
}
