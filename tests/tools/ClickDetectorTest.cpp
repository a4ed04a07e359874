#include "ClickDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace qv::sim;

namespace {

// The clicks heard in three seconds of a signal at 48000 Hz.
std::size_t countClicks(const std::function<double(std::size_t)>& signal, std::size_t samples = 144000) {
    ClickDetector detector(48000);
    std::size_t clicks = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        detector.push(signal(i));
        clicks += detector.take().size();
    }
    return clicks;
}

// A -20 dBFS 440 Hz tone at sample i.
double tone(double i) {
    return 0.1 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0);
}

} // namespace

TEST(ClickDetector, HearsACutToneButNotAJoinedOneNorTheEdgesOfASilence) {
    // Steps of 10 ms cut out at 1.5 s and 2.2 s: two jumps of 0.4 cycle.
    auto cut = [](std::size_t i) {
        return tone(double(i) + (i >= 72000 ? 480.0 : 0.0) + (i >= 105600 ? 480.0 : 0.0));
    };
    // The same steps, each joined over 5 ms by a raised-cosine fade.
    auto joined = [](std::size_t i) {
        double shift = 0;
        for (std::size_t at : {72000u, 105600u}) {
            if (i >= at + 240) {
                shift += 480;
            } else if (i >= at) {
                const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (double(i - at) + 0.5) / 240.0);
                return (1 - w) * tone(double(i) + shift) + w * tone(double(i) + shift + 480.0);
            }
        }
        return tone(double(i) + shift);
    };
    // 50 ms of silence at 2 s, cut in and out hard.
    auto gap = [](std::size_t i) { return i >= 96000 && i < 98400 ? 0.0 : tone(double(i)); };
    // A cut within the first second, before the median settles, is not counted.
    auto early = [](std::size_t i) { return tone(double(i) + (i >= 24000 ? 480.0 : 0.0)); };

    EXPECT_EQ(countClicks([](std::size_t i) { return tone(double(i)); }), 0u) << "a clean tone";
    EXPECT_EQ(countClicks(cut), 2u);
    EXPECT_EQ(countClicks(joined), 0u);
    EXPECT_EQ(countClicks(gap), 0u) << "a silence's edges are the signal's own";
    EXPECT_EQ(countClicks(early), 0u);
}
