/*
 * Tests VideoCapture against a fake camera backend on a virtual executor, with the capture's clock
 * read from that executor. Covers frame-rate windows, frames that must be dropped, failure texts,
 * the mapping from quality to size, stop and sink ordering, device sorting and quality raw values.
 * Work moves between the main loop and the capture's own queue, so the helpers drain both. They
 * drain the queue by syncing an empty job on it, which returns once every earlier job on that
 * queue has run. Each start runs as a spawned coroutine whose result or exception is gathered into
 * an Outcome.
 */
#include "video/VideoCapture.h"

#include "audio/AudioFailure.h"
#include "core/VirtualExecutor.h"
#include "fakes/FakeCamera.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Expected user texts that more than one test checks: the one for a missing source and the one for
// an unsupported quality.
const std::string missingText = "Sorgente video non disponibile. Aggiorna l’elenco e riselezionala.";
const std::string qualityText = "La sorgente non supporta questa qualità. Prova Automatico o HD 720p.";

// The result of one start. It holds either the session, or the exception text together with which
// of the two exception kinds was caught.
struct Outcome {
    std::shared_ptr<VideoCaptureSession> session;
    std::string error;
    bool platformError = false;
    bool audioFailure = false;
};

class VideoCaptureTest : public ::testing::Test {
protected:
    VirtualExecutor ex;
    fakes::FakeCameraBackend cameras;
    // The capture reads time from the virtual executor, so ex.advance() alone decides when a rate
    // window closes.
    VideoCapture capture{cameras, [this] { return ex.now(); }};

    void SetUp() override { cameras.setDevices({{"cam-a", "Camera A"}, {"cam-b", "Camera B"}}); }

    // Lets queued work on both sides run: the main loop, then the video queue, then the main loop again.
    void settle() {
        ex.runUntilIdle();
        capture.queue().sync([] {});
        ex.runUntilIdle();
    }

    Outcome start(const std::string& uid, VideoQuality q = VideoQuality::fullHD) {
        // Shared optional so the coroutine can store its result after this function has spawned
        // it. If the coroutine never finishes, the EXPECT below fails and an empty Outcome is
        // returned.
        auto out = std::make_shared<std::optional<Outcome>>();
        spawn(ex, [this, out, uid, q]() -> Task<void> {
            Outcome o;
            try {
                // The set-up passes through the capture queue, so the outcome exists only after
                // settle() below.
                o.session = co_await capture.start(uid, q);
            } catch (const AudioFailure& e) {
                // The failure tests expect every non-platform open failure to arrive as this kind,
                // carrying a fixed user text.
                o.error = e.what();
                o.audioFailure = true;
            } catch (const CameraPlatformError& e) {
                // Only this kind carries the backend's own message through unchanged.
                o.error = e.what();
                o.platformError = true;
            }
            *out = o;
        });
        settle();
        EXPECT_TRUE(out->has_value());
        return out->value_or(Outcome{});
    }

    void frame(int w = 1920, int h = 1080) {
        // Delivers one uniform frame of the given size, then syncs the queue so the reading
        // already includes it when the caller looks.
        cameras.deliver(solidFrame(w, h, 0, 16, 128, 128));
        capture.queue().sync([] {});
    }
    void stop() {
        capture.stop();
        capture.queue().sync([] {});
    }
};

} // namespace

TEST_F(VideoCaptureTest, RateWindowsOfAtLeastOneSecond) {
    ASSERT_TRUE(start("cam-a").session);
    // Before any frame the reading equals a default-constructed one, with fps 0.
    EXPECT_EQ(capture.reading(), VideoReading{});
    const double t0 = ex.now();
    // Frames every 0.25 s: the fifth closes the first window (4 frames in 1.0 s), the ninth the next one.
    std::vector<double> fps;
    for (int i = 0; i < 9; ++i) {
        if (i > 0) ex.advance(250ms);
        frame();
        fps.push_back(capture.reading().fps);
    }
    EXPECT_EQ(fps, (std::vector<double>{0, 0, 0, 0, 4, 4, 4, 4, 4}));
    const VideoReading r = capture.reading();
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    // receivedAt is the clock time of the last frame: the ninth, at t0 + 8 × 0.25 s.
    EXPECT_DOUBLE_EQ(r.receivedAt, t0 + 2.0);

    // After a restart the rate is 0 again; frames at 0 and 0.5 s keep it 0, a third at 1.0 s makes 2.0.
    ASSERT_TRUE(start("cam-a").session);
    // Starting again while a session runs replaces it, and the reading returns to its default.
    EXPECT_EQ(capture.reading(), VideoReading{});
    frame();
    ex.advance(500ms);
    frame();
    EXPECT_EQ(capture.reading().fps, 0.0);
    ex.advance(500ms);
    frame();
    EXPECT_DOUBLE_EQ(capture.reading().fps, 2.0);
}

// Stopping must also cut off frames that reach the capture later. Neither the sink nor the reading
// may see them.
TEST_F(VideoCaptureTest, FramesAfterStopAreIgnored) {
    int sunk = 0;
    capture.setSink([&](const VideoFrame&) { ++sunk; });
    ASSERT_TRUE(start("cam-a").session);
    frame();
    EXPECT_EQ(sunk, 1);
    stop();
    EXPECT_FALSE(cameras.running());
    EXPECT_EQ(capture.reading(), VideoReading{});
    // A frame that was already in flight when the camera stopped.
    cameras.deliverTo(0, solidFrame(1920, 1080, 0, 0, 128, 128));
    capture.queue().sync([] {});
    EXPECT_EQ(sunk, 1);
    EXPECT_EQ(capture.reading(), VideoReading{});
}

// After switching to cam-b, a 640×480 frame from cam-a's old session must leave the new session's
// reading at its default.
TEST_F(VideoCaptureTest, FrameOfAnEarlierSessionDoesNotCountInTheNewOne) {
    ASSERT_TRUE(start("cam-a").session);
    ASSERT_TRUE(start("cam-b").session);
    EXPECT_TRUE(cameras.opened()[0].stopped);
    cameras.deliverTo(0, solidFrame(640, 480, 0, 0, 128, 128));
    capture.queue().sync([] {});
    EXPECT_EQ(capture.reading(), VideoReading{});
}

// A frame without a format reaches neither the sink nor the reading.
TEST_F(VideoCaptureTest, UnformattedFramesAreIgnored) {
    int sunk = 0;
    capture.setSink([&](const VideoFrame&) { ++sunk; });
    ASSERT_TRUE(start("cam-a").session);
    cameras.deliver(VideoFrame::unformatted(5));
    capture.queue().sync([] {});
    EXPECT_EQ(sunk, 0);
    EXPECT_EQ(capture.reading(), VideoReading{});
}

TEST_F(VideoCaptureTest, FailuresGiveTheirTextsAndLeaveNoSession) {
    struct Case {
        CameraOpenStep step;
        std::string platform;
        std::string expected;
        bool platformError;
    };
    // Only inputFailed passes the backend text through and raises CameraPlatformError. Every other
    // step gives a fixed text as an AudioFailure.
    const Case cases[] = {
        {CameraOpenStep::deviceMissing, "", missingText, false},
        {CameraOpenStep::inputFailed, "Device '/dev/video0' is busy", "Device '/dev/video0' is busy", true},
        {CameraOpenStep::inputRefused, "", "Impossibile aprire la sorgente video.", false},
        {CameraOpenStep::sizeRefused, "", qualityText, false},
        {CameraOpenStep::outputRefused, "", "Uscita video non disponibile.", false},
        {CameraOpenStep::notRunning, "",
         "Acquisizione video non avviata. Controlla la sorgente e le altre app che la utilizzano.", false},
    };
    for (const Case& c : cases) {
        // A running session with frames, which the failing start must stop first.
        cameras.clearFailure("cam-b");
        ASSERT_TRUE(start("cam-a").session);
        frame();
        ASSERT_NE(capture.reading(), VideoReading{});
        // The next open of cam-b stops at step c.step, after cam-a has been running and counting
        // frames.
        cameras.failAt("cam-b", c.step, c.platform);
        const Outcome o = start("cam-b");
        EXPECT_FALSE(o.session);
        EXPECT_EQ(o.error, c.expected);
        EXPECT_EQ(o.platformError, c.platformError);
        EXPECT_EQ(o.audioFailure, !c.platformError);
        // The failing start has already stopped cam-a, so nothing is left running and the next
        // frame is dropped.
        EXPECT_FALSE(cameras.running());
        EXPECT_EQ(capture.reading(), VideoReading{});
        frame(); // nothing runs: ignored
        EXPECT_EQ(capture.reading(), VideoReading{});
    }
}

// Even an identifier the backend does not know stops the running session before the start fails.
TEST_F(VideoCaptureTest, UnknownIdentifierStopsTheRunningSession) {
    ASSERT_TRUE(start("cam-a").session);
    const Outcome o = start("gone");
    EXPECT_EQ(o.error, missingText);
    EXPECT_TRUE(cameras.opened()[0].stopped);
}

// cam-a offers only 1280×720 and 640×480. fullHD (1920×1080) is refused, hd opens 1280×720, and
// automatic takes the largest offered, which is also 1280×720.
TEST_F(VideoCaptureTest, QualitiesMapToSizes) {
    cameras.setSizes("cam-a", {{1280, 720}, {640, 480}});
    EXPECT_EQ(start("cam-a", VideoQuality::fullHD).error, qualityText);
    auto hd = start("cam-a", VideoQuality::hd).session;
    ASSERT_TRUE(hd);
    EXPECT_EQ(hd->size(), (CaptureSize{1280, 720}));
    auto automatic = start("cam-a", VideoQuality::automatic).session;
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->size(), (CaptureSize{1280, 720}));
    // The size actually requested from the backend for the automatic start.
    EXPECT_EQ(cameras.opened().back().size, (CaptureSize{1280, 720}));
}

// stop() is queued behind the set-up job, so start still resumes with a session, but that session
// is already stopped. Exactly one camera was opened, and it is stopped.
TEST_F(VideoCaptureTest, StopRequestedAfterStartStopsThatStartsSession) {
    bool resumed = false;
    std::shared_ptr<VideoCaptureSession> late;
    spawn(ex, [&]() -> Task<void> {
        late = co_await capture.start("cam-a", VideoQuality::fullHD);
        resumed = true;
    });
    ex.runUntilIdle(); // the set-up job is now queued
    capture.stop();    // queued behind it
    settle();
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->running());
    ASSERT_EQ(cameras.opened().size(), 1u);
    EXPECT_TRUE(cameras.opened()[0].stopped);
    frame();
    EXPECT_EQ(capture.reading(), VideoReading{});
}

// Sink changes are ordered with frames on the capture queue. The first frame comes before any
// sink, and nullptr removes the sink while the reading keeps counting.
TEST_F(VideoCaptureTest, SinkChangesTakeEffectInQueueOrder) {
    ASSERT_TRUE(start("cam-a").session);
    frame(); // before any sink
    std::vector<int> seen;
    capture.setSink([&](const VideoFrame& f) { seen.push_back(f.width()); });
    frame(1920);
    frame(1280);
    capture.setSink(nullptr);
    frame(640);
    EXPECT_EQ(seen, (std::vector<int>{1920, 1280}));
    EXPECT_EQ(capture.reading().width, 640) << "the reading goes on without a sink";
}

// The sink runs before the reading is updated, so inside the sink the width is still 0; afterwards
// it is 1280.
TEST_F(VideoCaptureTest, SinkSeesTheFrameBeforeTheReadingCountsIt) {
    ASSERT_TRUE(start("cam-a").session);
    VideoReading during;
    capture.setSink([&](const VideoFrame&) { during = capture.reading(); });
    frame(1280, 720);
    EXPECT_EQ(during.width, 0);
    EXPECT_EQ(capture.reading().width, 1280);
}

// Names are compared by code point after Unicode normalisation, with no case folding. Uppercase
// "Zeta" (U+005A) sorts before "alpha" (U+0061), and equal names keep their input order.
TEST(VideoDevices, SortedByCodePointsAfterNormalisation) {
    const std::string composed = "Cam\xC3\xA9";     // "Camé" with U+00E9
    const std::string decomposed = "Came\xCC\x81";  // "Came" + U+0301
    std::vector<VideoDevice> list{{"1", "alpha"}, {"2", "Zeta"}, {"3", decomposed}, {"4", "Zeta"}, {"5", composed},
                                  {"6", "Camf"}};
    std::vector<std::string> ids;
    for (const auto& d : sortedByName(list)) ids.push_back(d.id);
    // "Camé" (U+00E9) sorts after "Camf"; both spellings of it are equal and keep discovery order.
    EXPECT_EQ(ids, (std::vector<std::string>{"6", "3", "5", "2", "4", "1"}));
}

// devices() returns the backend's list sorted by name: "Alpha" before "beta".
TEST(VideoDevices, CaptureListsTheBackendsCamerasSorted) {
    fakes::FakeCameraBackend cameras;
    cameras.setDevices({{"b", "beta"}, {"a", "Alpha"}});
    VideoCapture capture(cameras);
    const auto list = capture.devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (VideoDevice{"a", "Alpha"}));
    EXPECT_EQ(list[1], (VideoDevice{"b", "beta"}));
}

// Parsing is exact and case-sensitive: "HD", "fullhd" and the empty string give no quality. Every
// quality round-trips through its raw value.
TEST(VideoQualityValues, RawValuesAndSizes) {
    struct Case {
        const char* raw;
        std::optional<VideoQuality> parsed;
    };
    for (const Case& c : {Case{"fullHD", VideoQuality::fullHD}, Case{"hd", VideoQuality::hd},
                          Case{"automatic", VideoQuality::automatic}, Case{"HD", std::nullopt},
                          Case{"", std::nullopt}, Case{"fullhd", std::nullopt}})
        EXPECT_EQ(videoQualityFromRaw(c.raw), c.parsed) << c.raw;
    for (VideoQuality q : allVideoQualities) EXPECT_EQ(videoQualityFromRaw(rawValue(q)), q);
    EXPECT_EQ(captureSize(VideoQuality::fullHD), (CaptureSize{1920, 1080}));
    EXPECT_EQ(captureSize(VideoQuality::hd), (CaptureSize{1280, 720}));
    // automatic has no fixed size; its size only marks "take the largest the source offers".
    EXPECT_TRUE(captureSize(VideoQuality::automatic).largest());
}
