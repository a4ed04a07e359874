#pragma once

#include "platform/video/CameraBackend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::fakes {

// Scripted cameras. open() runs on the capture's queue and the test plays the streaming thread with
// deliver(); everything is guarded, so the test may read the records at any time.
class FakeCameraBackend : public CameraBackend {
public:
    struct Opened {
        std::string id;
        CaptureSize size;
        bool stopped = false;
    };

    std::vector<CameraDevice> devices() override;
    CameraOpenResult open(const std::string& id, CaptureSize size, CameraFrameHandler onFrame) override;

    // Script.
    void setDevices(std::vector<CameraDevice> list);
    // Sizes a camera offers; the largest is the one with the most pixels. Default: 1920×1080 and 1280×720.
    void setSizes(const std::string& id, std::vector<CaptureSize> sizes);
    // Makes opening id fail at step (inputFailed carries text).
    void failAt(const std::string& id, CameraOpenStep step, std::string text = {});
    void clearFailure(const std::string& id);

    // Hands frame to the running session's handler, as the backend's streaming thread would. Returns
    // false when no session runs.
    bool deliver(VideoFrame frame);
    // Calls the handler of the n-th session opened (0-based) even after it was stopped: a frame that was
    // in flight while the session stopped.
    void deliverTo(std::size_t session, VideoFrame frame);

    std::vector<Opened> opened() const; // every successful open, in order
    int openAttempts() const;
    bool running() const; // a session is open and not stopped

private:
    struct Session;
    mutable std::mutex mutex_;
    std::vector<CameraDevice> devices_;
    std::map<std::string, std::vector<CaptureSize>> sizes_;
    std::map<std::string, std::pair<CameraOpenStep, std::string>> failures_;
    std::vector<std::shared_ptr<Opened>> opened_;
    std::vector<CameraFrameHandler> handlers_;
    int attempts_ = 0;
};

// Camera access answered when the test says so.
class FakeCameraPermission : public CameraPermission {
public:
    void requestAccess(const std::string& deviceId, std::function<void(bool)> done) override;
    // Answers the oldest open request; false when none is open.
    bool answer(bool granted);
    // Answers every request at once with this, when set.
    std::optional<bool> automatic;
    std::vector<std::string> asked; // device ids, in order
    std::size_t open() const { return pending_.size(); }

private:
    std::vector<std::function<void(bool)>> pending_;
};

} // namespace qv::fakes
