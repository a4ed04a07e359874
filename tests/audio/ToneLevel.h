#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qv::test {

// RMS level in dBFS of the component near `hz` alone, so one tone can be told from another: Goertzel on
// Hann-windowed blocks of 1/`blocksPerSecond` s (at 50 per second about ±100 Hz wide, sidelobes far
// down), so the slight time-stretching of a receiver's jitter buffer does not hide a tone.
inline double toneDbfs(const std::vector<float>& s, std::size_t from, std::size_t to, double hz, double rate,
                       double blocksPerSecond = 50.0) {
    const std::size_t block = std::size_t(rate / blocksPerSecond);
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double power = 0.0;
    std::size_t blocks = 0;
    for (std::size_t at = from; at + block <= to; at += block, ++blocks) {
        double a = 0.0, b = 0.0;
        for (std::size_t i = 0; i < block; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(block));
            const double c = double(s[at + i]) * w + k * a - b;
            b = a;
            a = c;
        }
        // A sine of amplitude A gives |X| = A·N/4 through the window; its RMS is A/√2.
        const double amplitude = 4.0 * std::sqrt(std::max(0.0, a * a + b * b - k * a * b)) / double(block);
        power += amplitude * amplitude / 2.0;
    }
    const double rms = blocks > 0 ? std::sqrt(power / double(blocks)) : 0.0;
    return rms > 0.0 ? 20.0 * std::log10(rms) : -200.0;
}

} // namespace qv::test
