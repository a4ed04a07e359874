#pragma once

#include "core/Executor.h"
#include "core/Task.h"
#include "distribution/EngineConfig.h"
#include "platform/room/MediaResult.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

// The interrupt signal as the main loop sees it: a flag, and a waker for the wait in progress.
struct Interruption {
    bool requested = false;
    std::function<void()> wake;

    void request() {
        requested = true;
        if (auto w = std::exchange(wake, nullptr)) w();
    }
};

namespace detail {

enum class BoundedEnd { Done, Failed, TimedOut, Interrupted };

template <class V> struct BoundedOutcome {
    BoundedEnd end;
    std::optional<V> value; // Done: the operation's result; Failed: the error
};

// Waits for what start sets going, at most limit, cut short by the interrupt. The timer and the waker are
// armed once start has returned and taken back as soon as the wait ends, so neither a completed operation
// nor a start that throws leaves anything behind to wake the loop.
template <class V>
Task<BoundedOutcome<V>> boundedWait(Executor& executor, std::chrono::milliseconds limit, Interruption* interruption,
                                    std::function<void(Resumer<BoundedOutcome<V>>)> start) {
    using Outcome = BoundedOutcome<V>;
    if (interruption && interruption->requested) throw EngineFailure("interrupted");
    TimerId timer = 0;
    Outcome outcome = co_await suspendUntil<Outcome>([&](Resumer<Outcome> r) {
        start(r);
        if (interruption) interruption->wake = [r] { r.resume(Outcome{BoundedEnd::Interrupted, std::nullopt}); };
        timer = executor.postAfter(limit, [r] { r.resume(Outcome{BoundedEnd::TimedOut, std::nullopt}); });
    });
    executor.cancelTimer(timer);
    if (interruption) interruption->wake = nullptr;
    if (outcome.end == BoundedEnd::TimedOut) throw EngineFailure("media operation timed out");
    if (outcome.end == BoundedEnd::Interrupted) throw EngineFailure("interrupted");
    co_return std::move(outcome);
}

} // namespace detail

// Runs one media-client operation and waits at most limit for its completion. A time-out, an
// interruption or the operation's own error all end the run (EngineFailure); an operation that
// completes later is ignored.
template <class T>
Task<T> withinLimit(Executor& executor, std::chrono::milliseconds limit, std::function<void(Completion<T>)> start,
                    Interruption* interruption = nullptr) {
    using Outcome = detail::BoundedOutcome<MediaResult<T>>;
    Outcome outcome = co_await detail::boundedWait<MediaResult<T>>(
        executor, limit, interruption, [&](Resumer<Outcome> r) {
            start([r](MediaResult<T> m) { r.resume(Outcome{detail::BoundedEnd::Done, std::move(m)}); });
        });
    if (!outcome.value->ok()) throw EngineFailure(outcome.value->error()->message());
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value).value();
}

// Runs count operations at once, start(i, done) for each i in order, and waits until every one has
// completed, at most limit from their common start. The first error, the time-out or an interruption
// ends the run (EngineFailure) without waiting for the others; later completions are ignored.
inline Task<void> allWithinLimit(Executor& executor, std::chrono::milliseconds limit, std::size_t count,
                                 std::function<void(std::size_t, Completion<void>)> start,
                                 Interruption* interruption = nullptr) {
    using Outcome = detail::BoundedOutcome<MediaError>;
    Outcome outcome = co_await detail::boundedWait<MediaError>(executor, limit, interruption, [&](Resumer<Outcome> r) {
        if (count == 0) {
            r.resume(Outcome{detail::BoundedEnd::Done, std::nullopt});
            return;
        }
        auto left = std::make_shared<std::atomic<std::size_t>>(count);
        for (std::size_t i = 0; i < count; ++i)
            start(i, [r, left](MediaResult<void> m) {
                if (!m.ok())
                    r.resume(Outcome{detail::BoundedEnd::Failed, *m.error()});
                else if (left->fetch_sub(1) == 1)
                    r.resume(Outcome{detail::BoundedEnd::Done, std::nullopt});
            });
    });
    if (outcome.end == detail::BoundedEnd::Failed) throw EngineFailure(outcome.value->message());
}

} // namespace qv
