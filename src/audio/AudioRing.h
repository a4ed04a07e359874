#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace qv {

// Mono float samples from a converting thread to a real-time render callback. The writer bounds the
// backlog by discarding all of it at once; a reader that runs short plays zeros.
class AudioRing {
public:
    static constexpr std::int64_t capacity = 96000; // two seconds at 48 kHz

    AudioRing();
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Converting thread. `limit` is the caller's 120 ms at the output rate; the bound is min(limit,
    // capacity). A block that would push the backlog past it replaces the whole backlog.
    void append(const float* block, std::int64_t n, std::int64_t limit);

    // Real-time thread: fills `frames` samples of `destination`, zeros past the backlog. Returns false,
    // changing nothing, when the ring is busy. Never waits or allocates.
    bool tryRead(float* destination, std::int64_t frames) noexcept;

    void clear();

    struct State {
        std::int64_t read = 0;
        std::int64_t write = 0;
        std::int64_t count = 0;
    };
    // A consistent copy of the indices (takes the lock).
    State state() const;

    // The lock itself, so tests can hold it and observe a busy reader.
    std::mutex& lock() { return lock_; }

private:
    mutable std::mutex lock_;
    // Allocated once and never cleared: `count_` guards every read.
    std::unique_ptr<float[]> samples_;
    std::int64_t read_ = 0;
    std::int64_t write_ = 0;
    std::int64_t count_ = 0;
};

} // namespace qv
