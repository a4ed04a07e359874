/*
 * Runs one thread per queue, which pulls jobs from a mutex-guarded deque in FIFO order and
 * releases the lock while each job runs. isCurrent compares against a thread-local pointer set
 * when the worker starts. The destructor sets closing_ and wakes the worker, which drains the
 * deque before it returns to be joined.
 */
#include "core/SerialQueue.h"

#include "core/ThreadPriority.h"

#include <future>
#include <pthread.h>

namespace qv {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, Priority priority)
    : label_(std::move(label)), priority_(priority) {
    // The thread starts in the body, so every member the loop reads is already initialized.
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
    std::promise<void> done;
    async([&] {
        job();
        // done lives on the caller's stack, and the wait keeps it alive until set_value. Called
        // from the queue's own thread, the wait would never end.
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::loop() {
    // Thread names are limited to 15 bytes; keep the tail, which tells the queues apart.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    nice_.store(priority_ == Priority::raised ? raiseThreadPriority() : threadNiceValue());
    currentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return; // closing, and everything queued has run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // The job's captures are released before relocking, so their destructors can call async
        // without deadlocking on mutex_.
        job = nullptr;
        lock.lock();
    }
}

} // namespace qv
