// Which camera format a capture size asks for, on caps as V4L2 cameras report them.

#include "platform/video/GstSourceFormat.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// A typical UVC webcam: raw YUYV is slow at large sizes, MJPEG keeps 30 fps.
const char* const webcam = "video/x-raw,format=YUY2,width=1920,height=1080,framerate={ 5/1 };"
                           "video/x-raw,format=YUY2,width=1280,height=720,framerate={ 10/1, 5/1 };"
                           "video/x-raw,format=YUY2,width=640,height=480,framerate={ 30/1, 15/1 };"
                           "image/jpeg,width=1920,height=1080,framerate={ 30/1, 15/1 };"
                           "image/jpeg,width=1280,height=720,framerate={ 30/1 };"
                           "image/jpeg,width=640,height=480,framerate={ 30/1 }";

} // namespace

// The rule is exact size first, then higher frame rate, then raw over JPEG when the rates tie.
TEST(GstSourceFormat, ChoosesBySizeThenFrameRateThenRaw) {
    // GStreamer must be initialised before caps can be parsed; null arguments skip command-line
    // handling.
    gst_init(nullptr, nullptr);
    struct Case {
        const char* caps;
        CaptureSize size;
        SourceChoice expected;
    };
    // Traced on the webcam: at 1920x1080 raw gives 5 fps and JPEG 30, so JPEG wins; at 640x480
    // both give 30, so raw wins. A size not offered gives an empty choice, a zero size takes the
    // largest size offered, including a range's maximum, and caps that are neither raw nor JPEG
    // are never chosen.
    const Case cases[] = {
        {webcam, {1920, 1080}, {true, true, 1920, 1080}},
        {webcam, {1280, 720}, {true, true, 1280, 720}},
        {webcam, {640, 480}, {true, false, 640, 480}}, // same rate: raw needs no decoder
        {webcam, {0, 0}, {true, true, 1920, 1080}},
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", {1920, 1080}, {}},
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", {0, 0}, {true, false, 1280, 720}},
        {"video/x-raw,format=NV12,width=[16,4096],height=[16,2160],framerate=[0/1,60/1]",
         {1920, 1080},
         {true, false, 1920, 1080}},
        {"video/x-raw,format=NV12,width=[16,4096],height=[16,2160],framerate=[0/1,60/1]",
         {0, 0},
         {true, false, 4096, 2160}},
        {"video/x-h264,width=1920,height=1080,framerate=30/1", {1920, 1080}, {}},
    };
    for (const Case& c : cases) {
        // The parsed caps are owned here and released once the choice is made.
        GstCaps* caps = gst_caps_from_string(c.caps);
        ASSERT_NE(caps, nullptr) << c.caps;
        const SourceChoice got = chooseSourceFormat(caps, c.size);
        gst_caps_unref(caps);
        // The caps and the asked width identify the failing case.
        EXPECT_EQ(got.found, c.expected.found) << c.caps << " " << c.size.width;
        EXPECT_EQ(got.jpeg, c.expected.jpeg) << c.caps << " " << c.size.width;
        EXPECT_EQ(got.width, c.expected.width) << c.caps << " " << c.size.width;
        EXPECT_EQ(got.height, c.expected.height) << c.caps << " " << c.size.width;
    }
}
