/*
 * Picks one raw round-trip statistic out of a track's statistics and turns it into the telemetry's
 * shown value. chooseLatencySample prefers the selected candidate pair and falls back to
 * remote-inbound reports; updateLatency runs it through the LatencyReading on every call.
 */
#include "link/LatencySample.h"

namespace qv {

namespace {
bool carries(const std::optional<double>& roundTrip) { return roundTrip && *roundTrip != 0; }
} // namespace

LatencySample chooseLatencySample(const TrackStatistics& statistics) {
    const CandidatePairStatistics* pair = nullptr;
    // Only the first transport with a selected pair is looked at: the outer break ends the scan
    // even when no pair matches its identifier, and then the remote-inbound fallback decides.
    for (const auto& transport : statistics.transports) {
        if (transport.selectedCandidatePairId.empty()) continue;
        for (const auto& candidate : statistics.candidatePairs) {
            if (candidate.id == transport.selectedCandidatePairId) {
                pair = &candidate;
                break;
            }
        }
        break;
    }
    if (pair && carries(pair->currentRoundTripTime))
        return {pair->currentRoundTripTime, static_cast<double>(pair->timestamp)};
    for (const auto& remote : statistics.remoteInbound)
        if (carries(remote.roundTripTime)) return {remote.roundTripTime, static_cast<double>(remote.timestamp)};
    return {};
}

void updateLatency(LinkTelemetry& telemetry, LatencyReading& latency, const std::optional<TrackStatistics>& statistics,
                   double now) {
    // The reading keeps its stored timestamp here, so a later sample with that same timestamp
    // still ages from its first arrival.
    if (!statistics) {
        telemetry.setRoundTripMilliseconds(std::nullopt);
        return;
    }
    LatencySample sample = chooseLatencySample(*statistics);
    // Example: 0.045 s with a new timestamp shows 45 ms; the same timestamp seen again 5 s later
    // shows none.
    telemetry.setRoundTripMilliseconds(latency.update(sample.seconds, sample.timestamp, now));
}

} // namespace qv
