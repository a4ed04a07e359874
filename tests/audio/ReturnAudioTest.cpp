/*
 * Tests ReturnAudio against a fake output: render and renderFloor convert incoming PCM to mono
 * float at the output rate and append it to a ring, and the output unit's callback drains that
 * ring into one channel while feeding a meter. Whether a block is taken depends on occupancy and
 * autofloor; an occupancy change or stop empties the ring, and a backlog that is too long is
 * replaced by the new block. Converters come from a factory, are reused per input format and are
 * rebuilt after a failure. start stops any running unit before opening a new one, and stop also
 * resets the meter.
 */
#include "audio/ReturnAudio.h"

#include "audio/AudioFailure.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/HeldLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qv {
namespace {

using test::FakeOutputHardware;

const AudioDevice card{3, "jack:system", "Scheda", 8, 8};

// Fills every frame with `value`, with the frame length set to the full capacity so all of them
// count.
PcmBuffer mono(double rate, std::uint32_t frames, float value) {
    auto b = PcmBuffer::make(*PcmFormat::mono(rate), frames);
    b->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        b->floatData(0)[i] = value;
    return *b;
}

struct ReturnAudioTest : ::testing::Test {
    FakeOutputHardware hw;
    void SetUp() override {
        hw.channels["jack:system"] = 8;
        // Output at 48 kHz, so 48 kHz input passes frame for frame: 480 in gives 480 held.
        hw.physical = {48000.0, 8};
    }
    // Frames waiting in the ring for the render callback.
    std::int64_t held(ReturnAudio& r) { return r.ring().state().count; }
};

TEST_F(ReturnAudioTest, GateLetsThroughOnlyWhatTheOccupancyAsksFor) {
    struct Case {
        bool autofloor;
        bool occupied;
        bool floor;
        bool passes;
    };
    // Read row by row: render passes only when occupied, renderFloor only when autofloor is on and
    // the booth is unoccupied; every other pairing drops the block.
    const Case cases[] = {
        {false, true, false, true},  {false, true, true, false}, {false, false, false, false},
        {false, false, true, false}, {true, true, false, true},  {true, true, true, false},
        {true, false, false, false}, {true, false, true, true},
    };
    for (const auto& c : cases) {
        ReturnAudio r(hw);
        r.setAutofloor(c.autofloor);
        r.start(card, 2);
        r.setOccupied(c.occupied);
        const PcmBuffer b = mono(48000.0, 480, 0.25f);
        if (c.floor)
            r.renderFloor(b);
        else
            r.render(b);
        EXPECT_EQ(held(r), c.passes ? 480 : 0) << c.autofloor << c.occupied << c.floor;
    }
}

TEST_F(ReturnAudioTest, NothingConvertsBeforeStartOrAfterStop) {
    ReturnAudio r(hw);
    r.render(mono(48000.0, 480, 0.25f));
    EXPECT_EQ(held(r), 0);
    r.start(card, 1);
    r.render(mono(48000.0, 480, 0.25f));
    // Puts a reading in the meter so that the reset done by stop can be seen.
    r.meter().accumulate(0.5, 1.0, 10);
    EXPECT_EQ(held(r), 480);
    r.stop();
    EXPECT_EQ(held(r), 0);
    // receivedAt of 0 means no reading is waiting.
    EXPECT_EQ(r.meter().consume(1.0).receivedAt, 0.0);
    r.render(mono(48000.0, 480, 0.25f));
    EXPECT_EQ(held(r), 0);
}

TEST_F(ReturnAudioTest, OccupancyChangeEmptiesTheRingButRepeatingItDoesNot) {
    ReturnAudio r(hw);
    r.setAutofloor(true);
    r.start(card, 1);
    r.render(mono(48000.0, 480, 0.1f));
    r.setOccupied(true); // same value
    // The ring is untouched because occupancy already starts out true; the render above passed for
    // the same reason.
    EXPECT_EQ(held(r), 480);
    r.setOccupied(false); // booth left: the translation is thrown away
    EXPECT_EQ(held(r), 0);
    r.renderFloor(mono(48000.0, 480, 0.1f));
    EXPECT_EQ(held(r), 480);
    r.setOccupied(true); // booth back: no floor after the switch
    EXPECT_EQ(held(r), 0);
}

TEST_F(ReturnAudioTest, BacklogPastTheBoundIsReplacedByTheNewBlock) {
    ReturnAudio r(hw);
    r.start(card, 1);
    std::vector<float> old(5000, 0.5f);
    // Appended directly, past the gate, to set up a backlog of 5000 frames.
    r.ring().append(old.data(), 5000, 5760);
    const auto before = r.ring().state();
    r.render(mono(48000.0, 1024, 0.25f));
    EXPECT_EQ(r.ring().state().count, 1024);
    // The read position jumps to the old write position: the backlog is discarded whole rather
    // than trimmed, and only the new block is left.
    EXPECT_EQ(r.ring().state().read, before.write);
}

TEST_F(ReturnAudioTest, OutputCapacityRefusesRatesAndSizesItCannotConvert) {
    // The expected values are the frames scaled by the first rate over the second, plus 64: 441 ×
    // 48000 / 44100 = 480, and 480 + 64 = 544; 480 × 44100 / 48000 = 441, and 441 + 64 = 505.
    EXPECT_EQ(ReturnAudio::outputCapacity(48000.0, 44100.0, 441), std::optional<std::uint32_t>(544));
    EXPECT_EQ(ReturnAudio::outputCapacity(44100.0, 48000.0, 480), std::optional<std::uint32_t>(505));
    EXPECT_EQ(ReturnAudio::outputCapacity(48000.0, 0.0, 480), std::nullopt);
    EXPECT_EQ(ReturnAudio::outputCapacity(48000.0, -48000.0, 480), std::nullopt);
    EXPECT_EQ(ReturnAudio::outputCapacity(48000.0, NAN, 480), std::nullopt);
    // 100000 × 48000 / 0.001 is 4.8e12, past 2^32 ≈ 4.29e9, so no capacity is given.
    EXPECT_EQ(ReturnAudio::outputCapacity(48000.0, 1e-3, 100000), std::nullopt); // beyond 32 bits

    // A buffer claiming rate 0 is dropped, not converted.
    ReturnAudio r(hw);
    r.start(card, 1);
    // Built with PcmFormat directly, so the buffer carries rate 0 all the way to render.
    auto zero = PcmBuffer::make(PcmFormat{0.0, 1, SampleType::float32, false}, 480);
    zero->setFrameLength(480);
    r.render(*zero);
    EXPECT_EQ(held(r), 0);
}

TEST_F(ReturnAudioTest, ConverterIsKeptPerInputFormatAndRetriedAfterFailure) {
    int builds = 0;
    bool refuse = true;
    // The factory counts its calls and, while `refuse` is set, returns null, as a converter that
    // cannot be built would.
    ReturnAudio r(hw, [&](const PcmFormat& in, const PcmFormat& out) -> std::unique_ptr<MonoConverter> {
        ++builds;
        if (refuse)
            return nullptr;
        return MonoConverter::create(in, out);
    });
    r.setAutofloor(true);
    r.start(card, 1);
    r.render(mono(48000.0, 480, 0.1f));
    EXPECT_EQ(held(r), 0); // creation failed: dropped
    refuse = false;
    r.render(mono(48000.0, 480, 0.1f));
    r.render(mono(48000.0, 480, 0.1f));
    // The failed build was not cached: the next render built again and the third reused that
    // converter, so three renders cost two builds.
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(held(r), 960);
    // Lets floor audio through, since autofloor is on, and empties the ring.
    r.setOccupied(false);
    auto stereo = PcmBuffer::make(*PcmFormat::make(44100.0, 2, SampleType::int16, true), 441);
    stereo->setFrameLength(441);
    r.renderFloor(*stereo);
    r.renderFloor(*stereo);
    // The new input format costs one more build, which the second floor block reuses.
    EXPECT_EQ(builds, 3);
}

TEST_F(ReturnAudioTest, TranslationBecomesChannelZeroAtTheOutputRate) {
    ReturnAudio r(hw);
    r.start(card, 1);
    // int16 stereo: the left channel is kept, the right one dropped.
    auto stereo = PcmBuffer::make(*PcmFormat::make(48000.0, 2, SampleType::int16, true), 480);
    stereo->setFrameLength(480);
    for (int i = 0; i < 480; ++i) {
        // Samples are interleaved with left at even indexes; 16384 / 32768 gives the 0.5 expected
        // below.
        stereo->int16Data(0)[2 * i] = 16384;
        stereo->int16Data(0)[2 * i + 1] = -16384;
    }
    r.render(*stereo);
    std::vector<float> got(480);
    ASSERT_TRUE(r.ring().tryRead(got.data(), 480));
    for (float v : got)
        ASSERT_EQ(v, 0.5f);

    // 44.1 kHz in, 48 kHz out: over one second about 48000 frames arrive (less the filter's delay).
    r.stop();
    r.start(card, 1);
    std::int64_t total = 0;
    // 100 blocks of 441 frames at 44.1 kHz make one second of input, which at 48 kHz should give
    // up to 48000 frames.
    for (int k = 0; k < 100; ++k) {
        PcmBuffer b = mono(44100.0, 441, 0.0f);
        for (int i = 0; i < 441; ++i)
            b.floatData(0)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * (k * 441 + i) / 44100.0));
        const std::int64_t before = held(r);
        r.render(b);
        total += held(r) - before;
        // Draining after each block keeps the ring short, so every block's output is counted in
        // `total`.
        std::vector<float> sink(static_cast<std::size_t>(held(r)));
        r.ring().tryRead(sink.data(), held(r));
    }
    EXPECT_GT(total, 47000);
    EXPECT_LE(total, 48000);
}

TEST_F(ReturnAudioTest, RenderClosurePlaysOnlyItsChannelAndMetersIt) {
    ReturnAudio r(hw);
    // OUT 3 is the third buffer, index 2 below.
    r.start(card, 3);
    r.render(mono(48000.0, 100, 0.5f));
    std::vector<std::vector<float>> buffers(8, std::vector<float>(256, 7.0f));
    ASSERT_EQ(hw.render(256, buffers), 0);
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(buffers[c][i], (c == 2 && i < 100) ? 0.5f : 0.0f) << c << " " << i;
    const MeterReading m = r.meter().consume(5.0);
    EXPECT_NEAR(m.peakDB, 20 * std::log10(0.5), 1e-9);
    // Peak 0.5 is about −6.02 dB; the RMS averages over all 256 frames, silence included: √(0.25 ×
    // 100 / 256) = 0.3125, about −10.1 dB.
    EXPECT_NEAR(m.rmsDB, 20 * std::log10(std::sqrt(0.25 * 100 / 256)), 1e-9);
    // The reading is stamped with the time passed to consume.
    EXPECT_EQ(m.receivedAt, 5.0);
}

TEST_F(ReturnAudioTest, BusyRingSilencesOneCallbackWithoutMetering) {
    ReturnAudio r(hw);
    r.start(card, 1);
    r.render(mono(48000.0, 256, 0.5f));
    std::vector<std::vector<float>> buffers(8, std::vector<float>(256, 7.0f));
    {
        test::HeldLock busy(r.ring().lock());
        ASSERT_EQ(hw.render(256, buffers), 0);
    }
    for (const auto& b : buffers)
        for (float v : b)
            ASSERT_EQ(v, 0.0f);
    // With the ring busy this callback skips metering, and its 256 frames stay for the next one.
    EXPECT_EQ(r.meter().consume(5.0).receivedAt, 0.0);
    EXPECT_EQ(held(r), 256);
}

TEST_F(ReturnAudioTest, ChannelBeyondTheBufferListLeavesTheRingAndMetersSilence) {
    ReturnAudio r(hw);
    // OUT 8, while the callback gets only four buffers.
    r.start(card, 8);
    r.render(mono(48000.0, 256, 0.5f));
    std::vector<std::vector<float>> four(4, std::vector<float>(256, 7.0f));
    ASSERT_EQ(hw.render(256, four), 0);
    EXPECT_EQ(held(r), 256);
    const MeterReading m = r.meter().consume(5.0);
    // −80 dB is what silence reads as, and receivedAt shows the callback still metered.
    EXPECT_EQ(m.peakDB, -80.0);
    EXPECT_EQ(m.receivedAt, 5.0);
}

TEST_F(ReturnAudioTest, StartStopsTheRunningOutputFirst) {
    ReturnAudio r(hw);
    r.stop(); // never started: nothing happens
    EXPECT_TRUE(hw.calls.empty());
    r.start(card, 1);
    // The second start replaces the first unit: one unit alive, playing OUT 2.
    r.start(card, 2);
    EXPECT_EQ(hw.unitsAlive, 1);
    EXPECT_EQ(hw.current()->channel, 2);

    hw.channels["jack:system"] = 1;
    // With the card now reporting one output the new start fails, yet the old unit is already
    // gone: start stops first, and a failure leaves nothing playing.
    EXPECT_THROW(r.start(card, 2), AudioFailure);
    EXPECT_FALSE(r.isPlaying());
    EXPECT_EQ(hw.unitsAlive, 0);
}

// Floor, translation and render threads against occupancy switches on the main thread: no deadlock,
// nothing out of order for the sanitizers to find.
TEST_F(ReturnAudioTest, ConcurrentFeedsRenderAndOccupancy) {
    ReturnAudio r(hw);
    r.setAutofloor(true);
    r.start(card, 1);
    std::atomic<bool> done{false};
    auto feed = [&](bool floor) {
        const PcmBuffer b = mono(floor ? 44100.0 : 48000.0, 441, 0.25f);
        while (!done.load())
            floor ? r.renderFloor(b) : r.render(b);
    };
    std::thread floorThread(feed, true);
    std::thread translationThread(feed, false);
    std::thread renderThread([&] {
        std::vector<std::vector<float>> buffers(8, std::vector<float>(256));
        while (!done.load())
            hw.render(256, buffers);
    });
    // The main thread alternates occupancy every step, clears the ring every seventh step and
    // consumes the meter, while the other threads feed and render.
    for (int i = 0; i < 2000; ++i) {
        r.setOccupied(i % 2 == 0);
        if (i % 7 == 0)
            r.ring().clear();
        r.meter().consume(1.0);
    }
    done = true;
    floorThread.join();
    translationThread.join();
    renderThread.join();
    r.stop();
    // stop empties the ring, whatever the threads left in it.
    EXPECT_EQ(held(r), 0);
}

} // namespace
} // namespace qv
