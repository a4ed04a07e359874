/*
 * Benchmarks three routines on float samples, each reporting samples as items: a bare
 * double-precision sum of squares as the baseline, qv::AudioMeter::measure over a one-second tone,
 * and an AudioRing append followed by a tryRead of the same block, for block sizes 1, 256 and 480.
 */
#include "audio/AudioMeter.h"
#include "audio/AudioRing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t blockFrames = 48000; // one second at 48 kHz

std::vector<float> tone() {
    std::vector<float> v(blockFrames);
    for (std::int64_t i = 0; i < blockFrames; ++i)
        v[std::size_t(i)] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    return v;
}

// The reference: a bare sum of squares in 64-bit floats over the same buffer.
void BM_BareSumOfSquares(benchmark::State& state) {
    const auto samples = tone();
    for (auto _ : state) {
        double sum = 0.0;
        for (const float s : samples) {
            const double x = s;
            sum += x * x;
        }
        // Keeps the sum observable so the compiler cannot drop the inner loop as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(BM_BareSumOfSquares);

void BM_AudioMeterMeasure(benchmark::State& state) {
    const auto samples = tone();
    for (auto _ : state) {
        auto reading = qv::AudioMeter::measure(samples.data(), blockFrames, 1);
        benchmark::DoNotOptimize(reading);
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(BM_AudioMeterMeasure);

// One converted block in, one render callback out, per iteration; items are samples.
void BM_AudioRingAppendTryRead(benchmark::State& state) {
    const std::int64_t block = state.range(0);
    qv::AudioRing ring;
    std::vector<float> in(static_cast<std::size_t>(block), 0.25f);
    std::vector<float> out(static_cast<std::size_t>(block));
    for (auto _ : state) {
        ring.append(in.data(), block, 5760);
        benchmark::DoNotOptimize(ring.tryRead(out.data(), block));
        // Treats the ring's and out's memory as read, so the append and the read are not optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_AudioRingAppendTryRead)->Arg(1)->Arg(256)->Arg(480);

} // namespace

BENCHMARK_MAIN();
