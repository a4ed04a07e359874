#pragma once

// The camera seam: discovery, opening a capture at a size, and camera access. The console's video code
// reaches cameras only through these interfaces; GStreamer stands behind them in the application and a
// scripted fake in the unit tests.

#include "platform/video/VideoFrame.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

struct CameraDevice {
    std::string id;   // stable across plugging order and restarts
    std::string name; // the display name
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// The capture size to open; 0 × 0 asks for the largest size the camera offers.
struct CaptureSize {
    int width = 0;
    int height = 0;
    bool largest() const { return width == 0 && height == 0; }
    friend bool operator==(CaptureSize, CaptureSize) = default;
};

// Which step of opening a capture refused it.
enum class CameraOpenStep {
    deviceMissing,  // no device with that id, not a video device, or not connected
    inputFailed,    // the device could not be opened; platformText says why
    inputRefused,   // the capture would not take the device
    sizeRefused,    // the camera does not offer the size
    outputRefused,  // the frame output could not be attached
    notRunning,     // the capture did not reach the running state
};

// The platform's own error when a device cannot be opened (busy, no rights). Its text is shown unchanged.
class CameraPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One running capture. Frames arrive on a thread of the backend until stop() returns.
class CameraSession {
public:
    virtual ~CameraSession() = default;
    // Stops the capture; once it returns, no further frame is delivered. Idempotent.
    virtual void stop() = 0;
    // The size frames are delivered at.
    virtual CaptureSize size() const = 0;
};

// Called on the backend's streaming thread for every frame; it must return quickly and never block.
using CameraFrameHandler = std::function<void(VideoFrame)>;

struct CameraOpenResult {
    std::unique_ptr<CameraSession> session; // set on success
    CameraOpenStep failedStep = CameraOpenStep::deviceMissing;
    std::string platformText; // for inputFailed
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // The cameras present now, in discovery order.
    virtual std::vector<CameraDevice> devices() = 0;
    // Opens and starts the camera id at size; frames go to onFrame until the session stops.
    virtual CameraOpenResult open(const std::string& id, CaptureSize size, CameraFrameHandler onFrame) = 0;
};

// Camera access. Linux has no prompt: access is granted when the device can be opened.
class CameraPermission {
public:
    virtual ~CameraPermission() = default;
    // Answers once, on any thread, possibly before returning.
    virtual void requestAccess(const std::string& deviceId, std::function<void(bool granted)> done) = 0;
};

} // namespace qv
