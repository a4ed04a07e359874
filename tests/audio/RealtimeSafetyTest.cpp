// The real-time paths (render closures, capture copy) allocate nothing. Each is driven the way its
// backend drives it, with buffers prepared beforehand, while the thread's allocations are counted.
#include "AllocationCounter.h"
#include "audio/ReturnAudio.h"
#include "audio/TestTone.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/HeldLock.h"
#include "platform/audio/CaptureRing.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeOutputHardware;

// Its second field is the key the fake hardware's channel table is looked up by; each test that
// starts an output first sets that entry to 8.
const AudioDevice card{3, "jack:system", "Scheda", 8, 8};

// Built before counting starts, so these vectors are not charged to the callbacks: eight channels
// of 512 floats, of which only the first `count` are listed.
struct Buffers {
    std::vector<std::vector<float>> data = std::vector<std::vector<float>>(8, std::vector<float>(512));
    std::vector<OutputBuffer> entries;
    OutputBufferList list;
    explicit Buffers(int count = 8) {
        for (int c = 0; c < count; ++c)
            entries.push_back({data[c].data(), 512 * sizeof(float)});
        // The list points into this object's own `entries`, so a Buffers must be used where it was
        // built; a copy's list would still point at the original's entries.
        list = {entries.data(), static_cast<std::uint32_t>(entries.size())};
    }
};

// Allocations made by `cycles` callbacks of the current unit.
std::uint64_t allocationsOf(FakeOutputHardware& hw, Buffers& b, int cycles) {
    // Calls the latest unit's callback directly with its own context, 512 frames per call, as the
    // backend would; counting starts only after the unit is fetched.
    auto* unit = hw.current();
    const std::uint64_t before = test::allocationsOnThisThread();
    for (int i = 0; i < cycles; ++i)
        unit->callback(unit->context, 512, &b.list);
    return test::allocationsOnThisThread() - before;
}

TEST(RealtimeSafetyTest, ReturnRenderAllocatesNothing) {
    FakeOutputHardware hw;
    hw.channels["jack:system"] = 8;
    ReturnAudio r(hw);
    r.start(card, 2);
    // 4800 frames are rendered once while the 20 callbacks ask for 20 × 512 = 10240, so the ring
    // runs dry partway and the empty path is counted too.
    auto block = PcmBuffer::make(*PcmFormat::mono(48000.0), 4800);
    block->setFrameLength(4800);
    r.render(*block);
    Buffers b;
    EXPECT_EQ(allocationsOf(hw, b, 20), 0u); // playing, then underflowing
    {
        // While the ring's lock is held the callbacks take their busy path, which must allocate no
        // more than the normal one.
        test::HeldLock busy(r.ring().lock());
        EXPECT_EQ(allocationsOf(hw, b, 5), 0u);
    }
    {
        test::HeldLock busy(r.meter().lock());
        EXPECT_EQ(allocationsOf(hw, b, 5), 0u);
    }
    // The unit plays OUT 2 while this list has a single entry, so the out-of-range path is the one
    // counted.
    Buffers one(1); // channel beyond the list
    EXPECT_EQ(allocationsOf(hw, one, 5), 0u);
}

TEST(RealtimeSafetyTest, ToneRenderAllocatesNothing) {
    FakeOutputHardware hw;
    hw.channels["jack:system"] = 8;
    TestTone tone(hw);
    tone.play(card, 5);
    Buffers b;
    // 200 × 512 = 102400 frames, past the one-second burst measured in TestToneTest, so the
    // silence after the burst is counted as well.
    EXPECT_EQ(allocationsOf(hw, b, 200), 0u);
}

TEST(RealtimeSafetyTest, CaptureCopyAllocatesNothingAndDropsWhenFull) {
    // 8 × 256 = 2048 frames per channel fills it, so writes nine and ten are refused.
    CaptureRing ring(8, 2048);
    std::vector<std::vector<float>> ports(8, std::vector<float>(256, 0.5f));
    std::vector<const float*> pointers;
    for (auto& p : ports)
        pointers.push_back(p.data());
    const std::uint64_t before = test::allocationsOnThisThread();
    int stored = 0;
    for (int i = 0; i < 10; ++i)
        stored += ring.write(pointers.data(), 256);
    EXPECT_EQ(test::allocationsOnThisThread() - before, 0u);
    // Full after 8 periods: the rest is dropped whole and memory stays as it was.
    EXPECT_EQ(stored, 8);
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(ring.available(), 2048u);
}

TEST(RealtimeSafetyTest, CaptureRingInterleavesAcrossTheWrap) {
    // Two channels of ten frames each, small enough to force a wrap.
    CaptureRing ring(2, 10);
    std::vector<float> left{1, 2, 3, 4, 5, 6, 7};
    std::vector<float> right{-1, -2, -3, -4, -5, -6, -7};
    const float* ports[] = {left.data(), right.data()};
    ASSERT_TRUE(ring.write(ports, 7));
    std::vector<float> out(14);
    ASSERT_TRUE(ring.readInterleaved(out.data(), 6));
    // One frame was left unread at slot 6, so these seven land in slots 7, 8, 9, 0, 1, 2, 3 and
    // eight are held.
    ASSERT_TRUE(ring.write(ports, 7)); // wraps past slot 9
    // Asking for more than the eight held fails and consumes nothing: the next read still starts
    // at the leftover frame.
    EXPECT_FALSE(ring.readInterleaved(out.data(), 9));
    ASSERT_TRUE(ring.readInterleaved(out.data(), 7));
    // Each frame comes out left then right: the leftover 7/−7 first, then 1 to 6 of the second
    // write, read across the wrap.
    EXPECT_EQ(out, (std::vector<float>{7, -7, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}));
    EXPECT_EQ(ring.available(), 1u);
}

} // namespace
} // namespace qv
