/*
 * Tests MeterMailbox. accumulate(peak, sumOfSquares, frames) adds one block, and consume(now)
 * returns the combined reading and empties the mailbox. An empty mailbox yields -80 dB and a
 * receivedAt of 0. A block that arrives while the lock is held is dropped.
 */
#include "audio/MeterMailbox.h"

#include "fakes/HeldLock.h"
#include "core/VirtualExecutor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(MeterMailboxTest, NewAndDrainedMailboxYieldSilentReading) {
    VirtualExecutor ex;
    MeterMailbox box;
    MeterReading r = box.consume(ex.now());
    EXPECT_EQ(r.peakDB, -80.0);
    EXPECT_EQ(r.rmsDB, -80.0);
    EXPECT_FALSE(r.clipped);
    EXPECT_EQ(r.receivedAt, 0.0);

    // Silence still stamps the reading, unlike an empty mailbox.
    box.accumulate(0.0, 0.0, 256); // one callback of silence
    r = box.consume(ex.now());
    EXPECT_EQ(r.peakDB, -80.0);
    EXPECT_EQ(r.rmsDB, -80.0);
    EXPECT_EQ(r.receivedAt, ex.now());
    EXPECT_GT(r.receivedAt, 0.0);

    // The previous consume emptied the mailbox, so the stamp is back to 0.
    r = box.consume(ex.now());
    EXPECT_EQ(r.receivedAt, 0.0);
}

TEST(MeterMailboxTest, SeveralBlocksTakeMaxPeakAndRmsOverAllFrames) {
    VirtualExecutor ex;
    MeterMailbox box;
    box.accumulate(0.5, 0.25 * 100, 100);  // 100 frames at 0.5
    box.accumulate(0.0, 0.0, 300);         // 300 frames of silence lower the RMS
    box.accumulate(1.0, 1.0, 1);           // a single full-scale sample
    ex.advance(std::chrono::milliseconds(250));
    const MeterReading r = box.consume(ex.now());
    EXPECT_EQ(r.peakDB, 0.0);
    EXPECT_TRUE(r.clipped);
    // The sums of squares add to 25 + 0 + 1 = 26 over 100 + 300 + 1 = 401 frames, so RMS = sqrt(26
    // / 401).
    EXPECT_NEAR(r.rmsDB, 20 * std::log10(std::sqrt(26.0 / 401.0)), 1e-9);
    // consume stamps the time it is given: the virtual clock reads 1000 seconds at start, then 250
    // ms later, 1000.25.
    EXPECT_EQ(r.receivedAt, 1000.25);
    // The mailbox leaves rate, channels and error unset.
    EXPECT_EQ(r.sampleRate, 0.0);
    EXPECT_EQ(r.channels, 0);
    EXPECT_FALSE(r.error.has_value());
}

TEST(MeterMailboxTest, BusyLockDropsTheBlock) {
    VirtualExecutor ex;
    MeterMailbox box;
    box.accumulate(0.25, 0.0625, 1);
    {
        test::HeldLock hold(box.lock());
        box.accumulate(1.0, 1000.0, 1000); // dropped: the producer never waits
    }
    const MeterReading r = box.consume(ex.now());
    EXPECT_NEAR(r.peakDB, 20 * std::log10(0.25), 1e-9);
    // Only the first block counts: sqrt(0.0625 / 1) = 0.25.
    EXPECT_NEAR(r.rmsDB, 20 * std::log10(0.25), 1e-9);
    EXPECT_FALSE(r.clipped);
}

} // namespace
} // namespace qv
