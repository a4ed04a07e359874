#pragma once

// How the core's failures map to our error kinds.

#include "participant.pb.h"
#include "platform/room/MediaError.h"

#include <optional>
#include <string_view>

namespace qv::lk {

// A failed connect: the core's error text, e.g. "engine: signal failure: ... Connection refused".
MediaError connectError(std::string_view text);

// The error a disconnect reason stands for; none for our own disconnect or an unknown reason.
std::optional<MediaError> disconnectError(livekit::proto::DisconnectReason reason);

} // namespace qv::lk
