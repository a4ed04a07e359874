/*
 * Tests how latency samples become displayed milliseconds and how the two telemetry objects signal
 * only real changes. LatencyReading keeps the last timestamp and when it was refreshed, and from
 * these decides whether a sample is shown or is stale. LinkTelemetry and AudienceTelemetry expose
 * values as Qt properties and emit their change signal only when the stored value differs.
 * AudienceSnapshot's JSON form is checked in both directions.
 */
#include "link/AudienceTelemetry.h"
#include "link/LatencyReading.h"
#include "link/LinkTelemetry.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;

namespace {

// The non-finite values used below to check that samples are rejected.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LatencyReading, ShowsFreshSamplesAndDropsStaleOnes) {
    LatencyReading r;
    // Seconds are shown as milliseconds, so 0.042 gives 42.0.
    EXPECT_EQ(r.update(0.042, 1000, 100.0), 42.0);
    EXPECT_EQ(r.update(0.042, 1000, 104.9), 42.0);
    // The timestamp is unchanged since t=100.0, so at 104.9 it still shows, while at 105.0, five
    // seconds on, it is stale.
    EXPECT_EQ(r.update(0.042, 1000, 105.0), std::nullopt); // unchanged for 5 s
    // A new timestamp resets refreshedAt to the current time, so the five seconds count from
    // 300.0.
    EXPECT_EQ(r.update(0.050, 1001, 300.0), 50.0);         // a moved timestamp shows at once
    EXPECT_EQ(r.refreshedAt, 300.0);
    EXPECT_EQ(r.update(0.0, 1002, 301.0), 0.0);            // 0 is a value
}

TEST(LatencyReading, RejectedSamplesForgetTheTimestamp) {
    struct Case {
        std::optional<double> seconds;
        std::optional<double> timestamp;
    };
    // Rejected samples are: missing, negative, NaN or infinite seconds, and a missing, zero,
    // negative or non-finite timestamp.
    const Case rejected[] = {{std::nullopt, 1000}, {-0.001, 1000}, {nan, 1000}, {inf, 1000},
                             {0.04, std::nullopt}, {0.04, 0},      {0.04, -5},  {0.04, nan}, {0.04, inf}};
    for (const auto& c : rejected) {
        LatencyReading r;
        ASSERT_EQ(r.update(0.042, 1000, 100.0), 42.0);
        EXPECT_EQ(r.update(c.seconds, c.timestamp, 101.0), std::nullopt);
        // Each rejection also clears the remembered timestamp, as the next step relies on.
        EXPECT_EQ(r.timestamp, std::nullopt);
        // The same timestamp again counts as new: shown although 10 s passed since it first came.
        EXPECT_EQ(r.update(0.042, 1000, 110.0), 42.0);
    }
}

TEST(LinkTelemetry, SignalsOnlyChanges) {
    LinkTelemetry t;
    QSignalSpy spy(&t, &LinkTelemetry::roundTripMillisecondsChanged);
    EXPECT_FALSE(t.roundTripMillisecondsValue().isValid());
    t.setRoundTripMilliseconds(42.0);
    // Setting the same value again emits nothing, and neither does clearing twice; only 42 and the
    // first clear emit.
    t.setRoundTripMilliseconds(42.0);
    EXPECT_EQ(t.property("roundTripMilliseconds").toDouble(), 42.0);
    t.setRoundTripMilliseconds(std::nullopt);
    t.setRoundTripMilliseconds(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
}

TEST(AudienceTelemetry, PublishesOnlyRealChanges) {
    AudienceTelemetry a;
    QSignalSpy spy(&a, &AudienceTelemetry::snapshotChanged);
    // Clearing when there is already no snapshot emits nothing.
    a.clear(); // already none
    EXPECT_EQ(spy.count(), 0);

    AudienceSnapshot s{12, {{"floor", 4}, {"en", 5}, {"fr", 3}}};
    a.update(s);
    a.update(s);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(a.property("total").toInt(), 12);
    EXPECT_EQ(a.property("byLanguage").toMap().value("en").toInt(), 5);

    AudienceSnapshot changedCount = s;
    changedCount.byLanguage["fr"] = 4;
    a.update(changedCount);
    AudienceSnapshot newKey = changedCount;
    newKey.byLanguage["de"] = 0;
    a.update(newKey);
    // A changed count and a new key, even one with 0, each count as a change: 1 + 2 = 3.
    EXPECT_EQ(spy.count(), 3);
    a.clear();
    a.clear();
    EXPECT_EQ(spy.count(), 4);
    EXPECT_FALSE(a.hasSnapshot());
    // After clear, total reads as an invalid QVariant, not as 0.
    EXPECT_FALSE(a.property("total").isValid());
}

TEST(AudienceSnapshot, EncodesAndDecodesTheSameShape) {
    AudienceSnapshot s{12, {{"floor", 4}, {"en", 5}}};
    EXPECT_EQ(s.encode(), Json::parse(R"({"total":12,"byLanguage":{"floor":4,"en":5}})"));
    EXPECT_EQ(AudienceSnapshot::decode(s.encode()), s);
    // decode needs both keys, an integer total and an object for byLanguage.
    for (const char* bad : {R"({"total":1})", R"({"byLanguage":{}})", R"({"total":null,"byLanguage":{}})",
                            R"({"total":1,"byLanguage":[]})", R"({"total":1.5,"byLanguage":{}})"})
        EXPECT_THROW(AudienceSnapshot::decode(Json::parse(bad)), DecodeError) << bad;
}

} // namespace
