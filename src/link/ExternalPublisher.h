#pragma once

#include "audio/PcmBuffer.h"
#include "core/SerialQueue.h"
#include "platform/process/ChildProcess.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv {

// The console's side of the distribution engine: starts the engine program as a child, writes the
// configuration line and then one frame per capture delivery to its standard input, and keeps the last
// state the engine reported on its standard output. Frames flow only while the state is "ready" or "live".
class ExternalPublisher final {
public:
    // One capture buffer as send() reads it: only its first channel is framed.
    struct Channel {
        double sampleRate = 0;
        std::uint32_t frameLength = 0;
        const float* samples = nullptr; // first channel; null when the buffer holds no float data
    };

    static constexpr const char* kWriterLabel = "it.quorvel.external.writer";
    static constexpr int kWriteSlots = 8;
    static constexpr std::size_t kOutputLimit = 8192;

    // resources: the application's resources directory, empty when it has none. The engine program is
    // expected at "Distribution/QuorvelDistribution" inside it.
    explicit ExternalPublisher(std::filesystem::path resources, std::shared_ptr<ProcessLauncher> launcher = nullptr);
    ~ExternalPublisher();
    ExternalPublisher(const ExternalPublisher&) = delete;
    ExternalPublisher& operator=(const ExternalPublisher&) = delete;

    // Stores the pair for the following frames when both lie in the engine's ranges; otherwise ignored.
    void updateAutofloor(double threshold, double hold);
    // Stops any running engine, starts a new one and writes its configuration line. Throws AudioFailure.
    void start(const std::string& url, const std::string& token, const std::map<std::string, std::string>& modes,
               const std::vector<std::string>& codes, double threshold, double hold);
    // Stops the engine, if any; always leaves the state "stopped".
    void stop();
    // One capture delivery (floor first, then one buffer per language), on the capture queue. Never
    // blocks, never throws; dropped unless the engine is "ready" or "live".
    void send(std::span<const Channel> buffers);
    // The capture's external sink: the first channel of each buffer; int16 buffers carry no float data.
    void send(const std::vector<PcmBuffer>& buffers);

    std::string state() const;
    // Waits until every frame write queued so far has ended and given its slot back. Never call it from
    // the writer queue.
    void drainWrites();
    double threshold() const;
    double hold() const;

private:
    struct Core;

    std::filesystem::path resources_;
    std::shared_ptr<ProcessLauncher> launcher_;
    std::shared_ptr<Core> core_;
    SerialQueue writer_{kWriterLabel}; // declared last: destroyed first, after stop() has ended the engine
};

} // namespace qv
