#pragma once

// One room of the core, for both programs: the console uses it as `Room`, the engine through a thin
// adapter. Keeps the participant table (the core has no list call) from the join and the room's events.

#include "platform/room/EngineRoom.h"
#include "platform/room/RoomClient.h"
#include "platform/room/livekit/FfiClient.h"
#include "platform/room/livekit/LiveKitAudio.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::lk {

class LkRoom : public Room, public std::enable_shared_from_this<LkRoom> {
public:
    // `floor` (may be none) receives the published floor source.
    LkRoom(FfiClient& client, std::weak_ptr<RoomListener> listener, std::shared_ptr<FloorAudio> floor);
    ~LkRoom() override;

    void connect(const std::string& url, const std::string& token, const ConnectOptions& options,
                 Completion<void> done) override;
    void disconnect(Completion<void> done) override;
    ConnectionState connectionState() const override;
    std::optional<MediaError> disconnectError() const override;
    ParticipantInfo localParticipant() const override;
    std::vector<RemoteParticipant> remoteParticipants() const override;
    void createAudioTrack(const std::string& name, const AudioCaptureOptions& options,
                          Completion<std::shared_ptr<LocalAudioTrack>> done) override;
    void createVideoTrack(const std::string& name, const VideoTrackOptions& options,
                          Completion<std::shared_ptr<LocalVideoTrack>> done) override;
    void publishAudio(const std::shared_ptr<LocalAudioTrack>& track, const AudioPublishOptions& options,
                      Completion<void> done) override;
    void publishVideo(const std::shared_ptr<LocalVideoTrack>& track, const VideoPublishOptions& options,
                      Completion<void> done) override;

    // Engine side: a local audio track named `name` on `source`, published with `options`.
    void publishSourceTrack(const std::string& name, const std::shared_ptr<LkAudioSource>& source,
                            const EnginePublishOptions& options, Completion<void> done);

    std::uint64_t roomHandle() const;

private:
    struct Remote {
        ParticipantInfo info;
        std::vector<RemoteTrackPublication> publications;
    };

    void connected(const proto::ConnectCallback& cb, const Completion<void>& done);
    void onEvent(const proto::FfiEvent& event);
    // Publishes a track handle; `done` receives the publication's sid.
    void publishTrack(std::uint64_t trackHandle, const proto::TrackPublishOptions& options,
                      Completion<std::string> done);
    void finishDisconnect();
    void releaseFloor(); // the floor source stops taking application audio
    Remote* find(const std::string& identity);
    RemoteTrackPublication* findPublication(Remote& remote, const std::string& sid);

    FfiClient& client_;
    std::weak_ptr<RoomListener> listener_;
    std::shared_ptr<FloorAudio> floor_;

    mutable std::mutex mutex_;
    bool connecting_ = false;
    bool disconnecting_ = false;
    ConnectionState state_ = ConnectionState::disconnected;
    std::optional<MediaError> disconnectError_;
    FfiHandle room_;
    FfiHandle local_;
    ParticipantInfo localInfo_;
    std::vector<Remote> remotes_; // in order of arrival
    std::vector<FfiHandle> engineTracks_;
    std::vector<Completion<void>> disconnectWaiters_;
    std::weak_ptr<LkAudioSource> floorSource_;
};

// The core's statistics of a track, in our terms.
TrackStatistics toStatistics(const google::protobuf::RepeatedPtrField<proto::RtcStats>& stats);
ParticipantInfo toParticipant(const proto::ParticipantInfo& info);

} // namespace qv::lk
