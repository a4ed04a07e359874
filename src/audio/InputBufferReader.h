#pragma once

#include "audio/MeterReading.h"
#include "audio/PcmBuffer.h"
#include "core/Uptime.h"
#include "platform/audio/CaptureHardware.h"

#include <functional>
#include <optional>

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
// The same, with the channel's mono buffer made into `mono` for the caller to keep (left empty when the
// block cannot be read or the buffer cannot be made).
MeterReading read(const CaptureSampleBuffer& buffer, int channel, std::optional<PcmBuffer>& mono, double now);

} // namespace InputBufferReader
} // namespace qv
