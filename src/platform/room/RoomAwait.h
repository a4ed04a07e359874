#pragma once

// Awaiting media-client operations inside a task: the completion (from the client's thread) resumes the
// task on its own executor; a failure is thrown as MediaError.

#include "core/Task.h"
#include "platform/room/MediaResult.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv {

// How long an awaited operation may take, and whether the task's cancellation ends the wait too. When
// the wait ends first, the operation's own late completion is dropped with whatever it carries.
struct MediaBound {
    std::chrono::milliseconds limit;
    bool endsOnCancel = false;
};

namespace detail {
// Removes a cancellation waker when the awaiting frame ends, also when it is destroyed unresumed.
struct WakerGuard {
    std::shared_ptr<CancelState> cancel;
    std::uint64_t id = 0;
    WakerGuard() = default;
    WakerGuard(const WakerGuard&) = delete;
    WakerGuard& operator=(const WakerGuard&) = delete;
    ~WakerGuard() {
        if (cancel && id) cancel->remove(id);
    }
};
} // namespace detail

// start receives the completion to pass to the client, e.g.
//   co_await awaitMedia<void>([&](Completion<void> done) { room->connect(url, token, options, done); });
// With a bound, the wait fails with a time-out (or a cancellation) error at the bound (or on cancel).
template <class T>
Task<T> awaitMedia(std::function<void(Completion<T>)> start, std::optional<MediaBound> bound = std::nullopt) {
    detail::WakerGuard waker;
    Executor* executor = nullptr;
    TimerId timer = 0;
    // The awaiter is a named local: GCC 12 can destroy non-trivial temporaries of a co_await operand twice.
    std::function<void(Resumer<MediaResult<T>>)> begin = [start = std::move(start), bound, &waker, &executor,
                                                          &timer](Resumer<MediaResult<T>> resumer) {
        // The bound is armed once start has returned: a start that throws leaves nothing armed.
        start([resumer](MediaResult<T> r) { resumer.resume(std::move(r)); });
        if (bound) {
            auto ctx = detail::currentContext();
            executor = ctx->executor;
            timer = executor->postAfter(bound->limit, [resumer] {
                resumer.resume(MediaResult<T>(MediaError(MediaErrorKind::timedOut, "the media client did not answer in time")));
            });
            if (bound->endsOnCancel) {
                // The waker holds the task weakly: its cancellation state belongs to the task.
                auto slot = resumer.slot();
                auto cancelled = [slot, weak = std::weak_ptr<TaskContext>(ctx)] {
                    if (auto c = weak.lock())
                        Resumer<MediaResult<T>>(slot, c).resume(
                            MediaResult<T>(MediaError(MediaErrorKind::cancelled, "the wait was cancelled")));
                };
                waker.cancel = ctx->cancel;
                waker.id = ctx->cancel->onCancel(cancelled);
                if (waker.id == 0) cancelled();
            }
        }
    };
    auto awaiter = suspendUntil<MediaResult<T>>(std::move(begin));
    MediaResult<T> result = co_await awaiter;
    // An operation that completes early leaves no timer holding the task until the bound.
    if (timer) executor->cancelTimer(timer);
    if (!result.ok()) throw *result.error();
    if constexpr (!std::is_void_v<T>) co_return std::move(result).value();
}

} // namespace qv
