#pragma once

#include "audio/InputBufferReader.h"
#include "audio/MeterReading.h"
#include "audio/PcmBuffer.h"
#include "core/SerialQueue.h"
#include "core/Task.h"
#include "core/Uptime.h"
#include "platform/audio/CaptureHardware.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// Captures the input card and works on every captured block on its serial queue: extracts the floor
// channel (and, in external mode, one channel per external language) as mono float buffers, meters
// them and hands them to the floor and external sinks.
class InputCapture {
public:
    using Sink = InputBufferReader::Sink;
    using ExternalSink = std::function<void(const std::vector<PcmBuffer>&)>;

    static constexpr const char* queueLabel = "it.zarvoli.regia.input";

    using Clock = std::function<double()>;

    // `clock` gives the uptime stamped on readings (the executor's clock in tests).
    explicit InputCapture(CaptureHardware& hardware, Clock clock = uptimeSeconds);
    // Stops any session, then lets the queue finish what it holds.
    ~InputCapture();
    InputCapture(const InputCapture&) = delete;
    InputCapture& operator=(const InputCapture&) = delete;

    // Take effect from the next captured block on.
    void setSink(Sink sink);
    void setExternalSink(ExternalSink sink);

    // Main thread. `channel` and `external` are 1-based; `external` is empty outside external mode.
    // Runs the set-up on the queue and throws its AudioFailure.
    Task<void> start(std::string uid, int channel, std::vector<int> external);
    // Posts the stop and returns at once.
    void stop();

    // The console's periodic read: the interval reading (then a new interval begins) and the latest
    // external readings, floor first.
    struct Take {
        MeterReading reading;
        std::vector<MeterReading> externalReadings;
    };
    Take takeReading();

    SerialQueue& queue() { return queue_; }

private:
    std::function<void(Resumer<void>)> startOnQueue(std::string uid, int channel, std::vector<int> external);
    void startJob(const std::string& uid, int channel, const std::vector<int>& external);
    void stopJob();
    void captured(std::uint64_t session, const CaptureSampleBuffer& buffer);
    void publish(const MeterReading& reading);

    CaptureHardware& hardware_;
    Clock clock_;
    // Queue-only state.
    Sink sink_;
    ExternalSink externalSink_;
    std::vector<int> externalChannels_;
    std::unique_ptr<CaptureSession> session_;
    std::uint64_t sessionNumber_ = 0; // blocks of any other session are dropped
    int channel_ = 0;
    // Guarded by lock_.
    std::mutex lock_;
    std::vector<MeterReading> externalReadings_;
    MeterReading reading_;
    double intervalPeakDB_ = -80.0;
    // Last, so it is the first member to go: its worker joins before the state above dies.
    SerialQueue queue_;
};

} // namespace qv
