#include "core/VirtualExecutor.h"

#include <cmath>

namespace qv {

VirtualExecutor::VirtualExecutor(double startSeconds)
    : nowMicros_(static_cast<std::int64_t>(std::llround(startSeconds * 1e6))) {}

VirtualExecutor::~VirtualExecutor() {
    // Jobs may own task frames whose destructors post more work: drain in rounds.
    for (;;) {
        std::deque<Job> ready;
        std::multimap<std::int64_t, Job> timers;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty() && timers_.empty()) break;
            ready.swap(ready_);
            timers.swap(timers_);
        }
    }
}

void VirtualExecutor::post(Job job) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
}

void VirtualExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    std::lock_guard lock(mutex_);
    auto d = std::max<std::int64_t>(0, delay.count());
    timers_.emplace(nowMicros_ + d * 1000, std::move(job));
}

double VirtualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(nowMicros_) / 1e6;
}

int VirtualExecutor::runUntilIdle() {
    int ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            // Timers due now count as ready.
            while (!timers_.empty() && timers_.begin()->first <= nowMicros_) {
                ready_.push_back(std::move(timers_.begin()->second));
                timers_.erase(timers_.begin());
            }
            if (ready_.empty()) return ran;
            job = std::move(ready_.front());
            ready_.pop_front();
        }
        job();
        ++ran;
    }
}

void VirtualExecutor::advance(std::chrono::milliseconds delta) {
    runUntilIdle();
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = nowMicros_ + delta.count() * 1000;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first > target) {
                nowMicros_ = target;
                break;
            }
            nowMicros_ = std::max(nowMicros_, timers_.begin()->first);
        }
        runUntilIdle();
    }
    runUntilIdle();
}

bool VirtualExecutor::advanceToNextTimer() {
    runUntilIdle();
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty()) return false;
        nowMicros_ = std::max(nowMicros_, timers_.begin()->first);
    }
    runUntilIdle();
    return true;
}

std::size_t VirtualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace qv
