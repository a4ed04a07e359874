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

void LoopExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(nowMicros() + std::max<std::int64_t>(0, delay.count()) * 1000, std::move(job));
    }
    wake_.notify_one();
}

double LoopExecutor::now() const { return uptimeSeconds(); }

void LoopExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        auto t = nowMicros();
        while (!timers_.empty() && timers_.begin()->first <= t) {
            ready_.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        if (!ready_.empty()) {
            Job job = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        if (timers_.empty())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::chrono::microseconds(timers_.begin()->first - t));
    }
    // Drop what is left outside the lock: destructors may post.
    auto ready = std::move(ready_);
    auto timers = std::move(timers_);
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
