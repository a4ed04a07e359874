// Capture on the JACK server that scripts/bench starts, in external mode with the floor and seven
// languages, for 10 s of audio while the machine is loaded by busy threads (4 per core) at the default
// priority (and, for comparison, unloaded). Reports the blocks the sinks received, the blocks the
// capture ring dropped whole because the capture queue lagged more than 32 blocks behind (as 10 ms
// blocks' worth), and the queue's nice value.
#include "audio/AudioFailure.h"
#include "audio/InputCapture.h"
#include "core/VirtualExecutor.h"
#include "platform/audio/JackCaptureHardware.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Runs the capture start to its end; "" on success, else the failure text.
std::string startCapture(InputCapture& capture, std::vector<int> external) {
    VirtualExecutor ex;
    std::string failure = "pending";
    spawn(ex, [&]() -> Task<void> {
        try {
            co_await capture.start("jack:system", 1, external);
            failure = "";
        } catch (const AudioFailure& f) {
            failure = f.message();
        }
    });
    for (int i = 0; i < 1000 && failure == "pending"; ++i) {
        ex.runUntilIdle();
        capture.queue().sync([] {});
    }
    return failure;
}

void CaptureOnLoadedMachine(benchmark::State& state) {
    const int perCore = static_cast<int>(state.range(0));
    JackCaptureHardware hw("quorvel-bench-in");
    if (!hw.hasAudioDevice("jack:system")) {
        state.SkipWithError("no JACK server: scripts/bench starts a private one (is jackd installed?)");
        return;
    }
    InputCapture capture(hw);
    std::atomic<std::uint64_t> frames{0};
    std::atomic<double> rate{0.0};
    capture.setExternalSink([&](const std::vector<PcmBuffer>& list) {
        rate.store(list.front().format().sampleRate);
        frames.fetch_add(list.front().frameLength());
    });
    if (const std::string failure = startCapture(capture, {2, 3, 4, 5, 6, 7, 8}); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    constexpr double seconds = 10.0;
    double delivered = 0.0;
    double dropped = 0.0;
    for (auto _ : state) {
        std::this_thread::sleep_for(500ms); // the session settles
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (unsigned i = 0; i < perCore * std::thread::hardware_concurrency(); ++i)
            load.emplace_back([&busy] {
                std::vector<double> memory(1 << 18, 1.0); // 2 MB each, so caches are shared too
                double x = 0.0;
                while (busy.load(std::memory_order_relaxed))
                    for (std::size_t k = 0; k < memory.size(); k += 16)
                        x += memory[k] = std::sqrt(memory[k] + x);
                benchmark::DoNotOptimize(x);
            });
        const std::uint64_t first = frames.load();
        const std::uint64_t lost = hw.droppedFrames();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::uint64_t last = frames.load();
        dropped = static_cast<double>(hw.droppedFrames() - lost);
        busy = false;
        for (auto& t : load)
            t.join();
        const double block = JackCaptureHardware::blockFrames(rate.load());
        delivered = static_cast<double>(last - first) / block;
        dropped /= block;
    }
    capture.stop();
    capture.queue().sync([] {});
    state.counters["blocks"] = delivered;
    state.counters["dropped_blocks"] = dropped;
    state.counters["queue_nice"] = capture.queue().niceValue();
}
BENCHMARK(CaptureOnLoadedMachine)->Arg(0)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
