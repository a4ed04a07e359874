/*
 * Exercises AudioRing, a fixed-capacity sample ring filled by append and drained by tryRead,
 * through its state() snapshot of read index, write index and count. append takes a bound: when
 * backlog plus new block would exceed the smaller of that bound and the capacity, the backlog is
 * discarded and only the new block kept. tryRead pads any shortfall with zeros, and it returns
 * false and changes nothing while the lock is held elsewhere. A seeded random test compares every
 * step with a deque model, and a threaded test runs writer, reader and clearer together.
 */
#include "audio/AudioRing.h"

#include "fakes/HeldLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Builds n consecutive values start, start+1, …, so each sample's value reveals its position and
// order.
std::vector<float> ramp(std::int64_t n, float start = 1.0f) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Uses the capacity itself as the bound, so the backlog is discarded only when the total would
// exceed the capacity.
void fill(AudioRing& ring, std::int64_t n) {
    const auto block = ramp(n);
    ring.append(block.data(), n, AudioRing::capacity);
}

TEST(AudioRingTest, BlockPastTheBoundDiscardsWholeBacklog) {
    AudioRing ring;
    fill(ring, 5000);
    const auto before = ring.state();
    const auto block = ramp(1024, 9000.0f);
    // 5000 queued plus 1024 new exceeds the 5760 bound, so the 5000 are dropped: read jumps to the
    // old write index and only the new block remains.
    ring.append(block.data(), 1024, 5760);
    const auto after = ring.state();
    EXPECT_EQ(after.count, 1024);
    EXPECT_EQ(after.read, before.write);
    std::vector<float> out(1024);
    ASSERT_TRUE(ring.tryRead(out.data(), 1024));
    EXPECT_EQ(out, block); // playback resumes with the newest block
}

TEST(AudioRingTest, ShortReaderPlaysZeros) {
    AudioRing ring;
    fill(ring, 3);
    std::vector<float> out(5, -1.0f);
    // Asking for 5 with 3 queued still succeeds: it copies 1, 2, 3 and writes zeros into the last
    // two slots, leaving the ring empty.
    ASSERT_TRUE(ring.tryRead(out.data(), 5));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 0}));
    const auto s = ring.state();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.read, s.write);
}

TEST(AudioRingTest, WriteWrapsAtTheLastSlot) {
    AudioRing ring;
    // Move both indices to capacity - 1 by writing and reading in bounded blocks.
    std::vector<float> sink(48000);
    // Each round appends and at once reads n samples, so the ring stays empty while both indices
    // advance together.
    for (std::int64_t moved = 0; moved < AudioRing::capacity - 1;) {
        const std::int64_t n = std::min<std::int64_t>(48000, AudioRing::capacity - 1 - moved);
        fill(ring, n);
        ASSERT_TRUE(ring.tryRead(sink.data(), n));
        moved += n;
    }
    ASSERT_EQ(ring.state().write, AudioRing::capacity - 1);
    const float two[] = {7.0f, 8.0f};
    // Two samples written from index capacity − 1 put the first in the last slot and wrap the
    // second to slot 0, leaving write at 1.
    ring.append(two, 2, 5760);
    EXPECT_EQ(ring.state().write, 1);
    float out[2] = {};
    ASSERT_TRUE(ring.tryRead(out, 2));
    EXPECT_EQ(out[0], 7.0f); // slot capacity - 1
    EXPECT_EQ(out[1], 8.0f); // slot 0
}

TEST(AudioRingTest, BlockLargerThanTheBoundIsKeptWhole) {
    AudioRing ring;
    fill(ring, 100);
    const auto big = ramp(6000, 50.0f);
    // 100 plus 6000 exceeds 5760, so the 100 are dropped, yet the 6000-sample block is stored in
    // full although it alone is over the bound.
    ring.append(big.data(), 6000, 5760);
    EXPECT_EQ(ring.state().count, 6000);
    std::vector<float> out(6000);
    ASSERT_TRUE(ring.tryRead(out.data(), 6000));
    EXPECT_EQ(out, big);

    // Beyond the capacity only the first capacity samples are kept.
    const auto huge = ramp(AudioRing::capacity + 10);
    // Of capacity + 10 samples only values 1..capacity are stored, so the last value read equals
    // capacity.
    ring.append(huge.data(), AudioRing::capacity + 10, 5760);
    EXPECT_EQ(ring.state().count, AudioRing::capacity);
    std::vector<float> all(AudioRing::capacity);
    ASSERT_TRUE(ring.tryRead(all.data(), AudioRing::capacity));
    EXPECT_EQ(all.front(), 1.0f);
    EXPECT_EQ(all.back(), float(AudioRing::capacity));
}

TEST(AudioRingTest, BusyRingReportsFalseAndChangesNothing) {
    AudioRing ring;
    fill(ring, 10);
    const auto before = ring.state();
    std::vector<float> out(4, 5.0f);
    {
        // While hold keeps the ring's lock taken, tryRead cannot get it. It must return false and
        // leave the indices, the count and the output buffer untouched.
        test::HeldLock hold(ring.lock());
        EXPECT_FALSE(ring.tryRead(out.data(), 4));
    }
    const auto after = ring.state();
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(after.write, before.write);
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(out, std::vector<float>(4, 5.0f));
}

TEST(AudioRingTest, ClearEmptiesAndResetsIndices) {
    AudioRing ring;
    fill(ring, 10);
    // After clear the indices are back at 0 and a read yields only zeros.
    ring.clear();
    const auto s = ring.state();
    EXPECT_EQ(s.read, 0);
    EXPECT_EQ(s.write, 0);
    EXPECT_EQ(s.count, 0);
    float out[2] = {1, 1};
    ASSERT_TRUE(ring.tryRead(out, 2));
    EXPECT_EQ(out[0], 0.0f);
}

TEST(AudioRingTest, RandomOperationsMatchANaiveModel) {
    AudioRing ring;
    // The deque holds exactly the samples the ring should still return, and modelWrite tracks
    // where its write index should be.
    std::deque<float> model;
    std::mt19937 rng(42);
    float next = 1.0f;
    std::int64_t modelWrite = 0;
    for (int step = 0; step < 3000; ++step) {
        const int op = int(rng() % 10);
        if (op < 5) {
            const std::int64_t n = rng() % 3000;
            // Blocks of 0..2999 against bounds of 1000..8999 make both keeping and discarding the
            // backlog occur.
            const std::int64_t limit = 1000 + rng() % 8000;
            std::vector<float> block(static_cast<std::size_t>(n));
            for (auto& x : block)
                x = next++;
            ring.append(block.data(), n, limit);
            // Mirrors the discard rule: the backlog goes when it plus the block exceeds the
            // smaller of bound and capacity. The write index advances by n either way.
            if (std::int64_t(model.size()) + n > std::min(limit, AudioRing::capacity))
                model.clear();
            model.insert(model.end(), block.begin(), block.end());
            modelWrite = (modelWrite + n) % AudioRing::capacity;
        } else if (op < 9) {
            const std::int64_t n = rng() % 2000;
            std::vector<float> out(static_cast<std::size_t>(n));
            // Samples the model no longer holds must come back as zeros.
            ASSERT_TRUE(ring.tryRead(out.data(), n));
            for (auto x : out) {
                if (model.empty()) {
                    ASSERT_EQ(x, 0.0f);
                } else {
                    ASSERT_EQ(x, model.front());
                    model.pop_front();
                }
            }
        } else {
            ring.clear();
            model.clear();
            modelWrite = 0;
        }
        const auto s = ring.state();
        ASSERT_EQ(s.count, std::int64_t(model.size()));
        ASSERT_EQ(s.write, modelWrite);
        // Invariant after every step: write equals read advanced by count, modulo the capacity.
        ASSERT_EQ(s.write, (s.read + s.count) % AudioRing::capacity);
    }
}

TEST(AudioRingTest, WriterTryReaderAndClearerRunTogether) {
    // Samples are written as increasing numbers, so a reader sees them in order, or zeros.
    AudioRing ring;
    std::atomic<bool> done{false};
    std::atomic<int> outOfOrder{0};
    // 4000 blocks of 480 under a 5760 bound, so at most 12 blocks wait before the backlog is
    // dropped.
    std::thread writer([&] {
        std::vector<float> block(480);
        float next = 1.0f;
        for (int i = 0; i < 4000; ++i) {
            for (auto& x : block)
                x = next++;
            ring.append(block.data(), 480, 5760);
        }
        done = true;
    });
    std::thread reader([&] {
        std::vector<float> out(256);
        float last = 0.0f;
        while (!done) {
            // A busy ring makes tryRead return false, and the reader just retries.
            if (!ring.tryRead(out.data(), 256))
                continue;
            for (const float x : out) {
                if (x == 0.0f)
                    continue;
                // A nonzero sample not above the last one means a repeated or reordered sample.
                if (x <= last)
                    ++outOfOrder;
                last = x;
            }
        }
    });
    // Clears race with both append and tryRead, and the final state must still satisfy the
    // invariants.
    std::thread clearer([&] {
        while (!done) {
            ring.clear();
            std::this_thread::yield();
        }
    });
    writer.join();
    reader.join();
    clearer.join();
    EXPECT_EQ(outOfOrder.load(), 0);
    const auto s = ring.state();
    // The writer's bound caps the backlog at 5760, and the index relation must survive the
    // concurrent clears.
    EXPECT_LE(s.count, 5760);
    EXPECT_EQ(s.write, (s.read + s.count) % AudioRing::capacity);
}

} // namespace
} // namespace qv
