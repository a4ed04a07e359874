// The real GStreamer camera path, run on the test source (the machines have no camera).

#include "platform/video/GstCameraBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// A frame sink shared between the capture thread and the test; the handler captures this, so the
// object must outlive the session.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VideoFrame> frames;
    // Atomic so the test can read the count without taking the mutex.
    std::atomic<int> count{0};

    CameraFrameHandler handler() {
        return [this](VideoFrame f) {
            std::lock_guard lock(mutex);
            // Only the first three frames are kept, but every frame is counted.
            if (frames.size() < 3) frames.push_back(std::move(f)); // keeping a few must not stall the source
            ++count;
            changed.notify_all();
        };
    }
    // Waits until at least n frames have been counted and returns false on timeout; the predicate
    // is re-checked, so spurious wakeups are harmless.
    bool waitFor(int n, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
};

bool hasTestSource(const std::vector<CameraDevice>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const CameraDevice& d) { return d.id == GstCameraBackend::testSourceId; });
}

} // namespace

TEST(GstCameraBackend, OffersTheTestSourceOnlyWhenAskedFor) {
    GstCameraBackend plain;
    EXPECT_FALSE(hasTestSource(plain.devices()));
    // Without offerTestSource the test source is neither listed nor openable.
    CameraOpenResult refused = plain.open(GstCameraBackend::testSourceId, {1920, 1080}, [](VideoFrame) {});
    EXPECT_FALSE(refused.session);
    EXPECT_EQ(refused.failedStep, CameraOpenStep::deviceMissing);

    GstCameraBackend withTest({.offerTestSource = true});
    EXPECT_TRUE(hasTestSource(withTest.devices()));
    // The test source has no device node, so its path is empty.
    EXPECT_EQ(withTest.devicePath(GstCameraBackend::testSourceId), "");
}

TEST(GstCameraBackend, UnknownCameraIsMissing) {
    GstCameraBackend backend({.offerTestSource = true});
    // An id not in the device list fails at the device step, before any pipeline is built.
    CameraOpenResult r = backend.open("v4l2:by-id:usb-none-video-index0", {1920, 1080}, [](VideoFrame) {});
    EXPECT_FALSE(r.session);
    EXPECT_EQ(r.failedStep, CameraOpenStep::deviceMissing);
}

TEST(GstCameraBackend, TestSourceDeliversNv12FullHdAtThirtyFramesPerSecond) {
    GstCameraBackend backend({.offerTestSource = true});
    Collected got;
    CameraOpenResult r = backend.open(GstCameraBackend::testSourceId, {1920, 1080}, got.handler());
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session->size(), (CaptureSize{1920, 1080}));
    // The clock starts only after the first frame, so pipeline start-up does not lower the
    // measured rate.
    ASSERT_TRUE(got.waitFor(1));
    const auto t0 = std::chrono::steady_clock::now();
    const int c0 = got.count;
    std::this_thread::sleep_for(1s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For example, 30 frames over 1.0 s gives 30 fps; the 24 to 36 bounds allow 20 percent either
    // way.
    const double fps = (got.count - c0) / seconds;
    EXPECT_GT(fps, 24.0);
    EXPECT_LT(fps, 36.0);
    r.session->stop();
    const int afterStop = got.count;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got.count, afterStop) << "no frame may arrive once stop returned";

    std::lock_guard lock(got.mutex);
    ASSERT_FALSE(got.frames.empty());
    const VideoFrame& f = got.frames.front();
    ASSERT_TRUE(f.hasFormat());
    EXPECT_EQ(f.width(), 1920);
    EXPECT_EQ(f.height(), 1080);
    // Strides may be padded beyond the width but never be shorter.
    EXPECT_GE(f.lumaStride(), 1920);
    // NV12 interleaves U and V at half width, so a chroma row also holds at least width bytes.
    EXPECT_GE(f.chromaStride(), 1920);
    EXPECT_GT(f.timestampMicros(), 0);
    // The default pattern starts with a white bar: full-range luma near 235 or above.
    EXPECT_GT(f.luma()[10], 200);
    // The frames kept outlive the session that made them.
    r.session.reset();
    EXPECT_GT(f.luma()[10], 200);
}

TEST(GstCameraBackend, TestSourceSizes) {
    GstCameraBackend backend({.offerTestSource = true});
    struct Case {
        CaptureSize asked;
        CaptureSize delivered;
    };
    // A zero size means no preference and yields the 1920x1080 default.
    for (const Case& c : {Case{{1280, 720}, {1280, 720}}, Case{{0, 0}, {1920, 1080}}}) {
        Collected got;
        CameraOpenResult r = backend.open(GstCameraBackend::testSourceId, c.asked, got.handler());
        ASSERT_TRUE(r.session);
        EXPECT_EQ(r.session->size(), c.delivered);
        ASSERT_TRUE(got.waitFor(1));
        // Stopped before taking the lock so the capture thread cannot block in the handler while
        // the test holds the mutex.
        r.session->stop();
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.frames.front().width(), c.delivered.width);
        EXPECT_EQ(got.frames.front().height(), c.delivered.height);
    }
}

TEST(GstCameraBackend, PermissionGrantsTheTestSource) {
    GstCameraBackend backend({.offerTestSource = true});
    DeviceNodePermission permission(backend);
    int answers = 0;
    bool granted = false;
    permission.requestAccess(GstCameraBackend::testSourceId, [&](bool g) {
        ++answers;
        granted = g;
    });
    // Checked right after the call returns, so the answer must come exactly once and before
    // requestAccess returns.
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(granted);
}
