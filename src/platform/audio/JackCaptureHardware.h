#pragma once

#include "platform/audio/CaptureHardware.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

    // Frames the sessions' rings dropped because the capture queue lagged, over every session so far.
    std::uint64_t droppedFrames() const { return dropped_->load(); }

private:
    std::string clientName_;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace qv
