/*
 * Lists V4L2 cameras through the GStreamer device monitor and opens one as a live capture that
 * hands NV12 frames to a callback. Each call to devices, devicePath or open runs a fresh probe,
 * whose Probe holds device references until it goes out of scope. open builds the pipeline under a
 * PipelineGuard, sets it to READY to open the device, picks a source format from the pad's caps,
 * links the output chain, then passes the pipeline to a GstCameraSession and waits for PLAYING.
 * The session maps each appsink sample and wraps it in a VideoFrame whose shared MappedFrame keeps
 * the pixels mapped, while a bus sync handler records the first error in BusErrors.
 * DeviceNodePermission checks access by opening the camera's device node.
 */
#include "platform/video/GstCameraBackend.h"
#include "platform/video/GstSourceFormat.h"

#include "core/Uptime.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace qv {

namespace {

// Full range BT.601, the colorimetry of decoded MJPEG, so the usual camera path needs no matrix change.
constexpr const char* outputColorimetry = "1:4:0:0";

// Deleter for CapsPtr: drops the one caps reference the pointer holds and skips null.
struct CapsUnref {
    void operator()(GstCaps* c) const {
        if (c) gst_caps_unref(c);
    }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// One accepted camera of a probe: public id and name, device node path, and a reference that Probe
// releases.
struct FoundDevice {
    CameraDevice info;
    std::string path;
    GstDevice* device = nullptr; // owned reference
};

// Keeps the device references of one probe.
struct Probe {
    std::vector<FoundDevice> found;
    Probe() = default;
    // Copying is deleted so two Probes never unref the same device references.
    Probe(const Probe&) = delete;
    ~Probe() {
        for (auto& f : found) gst_object_unref(f.device);
    }
};

// Gives "" both for a null structure and for an absent field, so callers only need to test
// empty().
std::string stringField(const GstStructure* s, const char* name) {
    const char* v = s ? gst_structure_get_string(s, name) : nullptr;
    return v ? v : "";
}

// A name that survives replugging and reboots: the udev by-id link when there is one, else the bus and
// card names. /dev/videoN depends on plug order and is used only when nothing better exists.
std::string stableId(const std::string& path, const GstStructure* props) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // canonical resolves symlinks, so a by-id link and the /dev/videoN path compare equal when
    // they reach the same node; on error ec stays set and the by-id search is skipped.
    const fs::path target = fs::canonical(path, ec);
    if (!ec) {
        for (const auto& entry : fs::directory_iterator("/dev/v4l/by-id", ec)) {
            std::error_code ec2;
            // Each link is resolved as well and the first whose target matches wins, e.g. a link
            // resolving to /dev/video2 for path /dev/video2 gives "v4l2:by-id:" plus the link's
            // file name.
            if (fs::canonical(entry.path(), ec2) == target && !ec2)
                return "v4l2:by-id:" + entry.path().filename().string();
        }
    }
    const std::string bus = stringField(props, "v4l2.device.bus_info");
    const std::string card = stringField(props, "v4l2.device.card");
    // Bus info alone is enough; an empty card name only leaves the part after the last colon
    // empty.
    if (!bus.empty()) return "v4l2:bus:" + bus + ":" + card;
    return "v4l2:path:" + path;
}

// Appends to probe.found; each kept device gets its own extra reference, because the list's
// references are dropped at the end.
void probeInto(Probe& probe) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* l = list; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        // The properties structure is a copy owned here, freed once the fields are read.
        GstStructure* props = gst_device_get_properties(device);
        const std::string api = stringField(props, "device.api");
        const std::string path = stringField(props, "device.path");
        CapsPtr caps(gst_device_get_caps(device));
        // Only V4L2 nodes that can capture: other providers (PipeWire, libcamera) list the same cameras again.
        if (api == "v4l2" && !path.empty() && caps && !gst_caps_is_empty(caps.get())) {
            gchar* name = gst_device_get_display_name(device);
            // The display name falls back to the node path when the device gives none.
            probe.found.push_back({{stableId(path, props), name ? name : path}, path,
                                   GST_DEVICE(gst_object_ref(device))});
            g_free(name);
        }
        if (props) gst_structure_free(props);
    }
    // Unrefs every device the monitor returned; kept entries survive on the extra reference taken
    // above.
    g_list_free_full(list, gst_object_unref);
    gst_object_unref(monitor);
}

// Bus messages are never read from a loop: the sync handler keeps the first error text and drops the rest,
// so nothing piles up on the bus while the capture runs.
struct BusErrors {
    std::mutex mutex;
    std::string firstError;

    // Runs on whichever thread posts the message, hence the mutex; returning GST_BUS_DROP leaves
    // the message to this handler, which must unref it.
    static GstBusSyncReply handle(GstBus*, GstMessage* message, gpointer self) {
        auto* errors = static_cast<BusErrors*>(self);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            std::lock_guard lock(errors->mutex);
            // Only the first error text is kept, so the reported cause is the earliest one.
            if (errors->firstError.empty() && error && error->message) errors->firstError = error->message;
            if (error) g_error_free(error);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    // Returns a copy without clearing it, so every call sees the same text.
    std::string take() {
        std::lock_guard lock(mutex);
        return firstError;
    }
};

// A mapped NV12 buffer that stays mapped as long as any frame copy lives.
struct MappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    // Unmaps before the sample is released, because the mapping reads the sample's buffer.
    ~MappedFrame() {
        gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
    }
};

// Owns the pipeline and the BusErrors the bus handler points into; stop must run before either is
// freed.
class GstCameraSession : public CameraSession {
public:
    GstCameraSession(GstElement* pipeline, std::unique_ptr<BusErrors> errors, CaptureSize size,
                     CameraFrameHandler onFrame)
        : pipeline_(pipeline), errors_(std::move(errors)), size_(size), onFrame_(std::move(onFrame)) {}
    // Stopping first ends the streaming threads, so deliver cannot touch infoCaps_ or the pipeline
    // while they are released.
    ~GstCameraSession() override {
        stop();
        if (infoCaps_) gst_caps_unref(infoCaps_);
        gst_object_unref(pipeline_);
    }

    // Idempotent through stopped_, since both the destructor and open's failure path call it.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        // Going to NULL joins the streaming threads, so no frame arrives after this returns.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Detaches the handler so the bus no longer points at errors_ once the session frees it.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    CaptureSize size() const override { return size_; }

    // Running means PLAYING reached within the time-out with no error on the bus.
    bool play(std::chrono::milliseconds timeout) {
        GstStateChangeReturn ret = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        GstState state = GST_STATE_NULL;
        if (ret != GST_STATE_CHANGE_FAILURE)
            ret = gst_element_get_state(pipeline_, &state, nullptr, GstClockTime(timeout.count()) * GST_MSECOND);
        // An error may be recorded even when the state change reports success, so the bus text is
        // checked as well.
        return ret != GST_STATE_CHANGE_FAILURE && ret != GST_STATE_CHANGE_ASYNC && state == GST_STATE_PLAYING &&
               errors_->take().empty();
    }

    // C trampoline for the appsink: self is the session registered in open, and it always reports
    // OK so the stream continues after an unusable sample.
    static GstFlowReturn newSample(GstAppSink* sink, gpointer self) {
        static_cast<GstCameraSession*>(self)->deliver(sink);
        return GST_FLOW_OK;
    }

private:
    // Runs on the appsink's streaming thread only.
    void deliver(GstAppSink* sink) {
        // Called from new_sample, so a sample is normally ready; null ends the call with no frame
        // delivered.
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return;
        // The timestamp is taken on arrival, e.g. an uptime of 12.5 s becomes 12500000 µs.
        const auto now = static_cast<std::int64_t>(uptimeSeconds() * 1e6);
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // Samples with no caps, no buffer or a non-NV12 format still reach the handler, as
        // unformatted frames carrying the arrival time.
        if (!caps || !buffer || !infoFor(caps)) {
            gst_sample_unref(sample);
            onFrame_(VideoFrame::unformatted(now));
            return;
        }
        // Shared so that every VideoFrame copy keeps the buffer mapped and the sample alive.
        auto mapped = std::make_shared<MappedFrame>();
        if (!gst_video_frame_map(&mapped->frame, &info_, buffer, GST_MAP_READ)) {
            gst_sample_unref(sample);
            mapped.reset();
            onFrame_(VideoFrame::unformatted(now));
            return;
        }
        // The sample moves into MappedFrame only after a successful map; before that this method
        // unrefs it itself.
        mapped->sample = sample;
        GstVideoFrame& f = mapped->frame;
        // Plane 0 is luma and plane 1 the interleaved chroma, each with the stride the mapping
        // reports.
        onFrame_(VideoFrame(GST_VIDEO_FRAME_WIDTH(&f), GST_VIDEO_FRAME_HEIGHT(&f), now,
                            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0),
                            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 1)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&f, 1), std::move(mapped)));
    }

    // Parses caps once per change; the appsink hands the same caps object while the format holds.
    bool infoFor(GstCaps* caps) {
        // Compares caps by pointer: a new caps object is parsed again even if its content is
        // equal, and the held reference keeps the compared pointer valid.
        if (caps != infoCaps_) {
            if (infoCaps_) gst_caps_unref(infoCaps_);
            infoCaps_ = gst_caps_ref(caps);
            // Valid only for NV12, the format the output filter asks for; anything else yields
            // unformatted frames.
            infoValid_ = gst_video_info_from_caps(&info_, caps) &&
                         GST_VIDEO_INFO_FORMAT(&info_) == GST_VIDEO_FORMAT_NV12;
        }
        return infoValid_;
    }

    GstElement* pipeline_;
    std::unique_ptr<BusErrors> errors_;
    CaptureSize size_;
    CameraFrameHandler onFrame_;
    bool stopped_ = false;
    GstCaps* infoCaps_ = nullptr;
    GstVideoInfo info_{};
    bool infoValid_ = false;
};

// Builds a result with no session, only the failed step and an optional platform text.
CameraOpenResult failure(CameraOpenStep step, std::string text = {}) {
    CameraOpenResult r;
    r.failedStep = step;
    r.platformText = std::move(text);
    return r;
}

// Owns a pipeline until it is handed to a session; tears it down on every failure path.
struct PipelineGuard {
    GstElement* pipeline = nullptr;
    // Same teardown as the session's stop: NULL state first, then the bus handler detached, then
    // the pipeline and every element in it unreffed.
    ~PipelineGuard() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(pipeline);
        }
    }
    // Gives up ownership and returns the pipeline, so the destructor does nothing afterwards.
    GstElement* release() { return std::exchange(pipeline, nullptr); }
};

// Returns null when the factory is not installed; callers check each result.
GstElement* makeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

} // namespace

GstCameraBackend::GstCameraBackend(Options options) : options_(options) {
    GError* error = nullptr;
    // No argv is passed; a failure becomes a CameraPlatformError carrying GStreamer's message when
    // there is one.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::string text = error && error->message ? error->message : "GStreamer";
        if (error) g_error_free(error);
        throw CameraPlatformError(text);
    }
}

std::vector<CameraDevice> GstCameraBackend::devices() {
    Probe probe;
    probeInto(probe);
    std::vector<CameraDevice> out;
    for (const auto& f : probe.found) out.push_back(f.info);
    // The test source is listed after the real cameras, and only when the option allows it.
    if (options_.offerTestSource) out.push_back({testSourceId, testSourceName});
    return out;
}

// Probes again each call; the test id never appears in a probe, so it yields an empty path like an
// unknown id.
std::string GstCameraBackend::devicePath(const std::string& id) {
    Probe probe;
    probeInto(probe);
    for (const auto& f : probe.found)
        if (f.info.id == id) return f.path;
    return {};
}

CameraOpenResult GstCameraBackend::open(const std::string& id, CaptureSize size, CameraFrameHandler onFrame) {
    // The test id counts only when the option is on; otherwise it is looked up like any device and
    // reported missing.
    const bool test = options_.offerTestSource && id == testSourceId;
    Probe probe;
    GstDevice* device = nullptr;
    if (!test) {
        probeInto(probe);
        for (const auto& f : probe.found)
            if (f.info.id == id) device = f.device;
        if (!device) return failure(CameraOpenStep::deviceMissing);
    }

    // The capture and its device input.
    PipelineGuard guard{gst_pipeline_new("it.zarvoli.regia.video")};
    auto errors = std::make_unique<BusErrors>();
    {
        GstBus* bus = gst_element_get_bus(guard.pipeline);
        // Installed before any state change, so an error raised while opening the device is
        // already recorded.
        gst_bus_set_sync_handler(bus, &BusErrors::handle, errors.get(), nullptr);
        gst_object_unref(bus);
    }
    GstElement* source = test ? makeElement("videotestsrc") : gst_device_create_element(device, nullptr);
    if (!source) return failure(CameraOpenStep::inputRefused);
    // is-live makes the test pattern act like a camera, producing data only while PLAYING.
    if (test) g_object_set(source, "is-live", TRUE, nullptr);
    // A refused add takes no ownership, so the source is unreffed here; once added, the bin and
    // the guard own it.
    if (!gst_bin_add(GST_BIN(guard.pipeline), source)) {
        gst_object_unref(source);
        return failure(CameraOpenStep::inputRefused);
    }
    // READY opens the device: busy or forbidden devices fail here with the platform's own text.
    if (gst_element_set_state(guard.pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        std::string text = errors->take();
        // Used when the device failed without posting an error text.
        if (text.empty()) text = "Impossibile aprire il dispositivo video.";
        return failure(CameraOpenStep::inputFailed, text);
    }

    // The size: what the opened device reports it can deliver.
    SourceChoice choice;
    if (test) {
        // The test source takes any size; the largest size means 1920×1080, raw.
        choice = {true, false, size.largest() ? 1920 : size.width, size.largest() ? 1080 : size.height};
    } else {
        GstPad* pad = gst_element_get_static_pad(source, "src");
        // Caps queried after READY list what the opened device really offers; no pad or no caps
        // leaves choice.found false.
        CapsPtr caps(pad ? gst_pad_query_caps(pad, nullptr) : nullptr);
        if (pad) gst_object_unref(pad);
        if (caps) choice = chooseSourceFormat(caps.get(), size);
    }
    if (!choice.found) return failure(CameraOpenStep::sizeRefused);

    // The output: [decoder] → converter → NV12 full range at the size → appsink keeping only the newest frame.
    GstElement* sourceFilter = makeElement("capsfilter");
    GstElement* decoder = choice.jpeg ? makeElement("jpegdec") : nullptr;
    GstElement* convert = makeElement("videoconvert");
    GstElement* outputFilter = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    // chain holds the elements after the source in link order; the decoder is in it only for
    // MJPEG.
    std::vector<GstElement*> chain{sourceFilter};
    if (choice.jpeg) chain.push_back(decoder);
    chain.insert(chain.end(), {convert, outputFilter, sink});
    bool made = true;
    // Every element in the chain must exist; a missing decoder matters only when MJPEG was chosen.
    for (auto* e : chain) made = made && e;
    if (!made) {
        // None is in the bin yet, so each created element is unreffed directly; the null decoder
        // of the raw path is skipped.
        for (auto* e : {sourceFilter, decoder, convert, outputFilter, sink})
            if (e) gst_object_unref(e);
        return failure(CameraOpenStep::outputRefused);
    }
    // Pins the source to the chosen family and size, e.g. image/jpeg at 1280×720 puts jpegdec in
    // the chain.
    GstCaps* wanted = gst_caps_new_simple(choice.jpeg ? "image/jpeg" : "video/x-raw", "width", G_TYPE_INT,
                                          choice.width, "height", G_TYPE_INT, choice.height, nullptr);
    // The test source gets a fixed 30/1 frame rate; cameras keep whatever rate negotiation yields.
    if (test) gst_caps_set_simple(wanted, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    g_object_set(sourceFilter, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    GstCaps* output = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT,
                                          choice.width, "height", G_TYPE_INT, choice.height, "colorimetry",
                                          G_TYPE_STRING, outputColorimetry, nullptr);
    g_object_set(outputFilter, "caps", output, nullptr);
    gst_caps_unref(output);
    // drop with max-buffers 1 keeps only the newest sample, sync off hands samples over without
    // waiting on the clock, and signals stay off because callbacks are used.
    g_object_set(sink, "drop", TRUE, "max-buffers", 1u, "sync", FALSE, "emit-signals", FALSE,
                 "enable-last-sample", FALSE, "qos", FALSE, nullptr);
    // From here the bin owns the elements, so a failed link is cleaned up by the guard's teardown.
    for (auto* e : chain) gst_bin_add(GST_BIN(guard.pipeline), e);
    bool linked = gst_element_link(source, sourceFilter);
    // Links each neighbouring pair in order and stops at the first failure.
    for (std::size_t i = 0; linked && i + 1 < chain.size(); ++i) linked = gst_element_link(chain[i], chain[i + 1]);
    if (!linked) return failure(CameraOpenStep::outputRefused);

    // The session records the chosen size, which for the largest size may differ from what was
    // asked.
    auto session = std::make_unique<GstCameraSession>(guard.pipeline, std::move(errors),
                                                      CaptureSize{choice.width, choice.height},
                                                      std::move(onFrame));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstCameraSession::newSample;
    // Set before PLAYING so no sample arrives without a handler; the session's address stays fixed
    // inside the unique_ptr.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, session.get(), nullptr);
    // From here the session's destructor, not the guard, tears the pipeline down.
    guard.release(); // the session owns the pipeline from here

    if (!session->play(options_.startTimeout)) {
        // Stops before the session is destroyed on return, so no frame is delivered after failure
        // is reported.
        session->stop();
        return failure(CameraOpenStep::notRunning);
    }
    CameraOpenResult ok;
    ok.session = std::move(session);
    return ok;
}

// Synchronous: done is called exactly once before the method returns.
void DeviceNodePermission::requestAccess(const std::string& deviceId, std::function<void(bool)> done) {
    const std::string path = backend_.devicePath(deviceId);
    if (path.empty()) {
        done(true); // the test source, or a camera gone: the set-up reports that one
        return;
    }
    // Opened read-write and non-blocking so a busy device cannot stall the check, and closed at
    // once.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        done(true);
        return;
    }
    // Only EACCES and EPERM refuse; other errors such as a missing or busy node grant access and
    // leave the capture to report them.
    done(errno != EACCES && errno != EPERM);
}

} // namespace qv
