/*
 * Captures a JACK device's physical inputs and hands them to a delivery as interleaved float
 * blocks. createSession opens a client for the device. addInput registers one input port per
 * physical capture port. addOutput builds the Shared ring and installs the process callback.
 * startRunning starts the pump thread, activates the client and connects the ports. The real-time
 * callback only writes to the ring and posts a semaphore; the pump thread then queues at most one
 * drain job on the SerialQueue, which cuts whole 10 ms blocks. Queued jobs hold Shared by
 * shared_ptr, so it can outlive the session.
 */
#include "platform/audio/JackCaptureHardware.h"

#include "core/ThreadPriority.h"
#include "platform/audio/CaptureRing.h"
#include "platform/audio/JackPorts.h"

#include <jack/jack.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace qv {

namespace {

// What the queue's drain jobs share with the session; it outlives the session while jobs are queued.
struct Shared {
    // The ring has one channel per registered port and is allocated once here.
    Shared(int channels, std::uint32_t capacity, std::uint32_t block, double r)
        : ring(channels, capacity), blockFrames(block), rate(r) {}
    CaptureRing ring;
    std::uint32_t blockFrames;
    double rate;
    CaptureSession::Delivery delivery;
    std::atomic<bool> drainQueued{false};
};

void drain(const std::shared_ptr<Shared>& s) {
    // The flag is cleared before reading, so a wake that arrives during this drain queues a fresh
    // job instead of being lost.
    s->drainQueued.store(false, std::memory_order_release);
    const int channels = s->ring.channels();
    // Only whole blocks are delivered. At 48000 Hz a block is 480 frames, so from 1000 available
    // frames two blocks go out and 40 frames wait in the ring.
    while (s->ring.available() >= s->blockFrames) {
        auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(s->blockFrames) * channels);
        if (!s->ring.readInterleaved(samples->data(), s->blockFrames))
            break;
        CaptureSampleBuffer b;
        b.format = CaptureStreamDescription{s->rate, CaptureStreamDescription::linearPCM,
                                            CaptureStreamDescription::flagFloat, 32,
                                            static_cast<std::uint32_t>(channels)};
        b.sampleCount = s->blockFrames;
        b.buffers.push_back(CaptureAudioBuffer{static_cast<std::uint32_t>(channels), samples->data(),
                                               static_cast<std::uint32_t>(samples->size() * sizeof(float))});
        // Each block gets its own vector, and storage keeps it alive for as long as the buffer is
        // held.
        b.storage = samples;
        s->delivery(b);
    }
}

class JackCaptureSession : public CaptureSession {
public:
    JackCaptureSession(jack_client_t* client, std::string device,
                       std::shared_ptr<std::atomic<std::uint64_t>> dropped)
        : client_(client), device_(std::move(device)), dropped_(std::move(dropped)) {
        sem_init(&wake_, 0, 0);
    }
    ~JackCaptureSession() override {
        // Stopping comes first so the callback and the pump have ended before the client is closed
        // and the semaphore destroyed.
        stopRunning();
        jack::closeClient(client_);
        sem_destroy(&wake_);
    }

    bool addInput() override {
        // The order of sources_ fixes the channel order: port in_(k+1) is fed from sources_[k].
        sources_ = jack::physicalPorts(client_, device_, jack::Direction::capture);
        if (sources_.empty())
            return false;
        for (std::size_t k = 0; k < sources_.size(); ++k) {
            const std::string name = "in_" + std::to_string(k + 1);
            jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!port)
                return false;
            ports_.push_back(port);
        }
        // buffers_ is sized here so the real-time callback never allocates.
        buffers_.assign(ports_.size(), nullptr);
        return true;
    }

    bool addOutput(SerialQueue& queue, Delivery delivery) override {
        if (ports_.empty())
            return false;
        const double rate = static_cast<double>(jack_get_sample_rate(client_));
        const std::uint32_t block = JackCaptureHardware::blockFrames(rate);
        // Room for 32 blocks, and never less than two of the longest JACK periods.
        const std::uint32_t capacity = std::max<std::uint32_t>(32 * block, 16384);
        shared_ = std::make_shared<Shared>(static_cast<int>(ports_.size()), capacity, block, rate);
        shared_->delivery = std::move(delivery);
        queue_ = &queue;
        return jack_set_process_callback(client_, &JackCaptureSession::process, this) == 0;
    }

    bool startRunning() override {
        if (!shared_ || !queue_)
            return false;
        stopping_.store(false);
        // The pump starts before activation so it is already waiting when the first callback
        // posts.
        pump_ = std::thread([this] { pump(); });
        if (jack::activateClient(client_) != 0) {
            // stopRunning joins the pump that was just started, so a failed start leaves no thread
            // running.
            stopRunning();
            return false;
        }
        active_ = true;
        for (std::size_t k = 0; k < ports_.size(); ++k) {
            const int status = jack_connect(client_, sources_[k].c_str(), jack_port_name(ports_[k]));
            // EEXIST, meaning the connection already exists, is accepted.
            if (status != 0 && status != EEXIST) {
                stopRunning();
                return false;
            }
        }
        return true;
    }

    void stopRunning() override {
        // After deactivation the process callback has ended and will not run again.
        if (active_) {
            jack::deactivateClient(client_);
            active_ = false;
        }
        if (pump_.joinable()) {
            // stopping_ is set before the post, so the woken pump sees it and returns.
            stopping_.store(true);
            sem_post(&wake_);
            pump_.join();
        }
    }

private:
    // Real-time thread: copy the ports into the ring and wake the pump. sem_post never blocks.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackCaptureSession*>(arg);
        for (std::size_t k = 0; k < self->ports_.size(); ++k)
            self->buffers_[k] = static_cast<const float*>(jack_port_get_buffer(self->ports_[k], frames));
        // When the ring is full the whole period is dropped; its frames are added to the counter
        // shared by every session of the hardware.
        if (self->shared_->ring.write(self->buffers_.data(), frames))
            sem_post(&self->wake_);
        else
            self->dropped_->fetch_add(frames, std::memory_order_relaxed);
        // Returns 0 even when frames are dropped.
        return 0;
    }

    // At most one drain job waits on the queue at a time, so a stalled queue holds no growing backlog.
    void pump() {
        raiseThreadPriority(); // it hands the blocks on to the capture queue, which runs raised too
        for (;;) {
            // Retries a wait interrupted by a signal; any other failure falls through to the
            // checks below.
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
            if (stopping_.load())
                return;
            // exchange sets the flag and reports whether it was already set, so a job is queued
            // only when none is pending.
            if (!shared_->drainQueued.exchange(true))
                queue_->async([s = shared_] { drain(s); });
        }
    }

    jack_client_t* client_;
    std::string device_;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
    std::vector<std::string> sources_;
    std::vector<jack_port_t*> ports_;
    std::vector<const float*> buffers_;
    std::shared_ptr<Shared> shared_;
    SerialQueue* queue_ = nullptr;
    sem_t wake_;
    std::atomic<bool> stopping_{false};
    std::thread pump_;
    bool active_ = false;
};

} // namespace

JackCaptureHardware::JackCaptureHardware(std::string clientName) : clientName_(std::move(clientName)) {}

std::uint32_t JackCaptureHardware::blockFrames(double rate) {
    // One hundredth of the rate is 10 ms, with a floor of 64 frames. For example, 44100 Hz gives
    // 441, while 4000 Hz would give 40 and is raised to 64.
    const auto frames = static_cast<std::uint32_t>(rate / 100.0);
    return frames < 64 ? 64 : frames;
}

bool JackCaptureHardware::hasAudioDevice(const std::string& uid) {
    // A uid that maps to no client returns false without opening a client.
    auto device = jack::clientOfUid(uid);
    if (!device)
        return false;
    int status = 0;
    jack_client_t* client = jack::openClient(clientName_, status);
    if (!client)
        return false;
    const bool found = !jack::physicalPorts(client, *device, jack::Direction::capture).empty();
    jack::closeClient(client);
    return found;
}

std::unique_ptr<CaptureSession> JackCaptureHardware::createSession(const std::string& uid, std::string& error) {
    auto device = jack::clientOfUid(uid);
    int status = 0;
    // When the uid resolves to no client, nothing is opened and the error reports status 0.
    jack_client_t* client = device ? jack::openClient(clientName_, status) : nullptr;
    if (!client) {
        error = "Server audio JACK non raggiungibile (stato " + std::to_string(device ? status : 0) + ").";
        return nullptr;
    }
    // The session takes ownership of the client and shares the hardware's dropped-frame counter.
    return std::make_unique<JackCaptureSession>(client, *device, dropped_);
}

} // namespace qv
