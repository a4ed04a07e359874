// Real-time factors of the return and capture paths on one core. Each iteration processes 10 ms of
// audio; the "realtime" counter is audio seconds per second of CPU time.
#include "audio/InputBufferReader.h"
#include "audio/ReturnAudio.h"
#include "platform/audio/CaptureRing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace {

// An output unit that only keeps its render callback, so the benchmark drives it like the server.
struct BenchUnit : OutputUnit {
    OutputRenderCallback callback = nullptr;
    void* context = nullptr;
    std::int32_t enableOutput() override { return 0; }
    std::int32_t disableInput() override { return 0; }
    std::int32_t selectDevice(const std::string&, int) override { return 0; }
    std::int32_t readPhysicalFormat(OutputPhysicalFormat& f) override {
        f = {44100.0, 8};
        return 0;
    }
    std::int32_t setClientFormat(double, int) override { return 0; }
    std::int32_t setChannelMap(const std::vector<std::int32_t>&) override { return 0; }
    std::int32_t setRenderCallback(OutputRenderCallback cb, void* ctx) override {
        callback = cb;
        context = ctx;
        return 0;
    }
    std::int32_t initialize() override { return 0; }
    std::int32_t start() override { return 0; }
    std::int32_t stop() override { return 0; }
    std::int32_t uninitialize() override { return 0; }
};

struct BenchHardware : OutputHardware {
    std::vector<BenchUnit*> units;
    int outputChannels(const std::string&) override { return 8; }
    bool hasComponent() override { return true; }
    std::int32_t createUnit(std::unique_ptr<OutputUnit>& unit) override {
        auto u = std::make_unique<BenchUnit>();
        units.push_back(u.get());
        unit = std::move(u);
        return 0;
    }
};

// N returns, each fed 48 kHz int16 translation in 10 ms blocks and rendered at 44.1 kHz: the work of
// the JACK benchmark's returns in one hot loop.
void ReturnPathAt44100(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchHardware hw;
    const AudioDevice card{1, "jack:system", "system", 8, 8};
    std::vector<std::unique_ptr<ReturnAudio>> returns;
    for (int i = 0; i < n; ++i) {
        returns.push_back(std::make_unique<ReturnAudio>(hw));
        returns.back()->start(card, 1 + i % 8);
    }
    auto block = PcmBuffer::make(*PcmFormat::make(48000.0, 1, SampleType::int16, true), 480);
    block->setFrameLength(480);
    for (int i = 0; i < 480; ++i)
        block->int16Data(0)[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    // As the JACK backend hands them over: the unit's own port buffer on its channel, one shared
    // discard buffer on every other.
    std::vector<float> scratch(441);
    std::vector<std::vector<float>> ports(n, std::vector<float>(441));
    std::vector<std::vector<OutputBuffer>> entries(n);
    std::vector<OutputBufferList> lists(n);
    for (int u = 0; u < n; ++u) {
        for (int c = 0; c < 8; ++c)
            entries[u].push_back({c == u % 8 ? ports[u].data() : scratch.data(), 441 * sizeof(float)});
        lists[u] = {entries[u].data(), 8};
    }
    for (auto _ : state) {
        for (auto& r : returns)
            r->render(*block);
        for (std::size_t u = 0; u < hw.units.size(); ++u)
            hw.units[u]->callback(hw.units[u]->context, 441, &lists[u]);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(0.01 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(ReturnPathAt44100)->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// 8 capture channels: the callback's copy into the ring in 256-frame periods, the interleaved 10 ms
// block built from it, and the reader with a sink on every channel (external mode with 7 languages).
void CapturePath8Channels(benchmark::State& state) {
    constexpr int channels = 8;
    CaptureRing ring(channels, 16384);
    std::vector<std::vector<float>> ports(channels, std::vector<float>(256));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 256; ++i)
            ports[c][i] = static_cast<float>(0.1 * std::sin(0.05 * (i + 7 * c)));
    std::vector<const float*> pointers;
    for (auto& p : ports)
        pointers.push_back(p.data());
    std::size_t delivered = 0;
    const InputBufferReader::Sink sink = [&delivered](const PcmBuffer& b) { delivered += b.frameLength(); };
    std::uint32_t pending = 0;
    for (auto _ : state) {
        // 480 frames arrive per 10 ms, in periods of 256 (carry the remainder over).
        pending += 480;
        while (pending >= 256) {
            ring.write(pointers.data(), 256);
            pending -= 256;
        }
        while (ring.available() >= 480) {
            auto samples = std::make_shared<std::vector<float>>(480 * channels);
            ring.readInterleaved(samples->data(), 480);
            CaptureSampleBuffer b;
            b.format = CaptureStreamDescription{48000.0, CaptureStreamDescription::linearPCM,
                                                CaptureStreamDescription::flagFloat, 32, channels};
            b.sampleCount = 480;
            b.buffers.push_back({channels, samples->data(), 480 * channels * 4});
            b.storage = samples;
            for (int c = 0; c < channels; ++c)
                benchmark::DoNotOptimize(InputBufferReader::read(b, c, &sink));
        }
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["realtime"] = benchmark::Counter(0.01 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(CapturePath8Channels);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
