/*
 * Lists the cameras sorted by normalised name and runs at most one capture session, doing all
 * session work on the serial queue. start puts setUp on the queue and resumes the awaiting task
 * with the new session, or hands it the exception that setUp threw; stop queues stopSession and
 * then clears the reading. Camera frames enter through cameraFrame, which lets at most one frame
 * wait for the queue. captureOutput then drops frames from a superseded session, feeds the sink
 * and the session, and updates the shared reading under lock_, the only state read off the queue.
 */
#include "video/VideoCapture.h"

#include "audio/AudioFailure.h"

#include <QString>

#include <algorithm>

namespace qv {

namespace {

const char* const missingText = "Sorgente video non disponibile. Aggiorna l’elenco e riselezionala.";
const char* const inputRefusedText = "Impossibile aprire la sorgente video.";
const char* const qualityText = "La sorgente non supporta questa qualità. Prova Automatico o HD 720p.";
const char* const outputText = "Uscita video non disponibile.";
const char* const notRunningText =
    "Acquisizione video non avviata. Controlla la sorgente e le altre app che la utilizzano.";

// Maps the failed open step to the operator's text, except inputFailed, which carries the
// platform's own text; notRunning, and any step value not matched above, leaves the switch and
// reaches the final throw.
[[noreturn]] void fail(const CameraOpenResult& r) {
    switch (r.failedStep) {
    case CameraOpenStep::deviceMissing: throw AudioFailure(missingText);
    case CameraOpenStep::inputFailed: throw CameraPlatformError(r.platformText);
    case CameraOpenStep::inputRefused: throw AudioFailure(inputRefusedText);
    case CameraOpenStep::sizeRefused: throw AudioFailure(qualityText);
    case CameraOpenStep::outputRefused: throw AudioFailure(outputText);
    case CameraOpenStep::notRunning: break;
    }
    throw AudioFailure(notRunningText);
}

} // namespace

// Each key is computed once per device rather than on every comparison; stable_sort keeps devices
// with equal keys in input order.
std::vector<VideoDevice> sortedByName(std::vector<VideoDevice> devices) {
    // UTF-8 bytes of the NFC form compare in code-point order.
    std::vector<std::pair<std::string, VideoDevice>> keyed;
    keyed.reserve(devices.size());
    for (auto& d : devices)
        keyed.emplace_back(QString::fromStdString(d.name).normalized(QString::NormalizationForm_C).toStdString(),
                           std::move(d));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VideoDevice> out;
    out.reserve(keyed.size());
    // Devices are moved out in key order and the keys are discarded.
    for (auto& [key, d] : keyed) out.push_back(std::move(d));
    return out;
}

VideoCapture::VideoCapture(CameraBackend& backend, Clock clock) : backend_(backend), clock_(std::move(clock)) {}

// sync blocks until every job queued earlier, and then stopSession, have run on the queue.
VideoCapture::~VideoCapture() {
    // After this no camera thread calls back into us; frames already queued find no session.
    queue_.sync([this] { stopSession(); });
}

std::vector<VideoDevice> VideoCapture::devices() const {
    std::vector<VideoDevice> list;
    // Only the id and the name of each backend entry are kept.
    for (auto& c : backend_.devices()) list.push_back({c.id, c.name});
    return sortedByName(std::move(list));
}

void VideoCapture::setSink(Sink sink) {
    // The sink is swapped on the queue so that it never changes while captureOutput is calling it.
    queue_.async([this, sink = std::move(sink)]() mutable { sink_ = std::move(sink); });
}

Task<std::shared_ptr<VideoCaptureSession>> VideoCapture::start(std::string uid, VideoQuality quality) {
    // A named function, not a capturing lambda temporary inside the co_await: g++ 12 frees its captures wrongly.
    std::function<void(Resumer<std::shared_ptr<VideoCaptureSession>>)> enqueue =
        [this, uid, quality](Resumer<std::shared_ptr<VideoCaptureSession>> done) {
            // uid and quality are captured by value because the coroutine's arguments must outlive
            // the queued job.
            queue_.async([this, uid, quality, done] {
                try {
                    done.resume(setUp(uid, quality));
                } catch (...) {
                    // An exception from setUp is handed to done.fail instead of escaping the queue
                    // job.
                    done.fail(std::current_exception());
                }
            });
        };
    std::shared_ptr<VideoCaptureSession> session = co_await suspendUntil<std::shared_ptr<VideoCaptureSession>>(std::move(enqueue));
    co_return session;
}

void VideoCapture::stop() {
    queue_.async([this] {
        stopSession();
        std::lock_guard lock(lock_);
        // The reading is cleared under the lock because reading() may be called from other
        // threads.
        reading_ = {};
    });
}

VideoReading VideoCapture::reading() const {
    std::lock_guard lock(lock_);
    return reading_;
}

std::shared_ptr<VideoCaptureSession> VideoCapture::setUp(const std::string& uid, VideoQuality quality) {
    // Any earlier session is stopped before its fps window is reset, so old frames cannot mix into
    // the new count.
    stopSession();
    frameCount_ = 0;
    firstFrame_ = 0;
    {
        std::lock_guard lock(lock_);
        reading_ = {};
    }
    // Serials start at 1 and increase on each set-up, so callbacks from an older session can be
    // recognised by their serial.
    const std::uint64_t serial = ++nextSerial_;
    CameraOpenResult r =
        backend_.open(uid, captureSize(quality), [this, serial](VideoFrame f) { cameraFrame(serial, std::move(f)); });
    // fail throws. session_ was already cleared by stopSession, so a failed open leaves no
    // session.
    if (!r.session) fail(r);
    session_ = std::make_shared<VideoCaptureSession>(std::move(r.session), serial);
    return session_;
}

void VideoCapture::stopSession() {
    if (!session_) return;
    session_->stop();
    session_.reset();
}

void VideoCapture::cameraFrame(std::uint64_t serial, VideoFrame frame) {
    // This runs on the camera's thread. If a frame is already waiting for the queue, exchange
    // returns true and the new frame is dropped.
    if (framePending_.exchange(true)) return;
    queue_.async([this, serial, frame = std::move(frame)] {
        // The flag is cleared before the frame is processed, so a frame arriving during
        // captureOutput can queue behind it.
        framePending_.store(false);
        captureOutput(serial, frame);
    });
}

void VideoCapture::captureOutput(std::uint64_t serial, const VideoFrame& frame) {
    // A frame of a session already stopped (it was in flight) counts as no session.
    if (!session_ || session_->serial() != serial) return;
    if (!frame.hasFormat()) return;
    if (sink_) sink_(frame);
    session_->publish(frame);
    const double now = clock_();
    // A firstFrame_ of 0, as set by setUp, means no window has started, so the first frame opens
    // one.
    if (firstFrame_ == 0) firstFrame_ = now;
    ++frameCount_;
    std::lock_guard lock(lock_);
    reading_.width = frame.width();
    reading_.height = frame.height();
    reading_.receivedAt = now;
    const double elapsed = now - firstFrame_;
    // With 30 frames a second, the window opens at t=10.0 with a count of 1; frame 31 arrives at
    // t=11.0, giving 30/1.0 = 30 fps. The count then resets to 1, so the frame that closes one
    // window also opens the next.
    if (elapsed >= 1.0) {
        reading_.fps = double(frameCount_ - 1) / elapsed;
        frameCount_ = 1;
        firstFrame_ = now;
    }
}

} // namespace qv
