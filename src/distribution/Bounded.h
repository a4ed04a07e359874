#pragma once

#include "core/Executor.h"
#include "core/Task.h"
#include "distribution/EngineConfig.h"
#include "platform/room/MediaResult.h"

#include <chrono>
#include <functional>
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

// Runs one media-client operation and waits at most limit for its completion. A time-out, an
// interruption or the operation's own error all end the run (EngineFailure); an operation that
// completes later is ignored.
template <class T>
Task<T> withinLimit(Executor& executor, std::chrono::milliseconds limit, std::function<void(Completion<T>)> start,
                    Interruption* interruption = nullptr) {
    enum class End { Done, TimedOut, Interrupted };
    struct Outcome {
        End end;
        std::optional<MediaResult<T>> result;
    };
    if (interruption && interruption->requested) throw EngineFailure("interrupted");
    Outcome outcome = co_await suspendUntil<Outcome>([&](Resumer<Outcome> r) {
        if (interruption) interruption->wake = [r] { r.resume(Outcome{End::Interrupted, std::nullopt}); };
        executor.postAfter(limit, [r] { r.resume(Outcome{End::TimedOut, std::nullopt}); });
        start([r](MediaResult<T> m) { r.resume(Outcome{End::Done, std::move(m)}); });
    });
    if (interruption) interruption->wake = nullptr;
    if (outcome.end == End::TimedOut) throw EngineFailure("media operation timed out");
    if (outcome.end == End::Interrupted) throw EngineFailure("interrupted");
    if (!outcome.result->ok()) throw EngineFailure(outcome.result->error()->message());
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.result).value();
}

} // namespace qv
