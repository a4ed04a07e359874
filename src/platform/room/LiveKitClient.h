#pragma once

// The real media client: LiveKit's client core (liblivekit_ffi), loaded from beside the running program.

#include "platform/room/EngineRoom.h"
#include "platform/room/RoomClient.h"

#include <chrono>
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

// Disposes the core in order (pending operations complete as cancelled), waiting at most `limit`.
// Call once at the end of the program, after the rooms are left; the client cannot be used afterwards.
// False when the core did not finish in time (the disposal goes on in the background).
bool shutdownLiveKit(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

} // namespace qv
