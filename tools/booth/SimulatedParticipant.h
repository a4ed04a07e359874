#pragma once

// What the simulated booth and listener share: their token, the room join on our own room client, the
// per-track level and pitch of what they hear, and the JSON lines they report on standard output.

#include "ClickDetector.h"
#include "media-token/AccessToken.h"
#include "platform/room/RoomClient.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::sim {

// Set by SIGINT and SIGTERM: the program leaves the room and ends.
extern std::atomic<bool> stopRequested;
void installStopHandlers();

// Waits for a media-client completion on the calling thread; throws the MediaError of a failure.
template <class T> T waitFor(const std::function<void(Completion<T>)>& start);

// The steady clock in milliseconds (CLOCK_MONOTONIC: comparable across the processes of this machine).
std::int64_t monotonicMs();

// One line of JSON on standard output, flushed (the harness reads it as it comes).
void report(const std::string& jsonLine);

// Credentials from a JSON file with {"media": {"apiKey", "apiSecret"}}; throws std::runtime_error.
media::ApiCredentials readCredentials(const std::string& path);

// Level and pitch of one track's audio since the last take: RMS in dBFS and the rate of upward zero
// crossings of the first channel, which for a pure tone is its frequency.
struct HeardAudio {
    double rmsDbfs = -200.0;
    double frequencyHz = 0.0;
    double seconds = 0.0;
    // The longest run of quiet samples (below -60 dBFS) up to now since the last take, counting a run
    // that began before it: a gap in the sound shows whole, whichever reports it straddles.
    double longestQuietSeconds = 0.0;
    // When sound came back after at least 20 ms of quiet, in monotonic milliseconds (only when asked for).
    std::vector<double> onsetsMs;
    // Clicks heard (ClickDetector): when, in monotonic milliseconds, and how far over the median in dB
    // (only when asked for).
    std::vector<std::pair<double, double>> clicks;
};

class AudioMeter : public AudioRenderer {
public:
    explicit AudioMeter(bool onsets = false, bool clicks = false) : onsets_(onsets), clicks_(clicks) {}
    void render(const AudioPcm& pcm) override;
    HeardAudio take();

private:
    std::mutex mutex_;
    double sumSquares_ = 0.0;
    std::size_t frames_ = 0;
    std::size_t crossings_ = 0;
    int sampleRate_ = 0;
    bool positive_ = false;
    std::size_t quietRun_ = 0;
    std::size_t longestQuiet_ = 0;
    const bool onsets_;
    std::vector<double> onsetsMs_;
    const bool clicks_;
    std::unique_ptr<ClickDetector> detector_;
    std::vector<std::pair<double, double>> heardClicks_;
};

// Subscribes meters to the remote audio tracks it is told about (name → meter), for a report loop, and
// reports each subscribed video track's declared size once ({"event": "video", …}).
class MeteringListener : public RoomListener {
public:
    // Only tracks whose name starts with this prefix (empty: every audio track).
    // With onsets, each return of sound after a gap is reported ({"event": "onset", …}): the harness
    // times marks it wrote against when they are heard. Each click heard on a track whose name begins
    // with clickPrefix (none when empty) is reported ({"event": "click", …}).
    explicit MeteringListener(std::string trackPrefix, bool onsets = false, std::string clickPrefix = {})
        : prefix_(std::move(trackPrefix)), onsets_(onsets), clickPrefix_(std::move(clickPrefix)) {}

    void qualityUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, bool, ConnectionQuality) override {}
    void trackSubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                         const RemoteTrackPublication& publication) override;
    void trackUnsubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                           const RemoteTrackPublication& publication) override;
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&,
                     bool) override {}
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState newState,
                                ConnectionState previousState) override;

    // Reports the level of every metered track since the last call.
    void reportLevels();
    bool lost() const { return lost_; }

private:
    struct Metered {
        std::string participant;
        std::string name;
        std::shared_ptr<RemoteAudioTrack> track;
        std::shared_ptr<AudioMeter> meter;
    };
    std::string prefix_;
    const bool onsets_;
    const std::string clickPrefix_;
    std::mutex mutex_;
    std::map<std::string, Metered> tracks_; // by track sid
    std::atomic<bool> lost_{false};
};

// Joins `room` at `url` with `token`, subscribing automatically.
void join(Room& room, const std::string& url, const std::string& token);

// The options both programs take, and their values once parsed.
struct Session {
    std::string url;
    std::string credentialsPath;
    std::string room;
    std::string language;
    std::string identity; // "<role>-<language>-<pid>" unless given
    std::string trustAnchors;
    double lifetimeSeconds = 0; // 0: until SIGTERM
};

class SessionOptions {
public:
    explicit SessionOptions(QCommandLineParser& parser);
    // Exits with status 2 and a message when a required option is missing.
    Session parse(const QCommandLineParser& parser, const std::string& program, const std::string& role) const;

private:
    QCommandLineOption url_{"url", "Media server address (wss://…).", "url"};
    QCommandLineOption credentials_{"credentials", "JSON file with {\"media\": {\"apiKey\", \"apiSecret\"}}.", "file"};
    QCommandLineOption room_{"room", "Room (the meeting code).", "room"};
    QCommandLineOption language_{"language", "Language code.", "code"};
    QCommandLineOption identity_{"identity", "Participant identity.", "identity"};
    QCommandLineOption ca_{"ca", "Trust anchors (PEM) for the server's certificate.", "file"};
    QCommandLineOption seconds_{"seconds", "Leave after this many seconds (0: until SIGTERM).", "n", "0"};
};

// Waits until SIGTERM, the session's lifetime or a lost connection, reporting levels every `every`.
// Returns the exit status: 1 when the connection was lost.
int stayInRoom(MeteringListener& listener, const Session& session, std::chrono::milliseconds every,
               const std::string& program);

// Leaves the room (when joined) and reports it.
void leave(const std::shared_ptr<Room>& room);

} // namespace qv::sim
