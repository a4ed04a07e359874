// One capture delivery through ExternalPublisher::send: framing on the capture queue and the hop to the
// writer queue, against an engine pipe that takes every write at once.
#include "link/ExternalPublisher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// Stands in for the engine pipe in both directions: every write is accepted whole and only
// counted, and reads yield one "ready" line, then WouldBlock.
class Sink final : public ProcessInput, public ProcessOutput {
public:
    bool write(const void*, std::size_t size) override {
        written += size;
        return true;
    }
    ReadResult read(void* buffer, std::size_t capacity) override {
        // Once the line has been handed out, every later read reports WouldBlock, so the publisher
        // sees no further engine output.
        if (!ready) return {Status::WouldBlock, 0};
        std::string line = "{\"state\": \"ready\"}\n";
        ready = false;
        // A buffer smaller than the line gets it truncated, and the rest is never delivered
        // because ready is already cleared.
        std::size_t n = std::min(capacity, line.size());
        std::memcpy(buffer, line.data(), n);
        return {Status::Data, n};
    }
    void setReadabilityHandler(std::function<void()> h) override { handler = std::move(h); }
    void close() override {}

    std::size_t written = 0;
    bool ready = true;
    std::function<void()> handler;
};

// Hands out the same Sink as both input and output, always reports running, and does nothing on
// launch or terminate.
class Child final : public ChildProcess {
public:
    std::shared_ptr<ProcessInput> input() const override { return sink; }
    std::shared_ptr<ProcessOutput> output() const override { return sink; }
    void setTerminationHandler(std::function<void()>) override {}
    void launch() override {}
    bool isRunning() const override { return true; }
    void terminate() override {}
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

class Launcher final : public ProcessLauncher {
public:
    // Ignores the path and returns the same child on every call.
    std::shared_ptr<ChildProcess> prepare(const std::filesystem::path&) override { return child; }
    std::shared_ptr<Child> child = std::make_shared<Child>();
};

void sendDelivery(benchmark::State& state) {
    const auto languages = static_cast<int>(state.range(0));
    const std::uint32_t frames = 480; // 10 ms at 48 kHz
    // A per-process directory, holding an executable shell stub under Distribution, removed after
    // the run.
    auto dir = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Distribution");
    std::ofstream(dir / "Distribution" / "QuorvelDistribution") << "#!/bin/sh\n";
    ::chmod((dir / "Distribution" / "QuorvelDistribution").c_str(), 0755);

    auto launcher = std::make_shared<Launcher>();
    ExternalPublisher publisher{dir, launcher};
    std::map<std::string, std::string> modes;
    std::vector<std::string> codes;
    for (int i = 0; i < languages; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "l%c-%d", 'a' + i % 26, i);
        codes.emplace_back(code);
        modes[codes.back()] = "system";
    }
    publisher.start("wss://m", "t", modes, codes, -42, 6);
    // Runs the readability handler the publisher installed during start, so it reads the Sink's
    // ready line; start must come first or handler is empty.
    launcher->child->sink->handler(); // the engine's "ready"

    std::vector<float> samples(frames, 0.25f);
    // One channel more than the languages, each pointing at the same 480 samples at 48000 Hz.
    std::vector<ExternalPublisher::Channel> channels(languages + 1, {48000, frames, samples.data()});
    for (auto _ : state) {
        publisher.send(channels);
        publisher.drainWrites();
    }
    if (publisher.state() != "ready") state.SkipWithError("the driver left \"ready\"");
    // Per delivery, 20 bytes plus 4 per float; with 8 languages that is 20 + 9·480·4 = 17300.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (20 + (languages + 1) * frames * 4));
    publisher.stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(sendDelivery)->Arg(1)->Arg(8)->Arg(32);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
