// The engine's per-frame path on one core: header decode and checks, samples, the finite check,
// autofloor, 16-bit conversion (and resampling off 48000 Hz) to a no-op hand-over. The counter "rtf" is
// the real-time factor: seconds of audio per second of wall time. "allocs" counts allocations per frame
// in the steady state. PendingShed: what a step shed from 63 tracks costs, joined (as the engine sheds)
// beside cut (the samples moved on alone), each with a frame's worth appended to every track.

#include "core/protocol/EngineProtocol.h"
#include "distribution/FrameProcessor.h"
#include "distribution/PendingAudio.h"
#include "distribution/TrackPlan.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

// Counting replacement of the global allocator (GCC cannot see that new and delete below pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace qv;

static void EngineFramePath(benchmark::State& state) {
    const auto languages = std::size_t(state.range(0));
    const auto rate = std::uint32_t(state.range(1));
    const std::uint32_t n = rate / 100; // 10 ms frames, as the console sends them
    const std::uint32_t channels = std::uint32_t(languages + 1);

    EngineConfig config;
    for (std::size_t i = 0; i < languages; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "l%c-%zu", char('a' + i % 26), i);
        std::string code = text;
        config.codes.push_back(code);
        config.modes[code] = DistributionMode::Quorvel;
    }
    // Speech-like channels: the floor a tone, every other language voiced, the rest silent.
    std::vector<std::vector<float>> rows(channels, std::vector<float>(n));
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t k = 0; k < n; ++k)
            rows[c][k] = c % 2 == 0 ? 0.3f * float(std::sin(0.01 * double(k) * (c + 1))) : 0.0f;
    std::vector<const float*> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    std::vector<std::uint8_t> wire;
    protocol::appendFrame(wire, {rate, n, channels, -42.0f, 6.0f}, ptrs.data());

    FrameProcessor processor(config);
    Frame frame;
    std::int64_t handed = 0;
    auto one = [&] {
        auto h = protocol::decodeHeader(wire.data());
        if (protocol::checkHeader(h, channels) != protocol::HeaderFault::None) state.SkipWithError("bad header");
        frame.sampleRate = h.sampleRate;
        frame.frameCount = h.frameCount;
        frame.channelCount = h.channelCount;
        frame.threshold = h.threshold;
        frame.hold = h.hold;
        frame.samples.resize(std::size_t(channels) * n);
        protocol::decodeSamples(wire.data() + protocol::kHeaderBytes, frame.samples.size(), frame.samples.data());
        if (!allFinite(frame.samples.data(), frame.samples.size())) state.SkipWithError("not finite");
        processor.process(frame);
        for (std::size_t t = 0; t < processor.plan().size(); ++t) {
            auto out = processor.output(t);
            handed += std::int64_t(out.size());
            benchmark::DoNotOptimize(out.data());
        }
    };
    for (int i = 0; i < 50; ++i) one(); // warm up: resamplers and buffers exist afterwards

    const long before = allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        one();
        ++frames;
    }
    state.counters["rtf"] = benchmark::Counter(double(frames) * n / rate, benchmark::Counter::kIsRate);
    state.counters["allocs"] = double(allocations.load() - before) / double(std::max<std::int64_t>(frames, 1));
    benchmark::DoNotOptimize(handed);
}

BENCHMARK(EngineFramePath)
    ->ArgNames({"languages", "rate"})
    ->ArgsProduct({{1, 8, 32}, {48000, 44100}})
    ->Unit(benchmark::kMicrosecond);

static void PendingShed(benchmark::State& state) {
    const bool joined = state.range(0) != 0;
    constexpr std::size_t kTracks = 63, kStep = 480;
    std::vector<std::int16_t> piece(kStep);
    for (std::size_t k = 0; k < kStep; ++k)
        piece[k] = std::int16_t(3000.0 * std::sin(0.0576 * double(k)));
    PendingAudio pending;
    pending.resize(kTracks);
    for (int i = 0; i < 4; ++i)
        for (std::size_t t = 0; t < kTracks; ++t)
            pending.append(t, piece);
    const long before = allocations.load();
    std::int64_t steps = 0;
    for (auto _ : state) {
        for (std::size_t t = 0; t < kTracks; ++t)
            pending.append(t, piece);
        if (joined)
            pending.shed(kStep);
        else
            pending.pass(kStep);
        benchmark::DoNotOptimize(pending.front(0, 1).data());
        ++steps;
    }
    state.counters["allocs"] = double(allocations.load() - before) / double(std::max<std::int64_t>(steps, 1));
}

BENCHMARK(PendingShed)->ArgName("joined")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
