#pragma once

#include <future>
#include <mutex>
#include <thread>

namespace qv::test {

// Holds a mutex on another thread for the lifetime of this object: try_lock on a mutex the calling
// thread owns is undefined, so contention has to come from a second thread.
class HeldLock {
public:
    explicit HeldLock(std::mutex& m) {
        std::promise<void> held;
        auto heldFuture = held.get_future();
        thread_ = std::thread([&m, &held, release = release_.get_future()]() mutable {
            std::lock_guard guard(m);
            held.set_value();
            release.wait();
        });
        heldFuture.wait();
    }
    ~HeldLock() {
        release_.set_value();
        thread_.join();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    std::promise<void> release_;
    std::thread thread_;
};

} // namespace qv::test
