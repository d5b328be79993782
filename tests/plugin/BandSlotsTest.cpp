/*
 * Checks adding, removing and resetting bands, and the undo history these leave behind. Host
 * writes put slots into a chosen state, an operation runs, and the result is read either as stored
 * values through raw() or as a resolved record through band(). Where a test examines the history
 * itself, it first syncs the parameter tree and clears the history, so that earlier host writes
 * can't pass for steps of the operation.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class BandSlots : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    // Reads the stored value without the rules band() applies, so the two can differ. A key that
    // matches no parameter yields a null pointer here and crashes the test.
    float raw (int b, const char* key) { return p->parameters.getRawParameterValue (CadraProcessor::bandId (b, key))->load(); }

    void host (int b, const char* key, float plain) { harlune::test::setPlain (*p, CadraProcessor::bandId (b, key), plain); }
};
} // namespace

TEST_F (BandSlots, AddTakesTheFirstFreeSlotWithAFreshBand)
{
    // Slot 0 gets stale values but is neither used nor enabled, so it's still free. The add has to
    // replace them: q goes from 3 back to 0.707 and speakers from 5 to 1.
    host (0, "q", 3.0f);
    host (0, "speakers", 5.0f);
    EXPECT_EQ (p->addBand (100.0, 3.0), 0);
    const auto b = p->band (0);
    EXPECT_TRUE (b.used);
    EXPECT_TRUE (b.enabled);
    EXPECT_EQ (b.shape, cadra::shapeBell);
    EXPECT_FLOAT_EQ ((float) b.frequency, 100.0f);
    EXPECT_FLOAT_EQ ((float) b.gain, 3.0f);
    EXPECT_FLOAT_EQ ((float) b.q, 0.707f);
    EXPECT_EQ (raw (0, "speakers"), 1.0f) << "All except LFE";
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Add band");

    // Leaves slot 0 free again, slot 1 taken by the add and slot 2 taken by "used" alone. The next
    // two adds therefore get 0 and then 3.
    EXPECT_EQ (p->addBand (200.0, 0.0), 1);
    p->removeBand (0);
    host (2, "used", 1.0f);
    EXPECT_EQ (p->addBand (300.0, 0.0), 0);
    EXPECT_EQ (p->addBand (300.0, 0.0), 3) << "slot 2 counts as taken";

    // Values beyond a parameter's range are clamped, not refused: 50000 becomes 30000 and 40
    // becomes 30.
    EXPECT_EQ (p->addBand (50000.0, 40.0), 4);
    EXPECT_FLOAT_EQ (raw (4, "frequency"), 30000.0f);
    EXPECT_FLOAT_EQ (raw (4, "gain"), 30.0f);
}

TEST_F (BandSlots, AHostEnabledBandIsTakenBeforeItsUseIsCommitted)
{
    host (0, "enabled", 1.0f);
    // The stored "used" is still 0, so a search for a free slot that looked at it alone would hand
    // out slot 0 and overwrite the host's band.
    EXPECT_EQ (raw (0, "used"), 0.0f);
    EXPECT_EQ (p->addBand (100.0, 0.0), 1);
}

TEST_F (BandSlots, AddRefusesWhenFullWithoutTouchingTheHistory)
{
    for (int b = 0; b < 24; ++b)
        host (b, "used", 1.0f);
    p->syncParameterTree();
    p->undoManager.clearUndoHistory();
    EXPECT_EQ (p->addBand (100.0, 0.0), -1);
    EXPECT_FALSE (p->undoManager.canUndo());
}

TEST_F (BandSlots, EachOperationIsOneUndoStepThatRestoresExactly)
{
    // Values unlike both the defaults and the added band, so undo can only pass by restoring what
    // was there before.
    host (0, "q", 5.0f);
    host (0, "frequency", 440.0f);
    p->syncParameterTree();
    p->undoManager.clearUndoHistory();

    ASSERT_EQ (p->addBand (100.0, 3.0), 0);
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_FLOAT_EQ (raw (0, "q"), 5.0f);
    EXPECT_NEAR (raw (0, "frequency"), 440.0f, 0.01f);
    EXPECT_EQ (raw (0, "used"), 0.0f);
    EXPECT_EQ (raw (0, "enabled"), 0.0f);
    // The add changes several parameters, yet a single undo has emptied the history.
    EXPECT_FALSE (p->undoManager.canUndo());

    ASSERT_EQ (p->addBand (100.0, 3.0), 0);
    ASSERT_EQ (p->addBand (900.0, -4.0), 1);
    // The history now holds three steps: two adds and one reset covering both bands. The first
    // undo brings both bands back, the second takes away band 1 only.
    p->resetBands();
    for (int b : { 0, 1 })
    {
        EXPECT_EQ (raw (b, "used"), 0.0f);
        EXPECT_EQ (raw (b, "gain"), 0.0f);
    }
    EXPECT_NEAR (raw (1, "frequency"), 900.0f, 0.01f) << "reset keeps frequencies";
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Reset EQ");
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_EQ (raw (1, "enabled"), 1.0f);
    EXPECT_FLOAT_EQ (raw (1, "gain"), -4.0f);
    EXPECT_FLOAT_EQ (raw (0, "gain"), 3.0f);
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_EQ (raw (1, "used"), 0.0f) << "the second add is its own step";
    EXPECT_EQ (raw (0, "used"), 1.0f);
}

TEST_F (BandSlots, RemoveClearsOnlyItsOwnSolo)
{
    ASSERT_EQ (p->addBand (100.0, 3.0), 0);
    ASSERT_EQ (p->addBand (200.0, 3.0), 1);
    // Band 1 is soloed, so removing band 0 must leave the solo alone; removing band 1 sets it to
    // -1, meaning no solo.
    p->soloBand.store (1);
    p->removeBand (0);
    EXPECT_EQ (p->soloBand.load(), 1);
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Remove band");
    p->removeBand (1);
    EXPECT_EQ (p->soloBand.load(), -1);
    EXPECT_FALSE (p->band (1).used);
    EXPECT_FLOAT_EQ (raw (1, "frequency"), 200.0f) << "other fields stay";

    p->removeBand (24);
    p->removeBand (-1);
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Remove band");
}
