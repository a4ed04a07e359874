#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qv {

using Job = std::function<void()>;
// Names one pending timer of an executor; 0 is never a timer.
using TimerId = std::uint64_t;

// The main-thread event loop as seen by our code. post and postAfter may be called from any thread;
// jobs run on the executor's own thread, in order of posting (timers in order of due time).
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Job job) = 0;
    virtual TimerId postAfter(std::chrono::milliseconds delay, Job job) = 0;
    // Drops a timer that has not fired: its job never runs and it wakes nothing. A timer that already
    // fired, or an id cancelled before, is ignored. Any thread.
    virtual void cancelTimer(TimerId id) = 0;
    // Uptime seconds as this executor sees it (virtual in tests).
    virtual double now() const = 0;
};

} // namespace qv
