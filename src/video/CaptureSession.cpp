/*
 * A mutex guards the running flag, the listener and the newest frame. publish stores each frame
 * and calls the listener outside the lock. Clearing the listener or stopping drops the kept frame.
 */
#include "video/CaptureSession.h"

#include <utility>

namespace qv {

bool VideoCaptureSession::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void VideoCaptureSession::setFrameListener(std::function<void()> listener) {
    // Declared before the lock, so the swapped-out frame is destroyed only after the lock is
    // released.
    VideoFrame dropped;
    std::lock_guard lock(mutex_);
    if (listener) {
        listener_ = std::make_shared<const std::function<void()>>(std::move(listener));
    } else {
        listener_.reset();
        std::swap(dropped, latest_);
    }
}

VideoFrame VideoCaptureSession::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void VideoCaptureSession::publish(const VideoFrame& frame) {
    std::shared_ptr<const std::function<void()>> listener;
    VideoFrame previous; // released after the lock: releasing may unmap a camera buffer
    {
        std::lock_guard lock(mutex_);
        // With no listener, frames are not kept at all.
        if (!listener_) return;
        previous = std::exchange(latest_, frame);
        // The copied pointer keeps this closure alive even if setFrameListener replaces it
        // meanwhile.
        listener = listener_;
    }
    (*listener)();
}

void VideoCaptureSession::stop() {
    // The camera stops before the lock is taken.
    camera_->stop();
    VideoFrame dropped;
    std::lock_guard lock(mutex_);
    running_ = false;
    std::swap(dropped, latest_);
}

} // namespace qv
