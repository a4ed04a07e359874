/*
 * Runs capture sessions on a serial queue. start posts the set-up there and resumes the awaiting
 * coroutine with success or with the thrown AudioFailure, while stop and the destructor post the
 * tear-down. Each captured block carries the session number its output was registered with, and
 * blocks from any other number are dropped. Readings pass through publish into lock-guarded
 * fields, which takeReading collects from another thread, starting a new meter interval.
 */
#include "audio/InputCapture.h"

#include "audio/AudioFailure.h"

#include <cmath>
#include <exception>

namespace qv {

InputCapture::InputCapture(CaptureHardware& hardware, Clock clock)
    : hardware_(hardware), clock_(std::move(clock)), queue_(queueLabel, SerialQueue::Priority::raised) {}

InputCapture::~InputCapture() {
    // sync rather than async, because the job captures `this` and must finish before the object
    // goes away.
    queue_.sync([this] { stopJob(); });
}

void InputCapture::setSink(Sink sink) {
    // Swapped inside a queue job, so the sink cannot change while a block is being handled.
    queue_.async([this, sink = std::move(sink)]() mutable { sink_ = std::move(sink); });
}

void InputCapture::setExternalSink(ExternalSink sink) {
    queue_.async([this, sink = std::move(sink)]() mutable { externalSink_ = std::move(sink); });
}

std::function<void(Resumer<void>)> InputCapture::startOnQueue(std::string uid, int channel,
                                                              std::vector<int> external) {
    // The returned closure only posts the work; done resumes or fails the coroutine from the
    // queue.
    return [this, uid = std::move(uid), channel, external = std::move(external)](Resumer<void> done) {
        queue_.async([this, uid, channel, external, done] {
            try {
                startJob(uid, channel, external);
                done.resume();
            } catch (...) {
                done.fail(std::current_exception());
            }
        });
    };
}

// The job is built outside the coroutine: g++ 12 miscompiles init-captures of coroutine parameters.
Task<void> InputCapture::start(std::string uid, int channel, std::vector<int> external) {
    auto job = startOnQueue(std::move(uid), channel, std::move(external));
    co_await suspendUntil<void>(std::move(job));
}

void InputCapture::stop() {
    queue_.async([this] { stopJob(); });
}

void InputCapture::startJob(const std::string& uid, int channel, const std::vector<int>& external) {
    // Any running session is torn down first. If a later step throws, no session is left in
    // session_.
    stopJob();
    if (!hardware_.hasAudioDevice(uid))
        throw AudioFailure("Ingresso non disponibile per l\u2019acquisizione. Aggiorna i dispositivi e riseleziona "
                           "la scheda.");
    std::string error;
    auto session = hardware_.createSession(uid, error);
    if (!session)
        throw AudioFailure(error);
    if (!session->addInput())
        throw AudioFailure("Impossibile aprire questo ingresso.");
    // The number is fixed before addOutput so the closure carries it; the next stopJob bumps
    // sessionNumber_ and makes this closure's blocks stale.
    const std::uint64_t number = ++sessionNumber_;
    if (!session->addOutput(queue_, [this, number](const CaptureSampleBuffer& b) { captured(number, b); }))
        throw AudioFailure("Formato di acquisizione non disponibile.");
    // 1-based to 0-based: channel 1 becomes 0, and external {2, 3} becomes {1, 2}.
    channel_ = channel - 1;
    externalChannels_.clear();
    for (int c : external)
        externalChannels_.push_back(c - 1);
    if (!session->startRunning())
        throw AudioFailure("La scheda non ha avviato l\u2019acquisizione.");
    // Assigned only once the session runs; until then captured sees no session_ and drops blocks.
    session_ = std::move(session);
}

void InputCapture::stopJob() {
    if (session_) {
        session_->stopRunning();
        session_.reset();
    }
    ++sessionNumber_; // whatever the old session still has in flight is now stale
    std::lock_guard guard(lock_);
    reading_ = MeterReading::silent();
    intervalPeakDB_ = -80.0;
}

void InputCapture::captured(std::uint64_t session, const CaptureSampleBuffer& buffer) {
    if (!session_ || session != sessionNumber_)
        return;
    // Floor only: one read, with the sink fed straight from the reader.
    if (externalChannels_.empty()) {
        const Sink* sink = sink_ ? &sink_ : nullptr;
        publish(InputBufferReader::read(buffer, channel_, sink, clock_()));
        return;
    }
    // Floor first, so readings[0] and buffers[0] belong to the floor. For example, floor 0 with
    // externals {1, 2} gives [0, 1, 2].
    std::vector<int> channels;
    channels.reserve(externalChannels_.size() + 1);
    channels.push_back(channel_);
    channels.insert(channels.end(), externalChannels_.begin(), externalChannels_.end());

    std::vector<PcmBuffer> buffers;
    buffers.reserve(channels.size());
    std::vector<MeterReading> readings;
    readings.reserve(channels.size());
    const double now = clock_();
    std::optional<PcmBuffer> mono;
    for (int c : channels) {
        readings.push_back(InputBufferReader::read(buffer, c, mono, now));
        // The reader's buffer is handed on as it is: its samples are copied once, out of the block.
        if (mono)
            buffers.push_back(std::move(*mono));
    }
    {
        std::lock_guard guard(lock_);
        externalReadings_ = readings;
    }
    // The display shows the floor unless some channel failed; then the first failing reading is
    // shown.
    const MeterReading* shown = &readings.front();
    for (const auto& r : readings)
        if (r.error) {
            shown = &r;
            break;
        }
    publish(*shown);
    // A failing language channel also holds back the floor.
    if (buffers.size() == readings.size()) {
        if (sink_)
            sink_(buffers.front());
        if (externalSink_)
            externalSink_(buffers);
    }
}

void InputCapture::publish(const MeterReading& reading) {
    std::lock_guard guard(lock_);
    // The peak is held across the interval and clipped sticks. For example, blocks at -12, -6 and
    // -20 dB show -6 until takeReading.
    intervalPeakDB_ = std::fmax(intervalPeakDB_, reading.peakDB);
    const bool clipped = reading.clipped || reading_.clipped;
    reading_ = reading;
    reading_.clipped = clipped;
    reading_.peakDB = intervalPeakDB_;
}

InputCapture::Take InputCapture::takeReading() {
    std::lock_guard guard(lock_);
    // Copied before the reset; only clipped and the held peak restart, and the other fields stay
    // the latest.
    Take take{reading_, externalReadings_};
    reading_.clipped = false;
    intervalPeakDB_ = -80.0;
    return take;
}

} // namespace qv
