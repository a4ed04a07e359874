#pragma once

#include "core/Executor.h"
#include "core/TimerQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace qv {

// A plain event loop on the thread that calls run(): used where no Qt loop exists (the engine).
class LoopExecutor : public Executor {
public:
    void post(Job job) override;
    TimerId postAfter(std::chrono::milliseconds delay, Job job) override;
    void cancelTimer(TimerId id) override;
    double now() const override;

    // Runs jobs until stop() is called; pending jobs after stop are dropped.
    void run();
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> ready_;
    TimerQueue timers_; // due uptime in microseconds
    bool stopped_ = false;
};

} // namespace qv
