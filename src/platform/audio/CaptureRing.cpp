/*
 * Implements the single-writer, single-reader ring. written_ and read_ are running 64-bit frame
 * totals, the slot of a frame is its total modulo capacity, and their difference is the number of
 * frames held. The writer publishes written_ with a release store after copying, and the reader
 * publishes read_ the same way, so each side acquires the other's counter before touching the
 * samples.
 */
#include "platform/audio/CaptureRing.h"

#include <cstring>

namespace qv {

// Channels and capacity are clamped to at least 1, so the modulo in write and readInterleaved
// never divides by zero.
CaptureRing::CaptureRing(int channels, std::uint32_t capacityFrames)
    : channels_(channels < 1 ? 1 : channels), capacity_(capacityFrames < 1 ? 1 : capacityFrames),
      samples_(new float[static_cast<std::size_t>(channels_) * capacity_]) {}

bool CaptureRing::write(const float* const* channels, std::uint32_t frames) noexcept {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    // The free space is capacity minus held frames. With capacity 1000 and 900 frames held, a
    // 200-frame block is refused whole and counted in dropped_.
    if (frames > capacity_ - (w - r)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint32_t at = static_cast<std::uint32_t>(w % capacity_);
    // A copy that reaches the end of storage is split. With capacity 1000, slot 950 and 100
    // frames, 50 go at the end and 50 at the start.
    const std::uint32_t first = frames < capacity_ - at ? frames : capacity_ - at;
    for (int c = 0; c < channels_; ++c) {
        float* base = samples_.get() + static_cast<std::size_t>(c) * capacity_;
        std::memcpy(base + at, channels[c], first * sizeof(float));
        std::memcpy(base, channels[c] + first, (frames - first) * sizeof(float));
    }
    written_.store(w + frames, std::memory_order_release);
    return true;
}

std::uint32_t CaptureRing::available() const noexcept {
    return static_cast<std::uint32_t>(written_.load(std::memory_order_acquire) -
                                      read_.load(std::memory_order_relaxed));
}

bool CaptureRing::readInterleaved(float* destination, std::uint32_t frames) noexcept {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    if (w - r < frames)
        return false;
    const std::uint32_t at = static_cast<std::uint32_t>(r % capacity_);
    for (int c = 0; c < channels_; ++c) {
        const float* base = samples_.get() + static_cast<std::size_t>(c) * capacity_;
        std::uint32_t pos = at;
        for (std::uint32_t i = 0; i < frames; ++i) {
            destination[static_cast<std::size_t>(i) * channels_ + c] = base[pos];
            if (++pos == capacity_)
                pos = 0;
        }
    }
    read_.store(r + frames, std::memory_order_release);
    return true;
}

} // namespace qv
