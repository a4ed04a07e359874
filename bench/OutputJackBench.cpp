// Returns on the real JACK server that scripts/bench starts (dummy driver): N returns fed 48 kHz int16
// in 10 ms blocks, as the media client delivers translations, played into the card at the server's rate
// for 10 s of audio. Reports CPU time per second of audio: of the feeding thread (the conversion, as the
// media client's audio thread runs it), of the process's other threads (the JACK clients' real-time
// threads) and of the JACK server; "realtime" is audio time over all of it, "output_realtime" over the
// output side alone (real-time threads and server).
#include "audio/ReturnAudio.h"
#include "platform/audio/JackOutputHardware.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// CPU nanoseconds of every live thread of process `pid` ("self" for this one), from the scheduler's
// books; -1 when they cannot be read. A thread that ends meanwhile takes its time with it.
double cpuNanoseconds(const std::string& pid) {
    double sum = 0.0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double onCpu = 0.0;
        if (in >> onCpu)
            sum += onCpu;
    }
    return error ? -1.0 : sum;
}

double threadNanoseconds() {
    std::ifstream in("/proc/thread-self/schedstat");
    double onCpu = -1.0;
    in >> onCpu;
    return onCpu;
}

std::string serverPid() {
    const char* pid = std::getenv("QV_BENCH_JACK_PID");
    return pid ? pid : "";
}

void ReturnsOnJackServer(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    JackOutputHardware hw("quorvel-bench");
    const std::string uid = "jack:system";
    const int outputs = hw.outputChannels(uid);
    if (!hw.hasComponent() || outputs == 0) {
        state.SkipWithError("no JACK server: scripts/bench starts a private one (is jackd installed?)");
        return;
    }
    const AudioDevice card{1, uid, "system", 0, outputs};
    const std::string server = serverPid();
    auto block = PcmBuffer::make(*PcmFormat::make(48000.0, 1, SampleType::int16, true), 480);
    block->setFrameLength(480);
    for (int i = 0; i < 480; ++i)
        block->int16Data(0)[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 48000.0));

    constexpr double seconds = 10.0;
    double clientMs = 0.0;
    double feederMs = 0.0;
    double serverMs = 0.0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<ReturnAudio>> returns;
        for (int i = 0; i < n; ++i) {
            returns.push_back(std::make_unique<ReturnAudio>(hw));
            returns.back()->start(card, 1 + i % outputs);
        }
        auto feed = [&](double duration) {
            const auto begin = std::chrono::steady_clock::now();
            auto next = begin;
            while (next - begin < std::chrono::duration<double>(duration)) {
                for (auto& r : returns)
                    r->render(*block);
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        };
        feed(0.5); // the graph settles and the rings fill
        const double client0 = cpuNanoseconds("self");
        const double feeder0 = threadNanoseconds();
        const double server0 = server.empty() ? -1.0 : cpuNanoseconds(server);
        feed(seconds); // on this thread, whose time the count includes
        feederMs = (threadNanoseconds() - feeder0) / 1e6 / seconds;
        clientMs = (cpuNanoseconds("self") - client0) / 1e6 / seconds;
        serverMs = server0 < 0 ? 0.0 : (cpuNanoseconds(server) - server0) / 1e6 / seconds;
        for (auto& r : returns)
            r->stop();
    }
    state.counters["feeder_ms_per_s"] = feederMs;
    state.counters["output_ms_per_s"] = clientMs - feederMs;
    state.counters["server_ms_per_s"] = serverMs;
    state.counters["realtime"] = 1000.0 / (clientMs + serverMs);
    state.counters["output_realtime"] = 1000.0 / (clientMs - feederMs + serverMs);
    if (server.empty())
        state.SetLabel("JACK server CPU not measured (QV_BENCH_JACK_PID unset)");
}
BENCHMARK(ReturnsOnJackServer)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The JACK server alone, with no client of ours: the floor under every figure above.
void JackServerIdle(benchmark::State& state) {
    const std::string server = serverPid();
    if (server.empty()) {
        state.SkipWithError("QV_BENCH_JACK_PID unset: scripts/bench starts the private JACK server");
        return;
    }
    double ms = 0.0;
    for (auto _ : state) {
        const double begin = cpuNanoseconds(server);
        std::this_thread::sleep_for(3s);
        ms = (cpuNanoseconds(server) - begin) / 1e6 / 3.0;
    }
    state.counters["server_ms_per_s"] = ms;
}
BENCHMARK(JackServerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
