// The video console on the real GStreamer backend and the Qt event loop, with the test source.

#include "video/VideoConsole.h"
#include "video/VideoSurface.h"

#include "QtTestApp.h"
#include "core/qt/QtExecutor.h"
#include "fakes/MemoryPreferenceStore.h"
#include "platform/video/GstCameraBackend.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qv;

TEST(VideoConsoleOnGStreamer, TestSourceRunsWithALivePreview) {
    test::qtApp();
    QObject context;
    QtExecutor executor(&context);
    // Asks the real backend to also offer its built-in test source.
    GstCameraBackend cameras({.offerTestSource = true});
    DeviceNodePermission permission(cameras);
    fakes::MemoryPreferenceStore preferences;
    // The preferences already name the test source and fullHD, so start() needs no user choice.
    preferences.values[VideoConsole::uidKey] = GstCameraBackend::testSourceId;
    preferences.values[VideoConsole::qualityKey] = "fullHD";
    VideoConsole video({executor, cameras, permission, preferences});
    ASSERT_TRUE(video.available());

    VideoSurface host(video.preview());
    host.resize(320, 240);
    host.show();
    // start() is a coroutine run on the Qt executor. The waits below spin the Qt loop for up to
    // 10000 ms until the live message appears.
    spawn(executor, video.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return video.message() == "Video attivo · anteprima locale"; }, 10000))
        << video.message().toStdString();
    EXPECT_TRUE(video.active());
    // fps stays 0 until a first rate window of at least one second has closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return video.levels()->reading().fps > 0; }, 10000));
    EXPECT_EQ(video.levels()->reading().width, 1920);
    EXPECT_EQ(video.levels()->reading().height, 1080);

    // The pattern's bars are inside the 16:9 picture; the bars above and below it are black.
    const QImage shot = video.preview()->grab().toImage();
    // The 320×240 host shows the 16:9 picture as 320×180 from y 30 to 210. So (40, 120) lies
    // inside the picture and (160, 5) in the top bar.
    EXPECT_NE(shot.pixel(40, 120) & 0xffffff, 0u);
    EXPECT_EQ(shot.pixel(160, 5) & 0xffffff, 0u);

    video.stop();
    EXPECT_FALSE(video.active());
    EXPECT_EQ(video.message(), "Video fermo.");
    // Drains capture jobs still queued after stop, then checks that the reading went back to its
    // default.
    video.capture().queue().sync([] {});
    EXPECT_EQ(video.capture().reading(), VideoReading{});
}
