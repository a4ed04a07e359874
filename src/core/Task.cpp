#include "core/Task.h"

namespace qv {

void CancelState::cancel() {
    if (flag_.exchange(true, std::memory_order_acq_rel)) return;
    std::map<std::uint64_t, std::function<void()>> wakers;
    {
        std::lock_guard lock(mutex_);
        wakers.swap(wakers_);
    }
    for (auto& [id, f] : wakers) f();
}

std::uint64_t CancelState::onCancel(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    if (cancelled()) return 0;
    std::uint64_t id = nextId_++;
    wakers_.emplace(id, std::move(f));
    return id;
}

void CancelState::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    wakers_.erase(id);
}

TaskContext::~TaskContext() {
    // A task whose last resumer went away without resuming it: release its frame.
    if (frame && !finished) frame.destroy();
}

} // namespace qv
