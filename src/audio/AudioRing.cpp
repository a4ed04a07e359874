/*
 * Keeps the samples in a fixed ring of capacity floats whose read_, write_ and count_ change only
 * under lock_. Each copy that crosses the end of the buffer is split in two, the second part
 * starting at index 0.
 */
#include "audio/AudioRing.h"

#include <algorithm>

namespace qv {

AudioRing::AudioRing() : samples_(new float[capacity]) {}

void AudioRing::append(const float* block, std::int64_t n, std::int64_t limit) {
    if (n < 0)
        n = 0;
    const std::int64_t bound = std::min(limit, capacity);
    std::lock_guard guard(lock_);
    // Overflow drops the backlog by moving read_ to write_. With limit 5760, 5000 queued and a
    // block of 1000, the 5000 go and the 1000 are written.
    if (count_ + n > bound) {
        read_ = write_;
        count_ = 0;
    }
    // A block longer than capacity keeps only its first capacity samples.
    const std::int64_t m = std::min(n, capacity);
    if (m == 0)
        return;
    const std::int64_t first = std::min(m, capacity - write_);
    std::copy_n(block, first, samples_.get() + write_);
    std::copy_n(block + first, m - first, samples_.get());
    write_ = (write_ + m) % capacity;
    count_ += m; // the bound is at most capacity, so count_ stays within it
}

bool AudioRing::tryRead(float* destination, std::int64_t frames) noexcept {
    // try_lock rather than lock, so the render callback never waits on the writer.
    if (!lock_.try_lock())
        return false;
    if (frames <= 0) {
        lock_.unlock();
        return true;
    }
    const std::int64_t taken = std::min(frames, count_);
    const std::int64_t first = std::min(taken, capacity - read_);
    std::copy_n(samples_.get() + read_, first, destination);
    std::copy_n(samples_.get(), taken - first, destination + first);
    read_ = (read_ + taken) % capacity;
    count_ -= taken;
    std::fill(destination + taken, destination + frames, 0.0f);
    lock_.unlock();
    return true;
}

void AudioRing::clear() {
    std::lock_guard guard(lock_);
    read_ = 0;
    write_ = 0;
    count_ = 0;
}

AudioRing::State AudioRing::state() const {
    std::lock_guard guard(lock_);
    return State{read_, write_, count_};
}

} // namespace qv
