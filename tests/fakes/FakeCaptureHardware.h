#pragma once

#include "platform/audio/CaptureHardware.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qv::test {

// Capture sessions in memory: the test chooses which step refuses and delivers scripted blocks.
class FakeCaptureHardware : public CaptureHardware {
public:
    std::set<std::string> devices; // uids with audio input
    std::string inputError;        // non-empty: creating the device input fails with this text
    bool refuseInput = false;
    bool refuseOutput = false;
    bool failToRun = false;

    int sessionsCreated = 0;
    int sessionsAlive = 0;
    int sessionsRunning = 0;

    bool hasAudioDevice(const std::string& uid) override { return devices.count(uid) > 0; }
    std::unique_ptr<CaptureSession> createSession(const std::string& uid, std::string& error) override;

    // Queues `buffer` for the delivery of the latest session that was given an output, as a real capture
    // would, even if that session has stopped since. False when no session ever got an output.
    bool deliver(CaptureSampleBuffer buffer);
    // The same for the output of the n-th session (0-based) that was given one.
    bool deliverFrom(std::size_t session, CaptureSampleBuffer buffer);

    // An interleaved float block of `frames` × `channels`, sample (i, c) = value(i, c).
    static CaptureSampleBuffer interleaved(double rate, int channels, int frames,
                                           const std::function<float(int frame, int channel)>& value);

private:
    struct Session;
    SerialQueue* queue_ = nullptr;
    std::vector<CaptureSession::Delivery> deliveries_;
};

} // namespace qv::test
