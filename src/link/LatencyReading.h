#pragma once

#include <optional>

namespace qv {

// Turns a raw round-trip statistic into the value to show, or none once it has not moved for 5 s.
struct LatencyReading {
    std::optional<double> timestamp;  // of the statistic last accepted
    double refreshedAt = 0;           // uptime seconds when that timestamp last changed

    // Feeds one sample (seconds) and returns milliseconds to show, or none.
    std::optional<double> update(std::optional<double> seconds, std::optional<double> timestamp, double now);
};

} // namespace qv
