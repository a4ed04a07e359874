/*
 * Gives each MediaErrorKind a fixed name matching its enumerator.
 */
#include "platform/room/MediaError.h"

namespace qv {

std::string_view toString(MediaErrorKind kind) {
    switch (kind) {
    case MediaErrorKind::cancelled: return "cancelled";
    case MediaErrorKind::timedOut: return "timedOut";
    case MediaErrorKind::webRTC: return "webRTC";
    case MediaErrorKind::network: return "network";
    case MediaErrorKind::serverShutdown: return "serverShutdown";
    case MediaErrorKind::stateMismatch: return "stateMismatch";
    case MediaErrorKind::joinFailure: return "joinFailure";
    case MediaErrorKind::serverPingTimedOut: return "serverPingTimedOut";
    case MediaErrorKind::validation: return "validation";
    case MediaErrorKind::duplicateIdentity: return "duplicateIdentity";
    case MediaErrorKind::participantRemoved: return "participantRemoved";
    case MediaErrorKind::roomDeleted: return "roomDeleted";
    case MediaErrorKind::insufficientPermissions: return "insufficientPermissions";
    case MediaErrorKind::notInitialised: return "notInitialised";
    case MediaErrorKind::device: return "device";
    case MediaErrorKind::codec: return "codec";
    case MediaErrorKind::other: return "other";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to MediaErrorKind.
    return "other";
}

} // namespace qv
