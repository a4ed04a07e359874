#pragma once

#include "distribution/FrameQueue.h"
#include "distribution/InputStream.h"

namespace qv {

// Reads one frame into frame (its storage reused): the header is checked before any sample is read.
// Throws EngineFailure on a bad header or the end of input.
void readFrame(InputStream& in, std::uint32_t channelCount, Frame& frame);

// Puts one frame into the queue without waiting. A full queue drops its oldest frame before arming and
// refuses the frame (false: the run must end) once armed. Only one thread may offer.
bool offerFrame(FrameQueue& queue, Frame&& frame, const OneWayFlag& armed);

// The reader thread's body: frames into the queue until the input ends, a header is bad, or the queue
// is full once armed; then sets dead. Before arming a full queue drops its oldest frame.
void readFrames(InputStream& in, std::uint32_t channelCount, FrameQueue& queue, OneWayFlag& dead,
                const OneWayFlag& armed) noexcept;

} // namespace qv
