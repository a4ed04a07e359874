#pragma once

#include "core/Executor.h"
#include "core/TimerQueue.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace qv {

// Executor on virtual time for tests: nothing sleeps; time moves only when the test advances it.
// The clock starts at a positive value so "receivedAt 0 means no data" cannot pass by accident.
class VirtualExecutor : public Executor {
public:
    explicit VirtualExecutor(double startSeconds = 1000.0);
    ~VirtualExecutor() override;

    void post(Job job) override;
    TimerId postAfter(std::chrono::milliseconds delay, Job job) override;
    void cancelTimer(TimerId id) override;
    double now() const override;

    // Runs posted jobs (not timers in the future) until none is left. Returns how many ran.
    int runUntilIdle();
    // Moves time forward, firing each due timer in order of due time, running the posted work in between.
    void advance(std::chrono::milliseconds delta);
    // Advances to the next timer, if any. Returns false when no timer is pending.
    bool advanceToNextTimer();
    std::size_t pendingTimers() const;

private:
    mutable std::mutex mutex_;
    std::deque<Job> ready_;
    TimerQueue timers_; // due time in microseconds
    std::int64_t nowMicros_;
};

} // namespace qv
