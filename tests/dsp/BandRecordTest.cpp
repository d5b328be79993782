#include "dsp/Band.h"

#include <gtest/gtest.h>

TEST (BandRecord, DefaultsMatchTheDocumentedRecord)
{
    const cadra::Band b;
    EXPECT_FALSE (b.enabled);
    EXPECT_TRUE (b.used);
    EXPECT_EQ (b.speakers, 0xffff);
    EXPECT_EQ (b.detectorMode, cadra::detectorBand);
    EXPECT_EQ (b, cadra::Band {});
}
