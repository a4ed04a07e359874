#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// What went wrong in the media client, by role. The room link maps these to its failure codes.
enum class MediaErrorKind {
    cancelled,
    timedOut,
    webRTC,
    network,
    serverShutdown,
    stateMismatch,
    joinFailure,
    serverPingTimedOut,
    validation,
    duplicateIdentity,
    participantRemoved,
    roomDeleted,
    insufficientPermissions,
    notInitialised, // the client core could not be loaded or initialised
    device,
    codec,
    other,
};

std::string_view toString(MediaErrorKind kind);

// The one error of the media client. `message` is the core's own text (English, never shown as is).
class MediaError : public std::runtime_error {
public:
    MediaError(MediaErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    MediaErrorKind kind() const { return kind_; }
    std::string message() const { return what(); }

private:
    MediaErrorKind kind_;
};

} // namespace qv
