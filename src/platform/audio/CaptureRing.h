#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qv {

// Planar multichannel float frames from one real-time writer to one reader, without locks. Storage is
// allocated once; a block that does not fit is dropped whole, so memory stays bounded when the reader
// falls behind.
class CaptureRing {
public:
    CaptureRing(int channels, std::uint32_t capacityFrames);
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Writer (real-time): one pointer per channel, `frames` samples each. False, storing nothing, when
    // the ring lacks room. Never allocates or waits.
    bool write(const float* const* channels, std::uint32_t frames) noexcept;
    // Reader: frames held now.
    std::uint32_t available() const noexcept;
    // Reader: takes `frames` frames, interleaved into `destination` (frames × channels floats). False,
    // taking nothing, when fewer are held.
    bool readInterleaved(float* destination, std::uint32_t frames) noexcept;

    int channels() const { return channels_; }
    std::uint32_t capacity() const { return capacity_; }
    // Blocks dropped because the ring was full.
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    int channels_;
    std::uint32_t capacity_;
    std::unique_ptr<float[]> samples_; // channel c at [c × capacity, (c + 1) × capacity)
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace qv
