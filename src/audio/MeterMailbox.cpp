/*
 * Sums block peak, square sum and frame count under a try-lock; consume drains and resets them,
 * then converts them to decibels.
 */
#include "audio/MeterMailbox.h"

#include "audio/AudioMeter.h"

#include <cmath>

namespace qv {

void MeterMailbox::accumulate(double blockPeak, double blockSquareSum, std::int64_t frames) noexcept {
    // Contention drops the block instead of blocking the real-time thread.
    if (!lock_.try_lock())
        return;
    peak_ = std::fmax(peak_, blockPeak);
    squareSum_ += blockSquareSum;
    count_ += frames;
    lock_.unlock();
}

MeterReading MeterMailbox::consume(double nowSeconds) {
    double peak = 0.0;
    double squareSum = 0.0;
    std::int64_t count = 0;
    {
        std::lock_guard guard(lock_);
        peak = peak_;
        squareSum = squareSum_;
        count = count_;
        peak_ = 0.0;
        squareSum_ = 0.0;
        count_ = 0;
    }
    MeterReading reading;
    double rms = 0.0;
    // For example, a square sum of 2.5 over 1000 frames gives an RMS of 0.05. With no frames,
    // receivedAt stays 0.
    if (count >= 1) {
        rms = std::sqrt(squareSum / static_cast<double>(count));
        reading.receivedAt = nowSeconds;
    }
    reading.peakDB = AudioMeter::decibels(peak);
    reading.rmsDB = AudioMeter::decibels(rms);
    reading.clipped = peak >= AudioMeter::clipPeak;
    return reading;
}

} // namespace qv
