#pragma once

// The real media client: LiveKit's client core (liblivekit_ffi), loaded from beside the running program.

#include "platform/room/EngineRoom.h"
#include "platform/room/RoomClient.h"

#include <memory>
#include <string>

namespace qv {

struct LiveKitClientOptions {
    // A PEM file of trust anchors the core uses instead of the system's roots (it reads SSL_CERT_FILE):
    // for the local media stack of the tests and the demo only. Empty: the system's roots.
    std::string trustAnchorFile;
};

std::unique_ptr<RoomClient> makeLiveKitRoomClient(const LiveKitClientOptions& options = {});
std::unique_ptr<EngineMediaClient> makeLiveKitEngineClient(const LiveKitClientOptions& options = {});

// Leaves the core in order (pending operations complete as cancelled). Call once at the end of the
// program, after the rooms are gone; the client cannot be used afterwards.
void shutdownLiveKit();

} // namespace qv
