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
    MediaResult<T> result = co_await suspendUntil<MediaResult<T>>([start = std::move(start)](auto resumer) {
        start([resumer](MediaResult<T> r) { resumer.resume(std::move(r)); });
    });
    if (!result.ok()) throw *result.error();
    if constexpr (!std::is_void_v<T>) co_return std::move(result).value();
}

} // namespace qv
