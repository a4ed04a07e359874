// CPU per second of 1920×1080 video at 30 fps, as a share of one core ("core_pct_30fps"): the frame path
// from the camera's streaming thread through the video queue to the sink, and the preview's conversion.
// Process CPU time is measured, so the queue thread's work counts too.

#include "platform/video/GstCameraBackend.h"
#include "video/FrameImage.h"
#include "video/VideoCapture.h"

#include "core/VirtualExecutor.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <condition_variable>
#include <mutex>

using namespace qv;

namespace {

constexpr double framesPerSecond = 30;

// Share of one core that per-frame CPU time costs at 30 fps: 100 × 30 × (cpu time / iterations).
void reportCoreShare(benchmark::State& state) {
    state.counters["core_pct_30fps"] = benchmark::Counter(
        1.0 / (100 * framesPerSecond), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A camera whose frames the benchmark hands in itself, as the streaming thread would.
struct HandFedCamera : CameraBackend {
    struct Session : CameraSession {
        void stop() override {}
        CaptureSize size() const override { return {1920, 1080}; }
    };
    CameraFrameHandler handler;
    std::vector<CameraDevice> devices() override { return {{"bench", "Bench"}}; }
    CameraOpenResult open(const std::string&, CaptureSize, CameraFrameHandler onFrame) override {
        handler = std::move(onFrame);
        CameraOpenResult r;
        r.session = std::make_unique<Session>();
        return r;
    }
};

struct FrameCounter {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
    void add() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    void waitFor(long n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
};

std::shared_ptr<VideoCaptureSession> startCapture(VideoCapture& capture, const std::string& id) {
    VirtualExecutor ex;
    std::shared_ptr<VideoCaptureSession> session;
    spawn(ex, [&]() -> Task<void> { session = co_await capture.start(id, VideoQuality::fullHD); });
    ex.runUntilIdle();
    capture.queue().sync([] {});
    ex.runUntilIdle();
    return session;
}

// Streaming thread → video queue → sink, reading and preview hand-over, one 1080p frame at a time.
void BM_FramePathToSink(benchmark::State& state) {
    HandFedCamera camera;
    VideoCapture capture(camera);
    FrameCounter sunk;
    capture.setSink([&](const VideoFrame& f) {
        benchmark::DoNotOptimize(f.luma());
        sunk.add();
    });
    auto session = startCapture(capture, "bench");
    session->setFrameListener([] {}); // a preview is watching
    const VideoFrame frame = solidFrame(1920, 1080, 0, 100, 128, 128);
    long n = 0;
    for (auto _ : state) {
        camera.handler(frame);
        sunk.waitFor(++n);
    }
    reportCoreShare(state);
}
BENCHMARK(BM_FramePathToSink)->MeasureProcessCPUTime();

// The preview's NV12 → RGB conversion of a 1080p frame at the size it is shown.
void BM_PreviewConversion(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(0)) * 9 / 16);
    const VideoFrame frame = solidFrame(1920, 1080, 0, 100, 90, 160);
    FrameImage converter;
    QImage image;
    for (auto _ : state) {
        converter.convert(frame, size, image);
        benchmark::DoNotOptimize(image.constBits());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_PreviewConversion)->Arg(640)->Arg(1280)->Arg(1920);

// The whole real path on the test source, 1080p at 30 fps: pattern generation, appsink, mapping, queue and
// sink. The pattern generation stands in for the camera and is included, so this is an upper bound.
void BM_GStreamerTestSourceToSink(benchmark::State& state) {
    GstCameraBackend backend({.offerTestSource = true});
    VideoCapture capture(backend);
    FrameCounter sunk;
    capture.setSink([&](const VideoFrame&) { sunk.add(); });
    auto session = startCapture(capture, GstCameraBackend::testSourceId);
    if (!session) {
        state.SkipWithError("test source did not start");
        return;
    }
    sunk.waitFor(5);
    long n;
    {
        std::lock_guard lock(sunk.mutex);
        n = sunk.count;
    }
    for (auto _ : state) sunk.waitFor(++n);
    capture.stop();
    capture.queue().sync([] {});
    reportCoreShare(state);
}
BENCHMARK(BM_GStreamerTestSourceToSink)->MeasureProcessCPUTime()->Iterations(90)->Unit(benchmark::kMillisecond);

// The same test source into a bare appsink, with nothing of ours: the baseline to subtract.
void BM_GStreamerTestSourceAlone(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! "
        "video/x-raw,format=NV12,width=1920,height=1080,colorimetry=1:4:0:0 ! "
        "appsink name=sink drop=true max-buffers=1 sync=false",
        &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "pipeline");
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int i = 0; i < 5; ++i)
        if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) gst_sample_unref(s);
    for (auto _ : state) {
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (s) gst_sample_unref(s);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    reportCoreShare(state);
}
BENCHMARK(BM_GStreamerTestSourceAlone)->MeasureProcessCPUTime()->Iterations(90)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
