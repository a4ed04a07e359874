/*
 * Gates one language: measures the RMS of each translated block, keeps a hold countdown, and ramps
 * a gain per sample. The output mixes the translated audio with the original using that gain. The
 * gain and the remaining hold carry over between blocks.
 */
#include "distribution/Autofloor.h"

#include "core/protocol/EngineProtocol.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kRiseSeconds = 0.025;
constexpr double kFallSeconds = 0.5;
} // namespace

Autofloor::Autofloor(double thresholdDB, double holdSeconds)
    : threshold_(std::pow(10.0, thresholdDB / 20.0)), hold_(holdSeconds) {}

bool Autofloor::configure(double thresholdDB, double holdSeconds) {
    if (!protocol::thresholdInRange(thresholdDB) || !protocol::holdInRange(holdSeconds)) return false;
    // Hold already spent carries over: with hold 6 and 4 left (2 spent), a new hold of 3 leaves 1,
    // and a new hold of 1 leaves 0.
    if (remaining_ > 0) remaining_ = std::max(0.0, holdSeconds - (hold_ - remaining_));
    threshold_ = std::pow(10.0, thresholdDB / 20.0);
    hold_ = holdSeconds;
    return true;
}

void Autofloor::process(const float* original, const float* translated, float* out, std::size_t n, double rate) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += double(translated[k]) * double(translated[k]);
    const double level = std::sqrt(sum / double(n));

    // Voice keeps an open gate down to half the amplitude it takes to open it.
    const double effective = remaining_ > 0 ? threshold_ * 0.5 : threshold_;
    if (level >= effective)
        remaining_ = hold_;
    else
        remaining_ = std::max(0.0, remaining_ - double(n) / rate);

    const bool rising = remaining_ > 0;
    // At 48000 Hz the rise step is 1/1200 per sample, so a full rise takes 1200 samples (25 ms).
    // The fall step is 1/24000 per sample.
    const double step = 1.0 / (rate * (rising ? kRiseSeconds : kFallSeconds));
    const double start = gain_;
    float last = float(start);
    for (std::size_t k = 0; k < n; ++k) {
        double g = rising ? start + step * double(k + 1) : start - step * double(k + 1);
        const float gain = float(std::clamp(g, 0.0, 1.0));
        // Two f32 products, then their f32 sum: the mix is exact at gain 0 and 1.
        const float a = translated[k] * gain;
        const float b = original[k] * (1.0f - gain);
        out[k] = a + b;
        last = gain;
    }
    // The next block ramps on from the last clamped gain.
    gain_ = double(last);
}

} // namespace qv
