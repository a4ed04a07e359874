#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

// One frame as the reader hands it to the main loop: c planar rows of n samples.
struct Frame {
    std::uint32_t sampleRate = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t channelCount = 0;
    float threshold = 0.0f;
    float hold = 0.0f;
    std::vector<float> samples; // channelCount × frameCount

    const float* channel(std::size_t i) const { return samples.data() + i * frameCount; }
};

// Set once, never cleared; safe from any thread.
class OneWayFlag {
public:
    void set() { flag_.store(true, std::memory_order_release); }
    bool isSet() const { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

// The bounded queue between the reader thread and the main loop; neither side ever waits on it.
// Used frames go back through recycle() so the steady state allocates no sample storage.
class FrameQueue {
public:
    static constexpr std::size_t kCapacity = 8;

    bool tryPut(Frame&& frame) {
        std::lock_guard lock(mutex_);
        if (items_.size() >= kCapacity) return false;
        items_.push_back(std::move(frame));
        return true;
    }
    // The reader's put, without waiting. When the queue is full: before arming, the oldest frame makes
    // room; after arming, false. The check and the drop happen under the queue's lock, so the main loop
    // emptying the queue and arming meanwhile cannot pass for a full queue after arming.
    bool offer(Frame&& frame, const OneWayFlag& armed) {
        std::lock_guard lock(mutex_);
        if (items_.size() >= kCapacity) {
            if (armed.isSet()) {
                refused_.store(true, std::memory_order_release);
                return false;
            }
            if (spares_.size() < kCapacity + 2) spares_.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        items_.push_back(std::move(frame));
        return true;
    }
    std::optional<Frame> tryTake() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        Frame f = std::move(items_.front());
        items_.pop_front();
        return f;
    }
    // An offer found the queue full after arming.
    bool refused() const { return refused_.load(std::memory_order_acquire); }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // The audio waiting in the queue, frame by frame (frames may differ in length).
    double queuedSeconds() const {
        std::lock_guard lock(mutex_);
        double seconds = 0.0;
        for (const auto& f : items_)
            if (f.sampleRate > 0) seconds += double(f.frameCount) / double(f.sampleRate);
        return seconds;
    }
    void recycle(Frame&& frame) {
        std::lock_guard lock(mutex_);
        if (spares_.size() < kCapacity + 2) spares_.push_back(std::move(frame));
    }
    // A used frame to refill, or a new one.
    Frame spare() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        Frame f = std::move(spares_.back());
        spares_.pop_back();
        return f;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Frame> items_;
    std::vector<Frame> spares_;
    std::atomic<bool> refused_{false};
};

} // namespace qv
