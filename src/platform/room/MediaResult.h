#pragma once

#include "platform/room/MediaError.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv {

// The outcome of an asynchronous media-client operation: a value, or the error.
template <class T> class MediaResult {
public:
    MediaResult(T value) : value_(std::move(value)) {}
    MediaResult(MediaError error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    const T& value() const& { return value_.value(); }
    T&& value() && { return std::move(value_).value(); }
    const std::optional<MediaError>& error() const { return error_; }

private:
    std::optional<T> value_;
    std::optional<MediaError> error_;
};

template <> class MediaResult<void> {
public:
    MediaResult() = default;
    MediaResult(MediaError error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    const std::optional<MediaError>& error() const { return error_; }

private:
    std::optional<MediaError> error_;
};

// Called exactly once, on the media client's own thread (or the test's thread for the fakes). It must
// return quickly: hand the result over to your own loop.
template <class T> using Completion = std::function<void(MediaResult<T>)>;

} // namespace qv
