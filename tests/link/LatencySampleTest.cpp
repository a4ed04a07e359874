/*
 * Tests how a round-trip sample is chosen from track statistics and how it reaches the link
 * telemetry. The stats helper builds one decoy candidate pair and one named pair. It adds a
 * transport that does or does not select that pair, and two remote-inbound entries where only the
 * second can carry a round trip. Each case therefore changes one input at a time.
 */
#include "link/LatencySample.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Round trips are in seconds. The pair's timestamp is 10 and the usable remote entry's is 30, so
// the expected timestamp shows which source won.
TrackStatistics stats(std::optional<double> pairRtt, bool selected, std::optional<double> remoteRtt) {
    TrackStatistics s;
    s.candidatePairs = {{"other", 5, 0.9}, {"pair", 10, pairRtt}};
    if (selected) s.transports = {{"t", 10, "pair"}};
    else s.transports = {{"t", 10, ""}};
    s.remoteInbound = {{"r0", 20, std::nullopt}, {"r1", 30, remoteRtt}};
    return s;
}

TEST(LatencySample, PrefersTheSelectedPairThenRemoteInbound) {
    struct Case {
        const char* name;
        TrackStatistics statistics;
        LatencySample expected;
    };
    TrackStatistics noTransport = stats(0.01, true, 0.03);
    noTransport.transports.clear();
    TrackStatistics noRemote = stats(std::nullopt, true, std::nullopt);
    noRemote.remoteInbound.clear();
    const Case cases[] = {
        {"selected pair", stats(0.01, true, 0.03), {0.01, 10}},
        {"pair without rtt", stats(std::nullopt, true, 0.03), {0.03, 30}},
        {"pair rtt reported as 0", stats(0.0, true, 0.03), {0.03, 30}},
        {"no selected pair", stats(0.01, false, 0.03), {0.03, 30}},
        {"no transport statistics", noTransport, {0.03, 30}},
        {"neither", stats(std::nullopt, true, std::nullopt), {}},
        {"nothing at all", noRemote, {}},
        {"empty", TrackStatistics{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseLatencySample(c.statistics), c.expected) << c.name;
}

TEST(LatencySample, UpdateSetsTheReadoutEveryCall) {
    LinkTelemetry telemetry;
    LatencyReading latency;
    updateLatency(telemetry, latency, stats(0.042, true, std::nullopt), 100.0);
    // 0.042 s from the selected pair becomes 42 ms. The reading keeps timestamp 10 and refreshedAt
    // 100 for the checks below.
    EXPECT_EQ(telemetry.roundTripMilliseconds(), 42.0);
    // Not connected, or no statistics yet: none, and the reading is left as it was.
    updateLatency(telemetry, latency, std::nullopt, 101.0);
    EXPECT_EQ(telemetry.roundTripMilliseconds(), std::nullopt);
    EXPECT_EQ(latency.timestamp, 10.0);
    EXPECT_EQ(latency.refreshedAt, 100.0);
    // At 106 the same timestamp 10 is seen again, 6 s after it was refreshed at 100, and the
    // readout clears instead of repeating 42.
    updateLatency(telemetry, latency, stats(0.042, true, std::nullopt), 106.0); // same timestamp 6 s on: stale
    EXPECT_EQ(telemetry.roundTripMilliseconds(), std::nullopt);
}

} // namespace
