#pragma once

#include "platform/audio/OutputUnit.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// Output units in memory. A test sets the devices' current channel counts and physical formats, makes
// any step fail with a status, and drives the render callback of a started unit itself.
class FakeOutputHardware : public OutputHardware {
public:
    struct Unit;

    // Current outputs per device uid (0 for unknown devices).
    std::map<std::string, int> channels;
    OutputPhysicalFormat physical{48000.0, 8};
    bool component = true;
    bool yieldNoInstance = false;
    // Step name (as the operator texts name it) → status to fail it with.
    std::map<std::string, std::int32_t> failures;
    // Every call, in order: "create", step names, "stop", "uninitialize", "dispose".
    std::vector<std::string> calls;
    int unitsCreated = 0;
    int unitsAlive = 0;
    // Runs inside every step, once it is recorded: a test acts there as the real-time thread would.
    std::function<void(const std::string& step)> duringStep;

    int outputChannels(const std::string& uid) override;
    bool hasComponent() override { return component; }
    std::int32_t createUnit(std::unique_ptr<OutputUnit>& unit) override;

    // The most recently created unit that is still alive, or null.
    Unit* current() { return current_; }

    // Drives one render callback of the current started unit with `frames` frames in `buffers`
    // (one per channel, each `frames` long unless sized already). Returns its status, or -1 when no unit runs.
    std::int32_t render(std::uint32_t frames, std::vector<std::vector<float>>& buffers);

    struct Unit : OutputUnit {
        FakeOutputHardware* owner = nullptr;
        std::string uid;
        int channel = 0;
        double clientRate = 0.0;
        int clientChannels = 0;
        std::vector<std::int32_t> map;
        OutputRenderCallback callback = nullptr;
        void* context = nullptr;
        bool running = false;

        ~Unit() override;
        std::int32_t step(const char* name);
        std::int32_t enableOutput() override { return step("Abilitazione uscita"); }
        std::int32_t disableInput() override { return step("Disabilitazione ingresso"); }
        std::int32_t selectDevice(const std::string& u, int c) override;
        std::int32_t readPhysicalFormat(OutputPhysicalFormat& format) override;
        std::int32_t setClientFormat(double rate, int n) override;
        std::int32_t setChannelMap(const std::vector<std::int32_t>& m) override;
        std::int32_t setRenderCallback(OutputRenderCallback cb, void* ctx) override;
        std::int32_t initialize() override { return step("Inizializzazione uscita"); }
        std::int32_t start() override;
        std::int32_t stop() override;
        std::int32_t uninitialize() override;
    };

private:
    Unit* current_ = nullptr;
};

} // namespace qv::test
