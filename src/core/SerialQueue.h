#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

// One worker thread running jobs in FIFO order. The destructor runs what was queued, then joins.
class SerialQueue {
public:
    // `raised`: work the user waits on, run above the default priority where the system allows it.
    enum class Priority { normal, raised };

    explicit SerialQueue(std::string label, Priority priority = Priority::normal);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    // Runs job on the queue and waits for it. Never call from the queue itself.
    void sync(const std::function<void()>& job);
    bool isCurrent() const;
    const std::string& label() const { return label_; }
    // The nice value the worker runs at, once it has started.
    int niceValue() const { return nice_.load(); }

private:
    void loop();

    std::string label_;
    Priority priority_;
    std::atomic<int> nice_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::thread thread_;
};

} // namespace qv
