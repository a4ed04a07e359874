// libFuzzer target: the shared input reader, the configuration line and the frame reader on one stream.
// The first byte picks the channel count; the rest is what the engine's standard input would carry.
#include "core/protocol/EngineProtocol.h"
#include "distribution/EngineConfig.h"
#include "distribution/FrameReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t channels = 1 + data[0] % 33;
    int fd = ::memfd_create("engine-input", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t at = 1;
    while (at < size) {
        auto w = ::write(fd, data + at, size - at);
        if (w <= 0) break;
        at += std::size_t(w);
    }
    ::lseek(fd, 0, SEEK_SET);
    qv::InputStream in(fd);
    try {
        auto line = in.readLine(qv::protocol::kConfigLineLimit);
        if (line && line->size() >= qv::protocol::kConfigLineLimit) std::abort();
        qv::Frame frame;
        for (;;) {
            qv::readFrame(in, channels, frame);
            // Only checked headers get through.
            if (frame.channelCount != channels || frame.frameCount < 1 || frame.frameCount > 8192) std::abort();
            if (!qv::protocol::isSampleRate(frame.sampleRate)) std::abort();
            if (!qv::protocol::thresholdInRange(frame.threshold) || !qv::protocol::holdInRange(frame.hold)) std::abort();
            if (frame.samples.size() != std::size_t(channels) * frame.frameCount) std::abort();
        }
    } catch (const qv::EngineFailure&) {
    }
    ::close(fd);
    return 0;
}
