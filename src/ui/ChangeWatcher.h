#pragma once

#include "core/Executor.h"
#include "ui/StudioSnapshot.h"

#include <functional>
#include <optional>
#include <vector>

namespace qv::ui {

// The values the window's change handlers watch, absent values read as the console reads them.
struct WatchedValues {
    std::vector<int> channels;
    std::vector<bool> enabled;
    std::vector<QUuid> ids;
    std::string outputUID;
    std::string inputUID;
    int inputChannel = 1;
    bool capturing = false;
    bool videoActive = false;
    static WatchedValues of(const StudioSnapshot& s);
};

// What the handlers do when they run.
class WatchHandlers {
public:
    virtual ~WatchHandlers() = default;
    virtual void stopTone() = 0;
    virtual void stopInput() = 0;
    // Each starts a main-thread task and returns at once.
    virtual void startDisconnect() = 0;
    virtual void startInputLost() = 0;
};

// The change handlers: re-evaluated once per turn of the event loop after a model changed, never inside
// the model's signal, so an action's own tasks are queued before the ones its changes cause.
class ChangeWatcher {
public:
    ChangeWatcher(Executor& executor, std::function<StudioSnapshot()> read, WatchHandlers& handlers);
    ~ChangeWatcher();
    // Records the current values without running any handler (the window's first show).
    void prime();
    // Schedules one evaluation; several calls in one turn give one evaluation.
    void schedule();
    // Compares with the previous values and runs every matching handler.
    void evaluate();

private:
    Executor& executor_;
    std::function<StudioSnapshot()> read_;
    WatchHandlers& handlers_;
    std::optional<WatchedValues> previous_;
    bool pending_ = false;
    std::shared_ptr<ChangeWatcher*> alive_;
};

} // namespace qv::ui
