/*
 * Checks AudioMeter::measure and AudioMeter::decibels against hand-computed levels. The tests
 * cover the silent default reading, the refusal of non-positive counts or strides, and a table of
 * blocks that probes non-finite samples, the clip threshold and the −80 dB floor. They also check
 * that a stride reads one channel of an interleaved block. measure is called statically with a
 * pointer, a sample count and a stride, and it must leave sampleRate, channels and receivedAt at
 * zero.
 */
#include "audio/AudioMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Shared check for a reading with no signal: both levels sit on the −80 dB floor, there is no
// clip, rate, channels and timestamp are zero, and no error is set.
void expectSilent(const MeterReading& r) {
    EXPECT_EQ(r.peakDB, -80.0);
    EXPECT_EQ(r.rmsDB, -80.0);
    EXPECT_FALSE(r.clipped);
    EXPECT_EQ(r.sampleRate, 0.0);
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.receivedAt, 0.0);
    EXPECT_FALSE(r.error.has_value());
}

TEST(AudioMeterTest, DefaultReadingIsSilent) {
    expectSilent(MeterReading{});
    expectSilent(MeterReading::silent());
}

// Count and stride must both be positive. Zero or a negative value in either place yields the
// silent reading, even though the buffer holds a full-scale sample.
TEST(AudioMeterTest, EmptyOrStrideZeroIsSilent) {
    const float one[] = {1.0f};
    expectSilent(AudioMeter::measure(one, 0, 1));
    expectSilent(AudioMeter::measure(one, 1, 0));
    expectSilent(AudioMeter::measure(one, -3, 1));
    expectSilent(AudioMeter::measure(one, 1, -1));
}

struct MeasureCase {
    const char* name;
    std::vector<float> samples;
    double peakDB;
    double rmsDB;
    bool clipped;
};

TEST(AudioMeterTest, MeasureTable) {
    // Non-finite samples add nothing to the sum but still count in the divisor. In the first row
    // RMS is sqrt(1/4) = 0.5, about −6.02 dB, while the lone 1.0 gives a 0 dB peak and clips. The
    // clip threshold lies between 0.9989 and 0.999, and 0.0001 lands exactly on −80.
    const std::vector<MeasureCase> cases = {
        {"non-finite samples count in the divisor", {1.0f, nan, nan, nan}, 0.0, 20 * std::log10(std::sqrt(0.25)), true},
        {"all NaN", {nan, nan, nan}, -80.0, -80.0, false},
        {"infinities ignored", {inf, -inf, 0.5f}, 20 * std::log10(0.5), 20 * std::log10(std::sqrt(0.25 / 3)), false},
        {"0.999 clips", {0.999f}, 20 * std::log10(double(0.999f)), 20 * std::log10(double(0.999f)), true},
        {"0.9989 does not clip", {-0.9989f}, 20 * std::log10(double(0.9989f)), 20 * std::log10(double(0.9989f)), false},
        {"0.0001 is the floor", {0.0001f}, -80.0, -80.0, false},
        {"below the floor", {0.00001f, 0.0f}, -80.0, -80.0, false},
        {"0.001 is -60", {0.001f}, 20 * std::log10(double(0.001f)), 20 * std::log10(double(0.001f)), false},
        {"silence", {0.0f, 0.0f}, -80.0, -80.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stride 1 reads the samples one after another.
        const MeterReading r = AudioMeter::measure(c.samples.data(), std::int64_t(c.samples.size()), 1);
        EXPECT_NEAR(r.peakDB, c.peakDB, 1e-9);
        EXPECT_NEAR(r.rmsDB, c.rmsDB, 1e-9);
        EXPECT_EQ(r.clipped, c.clipped);
        EXPECT_EQ(r.receivedAt, 0.0);
        EXPECT_EQ(r.sampleRate, 0.0);
        EXPECT_EQ(r.channels, 0);
    }
    // Pins the derived table values to fixed numbers: 20·log10(0.5) ≈ −6.0206 and 20·log10(0.001)
    // = −60.
    EXPECT_NEAR(AudioMeter::measure(std::vector<float>{1.0f, nan, nan, nan}.data(), 4, 1).rmsDB, -6.0206, 1e-4);
    EXPECT_NEAR(AudioMeter::measure(std::vector<float>{0.001f}.data(), 1, 1).peakDB, -60.0, 1e-4);
}

TEST(AudioMeterTest, StrideReadsOneChannelOfInterleavedBlock) {
    // Left channel quiet, right channel loud: stride 2 from the first sample sees only the left one.
    const std::vector<float> stereo = {0.1f, 1.0f, -0.1f, 1.0f, 0.1f, -1.0f};
    // Count 3 with stride 2 visits indices 0, 2 and 4 (0.1, −0.1, 0.1), so peak and RMS are both
    // 20·log10(0.1) = −20 dB.
    const MeterReading left = AudioMeter::measure(stereo.data(), 3, 2);
    EXPECT_NEAR(left.peakDB, -20.0, 1e-5);
    EXPECT_NEAR(left.rmsDB, -20.0, 1e-5);
    EXPECT_FALSE(left.clipped);
    // Starting one sample later visits indices 1, 3 and 5, all of magnitude 1.0, which gives 0 dB
    // and a clip.
    const MeterReading right = AudioMeter::measure(stereo.data() + 1, 3, 2);
    EXPECT_EQ(right.peakDB, 0.0);
    EXPECT_TRUE(right.clipped);
}

TEST(AudioMeterTest, DecibelsNeverBelowFloorNorNaN) {
    // decibels clamps zero, negative and NaN amplitudes to the −80 floor and maps 1.0 to exactly 0
    // dB.
    EXPECT_EQ(AudioMeter::decibels(0.0), -80.0);
    EXPECT_EQ(AudioMeter::decibels(-1.0), -80.0);
    EXPECT_EQ(AudioMeter::decibels(std::nan("")), -80.0);
    EXPECT_EQ(AudioMeter::decibels(1.0), 0.0);
}

} // namespace
} // namespace qv
