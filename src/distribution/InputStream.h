#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One buffered reader over the engine's standard input, shared by the configuration line and the frame
// reader, so bytes that follow the line feed stay for the frames.
class InputStream {
public:
    // wakeFd, when not -1, is polled beside fd: once readable, every read fails as interrupted.
    explicit InputStream(int fd, int wakeFd = -1);

    // The next line, without its line feed, when the line feed lies within the first limit bytes;
    // nothing when it does not. Throws EngineFailure at the end of input or on interruption.
    std::optional<std::string> readLine(std::size_t limit);

    // Exactly n bytes. Throws EngineFailure at the end of input (even in the middle) or on interruption.
    void exact(void* out, std::size_t n);

    // Whether these bytes sit anywhere in the buffer, already read or not: what the reader keeps.
    bool holds(std::string_view bytes) const;

    // Reads no longer watch wakeFd (the reader thread leaves interruption to the main loop).
    void stopWatching() { wakeFd_ = -1; }

private:
    void fill(); // at least one more byte, or a failure

    int fd_;
    int wakeFd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace qv
