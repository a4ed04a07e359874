#pragma once

#include "audio/MeterReading.h"

#include <cstdint>

namespace qv {

// The console's one level rule, used by every meter.
namespace AudioMeter {

inline constexpr double floorDB = -80.0;
inline constexpr double clipPeak = 0.999;

// dB(x) = max(20·log10(max(x, 0.0001)), −80); NaN also reads as the floor so no display shows "nan".
double decibels(double magnitude);

// Peak magnitude and sum of squares of one block; non-finite samples are skipped.
struct BlockLevels {
    double peak = 0.0;
    double squareSum = 0.0;
};
BlockLevels blockLevels(const float* samples, std::int64_t frames, std::int64_t stride = 1);

// Levels of samples[i·stride], i = 0 … frames−1. Only peakDB, rmsDB and clipped are set; the RMS divides
// by `frames`, non-finite samples included.
MeterReading measure(const float* samples, std::int64_t frames, std::int64_t stride);

} // namespace AudioMeter
} // namespace qv
