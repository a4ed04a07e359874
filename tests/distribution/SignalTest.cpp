/*
 * Unit tests for the engine's signal helpers and audience count: float to int16 conversion, the
 * finite-sample check, the track plan built from configured codes and modes, the resampler's
 * output rate, and the per-language listener tally. Each test calls one function or class directly
 * with fixed inputs and compares the result against hand-computed values.
 */
#include "core/Int16Samples.h"
#include "core/Resampler.h"
#include "distribution/Audience.h"
#include "distribution/TrackPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;

// The expected values pin the conversion down: scale by 32767, clamp to ±32767 (so -1.5 gives
// -32767, never -32768), truncate toward zero and turn NaN into 0. For example 0.5 gives 16383.5,
// kept as 16383, and -3e-5 gives about -0.98, kept as 0.
TEST(EngineSignal, Int16Conversion) {
    const float in[] = {1.5f, -1.5f, 0.99999f, -0.99999f, 0.5f, 1.0f, -1.0f, 1e-5f, -3e-5f,
                        std::numeric_limits<float>::quiet_NaN()};
    const std::int16_t expected[] = {32767, -32767, 32766, -32766, 16383, 32767, -32767, 0, 0, 0};
    std::int16_t out[10];
    toInt16(in, out, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << in[i];
}

TEST(EngineSignal, FiniteCheck) {
    std::vector<float> v(8192, 0.25f);
    EXPECT_TRUE(allFinite(v.data(), v.size()));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        // Only the last of the 8192 samples is made non-finite, so the check must scan to the very
        // end for each of NaN, +inf and -inf.
        v[8191] = bad;
        EXPECT_FALSE(allFinite(v.data(), v.size()));
    }
}

TEST(EngineSignal, TrackPlanFollowsCodesAndModes) {
    EngineConfig config;
    config.codes = {"it", "en", "fr"};
    config.modes = {{"it", DistributionMode::Quorvel}, {"en", DistributionMode::System}, {"fr", DistributionMode::Dry}};
    auto plan = trackPlan(config);
    std::vector<std::string> names;
    for (auto& t : plan) names.push_back(t.name);
    // floor-audio comes first. Each code then gets external-<code>, and the Quorvel and Dry modes
    // also add external-raw-<code>, while System adds no raw track.
    EXPECT_EQ(names, (std::vector<std::string>{"floor-audio", "external-it", "external-raw-it", "external-en",
                                               "external-fr", "external-raw-fr"}));
    using S = PlannedTrack::Signal;
    // Only the Quorvel track carries Autofloor. Language is the index of the code in config.codes,
    // so en is 1 and fr is 2.
    EXPECT_EQ(plan[1].signal, S::Autofloor);
    EXPECT_EQ(plan[2].signal, S::Raw);
    EXPECT_EQ(plan[3].signal, S::Raw);
    EXPECT_EQ(plan[3].language, 1u);
    EXPECT_EQ(plan[4].signal, S::Raw);
    EXPECT_EQ(plan[5].signal, S::Raw);
    EXPECT_EQ(plan[5].language, 2u);
}

TEST(EngineSignal, ResamplerYieldsAbout48000PerSecond) {
    for (double rate : {44100.0, 8000.0, 192000.0}) {
        auto r = Resampler::create(rate, 48000.0, Resampler::Samples::int16, Resampler::Quality::medium);
        ASSERT_TRUE(r);
        // Each push is 10 ms of input (441 samples at 44100), so 100 pushes make one second. That
        // second must yield at most 48000 samples and at least 45600, allowing 50 ms of filter
        // delay.
        const std::size_t block = std::size_t(rate / 100);
        std::vector<std::int16_t> in(block), out;
        for (std::size_t k = 0; k < block; ++k) in[k] = std::int16_t(10000 * std::sin(double(k) * 0.05));
        std::size_t total = 0;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(r->push(in.data(), in.size(), out));
            total += out.size();
        }
        EXPECT_GT(total, 48000u - 2400) << rate; // minus the filter's delay
        EXPECT_LE(total, 48000u) << rate;
    }
}

TEST(EngineAudience, CountsListenersOnly) {
    auto count = audienceSnapshot({{"listener-a", R"({"language":"it"})"},
                                   {"listener-b", R"({"language":"en"})"},
                                   {"booth-it", R"({"language":"it"})"},
                                   {"listener-c", R"({"language":"it","x":1})"},
                                   {"listener-d", ""},
                                   {"listener-e", "[]"},
                                   {"listener-f", R"({"language":""})"},
                                   {"listener-g", R"({"language":5})"},
                                   {"listener-h", "not json"},
                                   {"Listener-i", R"({"language":"it"})"}});
    // Only identities with the exact lowercase listener- prefix count, so booth-it and Listener-i
    // are left out, giving 8. Extra JSON keys are ignored. An empty body, an array, an empty or
    // non-string language and unparseable text all go to unknown, which is why five land there.
    EXPECT_EQ(count.total, 8);
    EXPECT_EQ(count.byLanguage, (std::vector<std::pair<std::string, std::int64_t>>{{"it", 2}, {"en", 1}, {"unknown", 5}}));
    EXPECT_EQ(audienceSnapshot({}).total, 0);
}
