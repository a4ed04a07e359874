#pragma once

// Scriptable console-side media client for unit tests. Every completion and listener call happens on
// the test's thread, inside the call that causes it (or when the test releases a held operation).

#include "platform/room/RoomClient.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// How a scripted operation ends: at once with success or an error, or held until the test releases it.
struct FakeOutcome {
    std::optional<MediaError> error;
    bool hold = false;
    static FakeOutcome succeed() { return {}; }
    static FakeOutcome fail(MediaErrorKind kind, std::string message = "scripted failure") {
        return {MediaError(kind, message), false};
    }
    static FakeOutcome held() { return {std::nullopt, true}; }
};

class FakeRemoteAudioTrack : public RemoteAudioTrack {
public:
    FakeRemoteAudioTrack(std::string sid, std::string name) : sid_(std::move(sid)), name_(std::move(name)) {}
    std::string sid() const override { return sid_; }
    std::string name() const override { return name_; }
    TrackKind kind() const override { return TrackKind::audio; }
    void addRenderer(std::shared_ptr<AudioRenderer> renderer) override;
    void removeRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;

    std::vector<std::shared_ptr<AudioRenderer>> renderers() const;
    bool hasRenderer(const std::shared_ptr<AudioRenderer>& renderer) const;
    // Delivers PCM to every renderer, as the client's audio thread would.
    void deliver(const AudioPcm& pcm) const;

private:
    std::string sid_, name_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AudioRenderer>> renderers_;
};

class FakeRemoteVideoTrack : public RemoteTrack {
public:
    FakeRemoteVideoTrack(std::string sid, std::string name) : sid_(std::move(sid)), name_(std::move(name)) {}
    std::string sid() const override { return sid_; }
    std::string name() const override { return name_; }
    TrackKind kind() const override { return TrackKind::video; }

private:
    std::string sid_, name_;
};

class FakeLocalAudioTrack : public LocalAudioTrack {
public:
    FakeLocalAudioTrack(std::string name, AudioCaptureOptions options) : name_(std::move(name)), options(options) {}
    std::string name() const override { return name_; }
    std::string sid() const override { return sid_; }
    std::string name_;
    std::string sid_;
    AudioCaptureOptions options;
};

class FakeVideoCapturer : public VideoCapturer {
public:
    void capture(const VideoFrameView& frame) override;
    int frames() const;
    std::optional<VideoFrameView> last() const; // planes point at the caller's memory: compare sizes only

private:
    mutable std::mutex mutex_;
    int frames_ = 0;
    std::optional<VideoFrameView> last_;
};

class FakeLocalVideoTrack : public LocalVideoTrack {
public:
    FakeLocalVideoTrack(std::string name, VideoTrackOptions options) : name_(std::move(name)), options(options) {}
    std::string name() const override { return name_; }
    std::string sid() const override { return sid_; }
    void start() override { ++starts; }
    std::shared_ptr<VideoCapturer> capturer() override { return withCapturer ? capturer_ : nullptr; }
    void setStatisticsEnabled(bool enabled, Completion<void> done) override;
    std::optional<TrackStatistics> statistics() override {
        ++statisticsReads;
        return stats;
    }

    std::string name_;
    std::string sid_;
    VideoTrackOptions options;
    int starts = 0;
    bool withCapturer = true;
    std::vector<bool> statisticsSwitches; // every setStatisticsEnabled, in order
    std::optional<TrackStatistics> stats;  // what statistics() answers
    int statisticsReads = 0;
    std::shared_ptr<FakeVideoCapturer> capturer_ = std::make_shared<FakeVideoCapturer>();
};

class FakeRoom : public Room, public std::enable_shared_from_this<FakeRoom> {
public:
    explicit FakeRoom(std::weak_ptr<RoomListener> listener) : listener_(std::move(listener)) {}

    // --- script (set before the call) ---
    FakeOutcome connectOutcome;
    FakeOutcome disconnectOutcome;
    FakeOutcome createAudioTrackOutcome, createVideoTrackOutcome;
    FakeOutcome publishAudioOutcome, publishVideoOutcome;
    ParticipantInfo local{"PA_local", "stage-local", "", "", {}};
    bool videoTrackHasCapturer = true;

    // --- records ---
    struct ConnectCall {
        std::string url, token;
        ConnectOptions options;
    };
    std::vector<ConnectCall> connects;
    int disconnects = 0;
    std::vector<std::shared_ptr<FakeLocalAudioTrack>> audioTracks;
    std::vector<std::shared_ptr<FakeLocalVideoTrack>> videoTracks;
    std::vector<std::pair<std::string, AudioPublishOptions>> audioPublishes; // track name, options
    std::vector<std::pair<std::string, VideoPublishOptions>> videoPublishes;

    // Releases the oldest held operation (in the order they were held), with success or an error.
    // Returns false when nothing is held.
    bool release(std::optional<MediaError> error = std::nullopt);
    std::size_t held() const { return held_.size(); }

    // --- room contents and events (listener called from here, on the test's thread) ---
    void addParticipant(ParticipantInfo info);
    void removeParticipant(const std::string& identity);
    void setAttributes(const std::string& identity, std::map<std::string, std::string> attributes);
    // Adds (or replaces) a published audio track and reports its subscription.
    std::shared_ptr<FakeRemoteAudioTrack> subscribeAudio(const std::string& identity, const std::string& name,
                                                         const std::string& sid, bool muted = false);
    // A subscribed video track, for "not an audio track" cases.
    void subscribeVideo(const std::string& identity, const std::string& name, const std::string& sid);
    void unsubscribe(const std::string& identity, const std::string& sid);
    void mute(const std::string& identity, const std::string& sid, bool muted);
    void quality(const std::string& identity, ConnectionQuality quality); // local identity = the local participant
    // Sets the state (and, for disconnected, the error) and reports the change.
    void changeState(ConnectionState state, std::optional<MediaError> error = std::nullopt);

    // --- Room ---
    void connect(const std::string& url, const std::string& token, const ConnectOptions& options,
                 Completion<void> done) override;
    void disconnect(Completion<void> done) override;
    ConnectionState connectionState() const override { return state_; }
    std::optional<MediaError> disconnectError() const override { return disconnectError_; }
    ParticipantInfo localParticipant() const override { return local; }
    std::vector<RemoteParticipant> remoteParticipants() const override;
    void createAudioTrack(const std::string& name, const AudioCaptureOptions& options,
                          Completion<std::shared_ptr<LocalAudioTrack>> done) override;
    void createVideoTrack(const std::string& name, const VideoTrackOptions& options,
                          Completion<std::shared_ptr<LocalVideoTrack>> done) override;
    void publishAudio(const std::shared_ptr<LocalAudioTrack>& track, const AudioPublishOptions& options,
                      Completion<void> done) override;
    void publishVideo(const std::shared_ptr<LocalVideoTrack>& track, const VideoPublishOptions& options,
                      Completion<void> done) override;

private:
    void settle(const FakeOutcome& outcome, std::function<void(std::optional<MediaError>)> finish);
    RemoteParticipant* find(const std::string& identity);
    std::shared_ptr<RoomListener> listener() const { return listener_.lock(); }

    std::weak_ptr<RoomListener> listener_;
    ConnectionState state_ = ConnectionState::disconnected;
    std::optional<MediaError> disconnectError_;
    mutable std::mutex mutex_; // guards participants_ (remoteParticipants() may be read from any thread)
    std::vector<RemoteParticipant> participants_;
    std::deque<std::function<void(std::optional<MediaError>)>> held_;
};

class FakeApplicationAudio : public ApplicationAudio {
public:
    void push(const float* samples, std::size_t frames, int sampleRate) override;
    struct Push {
        std::size_t frames;
        int sampleRate;
        float first; // first sample, 0 for an empty push
    };
    std::vector<Push> pushes() const;

private:
    mutable std::mutex mutex_;
    std::vector<Push> pushes_;
};

class FakeRoomClient : public RoomClient {
public:
    std::optional<MediaError> prepareError; // what prepareApplicationAudio answers
    int prepares = 0;
    // Called with each new room before it is returned, to script it.
    std::function<void(FakeRoom&)> onCreate;
    std::vector<std::shared_ptr<FakeRoom>> rooms;
    FakeApplicationAudio audio;

    std::optional<MediaError> prepareApplicationAudio() override {
        ++prepares;
        return prepareError;
    }
    std::shared_ptr<Room> createRoom(std::weak_ptr<RoomListener> listener) override;
    ApplicationAudio& applicationAudio() override { return audio; }
    std::shared_ptr<FakeRoom> lastRoom() const { return rooms.empty() ? nullptr : rooms.back(); }
};

} // namespace qv
