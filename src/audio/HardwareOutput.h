#pragma once

#include "audio/AudioDevice.h"
#include "audio/PcmBuffer.h"
#include "platform/audio/OutputUnit.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

// One real-time output unit on one device: plays one signal on one 1-based physical channel and
// silence on the others. Created, started and stopped on the main thread.
class HardwareOutput {
public:
    // Runs on the real-time thread with the callback's frame count and its buffers (one per channel of
    // `format()`). Writes its signal into buffer channel − 1 and zeros into the others; never waits or
    // allocates; returns 0.
    using Render = std::function<std::int32_t(std::uint32_t frames, OutputBufferList& list)>;

    // Throws AudioFailure; on failure nothing stays allocated.
    HardwareOutput(OutputHardware& hardware, const AudioDevice& device, int channel);
    ~HardwareOutput();
    HardwareOutput(const HardwareOutput&) = delete;
    HardwareOutput& operator=(const HardwareOutput&) = delete;

    // Throws AudioFailure. A failed start leaves the output closed.
    void start(Render render);
    // Returns once the callback can no longer run; never fails; may be repeated.
    void stop();

    // 32-bit float, non-interleaved, one channel per output channel, at the device's rate.
    const PcmFormat& format() const { return format_; }
    bool isOpen() const { return unit_ != nullptr; }

private:
    static std::int32_t callback(void* context, std::uint32_t frames, OutputBufferList* list);

    std::unique_ptr<OutputUnit> unit_;
    Render render_;
    PcmFormat format_;
};

} // namespace qv
