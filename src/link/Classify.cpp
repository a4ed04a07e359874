/*
 * Maps errors that ended a link attempt to the failure codes the operator sees: exceptions are
 * rethrown and matched by type, and media errors are sorted by kind into interrupted, refused or
 * unrecoverable.
 */
#include "link/Classify.h"

#include "link/Cancelled.h"
#include "platform/net/HttpClient.h"

namespace qv {

LinkFailure classify(MediaErrorKind kind) {
    switch (kind) {
    case MediaErrorKind::cancelled:
    case MediaErrorKind::timedOut:
    case MediaErrorKind::webRTC:
    case MediaErrorKind::network:
    case MediaErrorKind::serverShutdown:
    case MediaErrorKind::stateMismatch:
    case MediaErrorKind::joinFailure:
    case MediaErrorKind::serverPingTimedOut:
        return LinkFailure::linkInterrupted();
    case MediaErrorKind::validation:
    case MediaErrorKind::duplicateIdentity:
    case MediaErrorKind::participantRemoved:
    case MediaErrorKind::roomDeleted:
    case MediaErrorKind::insufficientPermissions:
        return LinkFailure::roomAccessRefused();
    default:
        return LinkFailure::unrecoverable();
    }
}

LinkFailure classify(std::exception_ptr error) {
    // A null pointer leaves nothing to inspect, so it counts as unrecoverable.
    if (!error) return LinkFailure::unrecoverable();
    try {
        // Rethrowing lets the catch clauses match by type; a LinkFailure that is already
        // classified passes through unchanged.
        std::rethrow_exception(error);
    } catch (const LinkFailure& failure) {
        return failure;
    } catch (const HttpTransportError&) {
        return LinkFailure::cloudUnreachable();
    } catch (const Cancelled&) {
        // A cancelled task is reported as an unreachable cloud, not as an interrupted link.
        return LinkFailure::cloudUnreachable();
    } catch (const MediaError& e) {
        return classify(e.kind());
    } catch (...) {
        // Undecodable answers, AudioFailure and anything else.
        return LinkFailure::unrecoverable();
    }
}

} // namespace qv
