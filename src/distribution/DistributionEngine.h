#pragma once

#include "core/Executor.h"
#include "core/Task.h"
#include "distribution/Bounded.h"
#include "distribution/EngineConfig.h"
#include "distribution/FrameProcessor.h"
#include "distribution/FrameQueue.h"
#include "distribution/InputStream.h"
#include "distribution/PendingAudio.h"
#include "distribution/StatusOutput.h"
#include "distribution/TrackPacer.h"
#include "platform/room/EngineRoom.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

// The limits the engine puts around each step of a run.
struct EngineLimits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds publish{8000};
    std::chrono::milliseconds handOver{500};
    std::chrono::milliseconds disconnect{5000};
    double frameGapSeconds = 3.0;
    std::chrono::milliseconds poll{5};
    double audienceIntervalSeconds = 1.0;
    PacingRule pacing = {};
};

inline constexpr std::string_view kSelfTestPass = "PASS: bundled native RTC and three independent audio sources\n";

struct EngineEnvironment {
    Executor& executor; // the main loop: the engine runs on it alone
    InputStream& input;
    StatusOutput& output;
    EngineMediaClient& media;
    // Starts the reader's body on its own thread (the process never waits for it).
    std::function<void(std::function<void()>)> startReader;
    // Called when clean-up begins (the program arms its last-resort deadline there).
    std::function<void()> cleanupStarted = [] {};
    // A line for whoever watches the engine's log (the program's standard error); the console reads
    // none of it.
    std::function<void(std::string_view)> diagnostic = [](std::string_view) {};
    EngineLimits limits = {};
};

// One run of the engine: configuration, "ready", the room, publication, the frame loop and clean-up.
class DistributionEngine {
public:
    explicit DistributionEngine(EngineEnvironment env);
    ~DistributionEngine();

    // Ends only by throwing: every end of a run is a failure, which the top level reports as "error".
    Task<void> run();

    // The interrupt signal reached the main loop: the run ends through its clean-up.
    void interrupt() { interruption_.request(); }

    // For the reader thread and for tests that feed frames in its place.
    FrameQueue& queue() { return queue_; }
    OneWayFlag& dead() { return dead_; }
    const OneWayFlag& armed() const { return armed_; }
    // Spans dropped so far to keep the backlog within its bound.
    std::uint64_t droppedSteps() const { return droppedSteps_; }
    // Audio made for the tracks and not yet handed to their sources.
    double pendingSeconds() const { return double(pending_.samples()) / double(kTrackRate); }

private:
    class Listener;

    Task<void> connectAndStream(EngineConfig& config);
    void shedStep(double least);
    Task<void> handOverRound();
    Task<void> cleanUp();
    void checkInterrupted() const;

    EngineEnvironment env_;
    FrameQueue queue_;
    OneWayFlag dead_;
    OneWayFlag armed_;
    Interruption interruption_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<EngineRoom> room_;
    std::vector<std::shared_ptr<EngineAudioSource>> sources_; // in creation order
    PendingAudio pending_;
    TrackPacer pacer_;
    std::uint64_t droppedSteps_ = 0;
};

// Three sources, one silent 10 ms frame each, then the pass line. Throws on any failure.
Task<void> selfTest(Executor& executor, EngineMediaClient& media, StatusOutput& output,
                    std::chrono::milliseconds handOverLimit = std::chrono::milliseconds(500));

} // namespace qv
