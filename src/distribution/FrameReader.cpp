/*
 * Reads frames from the shared input stream on the reader thread. readFrames takes a spare frame
 * from the queue, fills it through readFrame and offers it. It stops at the first failure or
 * refused offer.
 */
#include "distribution/FrameReader.h"

#include "core/protocol/EngineProtocol.h"
#include "distribution/EngineConfig.h"

#include <bit>

namespace qv {

void readFrame(InputStream& in, std::uint32_t channelCount, Frame& frame) {
    std::uint8_t raw[protocol::kHeaderBytes];
    in.exact(raw, sizeof raw);
    auto h = protocol::decodeHeader(raw);
    // The header is checked against the configured channel count before any sample byte is read,
    // so a bad header never sizes the sample buffer.
    if (protocol::checkHeader(h, channelCount) != protocol::HeaderFault::None) throw EngineFailure("bad frame header");
    frame.sampleRate = h.sampleRate;
    frame.frameCount = h.frameCount;
    frame.channelCount = h.channelCount;
    frame.threshold = h.threshold;
    frame.hold = h.hold;
    const std::size_t count = std::size_t(h.channelCount) * h.frameCount;
    frame.samples.resize(count);
    // On a little-endian host the bytes are read straight into the floats; otherwise they pass
    // through a temporary byte buffer that decodeSamples converts.
    if constexpr (std::endian::native == std::endian::little) {
        in.exact(frame.samples.data(), count * 4);
    } else {
        std::vector<std::uint8_t> bytes(count * 4);
        in.exact(bytes.data(), bytes.size());
        protocol::decodeSamples(bytes.data(), count, frame.samples.data());
    }
}

bool offerFrame(FrameQueue& queue, Frame&& frame, const OneWayFlag& armed) {
    return queue.offer(std::move(frame), armed);
}

void readFrames(InputStream& in, std::uint32_t channelCount, FrameQueue& queue, OneWayFlag& dead,
                const OneWayFlag& armed) noexcept {
    try {
        for (;;) {
            Frame frame = queue.spare();
            readFrame(in, channelCount, frame);
            if (!offerFrame(queue, std::move(frame), armed)) break;
        }
    } catch (...) {
    }
    // Reached on every way out (end of input, bad header, refused offer), since every exception is
    // caught here.
    dead.set();
}

} // namespace qv
