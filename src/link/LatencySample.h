#pragma once

#include "link/LatencyReading.h"
#include "link/LinkTelemetry.h"
#include "platform/room/RoomTypes.h"

#include <optional>

namespace qv {

// One raw round-trip statistic: seconds with the timestamp of the statistic it came from.
struct LatencySample {
    std::optional<double> seconds;
    std::optional<double> timestamp;
    friend bool operator==(const LatencySample&, const LatencySample&) = default;
};

// The selected candidate pair's current round-trip time, else the first remote-inbound round-trip time,
// else nothing. The core reports a missing round-trip time as 0, so 0 counts as none when choosing.
LatencySample chooseLatencySample(const TrackStatistics& statistics);

// Feeds the camera track's statistics (none: not connected, no track, or no statistics yet) into the
// reading and sets the telemetry on every call. With none the reading is left as it is.
void updateLatency(LinkTelemetry& telemetry, LatencyReading& latency, const std::optional<TrackStatistics>& statistics,
                   double now);

} // namespace qv
