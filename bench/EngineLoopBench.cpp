// The engine's whole frame loop on the real LiveKit core's audio sources (which take frames with no
// room): 32 languages in every mode (63 tracks), fed one frame of 10 ms every 10 ms, as the console
// does. The engine never sends faster than real time (it paces its tracks itself), so the figure that
// matters is what a frame costs its main thread: "main_us_per_frame" (CPU time of the main thread per
// frame, hand-overs to the core included), beside "conversion_us_per_frame" (the resampling, gates and
// 16-bit conversion alone for the same tracks, measured in the same run), the deepest the queue got
// ("max_queue", of 8) and the share of frames' worth shed ("dropped"; 0 with the feeder on the
// machine's clock). A feeder 2 % fast ("ppm" 20000) makes the engine shed a step every half second or
// so, each joined across its cut on all 63 tracks: the cost of shedding in the whole loop.

#include "core/LoopExecutor.h"
#include "core/protocol/EngineProtocol.h"
#include "distribution/DistributionEngine.h"
#include "distribution/FrameProcessor.h"
#include "platform/room/LiveKitClient.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace qv;

namespace {

constexpr int kLanguages = 32;
constexpr int kFrames = 3000; // for the conversion alone

std::vector<std::pair<std::string, std::string>> languages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < kLanguages; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "l%c-%d", char('a' + i % 26), i);
        out.emplace_back(code, i < 2 ? "system" : i % 2 ? "quorvel" : "dry");
    }
    return out;
}

// The configuration as the engine reads it from its line.
EngineConfig parsedConfig() {
    auto line = protocol::encodeConfigLine("wss://bench.invalid", "bench", languages(), -42, 6);
    line.pop_back();
    return parseConfig(line);
}

Frame makeFrame(std::uint32_t rate) {
    const std::uint32_t n = rate / 100, channels = kLanguages + 1;
    Frame f{rate, n, channels, -42.0f, 6.0f, std::vector<float>(std::size_t(channels) * n)};
    // Every other channel voiced, the rest silent, so the gates move.
    for (std::uint32_t c = 0; c < channels; c += 2)
        for (std::uint32_t k = 0; k < n; ++k)
            f.samples[c * n + k] = 0.3f * float(std::sin(0.01 * double(k) * (c + 1)));
    return f;
}

double threadSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A room that exists only so the engine runs: it connects and publishes at once and has nobody in it.
class NoRoom : public EngineRoom {
public:
    void connect(const std::string&, const std::string&, const EngineConnectOptions&, Completion<void> done) override {
        done({});
    }
    void publishAudioTrack(const std::string&, const std::shared_ptr<EngineAudioSource>&, const EnginePublishOptions&,
                           Completion<void> done) override {
        done({});
    }
    std::vector<ParticipantInfo> remoteParticipants() const override { return {}; }
    void disconnect(Completion<void> done) override { done({}); }
};

// The core's real sources, in a room of nobody.
class CoreSourcesNoRoom : public EngineMediaClient {
public:
    explicit CoreSourcesNoRoom(EngineMediaClient& core) : core_(core) {}
    std::shared_ptr<EngineAudioSource> createAudioSource(const EngineAudioSourceOptions& options) override {
        return core_.createAudioSource(options);
    }
    std::shared_ptr<EngineRoom> createRoom(std::weak_ptr<EngineRoomListener>) override {
        return std::make_shared<NoRoom>();
    }

private:
    EngineMediaClient& core_;
};

class NoOutput : public StatusOutput {
public:
    void write(std::string_view) override {}
};

EngineMediaClient& coreClient() {
    static auto client = makeLiveKitEngineClient();
    return *client;
}

struct LoopFigures {
    double rtf = 0, mainSecondsPerFrame = 0;
    std::size_t maxQueue = 0;
    double dropped = 0;
};

// One engine run: the loop is this thread, a feeder thread plays the reader, one frame every 10 ms of
// a clock `ppm` fast.
LoopFigures runLoop(std::uint32_t rate, int frames, int ppm) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto line = protocol::encodeConfigLine("wss://bench.invalid", "bench", languages(), -42, 6);
    if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("write");

    LoopExecutor loop;
    InputStream input(fds[0]);
    NoOutput output;
    CoreSourcesNoRoom media(coreClient());
    clockid_t mainClock;
    pthread_getcpuclockid(pthread_self(), &mainClock);

    std::unique_ptr<DistributionEngine> engine;
    std::thread feeder;
    double startWall = 0, startCpu = 0, endWall = 0, endCpu = 0;
    std::size_t maxQueue = 0;
    const Frame model = makeFrame(rate);
    EngineEnvironment env{loop, input, output, media, [&](std::function<void()>) {
                              feeder = std::thread([&] {
                                  while (!engine->armed().isSet()) std::this_thread::yield();
                                  startWall = threadSeconds(CLOCK_MONOTONIC);
                                  startCpu = threadSeconds(mainClock);
                                  const auto start = std::chrono::steady_clock::now();
                                  const std::chrono::duration<double> period(0.010 / (1.0 + ppm * 1e-6));
                                  for (int i = 0; i < frames; ++i) {
                                      const auto due = period * (i + 1);
                                      std::this_thread::sleep_until(
                                          start + std::chrono::duration_cast<std::chrono::nanoseconds>(due));
                                      Frame f = engine->queue().spare();
                                      f = model;
                                      maxQueue = std::max(maxQueue, engine->queue().size());
                                      while (!engine->queue().tryPut(std::move(f))) std::this_thread::yield();
                                  }
                                  while (engine->queue().size() > 0) std::this_thread::yield();
                                  engine->dead().set();
                              });
                          }};
    env.cleanupStarted = [&] {
        endWall = threadSeconds(CLOCK_MONOTONIC);
        endCpu = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
    };
    env.limits.frameGapSeconds = 30; // a slow start of the feeder is not what is measured
    engine = std::make_unique<DistributionEngine>(std::move(env));
    auto task = spawn(loop, [&]() -> Task<void> {
        try {
            co_await engine->run();
        } catch (...) {
        }
        loop.stop();
    });
    loop.run();
    if (feeder.joinable()) feeder.join();
    ::close(fds[0]);
    ::close(fds[1]);
    const double seconds = endWall - startWall;
    return {double(frames) * 0.01 / seconds, (endCpu - startCpu) / frames, maxQueue,
            double(engine->droppedSteps()) / frames};
}

// The resampling and 16-bit conversion (with the gates) alone, for the same tracks: CPU seconds per frame.
double conversionSecondsPerFrame(std::uint32_t rate) {
    FrameProcessor processor(parsedConfig());
    const Frame frame = makeFrame(rate);
    for (int i = 0; i < 50; ++i) processor.process(frame);
    const double start = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kFrames; ++i) {
        processor.process(frame);
        benchmark::DoNotOptimize(processor.output(0).data());
    }
    return (threadSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / kFrames;
}

} // namespace

static void EngineLoopInRealTime(benchmark::State& state) {
    const auto rate = std::uint32_t(state.range(0));
    const auto ppm = int(state.range(1));
    LoopFigures loop;
    double conversion = 0;
    for (auto _ : state) {
        loop = runLoop(rate, 2000, ppm); // 20 s
        conversion = conversionSecondsPerFrame(rate);
    }
    state.counters["rtf"] = loop.rtf;
    state.counters["main_us_per_frame"] = loop.mainSecondsPerFrame * 1e6;
    state.counters["conversion_us_per_frame"] = conversion * 1e6;
    state.counters["tracks"] = double(trackPlan(parsedConfig()).size());
    state.counters["max_queue"] = double(loop.maxQueue);
    state.counters["dropped"] = loop.dropped;
}

BENCHMARK(EngineLoopInRealTime)
    ->ArgNames({"rate", "ppm"})
    ->Args({48000, 0})
    ->Args({44100, 0})
    ->Args({48000, 20000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
