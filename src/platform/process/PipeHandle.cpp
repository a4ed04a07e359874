#include "platform/process/PipeHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace qv {

// One installed handler with its own poll thread and wake-up descriptor.
struct PipeHandle::Watch {
    std::function<void()> handler;
    int wake = -1;
    std::atomic<bool> stopped{false};
    std::thread thread;

    ~Watch() {
        if (wake >= 0) ::close(wake);
    }
};

PipeHandle::PipeHandle(int fd, std::chrono::milliseconds writeBound)
    : fd_(fd), writeBound_(writeBound), closing_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

PipeHandle::~PipeHandle() {
    stopWatch();
    if (fd_ >= 0) ::close(fd_);
    if (closing_ >= 0) ::close(closing_);
}

bool PipeHandle::acquire(int& fd) {
    std::lock_guard lock(mutex_);
    if (closed_ || fd_ < 0) return false;
    ++users_;
    fd = fd_;
    return true;
}

void PipeHandle::release() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0 && closed_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool PipeHandle::write(const void* data, std::size_t size) {
    int fd = -1;
    if (!acquire(fd)) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto deadline = std::chrono::steady_clock::now() + writeBound_;
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n >= 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ok = false;
            break;
        }
        // The pipe is full: wait for room, for close(), or for the bound, whichever comes first.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ok = false;
            break;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {closing_, POLLIN, 0}};
        int r = ::poll(fds, closing_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            ok = false;
            break;
        }
    }
    release();
    return ok;
}

ProcessOutput::ReadResult PipeHandle::read(void* buffer, std::size_t capacity) {
    int fd = -1;
    if (!acquire(fd)) {
        atEnd_ = true;
        return {Status::Failed, 0};
    }
    ssize_t n;
    do {
        n = ::read(fd, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    int error = errno;
    release();
    if (n > 0) return {Status::Data, static_cast<std::size_t>(n)};
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return {Status::WouldBlock, 0};
    atEnd_ = true;
    return {n == 0 ? Status::End : Status::Failed, 0};
}

void PipeHandle::setReadabilityHandler(std::function<void()> handler) {
    stopWatch();
    if (!handler || atEnd_) return;
    auto watch = std::make_shared<Watch>();
    watch->handler = std::move(handler);
    watch->wake = ::eventfd(0, EFD_CLOEXEC);
    if (watch->wake < 0) return;
    // Started under the lock so that a removal, even from inside the first call, finds the watch.
    std::lock_guard lock(mutex_);
    if (closed_ || fd_ < 0) return;
    int fd = fd_; // stays valid: close() and the destructor stop the watch before releasing it
    watch->thread = std::thread([this, watch, fd] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {watch->wake, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
            if (fds[0].revents == 0) continue;
            watch->handler();
            // Removed from inside the handler: this handle may be gone already, touch nothing.
            if (watch->stopped) return;
            // Nothing more can arrive after the end of output or a failed read.
            if (atEnd_) return;
        }
    });
    watch_ = std::move(watch);
}

void PipeHandle::stopWatch() {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = std::move(watch_);
    }
    if (!watch) return;
    watch->stopped = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(watch->wake, &one, sizeof one);
    if (watch->thread.get_id() == std::this_thread::get_id()) {
        watch->thread.detach(); // the thread holds the watch and ends when its handler returns
    } else if (watch->thread.joinable()) {
        watch->thread.join();
    }
}

void PipeHandle::close() {
    stopWatch();
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (closing_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(closing_, &one, sizeof one);
    }
    if (users_ == 0 && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool PipeHandle::released() const {
    std::lock_guard lock(mutex_);
    return fd_ < 0;
}

} // namespace qv
