/*
 * Tests TestTone through the fake output: a one-second burst on a single channel, rendered over
 * callbacks of uneven size and checked sample by sample, plus its channel checks, restarting and
 * stopping. The fixture's play helper joins the callbacks into one stream per channel, and the
 * tone's mailbox carries the meter reading taken while it plays.
 */
#include "audio/TestTone.h"

#include "audio/AudioFailure.h"
#include "audio/AudioMeter.h"
#include "fakes/FakeOutputHardware.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using test::FakeOutputHardware;

const AudioDevice card{3, "jack:system", "Scheda", 0, 8};

struct TestToneTest : ::testing::Test {
    FakeOutputHardware hw;
    TestTone tone{hw};
    void SetUp() override { hw.channels["jack:system"] = 8; }

    // Renders `total` frames in callbacks of the given sizes (cycling); returns every channel's samples.
    std::vector<std::vector<float>> play(std::size_t total, std::vector<std::uint32_t> sizes) {
        std::vector<std::vector<float>> all(8);
        std::size_t done = 0;
        // Sizes cycle until at least `total` frames are gathered, so the last callback may run
        // past it.
        for (std::size_t k = 0; done < total; ++k) {
            const std::uint32_t n = sizes[k % sizes.size()];
            // The 9.0 fill shows any sample a callback leaves unwritten.
            std::vector<std::vector<float>> buffers(8, std::vector<float>(n, 9.0f));
            EXPECT_EQ(hw.render(n, buffers), 0);
            for (int c = 0; c < 8; ++c)
                all[c].insert(all[c].end(), buffers[c].begin(), buffers[c].end());
            done += n;
        }
        return all;
    }
};

TEST_F(TestToneTest, BurstShapeAt48kHz) {
    tone.play(card, 3);
    // Odd sizes such as 17 and 1 check that the wave and the ramps carry on across callback edges.
    const auto out = play(49000, {256, 17, 1024, 1});
    const std::vector<float>& s = out[2];
    EXPECT_EQ(s[0], 0.0f);
    // The amplitude 0.0316228 is 10^(−30/20), that is −30 dBFS; sample 240 is halfway up a
    // 480-sample ramp.
    EXPECT_EQ(s[240], static_cast<float>(std::sin(240 / 48000.0 * TestTone::angularRate) * 0.0316228 * 0.5));
    for (std::size_t n = 480; n <= 47520; ++n)
        ASSERT_EQ(s[n], static_cast<float>(std::sin(n / 48000.0 * TestTone::angularRate) * 0.0316228)) << n;
    // From sample 48000, one second in, the tone is over.
    for (std::size_t n = 48000; n < 49000; ++n)
        ASSERT_EQ(s[n], 0.0f) << n;
    for (int c = 0; c < 8; ++c) {
        if (c == 2)
            continue;
        for (float v : out[c])
            ASSERT_EQ(v, 0.0f) << c;
    }

    const MeterReading steady = AudioMeter::measure(s.data() + 480, 47040, 1);
    EXPECT_NEAR(steady.peakDB, -30.0, 0.01);
    // A sine's RMS is 3.01 dB below its peak: −30 − 3.01.
    EXPECT_NEAR(steady.rmsDB, -33.01, 0.01);
    const MeterReading metered = tone.mailbox()->consume(2.0);
    EXPECT_NEAR(metered.peakDB, -30.0, 0.01);
    EXPECT_EQ(metered.receivedAt, 2.0);
}

TEST_F(TestToneTest, ChannelOutsideTheListedOutputsPlaysNothing) {
    // OUT 0 and OUT 9 are refused before any unit is made.
    for (int channel : {0, 9}) {
        try {
            tone.play(card, channel);
            ADD_FAILURE() << channel;
        } catch (const AudioFailure& f) {
            EXPECT_EQ(f.message(), "Canale non disponibile.");
        }
        EXPECT_FALSE(tone.isPlaying());
    }
    EXPECT_EQ(hw.unitsCreated, 0);
    // The output's own check against the current count passes through unchanged.
    hw.channels["jack:system"] = 2;
    try {
        tone.play(card, 5);
        ADD_FAILURE();
    } catch (const AudioFailure& f) {
        EXPECT_EQ(f.message(),
                  "OUT 5 non disponibile su Scheda: JACK rileva 2 uscite. Aggiorna l\u2019elenco dispositivi.");
    }
}

TEST_F(TestToneTest, PlayWhilePlayingRestartsOnTheNewChannel) {
    tone.play(card, 1);
    play(1000, {500});
    tone.play(card, 4);
    EXPECT_EQ(hw.unitsAlive, 1);
    const auto out = play(600, {600});
    EXPECT_EQ(out[3][0], 0.0f);
    // The new channel starts again from sample 0, so the phase restarts.
    EXPECT_EQ(out[3][1], TestTone::sample(1, 48000.0));
    EXPECT_EQ(out[0][1], 0.0f);
}

TEST_F(TestToneTest, StopRenewsTheMailbox) {
    tone.play(card, 2);
    play(256, {256});
    const auto before = tone.mailbox();
    tone.stop();
    tone.stop();
    // stop swaps in a fresh, empty mailbox; the second stop changes nothing more.
    EXPECT_NE(tone.mailbox(), before);
    EXPECT_EQ(tone.mailbox()->consume(3.0).receivedAt, 0.0);
    EXPECT_EQ(hw.unitsAlive, 0);
}

} // namespace
} // namespace qv
