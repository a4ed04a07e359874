#pragma once

#include "core/Executor.h"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qv {

// Pending timers of an executor by due time (microseconds), in posting order among equal times, each
// cancellable by its id. Not locked: the executor holds its own lock around every call.
class TimerQueue {
public:
    TimerId add(std::int64_t due, Job job) {
        const TimerId id = nextId_++;
        timers_.emplace(Key{due, id}, std::move(job));
        dueOf_.emplace(id, due);
        return id;
    }
    // Takes the job out without running it (for the caller to drop outside its lock); unknown or fired
    // ids give nothing.
    Job cancel(TimerId id) {
        auto it = dueOf_.find(id);
        if (it == dueOf_.end()) return nullptr;
        auto node = timers_.extract(Key{it->second, id});
        dueOf_.erase(it);
        return std::move(node.mapped());
    }
    // The earliest timer due at or before now, taken out.
    std::optional<Job> takeDue(std::int64_t now) {
        if (timers_.empty() || timers_.begin()->first.first > now) return std::nullopt;
        auto node = timers_.extract(timers_.begin());
        dueOf_.erase(node.key().second);
        return std::move(node.mapped());
    }
    std::optional<std::int64_t> nextDue() const {
        if (timers_.empty()) return std::nullopt;
        return timers_.begin()->first.first;
    }
    bool empty() const { return timers_.empty(); }
    std::size_t size() const { return timers_.size(); }
    // Everything pending, for dropping outside the executor's lock.
    std::map<std::pair<std::int64_t, TimerId>, Job> release() {
        dueOf_.clear();
        return std::exchange(timers_, {});
    }

private:
    using Key = std::pair<std::int64_t, TimerId>;
    std::map<Key, Job> timers_;
    std::unordered_map<TimerId, std::int64_t> dueOf_;
    TimerId nextId_ = 1;
};

} // namespace qv
