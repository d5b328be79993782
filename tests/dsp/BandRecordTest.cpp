#include "dsp/core/Band.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

TEST (BandRecord, DefaultsMatchTheDocumentedRecord)
{
    const cadra::Band b;
    EXPECT_FALSE (b.enabled);
    EXPECT_TRUE (b.used);
    EXPECT_EQ (b.speakers, 0xffff);
    EXPECT_EQ (b.detectorMode, cadra::detectorBand);
    EXPECT_EQ (b, cadra::Band {});
}

// Records built field by field keep whatever their padding held: they must still compare the same,
// while any change to any field's bits (even -0 for +0) must show.
TEST (BandRecord, FieldBitsIgnorePaddingAndSeeEveryFieldByte)
{
    alignas (cadra::Band) unsigned char zeros[sizeof (cadra::Band)], ones[sizeof (cadra::Band)];
    std::memset (zeros, 0x00, sizeof zeros);
    std::memset (ones, 0xa5, sizeof ones);
    const auto* a = new (zeros) cadra::Band;
    const auto* b = new (ones) cadra::Band;
    EXPECT_TRUE (cadra::sameFieldBits (*a, *b));

    size_t fieldBytes = 0;
    for (size_t k = 0; k < sizeof (cadra::Band); ++k)
    {
        if (cadra::bandLayout.fieldBytes[k] == 0)
            continue;
        ++fieldBytes;
        cadra::Band changed = *a;
        reinterpret_cast<unsigned char*> (&changed)[k] ^= 0x01;
        EXPECT_FALSE (cadra::sameFieldBits (*a, changed)) << "byte " << k;
    }
    EXPECT_EQ (fieldBytes, 16 * sizeof (double) + 5 * sizeof (int) + 10 * sizeof (bool));

    cadra::Band plus, minus;
    plus.gain = 0.0;
    minus.gain = -0.0;
    EXPECT_FALSE (cadra::sameFieldBits (plus, minus));
}
