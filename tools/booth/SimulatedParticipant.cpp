/*
 * Implements what the booth and listener programs share. Stop signals set a flag that stayInRoom
 * polls. waitFor turns a media-client callback into a blocking call. report writes JSON lines to
 * standard output. MeteringListener attaches an AudioMeter to each matching remote audio track;
 * render accumulates level, crossings, quiet runs, onsets and clicks under the meter's mutex, and
 * reportLevels drains every meter through take once per interval. A program calls join, then
 * stayInRoom, then leave.
 */
#include "SimulatedParticipant.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <unistd.h>

namespace qv::sim {

// Polled by stayInRoom's loop; the handler only stores true, and nothing here clears it.
std::atomic<bool> stopRequested{false};

namespace {
void onStopSignal(int) { stopRequested = true; }
} // namespace

// sa_flags stays zero and no other signal is blocked while the handler runs; the previous handlers
// are not kept.
void installStopHandlers() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The completion may run on any thread, so the promise is shared with the callback and outlives
// this frame; future.get blocks until the completion runs, so a start that never calls it never
// returns. A failed result is rethrown as its error object.
template <class T> T waitFor(const std::function<void(Completion<T>)>& start) {
    auto promise = std::make_shared<std::promise<MediaResult<T>>>();
    auto future = promise->get_future();
    start([promise](MediaResult<T> result) { promise->set_value(std::move(result)); });
    MediaResult<T> result = future.get();
    if (!result.ok()) throw *result.error();
    if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// The template body lives only in this file, so these explicit instantiations are the only types
// other files can call it with.
template void waitFor<void>(const std::function<void(Completion<void>)>&);
template std::shared_ptr<LocalAudioTrack>
waitFor<std::shared_ptr<LocalAudioTrack>>(const std::function<void(Completion<std::shared_ptr<LocalAudioTrack>>)>&);

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The static mutex stops lines from concurrent threads (the tone thread, the report loop) from
// interleaving; flushing each line lets a reader see it at once rather than when the buffer fills.
void report(const std::string& jsonLine) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stdout, "%s\n", jsonLine.c_str());
    std::fflush(stdout);
}

// A missing file and a file without both keys fail with different runtime_error messages.
media::ApiCredentials readCredentials(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the credentials file " + path);
    std::stringstream text;
    text << in.rdbuf();
    auto credentials = media::credentialsFromConfig(text.str());
    if (!credentials) throw std::runtime_error(path + " has no media.apiKey and media.apiSecret");
    return *credentials;
}

// Only the first channel is measured, with 16-bit samples scaled by 1/32768; each block's
// sampleRate replaces the stored one.
void AudioMeter::render(const AudioPcm& pcm) {
    if (pcm.channels <= 0 || pcm.samples == nullptr) return;
    const double nowMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    sampleRate_ = pcm.sampleRate;
    // At 48000 Hz the gap is 960 samples; a rate under 50 still gives 1.
    const std::size_t gap = std::size_t(std::max(1, pcm.sampleRate / 50)); // 20 ms
    for (std::size_t i = 0; i < pcm.samplesPerChannel; ++i) {
        const double x = pcm.samples[i * std::size_t(pcm.channels)] / 32768.0;
        sumSquares_ += x * x;
        const bool positive = x > 0.0;
        // Only a transition from zero or below to above zero counts, so a 1000 Hz sine gives about
        // 1000 per second.
        if (positive && !positive_) ++crossings_;
        positive_ = positive;
        const bool quiet = std::abs(x) < 0.001;
        // An onset is the first sample at or above 0.001 (-60 dBFS) after at least gap quiet ones.
        // Its time is the block's arrival plus its offset: sample 240 at 48 kHz adds 5 ms.
        if (onsets_ && !quiet && quietRun_ >= gap && pcm.sampleRate > 0)
            onsetsMs_.push_back(nowMs + double(i) * 1000.0 / pcm.sampleRate);
        quietRun_ = quiet ? quietRun_ + 1 : 0;
        // quietRun_ carries across blocks, so a run spanning several blocks is measured whole.
        longestQuiet_ = std::max(longestQuiet_, quietRun_);
    }
    frames_ += pcm.samplesPerChannel;
    if (clicks_ && pcm.sampleRate > 0) {
        // The detector is created at the first block's rate and kept. Its position before this
        // block turns each click's sample index into a time relative to this block's arrival: a
        // click 480 samples before first, at 48 kHz, lands 10 ms before nowMs.
        if (!detector_) detector_ = std::make_unique<ClickDetector>(pcm.sampleRate);
        const std::size_t first = detector_->position();
        for (std::size_t i = 0; i < pcm.samplesPerChannel; ++i)
            detector_->push(pcm.samples[i * std::size_t(pcm.channels)] / 32768.0);
        for (const auto& click : detector_->take())
            heardClicks_.emplace_back(
                nowMs + (double(click.sample) - double(first)) * 1000.0 / pcm.sampleRate, click.overMedianDb);
    }
}

// Resets the sums for the next interval, but seeds longestQuiet_ with the run still in progress,
// so a gap straddling two reports appears whole in both. With no frames or no rate, the defaults
// are kept. Example: 48000 frames at 48 kHz with 1000 crossings and RMS 0.1 give 1 s, 1000 Hz and
// -20 dBFS.
HeardAudio AudioMeter::take() {
    std::lock_guard lock(mutex_);
    HeardAudio heard;
    if (frames_ > 0 && sampleRate_ > 0) {
        heard.seconds = double(frames_) / sampleRate_;
        const double rms = std::sqrt(sumSquares_ / double(frames_));
        // An RMS below 1e-10 would give under -200 dB, so it is pinned to that floor.
        heard.rmsDbfs = rms > 1e-10 ? 20.0 * std::log10(rms) : -200.0;
        heard.frequencyHz = double(crossings_) / heard.seconds;
        heard.longestQuietSeconds = double(longestQuiet_) / sampleRate_;
    }
    heard.onsetsMs = std::exchange(onsetsMs_, {});
    heard.clicks = std::exchange(heardClicks_, {});
    longestQuiet_ = quietRun_;
    sumSquares_ = 0.0;
    frames_ = 0;
    crossings_ = 0;
    return heard;
}

void MeteringListener::trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo& participant,
                                       const RemoteTrackPublication& publication) {
    // Video is reported once and never metered or stored.
    if (publication.kind == TrackKind::video) {
        // Not metered: what the server says of it is the size and simulcast its publisher declared.
        report(nlohmann::json{{"event", "video"},
                              {"participant", participant.identity},
                              {"track", publication.name},
                              {"width", publication.width},
                              {"height", publication.height},
                              {"simulcast", publication.simulcast}}
                   .dump());
        return;
    }
    auto audio = std::dynamic_pointer_cast<RemoteAudioTrack>(publication.track);
    // Non-audio tracks and names without the prefix are ignored; an empty prefix matches every
    // name, because rfind of an empty string at 0 returns 0.
    if (!audio || publication.name.rfind(prefix_, 0) != 0) return;
    // Click detection runs only when a click prefix was given and the name starts with it.
    const bool clicks = !clickPrefix_.empty() && publication.name.rfind(clickPrefix_, 0) == 0;
    auto meter = std::make_shared<AudioMeter>(onsets_, clicks);
    audio->addRenderer(meter);
    {
        std::lock_guard lock(mutex_);
        // Keyed by sid, so a second subscription with the same sid replaces the map entry.
        tracks_[publication.sid] = Metered{participant.identity, publication.name, audio, meter};
    }
    report(nlohmann::json{{"event", "subscribed"}, {"participant", participant.identity}, {"track", publication.name}}
               .dump());
}

void MeteringListener::trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo& participant,
                                         const RemoteTrackPublication& publication) {
    // The lock is held through the report, so an unsubscribe cannot run in the middle of
    // reportLevels' loop.
    std::lock_guard lock(mutex_);
    auto it = tracks_.find(publication.sid);
    if (it == tracks_.end()) return;
    // The meter is removed from the track before the entry and its shared_ptr are dropped.
    it->second.track->removeRenderer(it->second.meter);
    tracks_.erase(it);
    report(nlohmann::json{{"event", "unsubscribed"}, {"participant", participant.identity},
                          {"track", publication.name}}
               .dump());
}

void MeteringListener::connectionStateUpdated(const std::shared_ptr<Room>&, ConnectionState newState,
                                              ConnectionState) {
    // Only a change to disconnected counts, and lost_ is never reset, so a later reconnect still
    // ends stayInRoom with status 1.
    if (newState == ConnectionState::disconnected) lost_ = true;
}

// Holds the listener's lock while draining each meter, so subscription changes wait. Each track's
// level line comes first, then that interval's onsets and clicks, with dB and milliseconds rounded
// to 0.1 and seconds to 1 ms.
void MeteringListener::reportLevels() {
    std::lock_guard lock(mutex_);
    for (auto& [sid, metered] : tracks_) {
        const HeardAudio heard = metered.meter->take();
        report(nlohmann::json{{"event", "level"},
                              {"participant", metered.participant},
                              {"track", metered.name},
                              {"rmsDbfs", std::round(heard.rmsDbfs * 10.0) / 10.0},
                              {"frequencyHz", std::round(heard.frequencyHz)},
                              {"seconds", std::round(heard.seconds * 1000.0) / 1000.0},
                              {"quietMs", std::round(heard.longestQuietSeconds * 1000.0)},
                              {"monotonicMs", monotonicMs()}}
                   .dump());
        for (double at : heard.onsetsMs)
            report(nlohmann::json{{"event", "onset"},
                                  {"participant", metered.participant},
                                  {"track", metered.name},
                                  {"monotonicMs", std::round(at * 10.0) / 10.0}}
                       .dump());
        for (const auto& [at, over] : heard.clicks)
            report(nlohmann::json{{"event", "click"},
                                  {"participant", metered.participant},
                                  {"track", metered.name},
                                  {"monotonicMs", std::round(at * 10.0) / 10.0},
                                  {"overMedianDb", std::round(over * 10.0) / 10.0}}
                       .dump());
    }
}

// With autoSubscribe, published tracks reach the listener's trackSubscribed; a failed connect is
// rethrown by waitFor.
void join(Room& room, const std::string& url, const std::string& token) {
    ConnectOptions options;
    options.autoSubscribe = true;
    options.reconnectAttempts = 1;
    waitFor<void>([&](Completion<void> done) { room.connect(url, token, options, done); });
}

// Must run before parser.process, which only recognises options already added.
SessionOptions::SessionOptions(QCommandLineParser& parser) {
    parser.addOptions({url_, credentials_, room_, language_, identity_, ca_, seconds_});
}

Session SessionOptions::parse(const QCommandLineParser& parser, const std::string& program,
                              const std::string& role) const {
    Session s;
    s.url = parser.value(url_).toStdString();
    s.credentialsPath = parser.value(credentials_).toStdString();
    s.room = parser.value(room_).toStdString();
    s.language = parser.value(language_).toStdString();
    // Exits directly with status 2, before any room or client exists.
    if (s.url.empty() || s.credentialsPath.empty() || s.room.empty() || s.language.empty()) {
        std::fprintf(stderr, "%s: --url, --credentials, --room and --language are required\n", program.c_str());
        std::exit(2);
    }
    // Without --identity, e.g. role "listener", language "it" and pid 4321 give
    // "listener-it-4321".
    s.identity = parser.isSet(identity_) ? parser.value(identity_).toStdString()
                                         : role + "-" + s.language + "-" + std::to_string(getpid());
    s.trustAnchors = parser.value(ca_).toStdString();
    // A non-numeric --seconds converts to 0, which means no lifetime limit.
    s.lifetimeSeconds = parser.value(seconds_).toDouble();
    return s;
}

int stayInRoom(MeteringListener& listener, const Session& session, std::chrono::milliseconds every,
               const std::string& program) {
    // Reports are scheduled by adding every to nextReport rather than to now, so they do not
    // drift; after a stall, the missed reports run back to back at 10 ms polls.
    const auto start = std::chrono::steady_clock::now();
    const auto lifetime = std::chrono::duration<double>(session.lifetimeSeconds);
    auto nextReport = start + every;
    while (!stopRequested && !listener.lost()) {
        const auto now = std::chrono::steady_clock::now();
        // A lifetime of 0 or below disables this limit.
        if (session.lifetimeSeconds > 0 && now - start >= lifetime) break;
        if (now >= nextReport) {
            listener.reportLevels();
            nextReport += every;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A stop signal or an expired lifetime gives 0; only a lost connection gives 1.
    if (!listener.lost()) return 0;
    std::fprintf(stderr, "%s: the room connection was lost\n", program.c_str());
    return 1;
}

void leave(const std::shared_ptr<Room>& room) {
    // A null room means the program failed before createRoom, so nothing is reported.
    if (!room) return;
    try {
        // A failed disconnect is swallowed; "left" is reported either way.
        waitFor<void>([&](Completion<void> done) { room->disconnect(done); });
    } catch (const std::exception&) {
        // Leaving a room that is already gone.
    }
    report(nlohmann::json{{"event", "left"}}.dump());
}

} // namespace qv::sim
