#pragma once

#include "platform/process/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace qv {

// One end of a pipe, owned by the console. Every read and write counts as a user of the descriptor, and
// close() only releases the number once the last user is done: a write queued or blocked before close()
// can therefore never land on a descriptor that the next engine's pipe reuses.
class PipeHandle final : public ProcessInput, public ProcessOutput {
public:
    // Takes ownership of fd and makes it non-blocking; a write waits at most writeBound for room.
    explicit PipeHandle(int fd, std::chrono::milliseconds writeBound = std::chrono::milliseconds(1000));
    ~PipeHandle() override;
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;

    bool write(const void* data, std::size_t size) override;
    ReadResult read(void* buffer, std::size_t capacity) override;
    void setReadabilityHandler(std::function<void()> handler) override;
    void close() override;

    // True once the descriptor itself has been released.
    bool released() const;

private:
    struct Watch;

    bool acquire(int& fd);
    void release();
    void stopWatch();

    mutable std::mutex mutex_;
    int fd_;
    std::chrono::milliseconds writeBound_;
    int closing_ = -1; // eventfd, signalled by close(): wakes a write waiting for room
    bool closed_ = false;
    int users_ = 0;
    std::shared_ptr<Watch> watch_;
    std::atomic<bool> atEnd_{false};
};

} // namespace qv
