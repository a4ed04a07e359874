/*
 * Adapts the shared LkRoom to the engine's room interface. LkEngineRoom owns an LkRoom built
 * without floor audio, together with the LkEngineListener it passes to that room. It forwards
 * connect, source-track publishing, participant listing and disconnect to the room. The listener
 * turns the room's connection-state changes into the engine listener's reconnecting and
 * disconnected calls and ignores track, mute and quality events. The engine listener is held
 * weakly, so events that arrive after it is gone are dropped.
 */
#pragma once

// The engine's room on the core: a thin adapter over the shared room.

#include "platform/room/EngineRoom.h"
#include "platform/room/livekit/LiveKitRoom.h"

namespace qv::lk {

// Forwards the room's state changes as the engine's two events.
class LkEngineListener : public RoomListener {
public:
    explicit LkEngineListener(std::weak_ptr<EngineRoomListener> target) : target_(std::move(target)) {}
    void qualityUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, bool, ConnectionQuality) override {}
    void trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&) override {}
    void trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&,
                           const RemoteTrackPublication&) override {}
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&,
                     bool) override {}
    // Only entering reconnecting or disconnected is forwarded; a return to connected produces no
    // call. The room stores its disconnect error before it calls this method, so disconnectError()
    // already holds the reason.
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState state, ConnectionState) override {
        auto target = target_.lock();
        if (!target) return;
        if (state == ConnectionState::reconnecting) target->reconnecting();
        if (state == ConnectionState::disconnected) target->disconnected(room->disconnectError());
    }

private:
    std::weak_ptr<EngineRoomListener> target_;
};

class LkEngineRoom : public EngineRoom {
public:
    // Members are built in declaration order: listener_ comes before room_, so the room receives
    // an existing listener. The room only holds the listener weakly, so listener_ is what keeps it
    // alive.
    LkEngineRoom(FfiClient& client, std::weak_ptr<EngineRoomListener> listener)
        : listener_(std::make_shared<LkEngineListener>(std::move(listener))),
          room_(std::make_shared<LkRoom>(client, listener_, nullptr)) {}

    void connect(const std::string& url, const std::string& token, const EngineConnectOptions& options,
                 Completion<void> done) override {
        // Only autoSubscribe is carried over; the other connect options keep LkRoom's defaults.
        ConnectOptions o;
        o.autoSubscribe = options.autoSubscribe;
        room_->connect(url, token, o, std::move(done));
    }

    void publishAudioTrack(const std::string& name, const std::shared_ptr<EngineAudioSource>& source,
                           const EnginePublishOptions& options, Completion<void> done) override {
        // A source that is not an LkAudioSource becomes null after the cast, and
        // publishSourceTrack then reports it as a closed source.
        room_->publishSourceTrack(name, std::dynamic_pointer_cast<LkAudioSource>(source), options, std::move(done));
    }

    std::vector<ParticipantInfo> remoteParticipants() const override {
        std::vector<ParticipantInfo> out;
        // remoteParticipants() returns copies, so moving each info out of them leaves the room's
        // own state untouched. The publications are dropped.
        for (auto& p : room_->remoteParticipants()) out.push_back(std::move(p.info));
        return out;
    }

    void disconnect(Completion<void> done) override { room_->disconnect(std::move(done)); }

private:
    std::shared_ptr<LkEngineListener> listener_; // the room holds it weakly
    std::shared_ptr<LkRoom> room_;
};

} // namespace qv::lk
