#pragma once

#include "platform/audio/CaptureHardware.h"

#include <string>

namespace qv {

// Capture on JACK: a session is a JACK client with one input port per physical capture port of the
// device. Its process callback only copies into a lock-free ring; a pump thread wakes the capture queue,
// which builds the interleaved float blocks and hands them to the delivery.
class JackCaptureHardware : public CaptureHardware {
public:
    explicit JackCaptureHardware(std::string clientName = "quorvel-ingresso");

    bool hasAudioDevice(const std::string& uid) override;
    std::unique_ptr<CaptureSession> createSession(const std::string& uid, std::string& error) override;

    // Frames per delivered block at `rate`: 10 ms.
    static std::uint32_t blockFrames(double rate);

private:
    std::string clientName_;
};

} // namespace qv
