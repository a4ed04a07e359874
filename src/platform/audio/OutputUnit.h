#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// One channel buffer handed to a render callback: room for byteSize bytes of 32-bit floats.
struct OutputBuffer {
    float* data = nullptr;
    std::uint32_t byteSize = 0;
};

// The buffers of one render callback, one per output channel of the unit's format.
struct OutputBufferList {
    OutputBuffer* buffers = nullptr;
    std::uint32_t count = 0;
};

// Called on the real-time thread. Must not allocate, lock (try-lock only) or block. Returns a status,
// 0 = no error. `list` may be null.
using OutputRenderCallback = std::int32_t (*)(void* context, std::uint32_t frames, OutputBufferList* list);

// The device side of an output unit.
struct OutputPhysicalFormat {
    double sampleRate = 0.0;
    int channels = 0;
};

// One output unit bound to one device, configured step by step. Every step returns a status (0 = ok) so
// the operator texts that name the step stay in portable code. Destroying the unit disposes of it.
class OutputUnit {
public:
    virtual ~OutputUnit() = default;

    virtual std::int32_t enableOutput() = 0;
    virtual std::int32_t disableInput() = 0;
    // `channel` is the 1-based physical channel the unit will play.
    virtual std::int32_t selectDevice(const std::string& uid, int channel) = 0;
    virtual std::int32_t readPhysicalFormat(OutputPhysicalFormat& format) = 0;
    // 32-bit float, non-interleaved, `channels` channels at `sampleRate`.
    virtual std::int32_t setClientFormat(double sampleRate, int channels) = 0;
    // One entry per physical channel: the client channel it plays, or -1.
    virtual std::int32_t setChannelMap(const std::vector<std::int32_t>& map) = 0;
    virtual std::int32_t setRenderCallback(OutputRenderCallback callback, void* context) = 0;
    virtual std::int32_t initialize() = 0;
    virtual std::int32_t start() = 0;
    // Returns only once the render callback can no longer be running.
    virtual std::int32_t stop() = 0;
    virtual std::int32_t uninitialize() = 0;
};

// The output-unit factory and the channel count of a device as the hardware reports it now.
class OutputHardware {
public:
    virtual ~OutputHardware() = default;

    // Output channels the device has now; every failure yields 0.
    virtual int outputChannels(const std::string& uid) = 0;
    // Whether an output component is available at all.
    virtual bool hasComponent() = 0;
    // Creates a unit. A status of 0 with no unit means the component yielded no instance.
    virtual std::int32_t createUnit(std::unique_ptr<OutputUnit>& unit) = 0;
};

} // namespace qv
