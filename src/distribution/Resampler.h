#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace qv {

// Streaming 16-bit mono conversion of one track to 48000 Hz.
class Resampler {
public:
    explicit Resampler(double inputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Pushes n samples; replaces out with what the converter gives back now (possibly nothing).
    void push(const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out);

private:
    soxr* soxr_ = nullptr;
    double ratio_;
};

} // namespace qv
