#pragma once

#include "platform/video/CameraBackend.h"

#include <chrono>

namespace qv {

// Cameras through GStreamer: V4L2 devices found by the device monitor, captured as
// source → [jpegdec] → videoconvert → NV12 full range at the size → appsink (late frames dropped).
class GstCameraBackend : public CameraBackend {
public:
    struct Options {
        // Offer GStreamer's test pattern as a camera: only for tests and machines without a camera.
        bool offerTestSource = false;
        // How long the capture may take to reach the running state.
        std::chrono::milliseconds startTimeout{5000};
    };

    static constexpr const char* testSourceId = "test:videotestsrc";
    static constexpr const char* testSourceName = "Sorgente di prova";

    // Initialises GStreamer; throws CameraPlatformError when it cannot.
    explicit GstCameraBackend(Options options);
    GstCameraBackend() : GstCameraBackend(Options{}) {}

    std::vector<CameraDevice> devices() override;
    CameraOpenResult open(const std::string& id, CaptureSize size, CameraFrameHandler onFrame) override;

    // The device node of a camera now present (e.g. "/dev/video0"); empty for the test source or an unknown id.
    std::string devicePath(const std::string& id);

private:
    Options options_;
};

// Grants access when the camera's device node opens for reading and writing; refuses on a permission
// error (a user outside the video group). Other errors are left to the capture set-up to report.
class DeviceNodePermission : public CameraPermission {
public:
    explicit DeviceNodePermission(GstCameraBackend& backend) : backend_(backend) {}
    void requestAccess(const std::string& deviceId, std::function<void(bool)> done) override;

private:
    GstCameraBackend& backend_;
};

} // namespace qv
