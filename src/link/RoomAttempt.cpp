/*
 * Runs one link attempt. It fetches the token answer, checks the meeting and the routes, then
 * either hands off to the external path or joins the room, publishes the floor audio and video,
 * and loops over booths, meters, latency and heartbeats until cancelled or a check throws.
 * receivers_, renderers_, remoteSIDs_, room_ and the local tracks are state shared by the attempt,
 * heartbeat and closeAttempt. closeAttempt takes them down and then sends "release" to the
 * platform.
 */
#include "audio/RoomRouting.h"
#include "link/Cancelled.h"
#include "link/LatencySample.h"
#include "link/NetworkLink.h"
#include "platform/room/RoomAwait.h"

#include <QUrl>

#include <set>

using namespace std::chrono_literals;

namespace qv {

namespace {

// Hands a remote track's decoded PCM to one return, converted into the return's own buffer type.
class ReturnRenderer final : public AudioRenderer {
public:
    // Only a weak pointer is held, so a return dropped elsewhere turns render into a no-op instead
    // of being kept alive.
    explicit ReturnRenderer(std::weak_ptr<ReturnAudio> ret) : return_(std::move(ret)) {}

    void render(const AudioPcm& pcm) override {
        auto ret = return_.lock();
        // Empty or malformed frames are dropped.
        if (!ret || !pcm.samples || pcm.samplesPerChannel == 0 || pcm.channels < 1 || pcm.sampleRate <= 0) return;
        auto format = PcmFormat::make(pcm.sampleRate, pcm.channels, SampleType::int16, true);
        if (!format) return;
        auto frames = static_cast<std::uint32_t>(pcm.samplesPerChannel);
        // One delivery thread per stream: the buffer is reused while the format and size hold.
        if (!buffer_ || buffer_->format() != *format || buffer_->frameCapacity() < frames) {
            buffer_ = PcmBuffer::make(*format, frames);
            if (!buffer_) return;
        }
        // All samples are copied, for example 480 stereo frames are 960 int16 values.
        std::copy_n(pcm.samples, pcm.samplesPerChannel * static_cast<std::size_t>(pcm.channels),
                    buffer_->int16Data(0));
        buffer_->setFrameLength(frames);
        ret->render(*buffer_);
    }

private:
    std::weak_ptr<ReturnAudio> return_;
    std::optional<PcmBuffer> buffer_;
};

} // namespace

std::shared_ptr<AudioRenderer> NetworkLink::rendererFor(const std::shared_ptr<ReturnAudio>& ret) {
    // operator[] creates an empty slot on first use. Reusing the one renderer per return lets
    // closeAttempt remove the same object from a track that was given it.
    auto& slot = renderers_[ret.get()];
    if (!slot) slot = std::make_shared<ReturnRenderer>(ret);
    return slot;
}

std::vector<std::shared_ptr<ReturnAudio>> NetworkLink::returnsFor(const std::string& code) const {
    std::vector<std::shared_ptr<ReturnAudio>> out;
    // More than one return may carry the same language, and every one of them is returned.
    for (const auto& [key, ret] : receivers_)
        if (ret->language() == code) out.push_back(ret);
    return out;
}

Task<void> NetworkLink::attempt(const std::optional<AudioDevice>& device, const Routes& routes,
                                const SourcesReady& sourcesReady, QUuid token) {
    setStatus("Collegamento…");
    setMessage("Verifica della sala e delle autorizzazioni…");

    // request throws on a non-200 answer, and decode throws on a malformed body.
    std::string body = co_await platform_.request("token");
    Access access = Access::decode(body);
    // Cancellation is checked after the network wait and before any state changes.
    if (isCancelled()) throw Cancelled();

    // The meeting's languages must equal the set of route codes.
    validateMeeting(access.meeting, routes);

    std::vector<Route> list;
    for (const auto& [key, route] : routes) list.push_back(route);
    // Without a device, outputs stays none for the routing check.
    std::optional<int> outputs;
    if (device) outputs = device->outputs;
    if (!RoomRouting::valid(list, outputs)) throw LinkFailure::routesInvalid();

    // A "wss" address with no host ("wss:foo") could never be joined: refuse it with the other bad addresses.
    QUrl url(QString::fromStdString(access.url), QUrl::StrictMode);
    // Only a valid "wss" address that has a host passes.
    if (!url.isValid() || url.scheme().isEmpty() || url.scheme() != "wss" || url.host().isEmpty())
        throw LinkFailure::invalidAccess();
    if (access.token.empty()) throw LinkFailure::invalidAccess();

    setMeetingTitle(QString::fromStdString(access.meeting.title));

    if (externalInputs_) {
        // The version must be exactly 1; a none version compares unequal and is refused too.
        if (access.meeting.externalAudioVersion != 1) throw LinkFailure::externalUnsupported();
        co_await attemptExternal(std::move(access), *externalInputs_, routes, sourcesReady, token);
        co_return;
    }
    co_await attemptStandard(device, routes, sourcesReady, token, std::move(access));
}

Task<void> NetworkLink::attemptStandard(const std::optional<AudioDevice>& device, const Routes& routes,
                                        const SourcesReady& sourcesReady, QUuid token, Access access) {
    if (auto error = env_.rooms.prepareApplicationAudio()) throw *error;

    for (const auto& [key, route] : routes) {
        // Routes without a code, disabled routes and a missing device create no return.
        if (!route.code || !route.enabled() || !device) continue;
        auto ret = env_.makeReturn();
        ret->setLanguage(*route.code);
        ret->setAutofloor(route.autofloorOn());
        try {
            ret->start(*device, route.channel);
        } catch (const std::exception&) {
            // The return that failed is stopped before the error, while returns started earlier
            // stay in receivers_.
            ret->stop();
            throw LinkFailure::outputUnavailable();
        }
        receivers_[key] = ret;
    }
    std::vector<std::shared_ptr<ReturnAudio>> floorReturns;
    // Every started return becomes a floor return.
    for (const auto& [key, ret] : receivers_) floorReturns.push_back(ret);
    feed_->setFloorReturns(std::move(floorReturns));

    auto room = env_.rooms.createRoom(listener_);
    room_ = room;

    ConnectOptions options;
    options.reconnectAttempts = 1;
    // Lambdas are named before co_await: GCC 12 destroys lambda temporaries of a co_await operand twice.
    auto join = [room, url = access.url, tok = access.token, options](Completion<void> done) {
        room->connect(url, tok, options, std::move(done));
    };
    // Each awaited media step is bounded by kJoinStep, and the attempt is re-checked after each
    // one before the room is touched again.
    co_await awaitMedia<void>(join, kJoinStep);
    checkAttempt(token, sourcesReady);

    auto makeAudio = [room](Completion<std::shared_ptr<LocalAudioTrack>> done) {
        room->createAudioTrack("floor-audio", AudioCaptureOptions{}, std::move(done));
    };
    auto audio = co_await awaitMedia<std::shared_ptr<LocalAudioTrack>>(makeAudio, kJoinStep);
    // The track is stored before publishing, so closeAttempt can reset it even if publishing
    // fails.
    localAudio_ = audio;
    AudioPublishOptions audioOptions;
    audioOptions.name = "floor-audio";
    auto publishAudio = [room, audio, audioOptions](Completion<void> done) {
        room->publishAudio(audio, audioOptions, std::move(done));
    };
    co_await awaitMedia<void>(publishAudio, kJoinStep);
    checkAttempt(token, sourcesReady);

    auto makeVideo = [room](Completion<std::shared_ptr<LocalVideoTrack>> done) {
        room->createVideoTrack("floor-video", VideoTrackOptions{}, std::move(done));
    };
    auto video = co_await awaitMedia<std::shared_ptr<LocalVideoTrack>>(makeVideo, kJoinStep);
    localVideo_ = video;
    video->start();
    checkAttempt(token, sourcesReady);

    feed_->setVideo(video->capturer());
    feed_->setAudioEnabled(true);

    auto publishVideo = [room, video](Completion<void> done) {
        room->publishVideo(video, VideoPublishOptions{}, std::move(done));
    };
    co_await awaitMedia<void>(publishVideo, kJoinStep);
    checkAttempt(token, sourcesReady);

    double now = env_.executor.now();
    setConnectionStarted(now);
    setConnected(true);
    setBusy(false);
    setErrorCode(std::nullopt);
    setStatus("Sala collegata");
    setMessage(QString("Palco inviato · %1 ritorni alla scheda · audio 128 kbps").arg(receivers_.size()));
    // Both times are set 5 s in the past, so the first pass of the loop updates latency and sends
    // a heartbeat at once: now − (now − 5) = 5 ≥ 5.
    double lastLatency = now - 5.0;
    double lastHeartbeat = now - 5.0;
    co_await sleepFor(100ms);

    // check captures sourcesReady by reference, so heartbeat can run it. sourcesReady must outlive
    // the loop.
    const std::function<void()> check = [this, token, &sourcesReady] { checkAttempt(token, sourcesReady); };
    for (;;) {
        check();

        std::set<std::string> present;
        for (const auto& participant : room->remoteParticipants()) {
            // Only participants whose identity starts with "booth-" count, and their
            // "zrv.language" attribute marks that language occupied.
            if (!participant.info.identity.starts_with("booth-")) continue;
            auto it = participant.info.attributes.find("zrv.language");
            if (it != participant.info.attributes.end()) present.insert(it->second);
        }
        ReadingsByText values;
        double t = env_.executor.now();
        for (const auto& [key, ret] : receivers_) {
            ret->setOccupied(present.count(ret->language()) > 0);
            // Each return's meter is consumed once per 100 ms pass and stored under its route key.
            values[key] = ret->meter().consume(t);
        }
        levels_.setValues(values);

        now = env_.executor.now();
        if (now - lastLatency >= 1.0) {
            updateLatency();
            lastLatency = now;
        }
        if (now - lastHeartbeat >= 5.0) {
            co_await heartbeat(routes, &check);
            // The time is taken after the heartbeat returns, so a slow heartbeat does not shorten
            // the next 5 s gap.
            lastHeartbeat = env_.executor.now();
        }
        if (!co_await sleepFor(100ms)) throw Cancelled();
    }
}

Task<void> NetworkLink::heartbeat(const Routes& routes, const std::function<void()>* check) {
    std::string body = co_await platform_.request("heartbeat");
    Heartbeat beat = Heartbeat::decode(body);
    // An answer without an audience clears the previous one.
    if (beat.audience)
        audience_.update(*beat.audience);
    else
        audience_.clear();
    // The attempt is checked after the request returns and before the languages are compared.
    if (check) (*check)();
    validateMeeting(beat.meeting, routes);
}

void NetworkLink::updateLatency() {
    std::optional<TrackStatistics> statistics;
    // Without a connection or a local video, none is passed on.
    if (connected_ && localVideo_) statistics = localVideo_->statistics();
    qv::updateLatency(telemetry_, latency_, statistics, env_.executor.now());
}

Task<void> NetworkLink::closeAttempt() {
    externalPublisher_->stop();
    generation_ = QUuid::createUuid();
    setConnected(false);
    setBusy(true);
    latency_ = LatencyReading{};
    telemetry_.setRoundTripMilliseconds(std::nullopt);
    audience_.clear();
    setConnectionStarted(std::nullopt);
    setConnectionQualityText("Non disponibile");
    setStatus("Chiusura collegamento…");

    feed_->switchOff();
    // Renderers are removed only from tracks that are playing their code. This must happen before
    // renderers_ is cleared, or rendererFor would make new objects that were never added.
    for (const auto& [sid, t] : remoteSIDs_)
        if (playing(t.code) == &t)
            for (const auto& ret : returnsFor(t.code)) t.track->removeRenderer(rendererFor(ret));
    feed_->setFloorReturns({});
    remoteSIDs_.clear();
    for (const auto& [key, ret] : receivers_) ret->stop();
    receivers_.clear();
    renderers_.clear();

    // room_ is emptied at once, and a local copy is kept for the disconnect.
    auto room = std::exchange(room_, nullptr);
    if (auto video = localVideo_) {
        try {
            auto statisticsOff = [video](Completion<void> done) { video->setStatisticsEnabled(false, std::move(done)); };
            // Errors from the closing steps are ignored so that closing always continues.
            co_await awaitMedia<void>(statisticsOff, kLeaveStep);
        } catch (const std::exception&) {
        }
    }
    if (room) {
        try {
            auto leave = [room](Completion<void> done) { room->disconnect(std::move(done)); };
            co_await awaitMedia<void>(leave, kLeaveStep);
        } catch (const std::exception&) {
        }
    }
    localVideo_.reset();
    localAudio_.reset();

    // The release task is kept and then awaited, and it swallows every error, so closing never
    // fails on it.
    auto release = spawn(env_.executor, [this]() -> Task<void> {
        try {
            co_await platform_.request("release");
        } catch (...) {
            // The answer and any error of "release" are not read.
        }
    });
    keep(release);
    co_await release;

    // Return statuses and levels are cleared last, after the platform call.
    clearReturnStatuses();
    levels_.setValues({});
}

} // namespace qv
