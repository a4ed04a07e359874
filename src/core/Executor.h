#pragma once

#include <chrono>
#include <functional>

namespace qv {

using Job = std::function<void()>;

// The main-thread event loop as seen by our code. post and postAfter may be called from any thread;
// jobs run on the executor's own thread, in order of posting (timers in order of due time).
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Job job) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Job job) = 0;
    // Uptime seconds as this executor sees it (virtual in tests).
    virtual double now() const = 0;
};

} // namespace qv
