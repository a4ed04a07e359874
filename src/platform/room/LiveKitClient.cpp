#include "platform/room/LiveKitClient.h"

#include "platform/room/livekit/FfiClient.h"
#include "platform/room/livekit/LiveKitAudio.h"
#include "platform/room/livekit/LiveKitRoom.h"

#include <cstdlib>

namespace qv {

namespace {

using lk::FfiClient;

// Applies the trust anchor before the core first connects; an empty option leaves the system's roots.
void applyTrustAnchor(const LiveKitClientOptions& options) {
    if (!options.trustAnchorFile.empty()) setenv("SSL_CERT_FILE", options.trustAnchorFile.c_str(), 1);
}

class LiveKitRoomClient : public RoomClient {
public:
    explicit LiveKitRoomClient(const LiveKitClientOptions& options) { applyTrustAnchor(options); }

    std::optional<MediaError> prepareApplicationAudio() override {
        try {
            FfiClient::shared();
            return std::nullopt;
        } catch (const MediaError& e) {
            return e;
        }
    }

    std::shared_ptr<Room> createRoom(std::weak_ptr<RoomListener> listener) override {
        return std::make_shared<lk::LkRoom>(FfiClient::shared(), std::move(listener), floor_);
    }

    ApplicationAudio& applicationAudio() override { return *floor_; }

private:
    std::shared_ptr<lk::FloorAudio> floor_ = std::make_shared<lk::FloorAudio>();
};

// Forwards the room's state changes as the engine's two events.
class EngineListener : public RoomListener {
public:
    explicit EngineListener(std::weak_ptr<EngineRoomListener> target) : target_(std::move(target)) {}
    void qualityUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, bool, ConnectionQuality) override {}
    void trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&) override {}
    void trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&,
                           const RemoteTrackPublication&) override {}
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&,
                     bool) override {}
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState state, ConnectionState) override {
        auto target = target_.lock();
        if (!target) return;
        if (state == ConnectionState::reconnecting) target->reconnecting();
        if (state == ConnectionState::disconnected) target->disconnected(room->disconnectError());
    }

private:
    std::weak_ptr<EngineRoomListener> target_;
};

class LiveKitEngineRoom : public EngineRoom {
public:
    LiveKitEngineRoom(FfiClient& client, std::weak_ptr<EngineRoomListener> listener)
        : listener_(std::make_shared<EngineListener>(std::move(listener))),
          room_(std::make_shared<lk::LkRoom>(client, listener_, nullptr)) {}

    void connect(const std::string& url, const std::string& token, const EngineConnectOptions& options,
                 Completion<void> done) override {
        ConnectOptions o;
        o.autoSubscribe = options.autoSubscribe;
        room_->connect(url, token, o, std::move(done));
    }

    void publishAudioTrack(const std::string& name, const std::shared_ptr<EngineAudioSource>& source,
                           const EnginePublishOptions& options, Completion<void> done) override {
        room_->publishSourceTrack(name, std::dynamic_pointer_cast<lk::LkAudioSource>(source), options, std::move(done));
    }

    std::vector<ParticipantInfo> remoteParticipants() const override {
        std::vector<ParticipantInfo> out;
        for (auto& p : room_->remoteParticipants()) out.push_back(std::move(p.info));
        return out;
    }

    void disconnect(Completion<void> done) override { room_->disconnect(std::move(done)); }

private:
    std::shared_ptr<EngineListener> listener_; // the room holds it weakly
    std::shared_ptr<lk::LkRoom> room_;
};

class LiveKitEngineClient : public EngineMediaClient {
public:
    explicit LiveKitEngineClient(const LiveKitClientOptions& options) { applyTrustAnchor(options); }

    std::shared_ptr<EngineAudioSource> createAudioSource(const EngineAudioSourceOptions& options) override {
        return lk::LkAudioSource::create(FfiClient::shared(), options.sampleRate, options.channels,
                                         options.queueMilliseconds, AudioCaptureOptions{});
    }

    std::shared_ptr<EngineRoom> createRoom(std::weak_ptr<EngineRoomListener> listener) override {
        return std::make_shared<LiveKitEngineRoom>(FfiClient::shared(), std::move(listener));
    }
};

} // namespace

std::unique_ptr<RoomClient> makeLiveKitRoomClient(const LiveKitClientOptions& options) {
    return std::make_unique<LiveKitRoomClient>(options);
}

std::unique_ptr<EngineMediaClient> makeLiveKitEngineClient(const LiveKitClientOptions& options) {
    return std::make_unique<LiveKitEngineClient>(options);
}

void shutdownLiveKit() { FfiClient::shutdownShared(); }

} // namespace qv
