/*
 * Implements in-memory capture hardware whose sessions report to the owning object through its
 * counters and its delivery list. When a session gets an output, it stores that output's queue and
 * delivery callback on the owner. Later, deliver() and deliverFrom() post scripted blocks onto
 * that queue, so callbacks run on the queue, not the test's thread. interleaved() builds float PCM
 * blocks whose samples live in the buffer's own storage.
 */
#include "fakes/FakeCaptureHardware.h"

#include <memory>

namespace qv::test {

struct FakeCaptureHardware::Session : CaptureSession {
    FakeCaptureHardware* owner;
    bool running = false;
    explicit Session(FakeCaptureHardware* o) : owner(o) { ++owner->sessionsAlive; }
    // The destructor undoes the running count, so sessionsRunning stays right when a running
    // session is destroyed without stopRunning().
    ~Session() override {
        if (running)
            --owner->sessionsRunning;
        --owner->sessionsAlive;
    }
    bool addInput() override { return !owner->refuseInput; }
    bool addOutput(SerialQueue& queue, Delivery delivery) override {
        if (owner->refuseOutput)
            return false;
        // Only the most recent queue is kept, and blocks for every session, including older ones,
        // are posted to it.
        owner->queue_ = &queue;
        owner->deliveries_.push_back(std::move(delivery));
        return true;
    }
    bool startRunning() override {
        if (owner->failToRun)
            return false;
        running = true;
        ++owner->sessionsRunning;
        return true;
    }
    void stopRunning() override {
        if (running)
            --owner->sessionsRunning;
        running = false;
    }
};

std::unique_ptr<CaptureSession> FakeCaptureHardware::createSession(const std::string&, std::string& error) {
    if (!inputError.empty()) {
        error = inputError;
        return nullptr;
    }
    ++sessionsCreated;
    return std::make_unique<Session>(this);
}

bool FakeCaptureHardware::deliver(CaptureSampleBuffer buffer) {
    if (deliveries_.empty())
        return false;
    return deliverFrom(deliveries_.size() - 1, std::move(buffer));
}

bool FakeCaptureHardware::deliverFrom(std::size_t session, CaptureSampleBuffer buffer) {
    if (!queue_ || session >= deliveries_.size())
        return false;
    // The delivery is copied into the task, so later additions to deliveries_ cannot invalidate it
    // while it waits on the queue.
    queue_->async([delivery = deliveries_[session], buffer = std::move(buffer)] { delivery(buffer); });
    return true;
}

CaptureSampleBuffer FakeCaptureHardware::interleaved(double rate, int channels, int frames,
                                                     const std::function<float(int, int)>& value) {
    // For example, 480 frames of stereo give 480 × 2 = 960 floats, with sample (i, c) at index i ×
    // 2 + c.
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            (*samples)[static_cast<std::size_t>(i) * channels + c] = value(i, c);
    CaptureSampleBuffer b;
    b.format = CaptureStreamDescription{rate, CaptureStreamDescription::linearPCM, CaptureStreamDescription::flagFloat,
                                        32, static_cast<std::uint32_t>(channels)};
    b.sampleCount = frames;
    // The byte size is the sample count times 4, so 960 floats give 3840 bytes.
    b.buffers.push_back(CaptureAudioBuffer{static_cast<std::uint32_t>(channels), samples->data(),
                                           static_cast<std::uint32_t>(samples->size() * sizeof(float))});
    // The shared storage keeps the vector alive, so the data pointer stays valid for as long as
    // any copy of the buffer exists.
    b.storage = samples;
    return b;
}

} // namespace qv::test
