#pragma once

// The distribution engine's side of the media room client. No type of the LiveKit core appears here.
//
// Threads: completions and listener calls come from the client's own threads (the calling thread for
// the fake) and must return at once: push them into your own loop's inbox.

#include "platform/room/MediaResult.h"
#include "platform/room/RoomTypes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv {

struct EngineConnectOptions {
    bool autoSubscribe = false;
};

struct EngineAudioSourceOptions {
    int sampleRate = 48000;
    int channels = 1;
    int queueMilliseconds = 100;
};

struct EnginePublishOptions {
    TrackSource source = TrackSource::microphone;
    std::string stream = "stage";
    bool dtx = false;
    int maxBitrate = 128000;
};

// A native audio source: takes pushed 16-bit frames. Thread-safe.
class EngineAudioSource {
public:
    virtual ~EngineAudioSource() = default;
    // Hands one frame (16-bit signed, interleaved) to the source. The samples are copied before the call
    // returns. `done` runs once the source has taken the frame; the core makes it wait while the source's
    // queue is full, so bound the wait yourself. A frame whose rate or channel count differs from the
    // source's is refused.
    virtual void captureFrame(std::span<const std::int16_t> samples, int sampleRate, int channels,
                              Completion<void> done) = 0;
    // Releases the source; later frames are refused. Idempotent.
    virtual void close() = 0;
};

class EngineRoomListener {
public:
    virtual ~EngineRoomListener() = default;
    // The room left the connected state for good; `reason` none for our own disconnect or an unknown one.
    virtual void disconnected(const std::optional<MediaError>& reason) = 0;
    virtual void reconnecting() = 0;
};

class EngineRoom {
public:
    virtual ~EngineRoom() = default;
    virtual void connect(const std::string& url, const std::string& token, const EngineConnectOptions& options,
                         Completion<void> done) = 0;
    // Creates a local audio track of that name on the source and publishes it.
    virtual void publishAudioTrack(const std::string& name, const std::shared_ptr<EngineAudioSource>& source,
                                   const EnginePublishOptions& options, Completion<void> done) = 0;
    // Identity and metadata (and the rest) of everyone else in the room; thread-safe snapshot.
    virtual std::vector<ParticipantInfo> remoteParticipants() const = 0;
    // Leaves the room; completes also when not connected.
    virtual void disconnect(Completion<void> done) = 0;
};

// The process-wide engine client.
class EngineMediaClient {
public:
    virtual ~EngineMediaClient() = default;
    // Throws MediaError when the source cannot be made (e.g. the core is not loaded).
    virtual std::shared_ptr<EngineAudioSource> createAudioSource(const EngineAudioSourceOptions& options) = 0;
    // The room holds its listener weakly.
    virtual std::shared_ptr<EngineRoom> createRoom(std::weak_ptr<EngineRoomListener> listener) = 0;
};

} // namespace qv
