#pragma once

// Scriptable engine-side media client for unit tests. Completions run on the calling thread at once,
// or when the test releases a held operation (from any thread). Thread-safe.

#include "platform/room/EngineRoom.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// How a scripted operation ends: at once with success or an error, or held until released.
struct FakeEngineOutcome {
    std::optional<MediaError> error;
    bool hold = false;
    static FakeEngineOutcome succeed() { return {}; }
    static FakeEngineOutcome fail(MediaErrorKind kind, std::string message = "scripted failure") {
        return {MediaError(kind, message), false};
    }
    static FakeEngineOutcome held() { return {std::nullopt, true}; }
};

// Held completions, released oldest first.
class FakeHeld {
public:
    void hold(std::function<void(std::optional<MediaError>)> finish);
    bool release(std::optional<MediaError> error = std::nullopt);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void(std::optional<MediaError>)>> queue_;
};

class FakeEngineAudioSource : public EngineAudioSource {
public:
    FakeEngineAudioSource(int index, EngineAudioSourceOptions options) : index(index), options(options) {}
    void captureFrame(std::span<const std::int16_t> samples, int sampleRate, int channels,
                      Completion<void> done) override;
    void close() override;

    const int index; // creation order, from 0
    const EngineAudioSourceOptions options;

    void setCaptureOutcome(FakeEngineOutcome outcome);
    FakeHeld captures; // held captures

    std::vector<std::int16_t> samples() const; // every accepted sample, in order
    int frames() const;
    bool closed() const;

private:
    mutable std::mutex mutex_;
    FakeEngineOutcome outcome_;
    std::vector<std::int16_t> samples_;
    int frames_ = 0;
    bool closed_ = false;
};

class FakeEngineRoom : public EngineRoom {
public:
    explicit FakeEngineRoom(std::weak_ptr<EngineRoomListener> listener) : listener_(std::move(listener)) {}

    // --- script ---
    FakeEngineOutcome connectOutcome, disconnectOutcome;
    std::map<std::string, FakeEngineOutcome> publishOutcomes; // by track name; absent: success
    FakeHeld heldOps; // held connects, publishes and disconnects, in order

    // --- records ---
    struct ConnectCall {
        std::string url, token;
        EngineConnectOptions options;
    };
    struct Publish {
        std::string name;
        std::shared_ptr<EngineAudioSource> source;
        EnginePublishOptions options;
    };
    std::vector<ConnectCall> connects() const;
    std::vector<Publish> publishes() const;
    int disconnects() const;
    // The source published under that track name, or none.
    std::shared_ptr<FakeEngineAudioSource> sourceOf(const std::string& name) const;

    // --- room contents and events (listener called on the calling thread) ---
    void setParticipants(std::vector<ParticipantInfo> participants);
    void emitDisconnected(std::optional<MediaError> reason = std::nullopt);
    void emitReconnecting();

    // --- EngineRoom ---
    void connect(const std::string& url, const std::string& token, const EngineConnectOptions& options,
                 Completion<void> done) override;
    void publishAudioTrack(const std::string& name, const std::shared_ptr<EngineAudioSource>& source,
                           const EnginePublishOptions& options, Completion<void> done) override;
    std::vector<ParticipantInfo> remoteParticipants() const override;
    void disconnect(Completion<void> done) override;

private:
    void settle(const FakeEngineOutcome& outcome, Completion<void> done);

    std::weak_ptr<EngineRoomListener> listener_;
    mutable std::mutex mutex_;
    std::vector<ConnectCall> connects_;
    std::vector<Publish> publishes_;
    int disconnects_ = 0;
    std::vector<ParticipantInfo> participants_;
};

class FakeEngineMediaClient : public EngineMediaClient {
public:
    std::optional<MediaError> sourceError; // thrown by createAudioSource when set
    // Called with each new room before it is returned, to script it.
    std::function<void(FakeEngineRoom&)> onCreateRoom;

    std::shared_ptr<EngineAudioSource> createAudioSource(const EngineAudioSourceOptions& options) override;
    std::shared_ptr<EngineRoom> createRoom(std::weak_ptr<EngineRoomListener> listener) override;

    std::vector<std::shared_ptr<FakeEngineAudioSource>> sources() const;
    std::vector<std::shared_ptr<FakeEngineRoom>> rooms() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeEngineAudioSource>> sources_;
    std::vector<std::shared_ptr<FakeEngineRoom>> rooms_;
};

} // namespace qv
