#pragma once

#include "audio/AudioDevice.h"
#include "audio/HardwareOutput.h"
#include "audio/MeterMailbox.h"

#include <memory>

namespace qv {

// A 1 s, 440 Hz burst at −30 dBFS with 10 ms linear fades on one output channel, metered through its
// mailbox. Main thread only, except for the render closure.
class TestTone {
public:
    static constexpr double angularRate = 2764.601535159018; // 2π × 440 rad/s
    static constexpr double amplitude = 0.0316228;           // −30 dBFS peak
    static constexpr double fadeSeconds = 0.01;

    explicit TestTone(OutputHardware& hardware);
    ~TestTone();
    TestTone(const TestTone&) = delete;
    TestTone& operator=(const TestTone&) = delete;

    // Throws AudioFailure; after a failure the tone is silent with a fresh mailbox.
    void play(const AudioDevice& device, int channel);
    // Never fails; may be repeated. Renews the mailbox.
    void stop();

    // The mailbox of the current burst; replaced at every stop.
    const std::shared_ptr<MeterMailbox>& mailbox() const { return mailbox_; }
    bool isPlaying() const { return output_ != nullptr; }

    // Sample n of the burst at `rate`, as the render closure computes it.
    static float sample(std::uint64_t n, double rate);

private:
    OutputHardware& hardware_;
    std::unique_ptr<HardwareOutput> output_;
    std::shared_ptr<MeterMailbox> mailbox_;
};

} // namespace qv
