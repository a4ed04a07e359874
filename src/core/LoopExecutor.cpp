/*
 * Runs posted jobs and due timers on the thread inside run(), under one mutex shared by every
 * entry point. Timers are keyed in microseconds of uptime. Each pass moves every due timer into
 * the ready queue and runs the front job with the lock released; with nothing ready, it sleeps
 * until the next due time or a notify. stop only sets a flag, so a job that is running when stop
 * is called finishes first.
 */
#include "core/LoopExecutor.h"

#include "core/Uptime.h"

#include <cmath>

namespace qv {

namespace {
std::int64_t nowMicros() { return static_cast<std::int64_t>(std::llround(uptimeSeconds() * 1e6)); }
} // namespace

void LoopExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(job));
    }
    wake_.notify_one();
}

TimerId LoopExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        // Negative delays count as zero. A 250 ms delay comes due at now plus 250000 µs.
        id = timers_.add(nowMicros() + std::max<std::int64_t>(0, delay.count()) * 1000, std::move(job));
    }
    wake_.notify_one();
    return id;
}

void LoopExecutor::cancelTimer(TimerId id) {
    Job dropped; // its captures may post: released after the lock
    std::lock_guard lock(mutex_);
    dropped = timers_.cancel(id);
}

double LoopExecutor::now() const { return uptimeSeconds(); }

void LoopExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        // One clock reading per pass, so the timers that are taken and the length of the wait
        // agree on t.
        auto t = nowMicros();
        while (auto due = timers_.takeDue(t)) ready_.push_back(std::move(*due));
        if (!ready_.empty()) {
            Job job = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        // Waits out the gap to the earliest timer. A post or postAfter notify cuts it short, and
        // the loop checks again.
        if (auto next = timers_.nextDue())
            wake_.wait_for(lock, std::chrono::microseconds(*next - t));
        else
            wake_.wait(lock);
    }
    // Drop what is left outside the lock: destructors may post.
    auto ready = std::move(ready_);
    auto timers = timers_.release();
    lock.unlock();
}

void LoopExecutor::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

} // namespace qv
