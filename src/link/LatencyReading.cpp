#include "link/LatencyReading.h"

#include <cmath>

namespace qv {

std::optional<double> LatencyReading::update(std::optional<double> seconds, std::optional<double> sampleTime,
                                             double now) {
    bool valid = seconds && std::isfinite(*seconds) && *seconds >= 0 && sampleTime && std::isfinite(*sampleTime) &&
                 *sampleTime > 0;
    if (!valid) {
        timestamp.reset(); // the next accepted sample counts as new
        return std::nullopt;
    }
    if (!timestamp || *timestamp != *sampleTime) {
        timestamp = sampleTime;
        refreshedAt = now;
    }
    // A NaN difference cannot be compared, and counts as stale.
    double age = now - refreshedAt;
    if (!(age < 5.0)) return std::nullopt;
    return *seconds * 1000.0;
}

} // namespace qv
