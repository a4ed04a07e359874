/*
 * Buffers one descriptor, with the unread bytes between begin_ and end_. fill adds at least one
 * byte, and when a wake descriptor is set it first waits in poll beside it, so an interrupt can
 * end a blocked read. readLine and exact consume from the buffer and call fill only when it runs
 * short.
 */
#include "distribution/InputStream.h"

#include "distribution/EngineConfig.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

InputStream::InputStream(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd), buffer_(2 * kChunk) {}

void InputStream::fill() {
    // An empty buffer restarts at offset 0, so the next read gets the whole free space without a
    // move.
    if (begin_ == end_) begin_ = end_ = 0;
    // Each read is given at least kChunk free bytes. For example, with a 128 KiB buffer, begin_ at
    // 100 KiB and end_ at 120 KiB, only 8 KiB are free. The 20 KiB of unread bytes move to the
    // front, leaving 108 KiB free, so the buffer does not grow.
    if (buffer_.size() - end_ < kChunk) {
        // Keep the unread bytes at the front; grow only when they alone fill the buffer.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buffer_.size() - end_ < kChunk) buffer_.resize(end_ + kChunk);
    }
    for (;;) {
        if (wakeFd_ >= 0) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw EngineFailure("poll failed on standard input");
            // Once the wake descriptor is readable, this fails even with input ready; nothing here
            // reads the wake descriptor, so every later fill fails too.
            if (fds[1].revents) throw EngineFailure("interrupted");
        }
        ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw EngineFailure("read failed on standard input");
        if (got == 0) throw EngineFailure("end of input");
        end_ += std::size_t(got);
        return;
    }
}

std::optional<std::string> InputStream::readLine(std::size_t limit) {
    std::size_t scanned = 0;
    for (;;) {
        const std::uint8_t* start = buffer_.data() + begin_;
        std::size_t available = std::min(end_ - begin_, limit);
        // scanned keeps how far earlier passes searched, so each fill only scans new bytes, and
        // the search never looks past limit.
        if (auto* lf = static_cast<const std::uint8_t*>(std::memchr(start + scanned, '\n', available - scanned))) {
            std::string line(reinterpret_cast<const char*>(start), std::size_t(lf - start));
            // The line carries the room's token: no copy of it stays behind in the buffer.
            std::memset(buffer_.data() + begin_, 0, line.size() + 1);
            begin_ += line.size() + 1;
            return line;
        }
        scanned = available;
        // When no line feed lies within limit, nothing is consumed: begin_ stays put and the bytes
        // remain in the buffer.
        if (scanned >= limit) return std::nullopt;
        fill();
    }
}

bool InputStream::holds(std::string_view bytes) const {
    auto* data = reinterpret_cast<const char*>(buffer_.data());
    // The search covers the whole buffer, consumed and free bytes included.
    return std::string_view(data, buffer_.size()).find(bytes) != std::string_view::npos;
}

void InputStream::exact(void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        if (begin_ == end_) {
            // Large blocks go straight to the caller's memory once the buffer is drained.
            if (n >= kChunk && wakeFd_ < 0) {
                ssize_t got = ::read(fd_, dst, n);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) throw EngineFailure("read failed on standard input");
                if (got == 0) throw EngineFailure("end of input");
                dst += got;
                n -= std::size_t(got);
                continue;
            }
            fill();
        }
        std::size_t take = std::min(n, end_ - begin_);
        std::memcpy(dst, buffer_.data() + begin_, take);
        begin_ += take;
        dst += take;
        n -= take;
    }
}

} // namespace qv
