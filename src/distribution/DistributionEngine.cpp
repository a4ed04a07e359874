#include "distribution/DistributionEngine.h"

#include "core/protocol/EngineProtocol.h"
#include "distribution/Audience.h"
#include "distribution/FrameProcessor.h"
#include "distribution/FrameReader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace qv {

namespace {
const EngineAudioSourceOptions kSourceOptions{48000, 1, 100};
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
    : env_(std::move(env)), listener_(std::make_shared<Listener>(dead_)) {}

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

    while (!dead_.isSet()) {
        checkInterrupted();
        auto frame = queue_.tryTake();
        if (!frame) {
            if (ex.now() - last > limits.frameGapSeconds) throw EngineFailure("no frame within the time limit");
            co_await sleepFor(limits.poll);
            continue;
        }
        // What waits ahead of this frame: the rest of the queue, and what the core's sources still hold.
        const double queued = queue_.queuedSeconds();
        const double waiting = queued + backlog_.queued(ex.now());
        if (!allFinite(frame->samples.data(), frame->samples.size())) throw EngineFailure("sample not finite");
        if (sampleRate && *sampleRate != frame->sampleRate) throw EngineFailure("sample rate changed");
        sampleRate = frame->sampleRate;
        last = ex.now();

        const double frameSeconds = double(frame->frameCount) / double(frame->sampleRate);
        processor.process(*frame);
        queue_.recycle(std::move(*frame));
        co_await handOver(processor, live ? stepToDrop(processor, queued, waiting, frameSeconds) : 0);

        if (!live) {
            env_.output.write(protocol::stateLine(protocol::kLive));
            live = true;
        }
        if (!audienceTime || ex.now() - *audienceTime >= limits.audienceIntervalSeconds) {
            std::vector<RemoteParticipantInfo> participants;
            for (const auto& p : room_->remoteParticipants()) participants.push_back({p.identity, p.metadata});
            auto count = audienceSnapshot(participants);
            env_.output.write(protocol::audienceLine(count.total, count.byLanguage));
            audienceTime = ex.now();
        }
    }
    // The reader stops at a full queue only once armed; else the input ended or the room went away.
    if (queue_.refused()) throw EngineFailure("the queue was full after arming");
    if (listener_->lost()) throw EngineFailure("the room went away");
    throw EngineFailure("input ended");
}

std::size_t DistributionEngine::stepToDrop(const FrameProcessor& processor, double queuedSeconds,
                                           double waitingSeconds, double frameSeconds) {
    const double bound = env_.limits.backlogBoundSeconds;
    const double now = env_.executor.now();
    double least = waitingSeconds;
    if (queuedSeconds > bound) {
        // The loop itself is behind: shed at once, each round saved is time won back before the queue
        // fills.
        window_.reset();
    } else {
        // In the sources a backlog counts once it lasts: the least that waited over a window of at least
        // 0.5 s and three frames. A frame longer than the sources' queue (whose hand-over ends with them
        // full) sheds nothing; what drift or a stall left behind shows whole.
        if (!window_) window_ = BacklogWindow{now, waitingSeconds};
        window_->least = std::min(window_->least, waitingSeconds);
        if (now - window_->start < std::max(kBacklogWindowSeconds, 3.0 * frameSeconds)) return 0;
        least = window_->least;
        window_.reset();
        if (least <= bound) return 0;
    }
    // The oldest audio the engine still holds is the start of this frame: the same span leaves every
    // track, so the tracks stay aligned with the floor.
    std::size_t step = kHandOverSamples;
    for (std::size_t t = 0; t < sources_.size(); ++t) step = std::min(step, processor.output(t).size());
    if (step == 0) return 0;
    ++droppedSteps_;
    char line[128];
    std::snprintf(line, sizeof line, "dropped %.1f ms on every track: at least %.1f ms waited (%llu in all)\n",
                  double(step) / 48.0, least * 1000.0, static_cast<unsigned long long>(droppedSteps_));
    env_.diagnostic(line);
    return step;
}

Task<void> DistributionEngine::handOver(const FrameProcessor& processor, std::size_t skip) {
    // Round by round: one piece for every track that still has samples, all issued together and awaited
    // together, so a frame costs one round trip of the core, and a long frame reaches every track
    // piece by piece instead of one track at a time.
    std::vector<std::span<const std::int16_t>> rest(sources_.size());
    for (std::size_t t = 0; t < rest.size(); ++t) {
        auto out = processor.output(t);
        rest[t] = out.subspan(std::min(skip, out.size()));
    }
    std::vector<std::size_t> tracks;
    std::vector<std::span<const std::int16_t>> pieces;
    tracks.reserve(rest.size());
    pieces.reserve(rest.size());
    for (;;) {
        tracks.clear();
        pieces.clear();
        std::size_t longest = 0;
        for (std::size_t t = 0; t < rest.size(); ++t) {
            if (rest[t].empty()) continue;
            auto piece = rest[t].first(std::min(rest[t].size(), kHandOverSamples));
            rest[t] = rest[t].subspan(piece.size());
            tracks.push_back(t);
            pieces.push_back(piece);
            longest = std::max(longest, piece.size());
        }
        if (pieces.empty()) co_return;
        backlog_.handed(env_.executor.now(), double(longest) / 48000.0);
        co_await allWithinLimit(
            env_.executor, env_.limits.handOver, pieces.size(),
            [&](std::size_t i, Completion<void> done) {
                sources_[tracks[i]]->captureFrame(pieces[i], 48000, 1, std::move(done));
            },
            &interruption_);
    }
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
            source = media.createAudioSource(kSourceOptions);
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
