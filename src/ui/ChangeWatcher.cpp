/*
 * Reduces each studio snapshot to the values the change handlers watch and runs the handlers whose
 * values moved. WatchedValues::of copies the routes' channels, enabled flags and ids, the output
 * and input devices, the floor channel and the capture and video flags. schedule posts at most one
 * evaluate per pending turn; the weak pointer to alive_, nulled in the destructor, makes an
 * evaluate queued after destruction do nothing. prime should run first; otherwise the first
 * evaluate only records the values.
 */
#include "ui/ChangeWatcher.h"

namespace qv::ui {

WatchedValues WatchedValues::of(const StudioSnapshot& s) {
    WatchedValues w;
    for (const Route& r : s.console.config.routes) {
        w.channels.push_back(r.channel);
        w.enabled.push_back(r.enabled());
        w.ids.push_back(r.id);
    }
    w.outputUID = s.console.config.outputUID;
    w.inputUID = s.console.config.inputUID;
    w.inputChannel = s.console.config.floorChannel();
    w.capturing = s.console.capturing;
    w.videoActive = s.video.active;
    return w;
}

ChangeWatcher::ChangeWatcher(Executor& executor, std::function<StudioSnapshot()> read, WatchHandlers& handlers)
    : executor_(executor), read_(std::move(read)), handlers_(handlers), alive_(std::make_shared<ChangeWatcher*>(this)) {}

ChangeWatcher::~ChangeWatcher() { *alive_ = nullptr; }

void ChangeWatcher::prime() { previous_ = WatchedValues::of(read_()); }

void ChangeWatcher::schedule() {
    if (pending_) return;
    pending_ = true;
    executor_.post([weak = std::weak_ptr<ChangeWatcher*>(alive_)] {
        if (auto self = weak.lock(); self && *self) (*self)->evaluate();
    });
}

void ChangeWatcher::evaluate() {
    pending_ = false;
    const StudioSnapshot s = read_();
    const WatchedValues now = WatchedValues::of(s);
    if (!previous_) {
        previous_ = now;
        return;
    }
    const WatchedValues before = *previous_;
    previous_ = now;
    const bool inSession = s.link.sessionActive;
    // Each of the four routing changes calls the handlers on its own, so a change to both channels
    // and ids calls stopTone, and in a session startDisconnect, twice.
    const bool routing[] = {before.channels != now.channels, before.enabled != now.enabled, before.ids != now.ids,
                            before.outputUID != now.outputUID};
    for (bool changed : routing) {
        if (!changed) continue;
        handlers_.stopTone();
        if (inSession) handlers_.startDisconnect();
    }
    if (before.inputUID != now.inputUID) handlers_.stopInput();
    if (before.inputChannel != now.inputChannel) handlers_.stopInput();
    // Only a fall from capturing to not capturing during a session counts as a lost input;
    // starting the capture calls nothing.
    if (before.capturing != now.capturing && !now.capturing && inSession) handlers_.startInputLost();
    if (before.videoActive != now.videoActive && !now.videoActive && inSession && !s.console.config.externalModeOn())
        handlers_.startInputLost();
}

} // namespace qv::ui
