/*
 * Virtual-time executor: the clock is integer microseconds and moves only in advance() and
 * advanceToNextTimer(). Posted jobs queue in a deque and delayed ones in the TimerQueue.
 * runUntilIdle moves due timers into the deque and runs each job outside the lock, so jobs may
 * post more.
 */
#include "core/VirtualExecutor.h"

#include <cmath>

namespace qv {

VirtualExecutor::VirtualExecutor(double startSeconds)
    : nowMicros_(static_cast<std::int64_t>(std::llround(startSeconds * 1e6))) {}

VirtualExecutor::~VirtualExecutor() {
    // Jobs may own task frames whose destructors post more work: drain in rounds.
    for (;;) {
        std::deque<Job> ready;
        std::map<std::pair<std::int64_t, TimerId>, Job> timers;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty() && timers_.empty()) break;
            ready.swap(ready_);
            // Both locals die at the end of this round, outside the lock, so the jobs are dropped
            // without running; anything their destructors post is caught on the next round.
            timers = timers_.release();
        }
    }
}

void VirtualExecutor::post(Job job) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
}

TimerId VirtualExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, so the timer is due now and fires on the next runUntilIdle.
    auto d = std::max<std::int64_t>(0, delay.count());
    return timers_.add(nowMicros_ + d * 1000, std::move(job));
}

void VirtualExecutor::cancelTimer(TimerId id) {
    Job dropped; // its captures may post: released after the lock
    std::lock_guard lock(mutex_);
    dropped = timers_.cancel(id);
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
            while (auto due = timers_.takeDue(nowMicros_)) ready_.push_back(std::move(*due));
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
            auto next = timers_.nextDue();
            // Example: at 1000 s, advance(500 ms) with timers at +200 and +700 ms stops the clock
            // at +200 and runs, then lands on +500 and leaves +700 pending.
            if (!next || *next > target) {
                nowMicros_ = target;
                break;
            }
            nowMicros_ = std::max(nowMicros_, *next);
        }
        runUntilIdle();
    }
    runUntilIdle();
}

bool VirtualExecutor::advanceToNextTimer() {
    runUntilIdle();
    {
        std::lock_guard lock(mutex_);
        auto next = timers_.nextDue();
        if (!next) return false;
        nowMicros_ = std::max(nowMicros_, *next);
    }
    runUntilIdle();
    return true;
}

std::size_t VirtualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace qv
