#include "link/ExternalPublisher.h"

#include "audio/AudioFailure.h"
#include "core/Generation.h"
#include "core/protocol/EngineProtocol.h"
#include "platform/process/PosixProcess.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qv {

namespace {
constexpr const char* kStopped = "stopped";
constexpr const char* kInitializing = "initializing";
constexpr const char* kStarting = "starting";
constexpr const char* kError = "error";

// The value of "state" when line is a JSON object of strings only that has it.
std::optional<std::string> stateOf(const std::string& line) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    for (const auto& member : value.items())
        if (!member.value().is_string()) return std::nullopt;
    auto it = value.find("state");
    if (it == value.end()) return std::nullopt;
    return it->get<std::string>();
}

// The whole part of a rate as the header carries it; a rate that does not fit reads as 0, which the
// engine refuses.
std::uint32_t wholeRate(double rate) {
    if (!(rate >= 0 && rate < 4294967296.0)) return 0;
    return static_cast<std::uint32_t>(rate);
}
} // namespace

// Everything the handlers and queued writes reach. They hold it weakly and compare the run they were
// bound to with the current one, so work of a stopped or replaced engine is dropped.
struct ExternalPublisher::Core {
    using Slots = std::counting_semaphore<kWriteSlots>;
    mutable std::mutex lock;
    // The write slots of the current engine. Each engine gets its own, so writes stuck on a frozen one
    // never take slots from the next.
    std::shared_ptr<Slots> capacity = std::make_shared<Slots>(kWriteSlots);
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<ProcessInput> input;
    std::shared_ptr<ProcessOutput> output;
    Generation run;             // the identity of process; {} when there is none
    std::string outputData;     // output bytes not yet split into lines
    bool outputOverflow = false; // the pending output broke its bound: later output is discarded unread
    std::string current = kStopped;
    double threshold = -42;
    double hold = 6;

    bool isCurrent(Generation bound) const { return process && run == bound; }

    void handleOutput(Generation bound);
};

void ExternalPublisher::Core::handleOutput(Generation bound) {
    std::lock_guard guard(lock);
    if (!isCurrent(bound)) return;
    char bytes[kOutputLimit];
    auto result = output->read(bytes, sizeof bytes);
    if (result.status == ProcessOutput::Status::WouldBlock) return;
    if (result.status != ProcessOutput::Status::Data) {
        current = kError;
        return;
    }
    if (outputOverflow) {
        current = kError;
        return;
    }
    outputData.append(bytes, result.size);
    if (outputData.size() > kOutputLimit) {
        // Keep the state "error" for good, but hold no more than the bound in memory.
        outputOverflow = true;
        outputData.clear();
        current = kError;
        return;
    }
    for (std::size_t end; (end = outputData.find('\n')) != std::string::npos;) {
        std::string line = outputData.substr(0, end);
        outputData.erase(0, end + 1);
        if (auto state = stateOf(line)) current = std::move(*state);
    }
}

ExternalPublisher::ExternalPublisher(std::filesystem::path resources, std::shared_ptr<ProcessLauncher> launcher)
    : resources_(std::move(resources)),
      launcher_(launcher ? std::move(launcher) : std::make_shared<PosixProcessLauncher>()),
      core_(std::make_shared<Core>()) {}

ExternalPublisher::~ExternalPublisher() { stop(); }

void ExternalPublisher::updateAutofloor(double threshold, double hold) {
    if (!protocol::thresholdInRange(threshold) || !protocol::holdInRange(hold)) return;
    std::lock_guard guard(core_->lock);
    core_->threshold = threshold;
    core_->hold = hold;
}

void ExternalPublisher::start(const std::string& url, const std::string& token,
                              const std::map<std::string, std::string>& modes, const std::vector<std::string>& codes,
                              double threshold, double hold) {
    stop();
    updateAutofloor(threshold, hold);

    std::error_code ignored;
    if (resources_.empty() || !std::filesystem::is_directory(resources_, ignored))
        throw AudioFailure("Motore distribuzione non disponibile.");
    std::filesystem::path engine = resources_ / "Distribution" / "QuorvelDistribution";
    if (!std::filesystem::is_regular_file(engine, ignored) || ::access(engine.c_str(), X_OK) != 0)
        throw AudioFailure("Motore distribuzione non incluso in questa app.");

    std::shared_ptr<ChildProcess> process;
    try {
        process = launcher_->prepare(engine);
    } catch (const std::system_error&) {
        throw AudioFailure("Avvio del motore distribuzione non riuscito.");
    }

    // The raw arguments, even those updateAutofloor refused: the engine judges them. The link builds
    // modes and codes from one list, so each code finds its mode; a code without one gets "", which the
    // engine refuses as it would the mismatch. The token travels only here.
    std::vector<std::pair<std::string, std::string>> languages;
    languages.reserve(codes.size());
    for (const auto& code : codes) {
        auto mode = modes.find(code);
        languages.emplace_back(code, mode == modes.end() ? std::string() : mode->second);
    }
    std::string configuration = protocol::encodeConfigLine(url, token, languages, threshold, hold);

    Generation run = Generation::next();
    {
        std::lock_guard guard(core_->lock);
        core_->current = kInitializing;
        core_->outputData.clear();
        core_->outputOverflow = false;
        core_->process = process;
        core_->input = process->input();
        core_->output = process->output();
        core_->run = run;
        core_->capacity = std::make_shared<Core::Slots>(kWriteSlots);
    }

    std::weak_ptr<Core> weak = core_;
    process->output()->setReadabilityHandler([weak, run] {
        if (auto core = weak.lock()) core->handleOutput(run);
    });
    process->setTerminationHandler([weak, run] {
        auto core = weak.lock();
        if (!core) return;
        std::lock_guard guard(core->lock);
        if (core->isCurrent(run)) core->current = kError;
    });

    try {
        process->launch();
    } catch (const std::system_error&) {
        stop();
        throw AudioFailure("Avvio del motore distribuzione non riuscito.");
    }
    {
        // An engine that already spoke or ended keeps what it reported.
        std::lock_guard guard(core_->lock);
        if (core_->current == kInitializing) core_->current = kStarting;
    }
    // On this thread, before any frame: frames wait for "ready", which the engine sends after this line.
    if (!process->input()->write(configuration.data(), configuration.size())) {
        stop();
        throw AudioFailure("Invio della configurazione al motore distribuzione non riuscito.");
    }
}

void ExternalPublisher::stop() {
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<ProcessInput> input;
    std::shared_ptr<ProcessOutput> output;
    {
        std::lock_guard guard(core_->lock);
        process = std::exchange(core_->process, nullptr);
        input = std::exchange(core_->input, nullptr);
        output = std::exchange(core_->output, nullptr);
        core_->run = Generation{};
        core_->current = kStopped;
    }
    if (output) output->setReadabilityHandler(nullptr);
    // A stopped engine keeps the termination signal pending: the process layer's reaper kills it after
    // its bound, or when the console exits. The close below ends at once a write waiting on an engine
    // that stopped reading.
    if (process && process->isRunning()) process->terminate();
    if (input) input->close();
    if (output) output->close();
}

void ExternalPublisher::send(std::span<const Channel> buffers) {
    std::shared_ptr<ProcessInput> input;
    std::shared_ptr<Core::Slots> slots;
    Generation run;
    float threshold;
    float hold;
    {
        std::lock_guard guard(core_->lock);
        if (core_->current != protocol::kReady && core_->current != protocol::kLive) return;
        if (!core_->input || !core_->process) return;
        input = core_->input;
        slots = core_->capacity;
        run = core_->run;
        threshold = static_cast<float>(core_->threshold);
        hold = static_cast<float>(core_->hold);
    }
    if (buffers.empty()) return;

    auto fail = [this, run] {
        std::lock_guard guard(core_->lock);
        if (core_->isCurrent(run)) core_->current = kError;
    };
    if (!slots->try_acquire()) {
        fail(); // 8 frames are already waiting for the engine
        return;
    }

    const Channel& first = buffers.front();
    std::vector<const float*> channels;
    channels.reserve(buffers.size());
    for (const Channel& buffer : buffers) {
        if (buffer.frameLength != first.frameLength || buffer.sampleRate != first.sampleRate || !buffer.samples) {
            slots->release();
            fail();
            return;
        }
        channels.push_back(buffer.samples);
    }
    protocol::FrameHeader header{wholeRate(first.sampleRate), first.frameLength,
                                 static_cast<std::uint32_t>(buffers.size()), threshold, hold};
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    protocol::appendFrame(*frame, header, channels.data());

    std::weak_ptr<Core> weak = core_;
    writer_.async([weak, run, input = std::move(input), slots, frame] {
        auto core = weak.lock();
        if (!core) {
            slots->release();
            return;
        }
        bool current;
        {
            std::lock_guard guard(core->lock);
            current = core->isCurrent(run);
        }
        // The handle stays valid even if stop() closes it meanwhile: a stale write fails, it never lands
        // on another engine's pipe. A write waits a bounded time for room, and stop() ends it at once.
        if (current && !input->write(frame->data(), frame->size())) {
            std::lock_guard guard(core->lock);
            if (core->isCurrent(run)) core->current = kError;
        }
        slots->release();
    });
}

void ExternalPublisher::drainWrites() {
    writer_.sync([] {});
}

void ExternalPublisher::send(const std::vector<PcmBuffer>& buffers) {
    std::vector<Channel> channels;
    channels.reserve(buffers.size());
    std::vector<std::vector<float>> gathered; // channel 0 of interleaved buffers with several channels
    gathered.reserve(buffers.size());
    for (const PcmBuffer& buffer : buffers) {
        const PcmFormat& format = buffer.format();
        const float* samples = buffer.floatData(0);
        const int stride = format.channelsPerBuffer();
        if (samples && stride > 1) {
            auto& first = gathered.emplace_back(buffer.frameLength());
            for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) first[i] = samples[std::size_t(i) * stride];
            samples = first.data();
        }
        channels.push_back({format.sampleRate, buffer.frameLength(), samples});
    }
    send(std::span<const Channel>(channels));
}

std::string ExternalPublisher::state() const {
    std::lock_guard guard(core_->lock);
    return core_->current;
}

double ExternalPublisher::threshold() const {
    std::lock_guard guard(core_->lock);
    return core_->threshold;
}

double ExternalPublisher::hold() const {
    std::lock_guard guard(core_->lock);
    return core_->hold;
}

} // namespace qv
