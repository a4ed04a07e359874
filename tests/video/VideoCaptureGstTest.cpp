// VideoCapture over the real GStreamer pipeline, on the test source.

#include "video/VideoCapture.h"

#include "core/VirtualExecutor.h"
#include "platform/video/GstCameraBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

TEST(VideoCaptureOnGStreamer, TestSourceReachesTheSinkAtFullHdAndThirtyFps) {
    GstCameraBackend backend({.offerTestSource = true});
    VideoCapture capture(backend); // real uptime clock
    std::mutex mutex;
    int frames = 0;
    int width = 0, height = 0;
    capture.setSink([&](const VideoFrame& f) {
        std::lock_guard lock(mutex);
        ++frames;
        width = f.width();
        height = f.height();
    });

    const auto listed = capture.devices();
    ASSERT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const VideoDevice& d) { return d.id == GstCameraBackend::testSourceId; }));

    VirtualExecutor ex; // only runs the start task; the frames come in real time
    std::shared_ptr<VideoCaptureSession> session;
    spawn(ex, [&]() -> Task<void> {
        session = co_await capture.start(GstCameraBackend::testSourceId, VideoQuality::fullHD);
    });
    ex.runUntilIdle();
    capture.queue().sync([] {});
    ex.runUntilIdle();
    ASSERT_TRUE(session);

    // Past the first closed window: fps is measured over a window of at least 1 s.
    std::this_thread::sleep_for(1500ms);
    const VideoReading r = capture.reading();
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    EXPECT_GT(r.fps, 25.0);
    EXPECT_LT(r.fps, 35.0);
    EXPECT_GT(r.receivedAt, 0.0);
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(frames, 30);
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 1080);
    }

    capture.stop();
    capture.queue().sync([] {});
    EXPECT_FALSE(session->running());
    EXPECT_EQ(capture.reading(), VideoReading{});
    int afterStop;
    {
        std::lock_guard lock(mutex);
        afterStop = frames;
    }
    std::this_thread::sleep_for(100ms);
    capture.queue().sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames, afterStop);
}
