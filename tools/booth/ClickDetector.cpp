/*
 * Finds short bursts of high-frequency energy in a sample stream pushed one sample at a time. Each
 * sample goes through a fourth-order high-pass at 3 kHz, and the filtered energy is averaged over
 * windows of rate/400 samples and turned into dB. A window is judged only after a guard span of
 * later input is known. Windows close to near-silent stretches of the raw input are skipped. The
 * rest are compared with the median of all windows judged so far, kept as a 0.25 dB histogram, and
 * one at 20 dB or more above it starts or extends a click. take() hands over the clicks found so
 * far.
 */
#include "ClickDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qv::sim {

namespace {
constexpr double kCornerHz = 3000.0;
constexpr double kClickDb = 20.0;
constexpr double kQuiet = 0.001; // -60 dBFS
constexpr double kFloorDb = -200.0, kBinDb = 0.25;
// 200 / 0.25 + 1 = 801 bins, covering −200 dB to 0 dB.
constexpr std::size_t kBins = std::size_t(-kFloorDb / kBinDb) + 1;

// Mean squares at or below 1e-20 map to the floor, which equals 10·log10(1e-20) = −200 dB, so
// silence never takes a logarithm of zero.
double toDb(double meanSquare) {
    return meanSquare > 1e-20 ? 10.0 * std::log10(meanSquare) : kFloorDb;
}
} // namespace

HighPass::HighPass(double sampleRate, double cornerHz) {
    // The Butterworth poles of order 4 as two sections of these quality factors.
    const double q[2] = {0.54119610, 1.30656296};
    // Corner as a normalised angle, e.g. 2π·3000/48000 ≈ 0.393 rad at 48000 Hz.
    const double w = 2.0 * std::numbers::pi * cornerHz / sampleRate;
    for (int s = 0; s < 2; ++s) {
        // High-pass biquad coefficients, all divided by a0 so the output term needs no scaling.
        const double alpha = std::sin(w) / (2.0 * q[s]), c = std::cos(w), a0 = 1.0 + alpha;
        stages_[s] = Biquad{(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
                            (1.0 - alpha) / a0};
    }
}

// Direct form I: the output comes from the current and two previous inputs and the two previous
// outputs, whose history then shifts by one.
double HighPass::Biquad::push(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// The two sections in series make the fourth-order response.
double HighPass::push(double x) {
    return stages_[1].push(stages_[0].push(x));
}

// At 48000 Hz these are a 120-sample window (2.5 ms), a 960-sample guard (20 ms) and a 48-sample
// silent run (1 ms). std::max keeps each at least 1 for very low rates.
ClickDetector::ClickDetector(int sampleRate)
    : rate_(sampleRate), windowSamples_(std::size_t(std::max(1, sampleRate / 400))),
      guardSamples_(std::size_t(std::max(1, sampleRate / 50))),
      silentRunSamples_(std::size_t(std::max(1, sampleRate / 1000))), filter_(sampleRate, kCornerHz),
      histogram_(kBins, 0) {}

void ClickDetector::push(double x) {
    const double y = filter_.push(x);
    energy_ += y * y;
    // Silence is judged on the raw input, not the filtered one.
    quietRun_ = std::abs(x) < kQuiet ? quietRun_ + 1 : 0;
    ++position_;
    // A silence is recorded once the quiet run reaches its minimum length, starting where the run
    // began. While the run continues, the newest silence's end follows the position.
    if (quietRun_ == silentRunSamples_)
        silences_.emplace_back(position_ - quietRun_, position_);
    else if (quietRun_ > silentRunSamples_)
        silences_.back().second = position_;
    // Closes a window every windowSamples_ samples, with its start and mean filtered energy in dB.
    if (position_ % windowSamples_ == 0) {
        undecided_.push_back({position_ - windowSamples_, toDb(energy_ / double(windowSamples_))});
        energy_ = 0;
    }
    // A window waits until guardSamples_ samples past its end have arrived, so silences just after
    // it are already recorded.
    while (!undecided_.empty() && undecided_.front().start + windowSamples_ + guardSamples_ <= position_) {
        decide(undecided_.front());
        undecided_.pop_front();
    }
    // Keeps only silences that could still overlap the guarded span of a window not yet decided.
    while (!silences_.empty() && silences_.front().second + 2 * guardSamples_ + windowSamples_ < position_)
        silences_.pop_front();
}

bool ClickDetector::nearSilence(const Window& w) const {
    // The window widened by the guard on both sides, clamped at 0 at the stream start.
    const std::size_t from = w.start > guardSamples_ ? w.start - guardSamples_ : 0;
    const std::size_t to = w.start + windowSamples_ + guardSamples_;
    return std::any_of(silences_.begin(), silences_.end(),
                       [&](const auto& s) { return s.first < to && s.second > from; });
}

void ClickDetector::decide(const Window& w) {
    // Windows near silence are skipped entirely and never enter the median.
    if (nearSilence(w)) return;
    // E.g. −60 dB falls into bin (−60 + 200) / 0.25 = 560.
    const std::size_t bin = std::size_t(std::clamp((w.db - kFloorDb) / kBinDb, 0.0, double(kBins - 1)));
    const bool settled = w.start >= std::size_t(rate_); // the first second: the decoder starts
    // The window is compared with the median before it is added, so it never raises its own
    // baseline.
    if (settled && counted_ > 0) {
        const double over = w.db - medianDb();
        if (over >= kClickDb) {
            // A new click starts only when this window begins more than half a guard after the
            // previous click's end. Otherwise the window extends that click, keeping the larger
            // excess. A negative lastClickEnd_ counts as no earlier click.
            if (lastClickEnd_ < 0 ||
                std::ptrdiff_t(w.start) > lastClickEnd_ + std::ptrdiff_t(guardSamples_ / 2))
                clicks_.push_back({w.start, over});
            else if (!clicks_.empty())
                clicks_.back().overMedianDb = std::max(clicks_.back().overMedianDb, over);
            lastClickEnd_ = std::ptrdiff_t(w.start + windowSamples_);
        }
    }
    ++histogram_[bin];
    ++counted_;
}

// Returns the centre of the first bin where the cumulative count reaches half. E.g. bin 560 gives
// −200 + 560.5 × 0.25 = −59.875 dB.
double ClickDetector::medianDb() const {
    if (counted_ == 0) return kFloorDb;
    std::size_t seen = 0;
    for (std::size_t b = 0; b < kBins; ++b) {
        seen += histogram_[b];
        if (2 * seen >= counted_) return kFloorDb + (double(b) + 0.5) * kBinDb;
    }
    return 0.0;
}

// Moves out the clicks found so far and leaves the list empty.
std::vector<ClickDetector::Click> ClickDetector::take() {
    return std::exchange(clicks_, {});
}

} // namespace qv::sim
