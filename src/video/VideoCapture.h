#pragma once

#include "core/SerialQueue.h"
#include "core/Task.h"
#include "core/Uptime.h"
#include "platform/video/CameraBackend.h"
#include "video/CaptureSession.h"
#include "video/VideoDevice.h"
#include "video/VideoQuality.h"
#include "video/VideoReading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// Lists the cameras and runs one of them. Set-up, stop, sink installation and every frame run on one
// serial queue, so they happen in the order requested; only the reading is shared, under a lock.
class VideoCapture {
public:
    using Sink = std::function<void(const VideoFrame&)>;
    using Clock = std::function<double()>;

    static constexpr const char* queueLabel = "it.zarvoli.regia.video";

    explicit VideoCapture(CameraBackend& backend, Clock clock = uptimeSeconds);
    ~VideoCapture();
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // The cameras present now, sorted by name (code-point order after NFC, case-sensitive, stable).
    std::vector<VideoDevice> devices() const;

    // Enqueues the replacement of the frame sink; none removes it. Returns at once.
    void setSink(Sink sink);
    // Enqueues the set-up job and suspends the calling task until it ends. Throws AudioFailure with the
    // operator's text, or CameraPlatformError with the platform's own text.
    Task<std::shared_ptr<VideoCaptureSession>> start(std::string uid, VideoQuality quality);
    // Enqueues the stop job. Returns at once.
    void stop();

    // A copy of the reading, taken under the lock.
    VideoReading reading() const;
    SerialQueue& queue() { return queue_; }

private:
    std::shared_ptr<VideoCaptureSession> setUp(const std::string& uid, VideoQuality quality);
    void stopSession();
    void cameraFrame(std::uint64_t serial, VideoFrame frame);
    void captureOutput(std::uint64_t serial, const VideoFrame& frame);

    CameraBackend& backend_;
    Clock clock_;
    mutable std::mutex lock_; // guards reading_ only
    VideoReading reading_;
    // Queue only.
    Sink sink_;
    std::shared_ptr<VideoCaptureSession> session_;
    std::int64_t frameCount_ = 0;
    double firstFrame_ = 0;
    std::uint64_t nextSerial_ = 0;
    // At most one frame waits for the queue; a frame arriving meanwhile is dropped, like a late frame.
    std::atomic<bool> framePending_{false};
    SerialQueue queue_{queueLabel}; // last: it drains and joins before the fields above go
};

// Sorts by name as the source picker lists them; equal names keep their order.
std::vector<VideoDevice> sortedByName(std::vector<VideoDevice> devices);

} // namespace qv
