/*
 * Classifies the core's failures as MediaErrorKind values. Connect failures are matched by
 * case-insensitive substring search of the core's text, which is kept whole as the message.
 * Disconnects are mapped from the protocol's reason enum, and the reason's enum name becomes the
 * message.
 */
#include "platform/room/livekit/LiveKitErrors.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qv::lk {

namespace {
// Only characters of text are lowercased, so part must be written in lowercase. For example,
// "Timed Out" matches "timed out", but a part containing capitals never matches.
bool contains(std::string_view text, std::string_view part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return it != text.end();
}
} // namespace

MediaError connectError(std::string_view text) {
    std::string message(text);
    // The signal client reports a refused WebSocket upgrade as "client error: <status> ...".
    if (contains(text, "client error: 401") || contains(text, "unauthorized"))
        return MediaError(MediaErrorKind::validation, message);
    if (contains(text, "client error: 403") || contains(text, "forbidden"))
        return MediaError(MediaErrorKind::insufficientPermissions, message);
    if (contains(text, "timed out") || contains(text, "timeout")) return MediaError(MediaErrorKind::timedOut, message);
    return MediaError(MediaErrorKind::network, message);
}

std::optional<MediaError> disconnectError(livekit::proto::DisconnectReason reason) {
    using namespace livekit::proto;
    auto error = [&](MediaErrorKind kind) {
        return std::optional<MediaError>(MediaError(kind, DisconnectReason_Name(reason)));
    };
    // UNKNOWN_REASON and CLIENT_INITIATED give no error, so a disconnect that this client asked
    // for is not reported as a failure.
    switch (reason) {
    case UNKNOWN_REASON:
    case CLIENT_INITIATED: return std::nullopt;
    case DUPLICATE_IDENTITY: return error(MediaErrorKind::duplicateIdentity);
    case PARTICIPANT_REMOVED: return error(MediaErrorKind::participantRemoved);
    case ROOM_DELETED:
    case ROOM_CLOSED: return error(MediaErrorKind::roomDeleted);
    case SERVER_SHUTDOWN: return error(MediaErrorKind::serverShutdown);
    case STATE_MISMATCH: return error(MediaErrorKind::stateMismatch);
    case JOIN_FAILURE: return error(MediaErrorKind::joinFailure);
    case SIGNAL_CLOSE:
    case MIGRATION: return error(MediaErrorKind::network);
    case CONNECTION_TIMEOUT: return error(MediaErrorKind::timedOut);
    case MEDIA_FAILURE: return error(MediaErrorKind::webRTC);
    default: return error(MediaErrorKind::other); // SIP and agent reasons, and any newer one
    }
}

} // namespace qv::lk
