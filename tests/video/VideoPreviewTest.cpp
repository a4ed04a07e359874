/*
 * Tests how one PreviewLayer is shared by VideoSurface hosts. Only the most recently made host
 * holds and lays out the layer, and any order of dismantling or destroying hosts leaves the layer
 * alive and unparented. Other tests paint a session's frame letterboxed into the host and check
 * aspectFit and FrameImage's YCbCr-to-RGB conversion. VideoPreview wraps the layer for making and
 * dismantling views.
 */
#include "video/VideoSurface.h"

#include "QtTestApp.h"
#include "core/VirtualExecutor.h"
#include "video/FrameImage.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>

using namespace qv;

namespace {

// A minimal CameraSession that reports 1920×1080 and does nothing on stop. It lets a
// VideoCaptureSession be built without a backend.
struct StillCamera : CameraSession {
    void stop() override {}
    CaptureSize size() const override { return {1920, 1080}; }
};

class VideoPreviewTest : public ::testing::Test {
protected:
    VirtualExecutor ex;
    std::unique_ptr<PreviewLayer> layer;
    VideoPreviewTest() {
        test::qtApp();
        layer = std::make_unique<PreviewLayer>(ex);
    }
    // Each call gives a new VideoPreview over the same layer, so every view made competes for one
    // preview.
    VideoPreview bridge() { return VideoPreview{layer.get()}; }
};

// Drops the alpha byte, leaving 0xRRGGBB for comparison.
QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

} // namespace

// Both orders of dismantling end with no host, the layer unparented and hidden. A view made
// afterwards takes the layer again.
TEST_F(VideoPreviewTest, TheLastMadeHostHoldsThePreviewWhateverTheDismantleOrder) {
    for (bool olderFirst : {true, false}) {
        auto a = std::unique_ptr<VideoSurface>(bridge().makeView());
        auto b = std::unique_ptr<VideoSurface>(bridge().makeView());
        EXPECT_TRUE(b->hostsPreview());
        EXPECT_FALSE(a->hostsPreview());
        if (olderFirst) {
            VideoPreview::dismantleView(a.get());
            EXPECT_TRUE(b->hostsPreview()) << "an old host's dismantle leaves the new one alone";
            VideoPreview::dismantleView(b.get());
        } else {
            VideoPreview::dismantleView(b.get());
            VideoPreview::dismantleView(a.get());
        }
        EXPECT_FALSE(a->hostsPreview()) << "an old host never takes the preview back";
        EXPECT_FALSE(b->hostsPreview());
        EXPECT_EQ(layer->parentWidget(), nullptr);
        EXPECT_FALSE(layer->isVisible());
        a = std::unique_ptr<VideoSurface>(bridge().makeView());
        EXPECT_TRUE(a->hostsPreview()) << "made anew, it shows the picture again";
    }
}

// The layer follows only the current host, b at 320×180. Resizing a, which lost the preview,
// leaves it there.
TEST_F(VideoPreviewTest, OnlyTheHostLaysThePreviewOut) {
    VideoSurface a(layer.get());
    a.resize(400, 300);
    a.show(); // hidden widgets get their resize events only when shown
    VideoSurface b(layer.get());
    b.resize(320, 180);
    b.show();
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 320, 180));
    a.resize(800, 600);
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 320, 180)) << "a surface that lost the preview leaves it alone";
}

// The host dies with its parent window without being dismantled. The QPointer shows the layer
// survived, unparented, and a new surface can take it.
TEST_F(VideoPreviewTest, DestroyingAHostKeepsThePreview) {
    QPointer<PreviewLayer> watch(layer.get());
    {
        QWidget window;
        new VideoSurface(layer.get(), &window); // destroyed with its parent, never dismantled
        ASSERT_NE(layer->parentWidget(), nullptr);
    }
    ASSERT_TRUE(watch);
    EXPECT_EQ(layer->parentWidget(), nullptr);
    VideoSurface again(layer.get());
    EXPECT_TRUE(again.hostsPreview());
}

// With the layer gone first, the host reports no preview, and resizing and detaching it still run.
TEST_F(VideoPreviewTest, DestroyingThePreviewFirstLeavesTheHostSafe) {
    VideoSurface host(layer.get());
    layer.reset();
    EXPECT_FALSE(host.hostsPreview());
    host.resize(100, 100);
    host.detachHost();
}

TEST_F(VideoPreviewTest, WideFrameInANarrowHostHasBarsTopAndBottom) {
    // A session over StillCamera, attached so the layer paints its latest frame.
    auto session = std::make_shared<VideoCaptureSession>(std::make_unique<StillCamera>(), 1);
    layer->setSession(session);
    // Red in full-range BT.601.
    session->publish(solidFrame(1920, 1080, 0, 76, 85, 255));
    // runUntilIdle() returns how many jobs ran. Publishing a frame queues at least the repaint.
    EXPECT_GE(ex.runUntilIdle(), 1) << "a frame asks for one repaint";
    VideoSurface host(layer.get());
    host.resize(400, 300); // 4:3: the 16:9 picture is 400×225, centred
    // aspectFit gives 400×225 at y 37, so y 10 and y 290 fall in the black bars and x 5, y 40 is
    // inside the picture.
    const QImage shot = layer->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(400, 300));
    EXPECT_EQ(pixel(shot, 200, 10), 0x000000u) << "top bar";
    EXPECT_EQ(pixel(shot, 200, 290), 0x000000u) << "bottom bar";
    const QRgb centre = shot.pixel(200, 150);
    EXPECT_GE(qRed(centre), 250);
    EXPECT_LE(qGreen(centre), 3);
    EXPECT_LE(qBlue(centre), 3);
    EXPECT_GE(qRed(shot.pixel(5, 40)), 250) << "the picture spans the whole width";

    // Detaching drops the session's kept frame, and the layer paints black.
    layer->setSession(nullptr);
    EXPECT_EQ(session->latestFrame().hasFormat(), false) << "detached: no frame kept";
    EXPECT_EQ(pixel(layer->grab().toImage(), 200, 150), 0x000000u) << "black without a session";
}

TEST(FrameImageConversion, AspectFitAndColours) {
    // 1920×1080 into 400×300 is width-limited: 400/1920 of the height gives 225, centred at (300 −
    // 225) / 2 = 37.
    EXPECT_EQ(aspectFit({1920, 1080}, {0, 0, 400, 300}), QRect(0, 37, 400, 225));
    // 640×480 into 320×90 is height-limited: 90/480 of the width gives 120, centred at x (320 −
    // 120) / 2 = 100.
    EXPECT_EQ(aspectFit({640, 480}, {0, 0, 320, 90}), QRect(100, 0, 120, 90));
    // A zero source size gives an empty rectangle.
    EXPECT_TRUE(aspectFit({0, 0}, {0, 0, 10, 10}).isEmpty());

    struct Case {
        std::uint8_t y, cb, cr;
        QRgb rgb;
    };
    FrameImage converter;
    QImage image;
    for (const Case& c : {Case{0, 128, 128, 0x000000}, Case{255, 128, 128, 0xffffff}, Case{128, 128, 128, 0x808080},
                          Case{29, 255, 107, 0x0000ff}, Case{150, 44, 21, 0x00ff00}}) {
        // A 4×2 frame is converted into an 8×4 image. Each channel of the sampled pixel must be
        // within 2 of the expected colour.
        converter.convert(solidFrame(4, 2, 0, c.y, c.cb, c.cr), {8, 4}, image);
        ASSERT_EQ(image.size(), QSize(8, 4));
        const QRgb got = image.pixel(3, 1) & 0xffffff;
        EXPECT_LE(std::abs(qRed(got) - qRed(c.rgb)), 2) << int(c.y);
        EXPECT_LE(std::abs(qGreen(got) - qGreen(c.rgb)), 2) << int(c.y);
        EXPECT_LE(std::abs(qBlue(got) - qBlue(c.rgb)), 2) << int(c.y);
    }
}
