#include "core/Int16Samples.h"
#include "core/VirtualExecutor.h"
#include "core/protocol/EngineProtocol.h"
#include "distribution/DistributionEngine.h"
#include "distribution/Autofloor.h"
#include "distribution/FrameReader.h"
#include "distribution/TrackPlan.h"
#include "fakes/FakeEngineMedia.h"

#include "ClickDetector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

using namespace qv;
using namespace std::chrono_literals;

namespace {

class RecordingOutput : public StatusOutput {
public:
    void write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
    int count(std::string_view prefix) const {
        int n = 0;
        for (auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

const std::string kReady = "{\"state\": \"ready\"}\n";
const std::string kLive = "{\"state\": \"live\"}\n";

// One engine run on virtual time with the fake media client. The test plays the reader: it offers frames
// to the engine's queue exactly as the reader thread would.
struct EngineHarness {
    VirtualExecutor ex;
    int fds[2] = {-1, -1};
    std::unique_ptr<InputStream> input;
    RecordingOutput out;
    FakeEngineMediaClient media;
    std::unique_ptr<DistributionEngine> engine;
    TaskHandle<void> task;
    bool readerStarted = false;
    std::vector<std::string> order; // "disconnect" and "close <n>" as they happen
    std::vector<std::string> diagnostics;

    explicit EngineHarness(std::function<void(FakeEngineRoom&)> script = {}) {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20); // room for an over-long line without a second thread
        input = std::make_unique<InputStream>(fds[0]);
        media.onCreateRoom = std::move(script);
    }
    ~EngineHarness() {
        engine.reset();
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }

    void start(const std::string& configLine) {
        EXPECT_EQ(::write(fds[1], configLine.data(), configLine.size()), ssize_t(configLine.size()));
        EngineEnvironment env{ex, *input, out, media, [this](std::function<void()>) { readerStarted = true; }};
        env.diagnostic = [this](std::string_view line) { diagnostics.emplace_back(line); };
        engine = std::make_unique<DistributionEngine>(std::move(env));
        task = spawn(ex, [this]() -> Task<void> { co_await engine->run(); });
        ex.runUntilIdle();
    }
    void start(std::vector<std::pair<std::string, std::string>> languages = {{"it", "quorvel"}, {"en", "dry"}},
               double threshold = -42, double hold = 2) {
        start(protocol::encodeConfigLine("wss://media.example", "secret-token", languages, threshold, hold));
    }

    FakeEngineRoom& room() { return *media.rooms().at(0); }
    std::shared_ptr<FakeEngineAudioSource> source(const std::string& name) { return room().sourceOf(name); }

    // Frame with constant channels.
    static Frame frame(std::vector<float> values, std::uint32_t n = 480, std::uint32_t rate = 48000) {
        Frame f{rate, n, std::uint32_t(values.size()), -42.0f, 2.0f, {}};
        for (float v : values) f.samples.insert(f.samples.end(), n, v);
        return f;
    }
    bool offer(Frame f) { return offerFrame(engine->queue(), std::move(f), engine->armed()); }
    // Offers a frame and lets the loop take it. A test that hands over more audio than its turns last
    // feeds faster than the core plays: the engine would shed the surplus, so such tests give the
    // frame's own duration as the turn.
    void feed(Frame f, std::chrono::milliseconds turn = 5ms) {
        EXPECT_TRUE(offer(std::move(f)));
        ex.advance(turn);
    }
    bool ended() { return task.isFinished(); }
};

std::vector<std::string> names(const FakeEngineRoom& room) {
    std::vector<std::string> out;
    for (auto& p : room.publishes()) out.push_back(p.name);
    return out;
}

} // namespace

TEST(EngineRun, GoldenLivePath) {
    EngineHarness run;
    run.start();
    EXPECT_TRUE(run.readerStarted);
    ASSERT_EQ(run.out.lines, std::vector<std::string>{kReady});

    auto& room = run.room();
    ASSERT_EQ(room.connects().size(), 1u);
    EXPECT_EQ(room.connects()[0].url, "wss://media.example");
    EXPECT_EQ(room.connects()[0].token, "secret-token");
    EXPECT_FALSE(room.connects()[0].options.autoSubscribe);
    EXPECT_EQ(names(room), (std::vector<std::string>{"floor-audio", "external-it", "external-raw-it", "external-en",
                                                     "external-raw-en"}));
    for (auto& p : room.publishes()) {
        EXPECT_EQ(p.options.source, TrackSource::microphone);
        EXPECT_EQ(p.options.stream, "stage");
        EXPECT_FALSE(p.options.dtx);
        EXPECT_EQ(p.options.maxBitrate, 128000);
    }
    for (auto& s : run.media.sources()) {
        EXPECT_EQ(s->options.sampleRate, 48000);
        EXPECT_EQ(s->options.channels, 1);
        EXPECT_EQ(s->options.queueMilliseconds, 0) << "the engine paces the sources itself";
    }
    room.setParticipants({{"s1", "listener-a", "", R"({"language":"it"})", {}},
                          {"s2", "booth-it", "", "", {}},
                          {"s3", "listener-b", "", R"({"language":"en"})", {}},
                          {"s4", "listener-c", "", R"({"language":"it"})", {}}});

    // Frames of 0.125 s: the voice block, then silence; the model gate follows the same blocks.
    Autofloor model(-42, 2);
    std::vector<std::int16_t> expectedIt;
    for (int i = 0; i < 24; ++i) {
        const float voice = i == 0 ? 0.1f : 0.0f;
        run.feed(EngineHarness::frame({0.25f, voice, 0.5f}, 6000), 125ms);
        std::vector<float> floor(6000, 0.25f), it(6000, voice), mix(6000);
        model.process(floor.data(), it.data(), mix.data(), 6000, 48000);
        std::vector<std::int16_t> pcm(6000);
        toInt16(mix.data(), pcm.data(), 6000);
        expectedIt.insert(expectedIt.end(), pcm.begin(), pcm.end());
    }
    run.ex.advance(50ms); // the last frame's pieces, 10 ms apart
    EXPECT_FALSE(run.ended());
    EXPECT_EQ(run.source("floor-audio")->samples(), std::vector<std::int16_t>(24 * 6000, 8191));
    EXPECT_EQ(run.source("external-en")->samples(), std::vector<std::int16_t>(24 * 6000, 16383));
    EXPECT_EQ(run.source("external-raw-en")->samples(), std::vector<std::int16_t>(24 * 6000, 16383));
    EXPECT_EQ(run.source("external-raw-it")->samples().at(0), 3276);
    EXPECT_EQ(run.source("external-it")->samples(), expectedIt);
    EXPECT_EQ(run.source("floor-audio")->frames(), 24 * 6000 / 480) << "hand-overs of exactly 480 samples";

    ASSERT_GE(run.out.lines.size(), 3u);
    EXPECT_EQ(run.out.lines[1], kLive);
    EXPECT_EQ(run.out.lines[2], R"({"audience": "{\"total\": 3, \"byLanguage\": {\"it\": 2, \"en\": 1}}"})"
                                "\n");
    EXPECT_EQ(run.out.count(kLive), 1);
}

TEST(EngineRun, FramesBeforeArmingAreNeverPublished) {
    EngineHarness run([](FakeEngineRoom& room) { room.connectOutcome = FakeEngineOutcome::held(); });
    run.start({{"it", "system"}});
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(run.offer(EngineHarness::frame({0.5f, 0.5f})));
    EXPECT_EQ(run.engine->queue().size(), 8u);
    run.room().heldOps.release();
    run.ex.runUntilIdle();
    EXPECT_TRUE(run.engine->armed().isSet());
    EXPECT_EQ(run.engine->queue().size(), 0u);
    run.ex.advance(100ms);
    EXPECT_EQ(run.source("floor-audio")->frames(), 0);
    EXPECT_EQ(run.out.count(kLive), 0);

    run.feed(EngineHarness::frame({0.25f, 0.25f}));
    EXPECT_EQ(run.source("floor-audio")->samples(), std::vector<std::int16_t>(480, 8191));
    EXPECT_EQ(run.out.lines.at(1), kLive);
}

TEST(EngineRun, AudienceAtMostOncePerSecond) {
    EngineHarness run;
    run.start({{"it", "system"}});
    for (int i = 0; i < 250; ++i) run.feed(EngineHarness::frame({0.0f, 0.0f}), 10ms); // 2.5 s
    EXPECT_EQ(run.out.count("{\"audience\""), 3);
    EXPECT_EQ(run.out.lines.at(2), R"({"audience": "{\"total\": 0, \"byLanguage\": {}}"})"
                                   "\n");

    // Only right after a processed frame: none while no frame comes, the next with the next frame.
    run.ex.advance(2500ms);
    EXPECT_EQ(run.out.count("{\"audience\""), 3);
    run.feed(EngineHarness::frame({0.0f, 0.0f}), 10ms);
    EXPECT_EQ(run.out.count("{\"audience\""), 4);
    EXPECT_FALSE(run.ended());
}

TEST(EngineRun, EndsThreeSecondsAfterTheLastFrame) {
    EngineHarness run;
    run.start();
    run.ex.advance(2990ms);
    EXPECT_FALSE(run.ended()) << "3 s from arming without any frame";
    run.feed(EngineHarness::frame({0, 0, 0}));
    run.ex.advance(3000ms);
    EXPECT_FALSE(run.ended());
    run.ex.advance(10ms);
    EXPECT_TRUE(run.ended());
    EXPECT_EQ(run.room().disconnects(), 1);
    for (auto& s : run.media.sources()) EXPECT_TRUE(s->closed());
}

TEST(EngineRun, EveryFailureEndsTheRunThroughCleanUp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(FakeEngineRoom&)> script;
        std::function<void(EngineHarness&)> act;
        std::size_t sources; // created before the end
    } cases[] = {
        {"connect fails", [](FakeEngineRoom& r) { r.connectOutcome = FakeEngineOutcome::fail(MediaErrorKind::network); },
         [](EngineHarness&) {}, 0},
        {"connect takes more than 15 s", [](FakeEngineRoom& r) { r.connectOutcome = FakeEngineOutcome::held(); },
         [](EngineHarness& run) {
             run.ex.advance(14990ms);
             EXPECT_FALSE(run.ended());
             run.ex.advance(20ms);
         },
         0},
        {"publication fails",
         [](FakeEngineRoom& r) { r.publishOutcomes["external-raw-it"] = FakeEngineOutcome::fail(MediaErrorKind::other); },
         [](EngineHarness&) {}, 3},
        {"publication takes more than 8 s",
         [](FakeEngineRoom& r) { r.publishOutcomes["external-it"] = FakeEngineOutcome::held(); },
         [](EngineHarness& run) {
             run.ex.advance(7990ms);
             EXPECT_FALSE(run.ended());
             run.ex.advance(20ms);
         },
         2},
        {"hand-over takes more than 0.5 s", {},
         [](EngineHarness& run) {
             run.source("external-raw-it")->setCaptureOutcome(FakeEngineOutcome::held());
             run.feed(EngineHarness::frame({0, 0, 0}));
             run.ex.advance(490ms);
             EXPECT_FALSE(run.ended());
             run.ex.advance(20ms);
         },
         5},
        {"non-finite sample in the last channel", {}, [nan](EngineHarness& run) { run.feed(EngineHarness::frame({0, 0, nan})); }, 5},
        {"sample rate changes", {},
         [](EngineHarness& run) {
             run.feed(EngineHarness::frame({0, 0, 0}, 480, 48000));
             EXPECT_FALSE(run.ended());
             run.feed(EngineHarness::frame({0, 0, 0}, 441, 44100));
         },
         5},
        {"room reconnects while streaming", {},
         [](EngineHarness& run) {
             run.feed(EngineHarness::frame({0, 0, 0}));
             run.room().emitReconnecting();
             run.ex.advance(10ms);
         },
         5},
        {"room disconnects", {},
         [](EngineHarness& run) {
             run.room().emitDisconnected(MediaError(MediaErrorKind::serverShutdown, "gone"));
             run.ex.advance(10ms);
         },
         5},
        {"queue full after arming", {},
         [](EngineHarness& run) {
             for (int i = 0; i < 8; ++i) EXPECT_TRUE(run.offer(EngineHarness::frame({0, 0, 0})));
             EXPECT_FALSE(run.offer(EngineHarness::frame({0, 0, 0})));
             run.engine->dead().set(); // what the reader does next
             run.ex.advance(1000ms);
         },
         5},
        {"interrupt while connecting", [](FakeEngineRoom& r) { r.connectOutcome = FakeEngineOutcome::held(); },
         [](EngineHarness& run) {
             run.ex.advance(100ms);
             run.engine->interrupt();
             run.ex.runUntilIdle();
         },
         0},
        {"interrupt while streaming", {},
         [](EngineHarness& run) {
             run.feed(EngineHarness::frame({0, 0, 0}));
             run.engine->interrupt();
             run.ex.advance(10ms);
         },
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness run(c.script);
        run.start();
        c.act(run);
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.room().disconnects(), 1);
        auto sources = run.media.sources();
        EXPECT_EQ(sources.size(), c.sources);
        for (auto& s : sources) EXPECT_TRUE(s->closed());
        EXPECT_EQ(run.out.count(kReady), 1);
    }
}

TEST(EngineRun, DropDuringConnectEndsAfterPublication) {
    EngineHarness run([](FakeEngineRoom& r) { r.connectOutcome = FakeEngineOutcome::held(); });
    run.start();
    run.room().emitDisconnected();
    run.engine->dead().set(); // the input ended too
    run.ex.advance(100ms);
    EXPECT_FALSE(run.ended());
    run.room().heldOps.release();
    run.ex.advance(10ms);
    EXPECT_TRUE(run.ended());
    EXPECT_EQ(names(run.room()).size(), 5u) << "publication finishes first";
    EXPECT_TRUE(run.engine->armed().isSet());
}

TEST(EngineRun, CleanUpDisconnectsFirstAndIsBounded) {
    EngineHarness run([](FakeEngineRoom& r) { r.disconnectOutcome = FakeEngineOutcome::held(); });
    run.start();
    run.engine->dead().set();
    run.ex.advance(10ms);
    EXPECT_EQ(run.room().disconnects(), 1);
    for (auto& s : run.media.sources()) EXPECT_FALSE(s->closed()) << "sources close after the disconnect";
    EXPECT_FALSE(run.ended());
    run.ex.advance(4900ms);
    EXPECT_FALSE(run.ended());
    run.ex.advance(200ms);
    EXPECT_TRUE(run.ended()) << "a hung disconnect does not keep the engine alive";
    for (auto& s : run.media.sources()) EXPECT_TRUE(s->closed());
}

TEST(EngineRun, ResamplesPerTrackAndSplitsLongFrames) {
    EngineHarness run;
    run.start({{"it", "quorvel"}});
    for (int i = 0; i < 100; ++i) run.feed(EngineHarness::frame({0.1f, 0.2f, 0.3f}, 441, 44100), 10ms); // 1 s
    EXPECT_FALSE(run.ended());
    for (auto name : {"floor-audio", "external-it", "external-raw-it"}) {
        auto samples = run.source(name)->samples().size();
        EXPECT_GT(samples, 48000u - 2400) << name;
        EXPECT_LE(samples, 48000u) << name;
    }

    EngineHarness slow;
    slow.start({{"it", "system"}});
    slow.feed(EngineHarness::frame({0.1f, 0.2f}, 8192, 8000), 1024ms); // 1.024 s in one frame
    slow.feed(EngineHarness::frame({0.1f, 0.2f}, 8192, 8000), 1024ms);
    EXPECT_FALSE(slow.ended());
    auto floor = slow.source("floor-audio");
    EXPECT_GT(floor->samples().size(), 2 * 49152u - 4800); // the filter holds some back
    for (auto& s : slow.media.sources()) EXPECT_GE(s->frames(), int(floor->samples().size() / 480));
}

TEST(EngineRun, RefusedConfigurationNeverTouchesTheRoom) {
    for (std::string line : {std::string("{\"url\": 1}\n"), std::string(70000, ' ') + "\n", std::string("nope\n")}) {
        EngineHarness run;
        run.start(line);
        EXPECT_TRUE(run.ended());
        EXPECT_TRUE(run.out.lines.empty());
        EXPECT_TRUE(run.media.rooms().empty());
        EXPECT_FALSE(run.readerStarted);
    }
}

namespace {

void holdEveryCapture(EngineHarness& run) {
    for (auto& s : run.media.sources()) s->setCaptureOutcome(FakeEngineOutcome::held());
}

std::vector<std::size_t> heldCaptures(EngineHarness& run) {
    std::vector<std::size_t> out;
    for (auto& s : run.media.sources()) out.push_back(s->captures.size());
    return out;
}

} // namespace

TEST(EngineRun, OneRoundHandsEveryTrackItsPieceTogetherAndWaitsForAllInAnyOrder) {
    EngineHarness run;
    run.start();
    EXPECT_LE(run.ex.pendingTimers(), 1u) << "the connect and the publications left no time-out armed";
    holdEveryCapture(run);
    run.feed(EngineHarness::frame({0.25f, 0.5f, 0.5f}, 960)); // two pieces per track
    const std::vector<std::size_t> one(5, 1), none(5, 0);
    EXPECT_EQ(heldCaptures(run), one) << "the first round is issued to every track at once";

    // The core completes them in reverse order: the round ends with the last one.
    auto sources = run.media.sources();
    for (std::size_t i = sources.size(); i-- > 1;) {
        sources[i]->captures.release();
        run.ex.runUntilIdle();
        for (auto& s : sources) EXPECT_EQ(s->frames(), 1) << "no second piece before the round is complete";
    }
    EXPECT_EQ(run.out.count(kLive), 0);
    sources[0]->captures.release();
    run.ex.runUntilIdle();
    EXPECT_EQ(run.out.count(kLive), 1) << "the first piece reached every track";
    EXPECT_EQ(heldCaptures(run), none) << "the second piece waits for its turn";
    run.ex.advance(10ms);
    EXPECT_EQ(heldCaptures(run), one) << "second round, 10 ms after the first";
    for (auto& s : sources) s->captures.release();
    run.ex.runUntilIdle();
    EXPECT_EQ(heldCaptures(run), none);
    for (auto& s : sources) EXPECT_EQ(s->frames(), 2);
    EXPECT_EQ(run.source("floor-audio")->samples(), std::vector<std::int16_t>(960, 8191));
    EXPECT_FALSE(run.ended());
    // The completed rounds left no time-out behind: only the loop's own poll is pending.
    EXPECT_LE(run.ex.pendingTimers(), 1u);
}

TEST(EngineRun, LongFramesGoRoundTheTracksTenMillisecondsAPiece) {
    for (std::uint32_t rate : {48000u, 8000u}) {
        SCOPED_TRACE(rate);
        EngineHarness run;
        run.start({{"it", "quorvel"}, {"en", "system"}});
        holdEveryCapture(run);
        run.feed(EngineHarness::frame({0.1f, 0.2f, 0.3f}, 8192, rate));
        int rounds = 0;
        while (run.room().sourceOf("floor-audio")->captures.size() > 0) {
            ++rounds;
            EXPECT_EQ(heldCaptures(run), std::vector<std::size_t>(4, 1)) << "round " << rounds;
            for (auto& s : run.media.sources()) s->captures.release();
            run.ex.runUntilIdle();
            EXPECT_EQ(run.room().sourceOf("floor-audio")->captures.size(), 0u) << "one round per 10 ms";
            run.ex.advance(10ms);
        }
        std::size_t handed = 0;
        for (auto& s : run.media.sources()) {
            EXPECT_EQ(s->frames(), rounds);
            handed = s->samples().size();
        }
        EXPECT_EQ(handed, std::size_t(rounds) * kHandOverSamples) << "whole pieces only";
        EXPECT_LT(run.engine->pendingSeconds(), 0.010) << "less than a piece is left for the next frame";
        if (rate == 48000) {
            EXPECT_EQ(rounds, 17); // 17 pieces of 480; the last 32 samples wait
        }
        EXPECT_EQ(run.out.count(kLive), 1);
        EXPECT_FALSE(run.ended());
    }
}

TEST(EngineRun, ARoundEndsTheRunOnAFailureATimeOutOrTheInterrupt) {
    struct Case {
        const char* what;
        std::function<void(EngineHarness&)> during; // with the round's pieces held
        std::chrono::milliseconds endsBy;
    } cases[] = {
        {"one piece fails while the others are held",
         [](EngineHarness& run) {
             run.source("external-raw-it")->captures.release(MediaError(MediaErrorKind::other, "refused"));
         },
         0ms},
        {"one piece never completes",
         [](EngineHarness& run) {
             for (auto& s : run.media.sources())
                 if (s != run.source("external-en")) s->captures.release();
             run.ex.advance(490ms);
             EXPECT_FALSE(run.ended());
         },
         20ms},
        {"the interrupt cuts the wait short", [](EngineHarness& run) { run.engine->interrupt(); }, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness run;
        run.start();
        holdEveryCapture(run);
        run.feed(EngineHarness::frame({0, 0, 0}));
        EXPECT_FALSE(run.ended());
        c.during(run);
        run.ex.runUntilIdle();
        if (c.endsBy > 0ms) run.ex.advance(c.endsBy);
        EXPECT_TRUE(run.ended());
        EXPECT_EQ(run.out.count(kLive), 0);
        EXPECT_EQ(run.room().disconnects(), 1);
        for (auto& s : run.media.sources()) EXPECT_TRUE(s->closed());
    }
}

TEST(EngineRun, TheTokenLeavesTheEngineWithTheConnectCall) {
    EngineHarness run([](FakeEngineRoom& r) { r.connectOutcome = FakeEngineOutcome::held(); });
    run.start();
    ASSERT_EQ(run.room().connects().size(), 1u);
    EXPECT_EQ(run.room().connects()[0].token, "secret-token");
    EXPECT_FALSE(run.input->holds("secret-token")) << "the configuration line is not kept in the input buffer";
}

namespace {

// A feeder on its own clock against the engine's, as the reader thread would offer its frames: every
// period one frame, one more after every `extraEvery`-th, none after every `skipEvery`-th, and a stall
// at `stallAt` that holds `stallFrames` frames back and then delivers them at once.
struct Feeder {
    int periods = 0;
    std::uint32_t n = 480;
    std::chrono::milliseconds period = 10ms;
    std::uint32_t rate = 48000;
    int extraEvery = 0, skipEvery = 0;
    int stallAt = -1, stallFrames = 0;
    int stopCoreAt = -1; // from this period on the core completes no capture
    // From slowCoreAt, for slowCorePeriods, the core completes each round only every slowRound.
    int slowCoreAt = -1, slowCorePeriods = 0;
    std::chrono::milliseconds slowRound = 0ms;
    // The k-th frame; numbered() unless given.
    std::function<Frame(int k, std::uint32_t n, std::uint32_t channels, std::uint32_t rate)> make = {};
};

struct FedRun {
    int offered = 0;
    double maxWaitingMs = 0; // the queue plus the tracks' pending audio, sampled between turns
    double lastWaitingMs = 0;
    double firstDropSeconds = -1;
    bool refused = false; // an offer found the queue full after arming
    double endedAfterStopMs = -1;
    int mostPiecesInATurn = 0; // of the floor's, within one period
};

// Every channel carries the frame's number, so every track's samples show which spans were dropped.
Frame numbered(int k, std::uint32_t n, std::uint32_t channels, std::uint32_t rate = 48000) {
    return Frame{rate, n, channels, -42.0f, 2.0f, std::vector<float>(std::size_t(n) * channels, float(k % 30000) / 32768.0f)};
}

FedRun feed(EngineHarness& run, const Feeder& f, std::uint32_t channels) {
    FedRun r;
    int k = 0, held = 0;
    const double start = run.ex.now();
    double stoppedAt = -1;
    auto slow = std::make_shared<bool>(false);
    std::function<void()> slowTick = [&run, &slowTick, slow, round = f.slowRound] {
        if (!*slow) return;
        for (auto& s : run.media.sources()) s->captures.release();
        run.ex.postAfter(round, slowTick);
    };
    for (int p = 0; p < f.periods && !run.ended(); ++p) {
        if (p == f.stopCoreAt) {
            holdEveryCapture(run);
            stoppedAt = run.ex.now();
        }
        if (p == f.slowCoreAt) {
            holdEveryCapture(run);
            *slow = true;
            run.ex.postAfter(f.slowRound, slowTick);
        }
        if (p == f.slowCoreAt + f.slowCorePeriods && *slow) {
            *slow = false;
            for (auto& s : run.media.sources()) {
                s->setCaptureOutcome({});
                s->captures.release();
            }
        }
        int count = 1 + (f.extraEvery && p % f.extraEvery == f.extraEvery - 1) -
                    (f.skipEvery && p % f.skipEvery == f.skipEvery - 1);
        if (p >= f.stallAt && p < f.stallAt + f.stallFrames) {
            held += count;
            count = 0;
        } else if (p == f.stallAt + f.stallFrames) {
            count += std::exchange(held, 0);
        }
        for (int i = 0; i < count && !r.refused; ++i, ++k) {
            if (!run.offer(f.make ? f.make(k, f.n, channels, f.rate) : numbered(k, f.n, channels, f.rate))) {
                r.refused = true;
                run.engine->dead().set(); // what the reader does next
            }
            ++r.offered;
        }
        const int before = run.source("floor-audio")->frames();
        run.ex.advance(f.period);
        if (f.period == 10ms) r.mostPiecesInATurn = std::max(r.mostPiecesInATurn, run.source("floor-audio")->frames() - before);
        r.lastWaitingMs = (run.engine->queue().queuedSeconds() + run.engine->pendingSeconds()) * 1000.0;
        r.maxWaitingMs = std::max(r.maxWaitingMs, r.lastWaitingMs);
        if (r.firstDropSeconds < 0 && run.engine->droppedSteps() > 0) r.firstDropSeconds = run.ex.now() - start;
        if (run.ended() && stoppedAt >= 0) r.endedAfterStopMs = (run.ex.now() - stoppedAt) * 1000.0;
    }
    *slow = false;
    return r;
}

} // namespace

TEST(EngineBacklog, DriftAndStallsShedEqualSpansOnEveryTrackAndKeepWhatWaitsBounded) {
    const double bound = EngineLimits{}.pacing.boundSeconds * 1000.0;
    struct Case {
        const char* what;
        Feeder feeder;
        int minDrops, maxDrops;
        double firstDropAfter; // seconds; no drop before
        double peakMs = 0;     // what may wait at the worst moment, when more than at the bound
    } cases[] = {
        // 0.2 % fast for 120 s is 240 ms of surplus: all but the bound's worth is shed.
        {"feeder 0.2 % fast", {.periods = 12000, .extraEvery = 500}, 19, 24, 15.0},
        // Slow: every frame goes out as it comes, nothing waits, nothing is dropped.
        {"feeder 0.2 % slow", {.periods = 12000, .skipEvery = 500}, 0, 0, 0},
        // 70 ms held back, then delivered at once: three steps shed what the queue held beyond the
        // bound, and the pacer sends the 40 ms that fell due meanwhile at once. Nothing is left waiting.
        {"feeder stalls 70 ms once", {.periods = 1000, .stallAt = 300, .stallFrames = 7}, 3, 3, 3.0, 90.0},
        {"frames of 100 ms, clocks equal", {.periods = 600, .n = 4800, .period = 100ms}, 0, 0, 0},
        // Spread by the pacer over its own length, a long frame is no backlog.
        {"frames of 1.024 s at 8000 Hz, clocks equal",
         {.periods = 30, .n = 8192, .period = 1024ms, .rate = 8000}, 0, 0, 0},
        // The core takes 20 ms a round for a second: half of it cannot be sent and is shed as it comes,
        // beyond what a catch-up wins back; then what waits returns under the bound.
        {"the core at half speed for 1 s",
         {.periods = 1000, .slowCoreAt = 300, .slowCorePeriods = 100, .slowRound = 20ms}, 38, 45, 3.0, 100.0},
        // 100.2 ms of audio every 100 ms: the same drift, carried by longer frames.
        {"frames of 100 ms, feeder 0.2 % fast", {.periods = 1200, .n = 4810, .period = 100ms}, 15, 24, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness run;
        run.start({{"it", "dry"}, {"en", "system"}});
        const FedRun fed = feed(run, c.feeder, 3);

        EXPECT_FALSE(run.ended()) << "the engine keeps up with its input";
        const auto dropped = run.engine->droppedSteps();
        EXPECT_GE(dropped, std::uint64_t(c.minDrops));
        EXPECT_LE(dropped, std::uint64_t(c.maxDrops));
        EXPECT_EQ(run.diagnostics.size(), dropped) << "every step is logged";
        if (dropped > 0) {
            EXPECT_GE(fed.firstDropSeconds, c.firstDropAfter);
            EXPECT_NE(run.diagnostics[0].find("dropped 10.0 ms on every track"), std::string::npos)
                << run.diagnostics[0];
        }
        // At the bound: at most a piece and one frame more than the bound itself.
        const double frameMs = double(c.feeder.n) * 1000.0 / c.feeder.rate;
        EXPECT_LE(fed.maxWaitingMs, std::max(c.peakMs, bound + 10.0 + frameMs));
        EXPECT_LE(fed.lastWaitingMs, bound + 10.0 + frameMs);
        // Paced: never more in one 10 ms turn than a piece and what fell due in a catch-up.
        EXPECT_LE(fed.mostPiecesInATurn,
                  1 + int(PacingRule{}.catchUpSeconds / TrackPacer::kPieceSeconds + 0.5));

        // Every track got the same samples: the spans were dropped alike, the tracks stay aligned (with
        // a resampler, whose dither differs from track to track, as many).
        const auto floor = run.source("floor-audio")->samples();
        for (auto& s : run.media.sources()) {
            if (c.feeder.rate == 48000)
                EXPECT_EQ(s->samples(), floor) << s->index;
            else
                EXPECT_EQ(s->samples().size(), floor.size()) << s->index;
        }
        if (c.feeder.rate == 48000) {
            const std::size_t kept = floor.size() + std::size_t(run.engine->queue().size()) * c.feeder.n +
                                     std::size_t(std::lround(run.engine->pendingSeconds() * 48000.0));
            EXPECT_EQ(std::size_t(fed.offered) * c.feeder.n - kept, dropped * 480) << "only whole 10 ms spans";
        }
    }
}

TEST(EngineBacklog, AnEngineThatTrulyCannotKeepUpStillEnds) {
    // The core stops taking captures after 10 s of a fast feeder: the round waits, the queue behind it
    // fills in 80 ms, and the run ends within the hand-over's own limit.
    {
        EngineHarness run;
        run.start({{"it", "dry"}, {"en", "system"}});
        const FedRun fed = feed(run, {.periods = 2000, .extraEvery = 500, .stopCoreAt = 1000}, 3);
        EXPECT_TRUE(fed.refused) << "the full queue after arming, not a drop, ends it";
        EXPECT_TRUE(run.ended());
        EXPECT_GT(fed.endedAfterStopMs, 0.0);
        EXPECT_LT(fed.endedAfterStopMs, 500.0 + 20.0) << "the hand-over's limit";
        EXPECT_EQ(run.room().disconnects(), 1);
    }
    // The loop itself is held (no turn of the main loop) while the feeder goes on: the ninth frame finds
    // the queue full, whatever the backlog before.
    {
        EngineHarness run;
        run.start({{"it", "dry"}, {"en", "system"}});
        const FedRun fed = feed(run, {.periods = 3000, .extraEvery = 500}, 3);
        ASSERT_FALSE(run.ended());
        EXPECT_GT(run.engine->droppedSteps(), 0u);
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(run.offer(numbered(fed.offered + i, 480, 3)));
        EXPECT_FALSE(run.offer(numbered(fed.offered + 8, 480, 3)));
        run.engine->dead().set();
        run.ex.advance(10ms);
        EXPECT_TRUE(run.ended());
    }
    // A core that takes 30 ms for every 10 ms piece, with frames of 100 ms: a step a frame cannot make
    // up for it, the queue never fills, and the tracks' audio would pile up without end. The run ends
    // once they are the queue's worth behind.
    {
        EngineHarness run;
        run.start({{"it", "dry"}, {"en", "system"}});
        const FedRun fed = feed(
            run, {.periods = 100, .n = 4800, .period = 100ms, .slowCoreAt = 0, .slowCorePeriods = 100, .slowRound = 30ms},
            3);
        EXPECT_TRUE(run.ended());
        EXPECT_FALSE(fed.refused);
        EXPECT_LE(fed.maxWaitingMs, 8 * 100.0 + 40.0 + 10.0 + 100.0);
        ASSERT_FALSE(run.diagnostics.empty());
        EXPECT_NE(run.diagnostics.back().find("the tracks fell more than 8 frames behind"), std::string::npos)
            << run.diagnostics.back();
    }
}

namespace {

// A signal as the feeder writes it, by sample index at 48000 Hz.
using Signal = std::function<double(std::size_t)>;

Signal tone(double hz, double startCycles) {
    return [=](std::size_t i) {
        return 0.1 * std::sin(2.0 * std::numbers::pi * (hz * double(i) / 48000.0 + startCycles));
    };
}

// Voiced speech in outline: a glottal-like harmonic series (1/k, up to 4.5 kHz) on a pitch that glides
// between 110 and 170 Hz, under syllables four times a second.
Signal speechLike() {
    return [](std::size_t i) {
        const double t = double(i) / 48000.0;
        // The phase of a pitch 140 + 30 sin(2π 3 t): its integral.
        constexpr double pi = std::numbers::pi;
        const double phase = 2.0 * pi * (140.0 * t - 30.0 / (2.0 * pi * 3.0) * std::cos(2.0 * pi * 3.0 * t));
        double x = 0;
        for (int k = 1; k * 170 < 4500; ++k)
            x += std::sin(k * phase) / k;
        const double syllable = 0.2 + 0.8 * std::pow(std::sin(std::numbers::pi * 4.0 * t), 2);
        return 0.12 * syllable * x;
    };
}

// What a listener would hear as a cut: the largest step from one sample to the next, and the most
// energy above 3 kHz in any 2.5 ms window, past the first 20 ms (the signal's own start from rest).
struct Roughness {
    int largestStep = 0;
    double mostHighBandDb = -200;
};

Roughness roughness(const std::vector<std::int16_t>& pcm) {
    Roughness r;
    sim::HighPass filter(48000, 3000);
    double energy = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double y = filter.push(pcm[i] / 32768.0);
        if (i < 960) continue;
        r.largestStep = std::max(r.largestStep, std::abs(pcm[i] - pcm[i - 1]));
        energy += y * y;
        if ((i + 1) % 120 == 0) {
            const double db = energy > 0 ? 10.0 * std::log10(energy / 120.0) : -200.0;
            r.mostHighBandDb = std::max(r.mostHighBandDb, db);
            energy = 0;
        }
    }
    return r;
}

} // namespace

TEST(EngineBacklog, EveryShedStepIsJoinedWithoutACutOnEveryTrackAlike) {
    // A feeder 2 % fast for 10 s: some 15 steps shed, each at another phase of the signal.
    struct Case {
        const char* what;
        Signal signal;
    } cases[] = {
        {"440 Hz, from phase 0", tone(440, 0.0)},         {"440 Hz, from a quarter cycle", tone(440, 0.25)},
        {"440 Hz, from half a cycle", tone(440, 0.5)},    {"440 Hz, from three quarters", tone(440, 0.75)},
        {"1030 Hz: 10.3 cycles a step", tone(1030, 0.1)}, {"speech-like", speechLike()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness run;
        run.start({{"it", "dry"}, {"en", "system"}});
        Feeder feeder{.periods = 1000, .extraEvery = 50};
        // Every channel carries the signal: every track must come out the same, sample for sample.
        feeder.make = [&](int k, std::uint32_t n, std::uint32_t channels, std::uint32_t rate) {
            Frame f{rate, n, channels, -42.0f, 2.0f, std::vector<float>(std::size_t(n) * channels)};
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto x = float(c.signal(std::size_t(k) * n + i));
                for (std::uint32_t ch = 0; ch < channels; ++ch)
                    f.samples[ch * n + i] = x;
            }
            return f;
        };
        const FedRun fed = feed(run, feeder, 3);
        ASSERT_FALSE(run.ended());
        const auto dropped = run.engine->droppedSteps();
        EXPECT_GE(dropped, 10u);

        std::vector<std::int16_t> written(std::size_t(fed.offered) * 480);
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = toInt16(float(c.signal(i)));
        const auto floor = run.source("floor-audio")->samples();
        const Roughness own = roughness(written), heard = roughness(floor);
        EXPECT_LE(heard.largestStep, own.largestStep + 1) << "no join steps further than the signal does";
        // A tone's own energy up there is its 16-bit rounding: a join may round otherwise, not cut.
        EXPECT_LE(heard.mostHighBandDb, own.mostHighBandDb + 6.0) << "no join adds energy above 3 kHz";

        for (auto& s : run.media.sources())
            EXPECT_EQ(s->samples(), floor) << s->index;
        const std::size_t kept = floor.size() + std::size_t(run.engine->queue().size()) * 480 +
                                 std::size_t(std::lround(run.engine->pendingSeconds() * 48000.0));
        EXPECT_EQ(written.size() - kept, dropped * 480) << "each step is 10 ms, the join loses nothing more";
    }
}
