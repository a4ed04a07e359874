#pragma once

#include "platform/video/CameraBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

// One running capture, as the video console holds it. The preview watches it: while a frame listener is
// set, the session keeps the newest frame for it and calls the listener after each one.
class VideoCaptureSession {
public:
    VideoCaptureSession(std::unique_ptr<CameraSession> camera, std::uint64_t serial)
        : camera_(std::move(camera)), serial_(serial) {}
    VideoCaptureSession(const VideoCaptureSession&) = delete;
    VideoCaptureSession& operator=(const VideoCaptureSession&) = delete;

    CaptureSize size() const { return camera_->size(); }
    std::uint64_t serial() const { return serial_; }
    bool running() const;

    // Any thread. The listener runs on the video queue and must return at once; none removes it and
    // drops the kept frame.
    void setFrameListener(std::function<void()> listener);
    // The newest frame since a listener was set; an unformatted frame when there is none.
    VideoFrame latestFrame() const;

    // On the video queue only.
    void publish(const VideoFrame& frame);
    void stop();

private:
    std::unique_ptr<CameraSession> camera_;
    std::uint64_t serial_;
    mutable std::mutex mutex_; // guards the fields below, held only to copy or swap them
    bool running_ = true;
    std::shared_ptr<const std::function<void()>> listener_; // shared, so a frame copies no closure
    VideoFrame latest_;
};

} // namespace qv
