/*
 * Makes the two media clients over the shared LiveKit core client: one for rooms, whose rooms all
 * play through one FloorAudio, and one for the engine, which makes audio sources and engine rooms.
 * Each client sets the trust anchor when it is built, every operation takes the core through
 * FfiClient::shared(), and shutdownLiveKit hands disposal of that shared core to FfiClient.
 */
#include "platform/room/LiveKitClient.h"

#include "platform/room/livekit/FfiClient.h"
#include "platform/room/livekit/LiveKitAudio.h"
#include "platform/room/livekit/LiveKitEngine.h"
#include "platform/room/livekit/LiveKitRoom.h"

#include <cstdlib>

namespace qv {

namespace {

using lk::FfiClient;

// Applies the trust anchor before the core first connects; an empty option leaves the system's roots.
void applyTrustAnchor(const LiveKitClientOptions& options) {
    // The third argument overwrites any value already set, and the variable applies to the whole
    // process, not to this client alone.
    if (!options.trustAnchorFile.empty()) setenv("SSL_CERT_FILE", options.trustAnchorFile.c_str(), 1);
}

class LiveKitRoomClient : public RoomClient {
public:
    explicit LiveKitRoomClient(const LiveKitClientOptions& options) { applyTrustAnchor(options); }

    std::optional<MediaError> prepareApplicationAudio() override {
        try {
            // Called only to load the core now, so a failure comes back as the MediaError instead
            // of being thrown.
            FfiClient::shared();
            return std::nullopt;
        } catch (const MediaError& e) {
            return e;
        }
    }

    std::shared_ptr<Room> createRoom(std::weak_ptr<RoomListener> listener) override {
        // Every room gets the same floor_, the object applicationAudio() returns.
        return std::make_shared<lk::LkRoom>(FfiClient::shared(), std::move(listener), floor_);
    }

    ApplicationAudio& applicationAudio() override { return *floor_; }

private:
    std::shared_ptr<lk::FloorAudio> floor_ = std::make_shared<lk::FloorAudio>();
};

class LiveKitEngineClient : public EngineMediaClient {
public:
    explicit LiveKitEngineClient(const LiveKitClientOptions& options) { applyTrustAnchor(options); }

    std::shared_ptr<EngineAudioSource> createAudioSource(const EngineAudioSourceOptions& options) override {
        // The capture options are left at their defaults.
        return lk::LkAudioSource::create(FfiClient::shared(), options.sampleRate, options.channels,
                                         options.queueMilliseconds, AudioCaptureOptions{});
    }

    std::shared_ptr<EngineRoom> createRoom(std::weak_ptr<EngineRoomListener> listener) override {
        return std::make_shared<lk::LkEngineRoom>(FfiClient::shared(), std::move(listener));
    }
};

} // namespace

std::unique_ptr<RoomClient> makeLiveKitRoomClient(const LiveKitClientOptions& options) {
    return std::make_unique<LiveKitRoomClient>(options);
}

std::unique_ptr<EngineMediaClient> makeLiveKitEngineClient(const LiveKitClientOptions& options) {
    return std::make_unique<LiveKitEngineClient>(options);
}

// The result is FfiClient's: false when the core did not finish within limit.
bool shutdownLiveKit(std::chrono::milliseconds limit) { return FfiClient::shutdownShared(limit); }

} // namespace qv
