#include "distribution/DistributionEngine.h"

#include "core/protocol/EngineProtocol.h"
#include "distribution/Audience.h"
#include "distribution/FrameProcessor.h"
#include "distribution/FrameReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace qv {

namespace {
// The tracks' sources have no queue: the engine paces them (TrackPacer).
const EngineAudioSourceOptions kSourceOptions{48000, 1, 0};
// The self-test hands over one frame with no pacer behind it: its sources keep the core's 100 ms queue.
const EngineAudioSourceOptions kSelfTestSourceOptions{48000, 1, 100};
const EnginePublishOptions kPublishOptions{TrackSource::microphone, "stage", false, 128000};
} // namespace

// The room's listeners only set dead; they run on the media client's threads.
class DistributionEngine::Listener : public EngineRoomListener {
public:
    explicit Listener(OneWayFlag& dead) : dead_(dead) {}
    void disconnected(const std::optional<MediaError>&) override { lose(); }
    void reconnecting() override { lose(); }
    bool lost() const { return lost_.load(); }

private:
    void lose() {
        lost_.store(true);
        dead_.set();
    }
    OneWayFlag& dead_;
    std::atomic<bool> lost_{false};
};

DistributionEngine::DistributionEngine(EngineEnvironment env)
    : env_(std::move(env)), listener_(std::make_shared<Listener>(dead_)), pacer_(env_.limits.pacing) {}

DistributionEngine::~DistributionEngine() = default;

void DistributionEngine::checkInterrupted() const {
    if (interruption_.requested) throw EngineFailure("interrupted");
}

Task<void> DistributionEngine::run() {
    // The line holds the token: it lives only while it is parsed.
    EngineConfig config = [this] {
        auto line = env_.input.readLine(protocol::kConfigLineLimit);
        if (!line) throw EngineFailure("configuration line too long");
        return parseConfig(*line);
    }();
    checkInterrupted();

    env_.input.stopWatching();
    const auto channels = std::uint32_t(config.codes.size() + 1);
    env_.startReader([this, channels] { readFrames(env_.input, channels, queue_, dead_, armed_); });
    env_.output.write(protocol::stateLine(protocol::kReady));

    room_ = env_.media.createRoom(listener_);
    std::exception_ptr failure;
    try {
        co_await connectAndStream(config);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        // Only the streaming phase's own reasons: a refused connection's text is the core's, and may
        // name the room's address.
        if (armed_.isSet()) env_.diagnostic(std::string("ended: ") + e.what() + "\n");
    } catch (...) {
        failure = std::current_exception();
    }
    co_await cleanUp();
    if (failure) std::rethrow_exception(failure);
    throw EngineFailure("run ended");
}

Task<void> DistributionEngine::connectAndStream(EngineConfig& config) {
    Executor& ex = env_.executor;
    const EngineLimits& limits = env_.limits;
    {
        // The token serves this call only: its one copy leaves the configuration and ends with the call.
        std::string token = std::exchange(config.token, {});
        co_await withinLimit<void>(
            ex, limits.connect,
            [&](Completion<void> done) { room_->connect(config.url, token, EngineConnectOptions{false}, done); },
            &interruption_);
    }

    FrameProcessor processor(config);
    const auto& plan = processor.plan();
    for (const auto& track : plan) {
        checkInterrupted();
        try {
            sources_.push_back(env_.media.createAudioSource(kSourceOptions));
        } catch (const MediaError& e) {
            throw EngineFailure(e.message());
        }
        auto source = sources_.back();
        co_await withinLimit<void>(
            ex, limits.publish,
            [&](Completion<void> done) { room_->publishAudioTrack(track.name, source, kPublishOptions, done); },
            &interruption_);
    }

    // Nothing received before the tracks existed is ever published.
    while (auto early = queue_.tryTake()) queue_.recycle(std::move(*early));
    armed_.set();

    double last = ex.now();
    bool live = false;
    std::optional<std::uint32_t> sampleRate;
    std::optional<double> audienceTime;
    pending_.resize(plan.size());

    while (!dead_.isSet()) {
        checkInterrupted();
        // Every frame waiting is taken at once: what waits for the pacer waits as samples, and the queue
        // stays free for the reader.
        bool processed = false;
        while (auto frame = queue_.tryTake()) {
            if (!allFinite(frame->samples.data(), frame->samples.size())) throw EngineFailure("sample not finite");
            if (sampleRate && *sampleRate != frame->sampleRate) throw EngineFailure("sample rate changed");
            sampleRate = frame->sampleRate;
            last = ex.now();
            processed = true;

            // What waits ahead of this frame: the rest of the queue, and what the tracks still hold.
            TrackPacer::Backlog backlog{queue_.queuedSeconds(), pending_.samples()};
            backlog.frameSeconds = double(frame->frameCount) / double(frame->sampleRate);
            processor.process(*frame);
            queue_.recycle(std::move(*frame));
            for (std::size_t t = 0; t < plan.size(); ++t) pending_.append(t, processor.output(t));
            backlog.heldSamples = pending_.samples();
            if (live) {
                if (auto least = pacer_.shedStep(ex.now(), backlog)) shedStep(*least);
            }
            if (pacer_.fellBehind(pending_.samples(), backlog.frameSeconds))
                throw EngineFailure("the tracks fell more than 8 frames behind");
        }

        const bool handed = pacer_.roundDue(ex.now(), pending_.samples());
        if (handed) co_await handOverRound();
        if (sampleRate && !live) { // a frame was taken
            env_.output.write(protocol::stateLine(protocol::kLive));
            live = true;
        }
        // Right after a processed frame only, and at most once a second.
        if (processed && live &&
            (!audienceTime || ex.now() - *audienceTime >= limits.audienceIntervalSeconds)) {
            std::vector<RemoteParticipantInfo> participants;
            for (const auto& p : room_->remoteParticipants()) participants.push_back({p.identity, p.metadata});
            auto count = audienceSnapshot(participants);
            env_.output.write(protocol::audienceLine(count.total, count.byLanguage));
            audienceTime = ex.now();
        }
        if (handed || queue_.size() > 0) continue;
        if (ex.now() - last > limits.frameGapSeconds) throw EngineFailure("no frame within the time limit");
        co_await sleepFor(pacer_.pause(ex.now(), pending_.samples(), limits.poll));
    }
    // The reader stops at a full queue only once armed; else the input ended or the room went away.
    if (queue_.refused()) throw EngineFailure("the queue was full after arming");
    if (listener_->lost()) throw EngineFailure("the room went away");
    throw EngineFailure("input ended");
}

void DistributionEngine::shedStep(double least) {
    // The oldest audio the engine still holds, joined smoothly across the cut: the same span leaves
    // every track, so the tracks stay aligned with the floor.
    pending_.shed(kHandOverSamples);
    ++droppedSteps_;
    char line[128];
    std::snprintf(line, sizeof line,
                  "dropped %.1f ms on every track: at least %.1f ms waited (%llu in all)\n",
                  double(kHandOverSamples) * 1000.0 / double(kTrackRate), least * 1000.0,
                  static_cast<unsigned long long>(droppedSteps_));
    env_.diagnostic(line);
}

Task<void> DistributionEngine::handOverRound() {
    // One piece for every track, all issued together and awaited together: a round costs one round trip
    // of the core.
    co_await allWithinLimit(
        env_.executor, env_.limits.handOver, sources_.size(),
        [&](std::size_t t, Completion<void> done) {
            sources_[t]->captureFrame(pending_.front(t, kHandOverSamples), int(kTrackRate), 1,
                                      std::move(done));
        },
        &interruption_);
    pending_.pass(kHandOverSamples);
}

Task<void> DistributionEngine::cleanUp() {
    env_.cleanupStarted();
    try {
        // An interrupt that arrives now must not cut the disconnect short.
        co_await withinLimit<void>(env_.executor, env_.limits.disconnect,
                                   [&](Completion<void> done) { room_->disconnect(done); });
    } catch (const EngineFailure&) {
        // A failed or stalled disconnect still closes the sources.
    }
    for (auto& source : sources_) source->close();
}

Task<void> selfTest(Executor& executor, EngineMediaClient& media, StatusOutput& output,
                    std::chrono::milliseconds handOverLimit) {
    const std::vector<std::int16_t> silence(480, 0);
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<EngineAudioSource> source;
        try {
            source = media.createAudioSource(kSelfTestSourceOptions);
        } catch (const MediaError& e) {
            throw EngineFailure(e.message());
        }
        std::exception_ptr failure;
        try {
            co_await withinLimit<void>(executor, handOverLimit, [&](Completion<void> done) {
                source->captureFrame(silence, 48000, 1, done);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        source->close();
        if (failure) std::rethrow_exception(failure);
    }
    output.write(kSelfTestPass);
}

} // namespace qv
