#pragma once

// Awaiting media-client operations inside a task: the completion (from the client's thread) resumes the
// task on its own executor; a failure is thrown as MediaError.

#include "core/Task.h"
#include "platform/room/MediaResult.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace qv {

// start receives the completion to pass to the client, e.g.
//   co_await awaitMedia<void>([&](Completion<void> done) { room->connect(url, token, options, done); });
template <class T> Task<T> awaitMedia(std::function<void(Completion<T>)> start) {
    // The awaiter is a named local: GCC 12 can destroy non-trivial temporaries of a co_await operand twice.
    std::function<void(Resumer<MediaResult<T>>)> begin = [start = std::move(start)](Resumer<MediaResult<T>> resumer) {
        start([resumer](MediaResult<T> r) { resumer.resume(std::move(r)); });
    };
    auto awaiter = suspendUntil<MediaResult<T>>(std::move(begin));
    MediaResult<T> result = co_await awaiter;
    if (!result.ok()) throw *result.error();
    if constexpr (!std::is_void_v<T>) co_return std::move(result).value();
}

} // namespace qv
