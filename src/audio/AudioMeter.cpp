#include "audio/AudioMeter.h"

#include <cmath>

namespace qv::AudioMeter {

double decibels(double magnitude) {
    // fmax drops a NaN operand, so a NaN magnitude reads as the clamp instead of "nan".
    return std::fmax(20.0 * std::log10(std::fmax(magnitude, 0.0001)), floorDB);
}

namespace {

// Every sample counted; exact when all samples are finite. Contiguous samples go in four independent
// lanes, so the additions do not wait on one another (the real-time producers meter every block).
BlockLevels allSamples(const float* p, std::int64_t frames, std::int64_t stride) {
    double sum = 0.0;
    double peak = 0.0;
    std::int64_t i = 0;
    if (stride == 1) {
        double lanePeak[4] = {0.0, 0.0, 0.0, 0.0};
        double laneSum[4] = {0.0, 0.0, 0.0, 0.0};
        for (; i + 4 <= frames; i += 4, p += 4)
            for (int k = 0; k < 4; ++k) {
                const double x = p[k];
                const double m = std::fabs(x);
                laneSum[k] += x * x;
                lanePeak[k] = m > lanePeak[k] ? m : lanePeak[k];
            }
        sum = (laneSum[0] + laneSum[1]) + (laneSum[2] + laneSum[3]);
        peak = std::fmax(std::fmax(lanePeak[0], lanePeak[1]), std::fmax(lanePeak[2], lanePeak[3]));
    }
    for (; i < frames; ++i, p += stride) {
        const double x = *p;
        const double m = std::fabs(x);
        sum += x * x;
        peak = m > peak ? m : peak;
    }
    return BlockLevels{peak, sum};
}

BlockLevels finiteSamples(const float* p, std::int64_t frames, std::int64_t stride) {
    double sum = 0.0;
    double peak = 0.0;
    for (std::int64_t i = 0; i < frames; ++i, p += stride) {
        const double x = *p;
        if (!std::isfinite(x))
            continue;
        sum += x * x;
        const double m = std::fabs(x);
        peak = m >= peak ? m : peak;
    }
    return BlockLevels{peak, sum};
}

} // namespace

BlockLevels blockLevels(const float* samples, std::int64_t frames, std::int64_t stride) {
    if (frames < 1 || stride < 1)
        return BlockLevels{};
    // Squares of finite floats cannot overflow a double sum, so a non-finite sum means a NaN or an
    // infinity was seen: only then take the slower pass that skips them.
    const BlockLevels fast = allSamples(samples, frames, stride);
    if (std::isfinite(fast.squareSum))
        return fast;
    return finiteSamples(samples, frames, stride);
}

MeterReading measure(const float* samples, std::int64_t frames, std::int64_t stride) {
    MeterReading reading;
    if (frames < 1 || stride < 1)
        return reading;
    const BlockLevels levels = blockLevels(samples, frames, stride);
    reading.peakDB = decibels(levels.peak);
    reading.rmsDB = decibels(std::sqrt(levels.squareSum / static_cast<double>(frames)));
    reading.clipped = levels.peak >= clipPeak;
    return reading;
}

} // namespace qv::AudioMeter
