/*
 * Tests the floor path through MediaFeed. A mono 48 kHz buffer reaches the mixer only while audio
 * is enabled, whether or not returns are attached. The feed's setters run alongside a capture
 * thread that keeps calling audio.
 */
#include "fakes/FakeOutputHardware.h"
#include "fakes/FakeRoomClient.h"
#include "link/MediaFeed.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qv;

namespace {

// 480 frames at 48 kHz is 10 ms. Every sample holds value, so the first pushed sample shows which
// buffer arrived.
PcmBuffer floorBuffer(float value, std::uint32_t frames = 480) {
    auto buffer = PcmBuffer::make(*PcmFormat::mono(48000), frames);
    buffer->setFrameLength(frames);
    std::fill_n(buffer->floatData(0), frames, value);
    return std::move(*buffer);
}

} // namespace

TEST(MediaFeed, FloorGoesOnlyWhereTheLinkPointsIt) {
    FakeApplicationAudio mixer;
    MediaFeed feed(&mixer);
    test::FakeOutputHardware hardware;
    auto ret = std::make_shared<ReturnAudio>(hardware);

    feed.setFloorReturns({ret});
    feed.audio(floorBuffer(0.5f)); // returns attached, stage not live: nothing
    EXPECT_TRUE(mixer.pushes().empty());

    feed.setAudioEnabled(true);
    feed.audio(floorBuffer(0.5f));
    ASSERT_EQ(mixer.pushes().size(), 1u);
    EXPECT_EQ(mixer.pushes()[0].frames, 480u);
    EXPECT_EQ(mixer.pushes()[0].sampleRate, 48000);
    EXPECT_FLOAT_EQ(mixer.pushes()[0].first, 0.5f);

    // switchOff stops delivery but, as the count below shows, keeps the attached returns.
    feed.switchOff(); // a room drop
    feed.audio(floorBuffer(0.5f));
    EXPECT_EQ(mixer.pushes().size(), 1u);
    EXPECT_EQ(feed.floorReturnCount(), 1u);

    feed.setFloorReturns({}); // no returns at all: the floor still reaches the mixer once live
    feed.setAudioEnabled(true);
    feed.audio(floorBuffer(0.25f));
    EXPECT_EQ(mixer.pushes().size(), 2u);
    EXPECT_EQ(feed.video(), nullptr);
}

TEST(MediaFeed, SwitchingWhileTheCaptureQueuePushesIsSafe) {
    FakeApplicationAudio mixer;
    MediaFeed feed(&mixer);
    test::FakeOutputHardware hardware;
    std::atomic<bool> stop{false};
    // The capture thread pushes without pause while the main thread replaces returns and toggles
    // audio. It sets video on two passes of every three and switches off every fifth pass. The
    // test passes if nothing crashes or hangs.
    std::thread capture([&] {
        auto buffer = floorBuffer(0.1f, 64);
        while (!stop) feed.audio(buffer);
    });
    for (int i = 0; i < 2000; ++i) {
        feed.setFloorReturns({std::make_shared<ReturnAudio>(hardware)});
        feed.setAudioEnabled(i % 2 == 0);
        feed.setVideo(i % 3 ? std::make_shared<FakeVideoCapturer>() : nullptr);
        if (i % 5 == 0) feed.switchOff();
    }
    stop = true;
    capture.join();
    SUCCEED();
}
