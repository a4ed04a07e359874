#include "distribution/Autofloor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using qv::Autofloor;

namespace {
struct Block {
    std::vector<float> floor, voice, out;
    Block(std::size_t n, float floorValue, float voiceValue) : floor(n, floorValue), voice(n, voiceValue), out(n) {}
};
// Runs one block through the gate; returns its output.
std::vector<float> run(Autofloor& gate, std::size_t n, float floorValue, float voiceValue, double rate = 48000) {
    Block b(n, floorValue, voiceValue);
    gate.process(b.floor.data(), b.voice.data(), b.out.data(), n, rate);
    return b.out;
}
} // namespace

TEST(Autofloor, StartsOnTheFloorAndRisesIn25ms) {
    Autofloor gate;
    EXPECT_NEAR(gate.threshold(), 0.0079433, 1e-7);
    EXPECT_EQ(gate.hold(), 6.0);
    // Digital silence never opens a closed gate: the output is the floor, exactly.
    auto floorOnly = run(gate, 480, 0.3f, 0.0f);
    EXPECT_EQ(floorOnly, std::vector<float>(480, 0.3f));
    EXPECT_EQ(gate.gain(), 0.0);

    run(gate, 480, 0.3f, 0.1f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(float(gate.gain())), 0x3ECCCCCDu); // 0.4f
    EXPECT_EQ(gate.remaining(), 6.0);
    run(gate, 480, 0.3f, 0.1f);
    EXPECT_EQ(float(gate.gain()), 0.8f);
    auto full = run(gate, 480, 0.3f, 0.1f);
    EXPECT_EQ(gate.gain(), 1.0);
    // At gain 1 the output is the interpretation, bit for bit.
    EXPECT_EQ(full.back(), 0.1f);
}

TEST(Autofloor, HoldsThenFallsInHalfASecond) {
    Autofloor gate(-42, 2);
    run(gate, 6000, 0.25f, 0.1f); // 0.125 s blocks: exact binary durations
    ASSERT_EQ(gate.gain(), 1.0);
    for (int i = 1; i <= 15; ++i) {
        run(gate, 6000, 0.25f, 0.0f);
        EXPECT_EQ(gate.gain(), 1.0) << i;
    }
    EXPECT_EQ(gate.remaining(), 0.125);
    // The block that brings the hold to 0 already falls.
    run(gate, 6000, 0.25f, 0.0f);
    EXPECT_EQ(gate.remaining(), 0.0);
    EXPECT_FLOAT_EQ(float(gate.gain()), 0.75f);
    run(gate, 6000, 0.25f, 0.0f);
    run(gate, 6000, 0.25f, 0.0f);
    auto last = run(gate, 6000, 0.25f, 0.0f);
    EXPECT_EQ(gate.gain(), 0.0);
    EXPECT_EQ(last.back(), 0.25f);
}

TEST(Autofloor, HysteresisAroundTheThreshold) {
    const float minus46 = float(std::pow(10.0, -46.0 / 20.0));
    Autofloor closed;
    run(closed, 480, 0, minus46);
    EXPECT_EQ(closed.remaining(), 0.0) << "-46 dBFS does not open a -42 dBFS gate";

    Autofloor open;
    run(open, 480, 0, 0.1f);
    run(open, 4800, 0, 0.0f); // 0.1 s of silence counts the hold down
    EXPECT_NEAR(open.remaining(), 5.9, 1e-9);
    run(open, 480, 0, minus46);
    EXPECT_EQ(open.remaining(), 6.0) << "-46 dBFS keeps a holding gate open";
}

TEST(Autofloor, LevelEqualToTheThresholdIsVoice) {
    // Find a threshold in dB whose linear value is exactly 0.0625, a float the block can carry.
    double dB = 20.0 * std::log10(0.0625);
    for (int i = 0; i < 64 && std::pow(10.0, dB / 20.0) != 0.0625; ++i)
        dB = std::nextafter(dB, std::pow(10.0, dB / 20.0) < 0.0625 ? 0.0 : -100.0);
    ASSERT_EQ(std::pow(10.0, dB / 20.0), 0.0625);

    Autofloor gate(dB, 6);
    run(gate, 480, 0, 0.0625f);
    EXPECT_EQ(gate.remaining(), 6.0);
    // While holding, half the amplitude counts as voice too.
    run(gate, 480, 0, 0.0f);
    run(gate, 480, 0, 0.03125f);
    EXPECT_EQ(gate.remaining(), 6.0);
}

TEST(Autofloor, ConfigureCarriesTheSpentHold) {
    auto holding = [] {
        Autofloor gate(-42, 6);
        run(gate, 6000, 0, 0.1f);
        for (int i = 0; i < 16; ++i) run(gate, 6000, 0, 0.0f); // 2 s spent
        EXPECT_EQ(gate.remaining(), 4.0);
        return gate;
    };
    struct Case {
        double threshold, hold, remaining;
    } cases[] = {{-42, 3, 1.0}, {-42, 10, 8.0}, {-30, 6, 4.0}, {-42, 2, 0.0}};
    for (const auto& c : cases) {
        auto gate = holding();
        ASSERT_TRUE(gate.configure(c.threshold, c.hold));
        EXPECT_NEAR(gate.remaining(), c.remaining, 1e-12) << c.hold;
        EXPECT_EQ(gate.hold(), c.hold);
    }
    // A hold cut below the time already held starts the fall with the next silent block.
    auto cut = holding();
    ASSERT_TRUE(cut.configure(-42, 2));
    run(cut, 6000, 0, 0.0f);
    EXPECT_FLOAT_EQ(float(cut.gain()), 0.75f);

    // A closed gate carries nothing over.
    Autofloor closed(-42, 6);
    ASSERT_TRUE(closed.configure(-42, 3));
    EXPECT_EQ(closed.remaining(), 0.0);
}

TEST(Autofloor, ConfigureRefusesWithoutChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double threshold, hold;
    } refused[] = {{-42, 1.5}, {-42, 15.5}, {-19.5, 6}, {-60.5, 6}, {nan, 6}, {-42, nan}, {-inf, 6}, {-42, inf}};
    for (const auto& c : refused) {
        Autofloor gate(-42, 6);
        run(gate, 480, 0, 0.1f);
        const double before[] = {gate.threshold(), gate.hold(), gate.remaining(), gate.gain()};
        EXPECT_FALSE(gate.configure(c.threshold, c.hold)) << c.threshold << " " << c.hold;
        const double after[] = {gate.threshold(), gate.hold(), gate.remaining(), gate.gain()};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], after[i]);
    }
    Autofloor edges;
    EXPECT_TRUE(edges.configure(-20, 15));
    EXPECT_TRUE(edges.configure(-60, 2));
}

TEST(Autofloor, MixFollowsTheGainSampleBySample) {
    Autofloor gate;
    auto out = run(gate, 4, 0.5f, 0.25f, 160.0); // rise step 0.25 per sample
    // gain_k = 0.25 (k + 1): out = 0.25 g + 0.5 (1 − g)
    const float expected[] = {0.4375f, 0.375f, 0.3125f, 0.25f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], expected[k]) << k;
    EXPECT_EQ(gate.gain(), 1.0);
}
