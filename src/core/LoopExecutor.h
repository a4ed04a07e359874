#pragma once

#include "core/Executor.h"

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
    void postAfter(std::chrono::milliseconds delay, Job job) override;
    double now() const override;

    // Runs jobs until stop() is called; pending jobs after stop are dropped.
    void run();
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> ready_;
    std::multimap<std::int64_t, Job> timers_; // due uptime in microseconds
    bool stopped_ = false;
};

} // namespace qv
