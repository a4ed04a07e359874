/*
 * Tests InputCapture, which opens a capture session on FakeCaptureHardware and reads each
 * delivered buffer on its own queue. It hands a chosen floor channel to a mono sink and any extra
 * channels to an external sink, and keeps meter readings until takeReading collects them. The
 * fixture runs start as a coroutine on a VirtualExecutor. After each delivery it syncs the capture
 * queue with an empty job, so the buffer's effects are visible before the checks. The tests cover
 * start failures, routing and order, allocations per extra channel, errors that hold back sinks,
 * interval peaks and stale sessions.
 */
#include "audio/InputCapture.h"

#include "AllocationCounter.h"
#include "audio/AudioFailure.h"
#include "core/VirtualExecutor.h"
#include "fakes/FakeCaptureHardware.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using test::FakeCaptureHardware;

struct InputCaptureTest : ::testing::Test {
    VirtualExecutor ex;
    FakeCaptureHardware hw;
    std::unique_ptr<InputCapture> capture;

    void SetUp() override {
        hw.devices.insert("jack:system");
        // The capture's clock is the virtual executor's now(), so receivedAt can be compared
        // exactly with ex.now().
        capture = std::make_unique<InputCapture>(hw, [this] { return ex.now(); });
    }

    // Runs start to its end; returns the failure text, or "" on success.
    std::string start(int channel, std::vector<int> external = {}, std::string uid = "jack:system") {
        // The text "pending" is returned if start has not finished after 100 rounds.
        std::string failure = "pending";
        spawn(ex, [&, uid, channel, external]() -> Task<void> {
            try {
                co_await capture->start(uid, channel, external);
                failure = "";
            } catch (const AudioFailure& f) {
                failure = f.message();
            }
        });
        // Each round runs both the executor and the capture queue, so a start that needs work on
        // either can progress.
        for (int i = 0; i < 100 && failure == "pending"; ++i) {
            ex.runUntilIdle();
            flush();
        }
        ex.runUntilIdle();
        return failure;
    }
    // An empty sync returns only after every job queued before it has run.
    void flush() { capture->queue().sync([] {}); }
    void deliver(CaptureSampleBuffer b) {
        // An ASSERT failure here only returns from deliver; the calling test goes on.
        ASSERT_TRUE(hw.deliver(std::move(b)));
        flush();
    }
};

// Channel c carries the constant (c + 1) / 10, so every buffer tells which channel it came from.
CaptureSampleBuffer block(int channels, int frames = 480, double rate = 48000.0) {
    return FakeCaptureHardware::interleaved(rate, channels, frames, [](int, int c) { return (c + 1) / 10.0f; });
}

// For every failure, start must leave no live session; any buffer the fake still accepts
// afterwards must leave the reading unstamped.
TEST_F(InputCaptureTest, StartFailuresLeaveNoSession) {
    struct Case {
        void (*arrange)(FakeCaptureHardware&);
        std::string text;
    };
    const Case cases[] = {
        {[](FakeCaptureHardware& h) { h.devices.clear(); },
         "Ingresso non disponibile per l\u2019acquisizione. Aggiorna i dispositivi e riseleziona la scheda."},
        {[](FakeCaptureHardware& h) { h.inputError = "Server audio JACK non raggiungibile (stato 17)."; },
         "Server audio JACK non raggiungibile (stato 17)."},
        {[](FakeCaptureHardware& h) { h.refuseInput = true; }, "Impossibile aprire questo ingresso."},
        {[](FakeCaptureHardware& h) { h.refuseOutput = true; }, "Formato di acquisizione non disponibile."},
        {[](FakeCaptureHardware& h) { h.failToRun = true; }, "La scheda non ha avviato l\u2019acquisizione."},
    };
    for (const auto& c : cases) {
        // The capture holds this same hw object, so assigning a fresh fake resets what it talks
        // to.
        hw = FakeCaptureHardware{};
        hw.devices.insert("jack:system");
        c.arrange(hw);
        EXPECT_EQ(start(1), c.text);
        EXPECT_EQ(hw.sessionsAlive, 0);
        if (hw.deliver(block(2))) {
            flush();
            EXPECT_EQ(capture->takeReading().reading.receivedAt, 0.0); // ignored
        }
    }
}

TEST_F(InputCaptureTest, FloorChannelReachesTheSinkAsMonoAndIsMetered) {
    std::vector<float> floor;
    capture->setSink([&](const PcmBuffer& b) {
        EXPECT_EQ(b.format(), *PcmFormat::mono(48000.0));
        floor.assign(b.floatData(0), b.floatData(0) + b.frameLength());
    });
    // Channels passed to start count from 1: channel 2 is the block's second channel, constant
    // 0.2.
    ASSERT_EQ(start(2), "");
    deliver(block(2));
    ASSERT_EQ(floor.size(), 480u);
    EXPECT_EQ(floor[0], 0.2f);
    const auto take = capture->takeReading();
    // 20 · log10(0.2) is about -13.98 dB.
    EXPECT_NEAR(take.reading.peakDB, 20 * std::log10(0.2), 1e-5);
    EXPECT_EQ(take.reading.channels, 2);
    EXPECT_EQ(take.reading.receivedAt, ex.now()); // stamped by the capture's clock
    EXPECT_TRUE(take.externalReadings.empty());

    // Without a sink the floor stops, the meter goes on.
    capture->setSink(nullptr);
    floor.clear();
    deliver(block(2));
    EXPECT_TRUE(floor.empty());
    EXPECT_GT(capture->takeReading().reading.receivedAt, 0.0);
}

TEST_F(InputCaptureTest, FloorChannelBeyondTheCardPublishesTheError) {
    bool called = false;
    capture->setSink([&](const PcmBuffer&) { called = true; });
    // Start accepts channel 3 on a card whose blocks carry only 2; the refusal shows up per block,
    // as the reading's error.
    ASSERT_EQ(start(3), "");
    deliver(block(2));
    deliver(block(2));
    EXPECT_FALSE(called);
    EXPECT_EQ(capture->takeReading().reading.error,
              std::optional<std::string>("La scheda non fornisce il canale o il formato audio richiesto."));
}

TEST_F(InputCaptureTest, ExternalModeHandsFloorAndLanguagesInOrder) {
    std::vector<float> floor;
    std::vector<float> firsts;
    capture->setSink([&](const PcmBuffer& b) { floor.assign(b.floatData(0), b.floatData(0) + b.frameLength()); });
    capture->setExternalSink([&](const std::vector<PcmBuffer>& list) {
        firsts.clear();
        for (const auto& b : list)
            firsts.push_back(b.floatData(0)[0]);
    });
    // The external list holds the floor first, then the languages in the order given: channels 2,
    // 5, 1 give 0.2, 0.5, 0.1.
    ASSERT_EQ(start(2, {5, 1}), "");
    deliver(block(8));
    EXPECT_EQ(firsts, (std::vector<float>{0.2f, 0.5f, 0.1f}));
    ASSERT_EQ(floor.size(), 480u);
    EXPECT_EQ(floor[0], 0.2f);
    const auto take = capture->takeReading();
    ASSERT_EQ(take.externalReadings.size(), 3u);
    // Index 1 is channel 5, constant 0.5.
    EXPECT_NEAR(take.externalReadings[1].peakDB, 20 * std::log10(0.5), 1e-5);
    EXPECT_NEAR(take.reading.peakDB, 20 * std::log10(0.2), 1e-5); // the floor is shown
}

// External mode copies each channel once, out of the block into its mono buffer: every further channel
// costs the capture queue one allocation, the buffer the sink receives, and no second copy of it.
TEST_F(InputCaptureTest, ExternalBuffersReachTheSinkWithoutASecondCopy) {
    // Each call to allocationsPerBlock restarts the capture, which replaces the running session.
    std::size_t handed = 0;
    capture->setExternalSink([&](const std::vector<PcmBuffer>& list) { handed = list.size(); });
    auto allocationsPerBlock = [&](std::vector<int> languages) {
        EXPECT_EQ(start(1, std::move(languages)), "");
        deliver(block(8)); // the first block sizes what later blocks reuse
        std::uint64_t before = 0;
        // The counter is per thread, so it is read inside a job on the capture queue, where the
        // blocks are processed.
        capture->queue().sync([&] { before = test::allocationsOnThisThread(); });
        deliver(block(8));
        std::uint64_t after = 0;
        capture->queue().sync([&] { after = test::allocationsOnThisThread(); });
        return after - before;
    };
    const std::uint64_t three = allocationsPerBlock({2, 3});
    EXPECT_EQ(handed, 3u);
    const std::uint64_t seven = allocationsPerBlock({2, 3, 4, 5, 6, 7});
    EXPECT_EQ(handed, 7u);
    // Three buffers are the floor plus two languages; seven are the floor plus six. Four more
    // channels cost exactly four more allocations, one each.
    EXPECT_EQ(seven - three, 4u);
}

TEST_F(InputCaptureTest, FailingLanguageHoldsBackBothSinks) {
    int calls = 0;
    capture->setSink([&](const PcmBuffer&) { ++calls; });
    capture->setExternalSink([&](const std::vector<PcmBuffer>&) { ++calls; });
    // Channel 9 lies past the 8-channel block, while channel 3 is readable.
    ASSERT_EQ(start(1, {3, 9}), "");
    deliver(block(8));
    EXPECT_EQ(calls, 0);
    const auto take = capture->takeReading();
    // One failing language withholds the floor and the external list alike.
    ASSERT_EQ(take.externalReadings.size(), 3u);
    EXPECT_FALSE(take.externalReadings[1].error);
    EXPECT_TRUE(take.externalReadings[2].error);
    // The main reading carries the failing language's error.
    EXPECT_EQ(take.reading.error, take.externalReadings[2].error);
}

TEST_F(InputCaptureTest, IntervalKeepsPeakAndClipUntilTheTake) {
    ASSERT_EQ(start(1), "");
    deliver(FakeCaptureHardware::interleaved(48000.0, 1, 480, [](int i, int) { return i == 7 ? 1.0f : 0.1f; }));
    deliver(block(1));
    // The first block peaks at 1.0 on frame 7, which is 0 dB and clipped; the second is a constant
    // 0.1. The peak keeps the interval's maximum, while the RMS is only the latest block's: -20
    // dB.
    auto take = capture->takeReading();
    EXPECT_TRUE(take.reading.clipped);
    EXPECT_EQ(take.reading.peakDB, 0.0);
    EXPECT_NEAR(take.reading.rmsDB, 20 * std::log10(0.1), 1e-5); // the latest RMS

    // No buffer since: the same peak, clip cleared, time unchanged.
    const auto again = capture->takeReading();
    EXPECT_FALSE(again.reading.clipped);
    EXPECT_EQ(again.reading.peakDB, take.reading.peakDB);
    EXPECT_EQ(again.reading.receivedAt, take.reading.receivedAt);
    deliver(block(1));
    // The new block alone sets the peak: 0.1, that is -20 dB.
    EXPECT_NEAR(capture->takeReading().reading.peakDB, 20 * std::log10(0.1), 1e-5); // a new interval
}

// Sessions are counted from 0.
TEST_F(InputCaptureTest, BuffersAfterStopOrFromAnOldSessionAreIgnored) {
    int calls = 0;
    capture->setSink([&](const PcmBuffer&) { ++calls; });
    ASSERT_EQ(start(1), "");
    capture->stop();
    deliver(block(2));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(capture->takeReading().reading.receivedAt, 0.0);
    EXPECT_EQ(hw.sessionsAlive, 0);

    ASSERT_EQ(start(1), "");
    ASSERT_EQ(start(2), ""); // stops the running session inside the same job
    EXPECT_EQ(hw.sessionsAlive, 1);
    // Three sessions were created: one before stop and two here.
    EXPECT_EQ(hw.sessionsCreated, 3);
    // Session 1 is the one start(1) opened just above.
    ASSERT_TRUE(hw.deliverFrom(1, block(2))); // a block still in flight from the replaced session
    flush();
    EXPECT_EQ(calls, 0);
    deliver(block(2));
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace qv
