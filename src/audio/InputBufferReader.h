#pragma once

#include "audio/MeterReading.h"
#include "audio/PcmBuffer.h"
#include "core/Uptime.h"
#include "platform/audio/CaptureHardware.h"

#include <functional>

namespace qv {

// Pulls one channel out of a captured block: meters it in place and, when asked, copies it into a mono
// float buffer for a sink. A block it cannot read yields an error reading.
namespace InputBufferReader {

using Sink = std::function<void(const PcmBuffer&)>;

// `channel` is 0-based. `sink`, when given and callable, receives the channel's mono buffer. `now` is
// the uptime stamped as receivedAt.
MeterReading read(const CaptureSampleBuffer& buffer, int channel, const Sink* sink, double now);
inline MeterReading read(const CaptureSampleBuffer& buffer, int channel, const Sink* sink) {
    return read(buffer, channel, sink, uptimeSeconds());
}

} // namespace InputBufferReader
} // namespace qv
