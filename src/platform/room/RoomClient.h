#pragma once

// The console's side of the media room client. No type of the LiveKit core appears here.
//
// Threads: completions and listener calls come from the client's own dispatch thread (the test's thread
// for the fake); each returns at once, so hand the work over to the main executor. Audio renderers are
// called on that dispatch thread too, never on the core's own callback threads, so a renderer may take
// a short blocking lock.

#include "platform/room/MediaResult.h"
#include "platform/room/RoomTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Room;

enum class IceTransportPolicy { all, relay };

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

// What the console asks of a join. The core cannot express every field: see the note beside the real
// client (connect time-out, ICE policy, extra servers and auto-subscribe reach it; the rest are recorded).
struct ConnectOptions {
    bool autoSubscribe = true;
    int reconnectAttempts = 10;
    double reconnectDelaySeconds = 0.3;
    double maxReconnectDelaySeconds = 7.0;
    double socketConnectTimeoutSeconds = 10.0;
    double primaryTransportConnectTimeoutSeconds = 10.0;
    double publisherTransportConnectTimeoutSeconds = 10.0;
    std::vector<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    bool dscp = false;
    bool enableMicrophone = false;
    int protocolVersion = 16;
    int clientProtocol = 1;
};

// Decoded PCM of a remote track: 16-bit interleaved, as the core delivers it.
struct AudioPcm {
    const std::int16_t* samples = nullptr;
    std::size_t samplesPerChannel = 0;
    int sampleRate = 0;
    int channels = 0;
};

// Receives a remote audio track's PCM on the client's dispatch thread (may block briefly).
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    virtual void render(const AudioPcm& pcm) = 0;
};

class RemoteTrack {
public:
    virtual ~RemoteTrack() = default;
    virtual std::string sid() const = 0;
    virtual std::string name() const = 0;
    virtual TrackKind kind() const = 0;
};

class RemoteAudioTrack : public RemoteTrack {
public:
    // Adding the same renderer twice keeps one; removing one not added does nothing.
    virtual void addRenderer(std::shared_ptr<AudioRenderer> renderer) = 0;
    virtual void removeRenderer(const std::shared_ptr<AudioRenderer>& renderer) = 0;
};

// A remote publication as the event that carries it saw it.
struct RemoteTrackPublication {
    std::string sid; // the track's sid
    std::string name;
    TrackKind kind = TrackKind::unknown;
    TrackSource source = TrackSource::unknown;
    bool muted = false;
    std::shared_ptr<RemoteTrack> track; // none until subscribed
    // Video: the size and simulcast the publisher declared to the server (0 × 0 when unknown).
    int width = 0;
    int height = 0;
    bool simulcast = false;
};

struct RemoteParticipant {
    ParticipantInfo info;
    std::vector<RemoteTrackPublication> publications;
};

// Capture settings of the floor track: every processing step off.
struct AudioCaptureOptions {
    bool echoCancellation = false;
    bool autoGainControl = false;
    bool noiseSuppression = false;
    bool highpassFilter = false;
    bool typingNoiseDetection = false;
};

struct AudioPublishOptions {
    std::string name; // empty: the track's name
    int maxBitrate = 128000;
    bool dtx = false;
    bool red = true;
    std::string stream = "stage";
    bool preconnectBuffer = false;
    TrackSource source = TrackSource::microphone;
};

struct VideoTrackOptions {
    TrackSource source = TrackSource::camera;
    int width = 1920;
    int height = 1080;
    int fps = 30;
};

struct VideoPublishOptions {
    std::string name; // empty: the track's name
    bool simulcast = true;
    std::string stream = "stage";
    TrackSource source = TrackSource::camera;
};

enum class VideoPixelFormat { nv12, i420 };

// One camera frame, borrowed for the duration of the call. NV12: planes 0 (Y) and 1 (UV); I420: 0, 1, 2.
struct VideoFrameView {
    VideoPixelFormat format = VideoPixelFormat::nv12;
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    std::int64_t timestampUs = 0;
};

// The pushed-frame capturer of a local video track. Thread-safe; copies the frame before returning.
class VideoCapturer {
public:
    virtual ~VideoCapturer() = default;
    virtual void capture(const VideoFrameView& frame) = 0;
};

class LocalAudioTrack {
public:
    virtual ~LocalAudioTrack() = default;
    virtual std::string name() const = 0;
    virtual std::string sid() const = 0; // empty until published
};

class LocalVideoTrack {
public:
    virtual ~LocalVideoTrack() = default;
    virtual std::string name() const = 0;
    virtual std::string sid() const = 0; // empty until published
    virtual void start() = 0;
    virtual std::shared_ptr<VideoCapturer> capturer() = 0; // none: the track takes no pushed frames
    // Reporting on or off. The core always collects, so this only records the wish.
    virtual void setStatisticsEnabled(bool enabled, Completion<void> done) = 0;
    // The last statistics fetched (none before the first fetch completes); each call also starts a
    // refresh, so a caller polling once a second reads values at most a second old.
    virtual std::optional<TrackStatistics> statistics() = 0;
};

// The room's event listener. Every call arrives on the client's thread and must return at once. The
// room pointer is the room that reports: compare it with the room you hold.
class RoomListener {
public:
    virtual ~RoomListener() = default;
    virtual void qualityUpdated(const std::shared_ptr<Room>& room, const ParticipantInfo& participant, bool local,
                                ConnectionQuality quality) = 0;
    virtual void trackSubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                                 const RemoteTrackPublication& publication) = 0;
    virtual void trackUnsubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                                   const RemoteTrackPublication& publication) = 0;
    virtual void muteUpdated(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                             const RemoteTrackPublication& publication, bool muted) = 0;
    // `disconnectError()` is already set when the new state is disconnected.
    virtual void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState newState,
                                        ConnectionState previousState) = 0;
};

class Room {
public:
    virtual ~Room() = default;

    virtual void connect(const std::string& url, const std::string& token, const ConnectOptions& options,
                         Completion<void> done) = 0;
    // Leaves the room; completes also when not connected. Safe to call more than once.
    virtual void disconnect(Completion<void> done) = 0;

    virtual ConnectionState connectionState() const = 0;
    // The error that ended the connection; none for a disconnect of our own or an unknown reason.
    virtual std::optional<MediaError> disconnectError() const = 0;

    virtual ParticipantInfo localParticipant() const = 0;
    // A snapshot kept from the join and the room's events; thread-safe.
    virtual std::vector<RemoteParticipant> remoteParticipants() const = 0;

    // The floor track: carries what RoomClient::applicationAudio() receives while it is published.
    virtual void createAudioTrack(const std::string& name, const AudioCaptureOptions& options,
                                  Completion<std::shared_ptr<LocalAudioTrack>> done) = 0;
    virtual void createVideoTrack(const std::string& name, const VideoTrackOptions& options,
                                  Completion<std::shared_ptr<LocalVideoTrack>> done) = 0;
    virtual void publishAudio(const std::shared_ptr<LocalAudioTrack>& track, const AudioPublishOptions& options,
                              Completion<void> done) = 0;
    virtual void publishVideo(const std::shared_ptr<LocalVideoTrack>& track, const VideoPublishOptions& options,
                              Completion<void> done) = 0;
};

// Application audio: mono 32-bit float at the capture's rate, pushed from the capture queue. It reaches
// the published floor track of the current room (the client converts to its 16-bit 48 kHz frames);
// with no such track it is dropped. Thread-safe, never blocks on the network.
class ApplicationAudio {
public:
    virtual ~ApplicationAudio() = default;
    virtual void push(const float* samples, std::size_t frames, int sampleRate) = 0;
};

// The process-wide console client.
class RoomClient {
public:
    virtual ~RoomClient() = default;
    // Makes sure the client can run without an audio device (the core is loaded and initialised);
    // none on success.
    virtual std::optional<MediaError> prepareApplicationAudio() = 0;
    // The room holds its listener weakly; the listener outlives its use by holding the room. Throws
    // MediaError when the client cannot run (what prepareApplicationAudio reports).
    virtual std::shared_ptr<Room> createRoom(std::weak_ptr<RoomListener> listener) = 0;
    virtual ApplicationAudio& applicationAudio() = 0;
};

} // namespace qv
