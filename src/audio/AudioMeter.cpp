#include "audio/AudioMeter.h"

#include <cmath>

namespace qv::AudioMeter {

double decibels(double magnitude) {
    // fmax drops a NaN operand, so a NaN magnitude reads as the clamp instead of "nan".
    return std::fmax(20.0 * std::log10(std::fmax(magnitude, 0.0001)), floorDB);
}

BlockLevels blockLevels(const float* samples, std::int64_t frames, std::int64_t stride) {
    BlockLevels levels;
    if (frames < 1 || stride < 1)
        return levels;
    double sum = 0.0;
    double peak = 0.0;
    const float* p = samples;
    for (std::int64_t i = 0; i < frames; ++i, p += stride) {
        const double x = *p;
        if (!std::isfinite(x))
            continue;
        sum += x * x;
        const double m = std::fabs(x);
        peak = m >= peak ? m : peak;
    }
    levels.peak = peak;
    levels.squareSum = sum;
    return levels;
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
