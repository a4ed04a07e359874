/*
 * Implements a scripted camera backend and a camera permission whose answers the test controls.
 * open() checks the device list, then any scripted failure, then the offered sizes, and on success
 * stores a shared record that both the backend and the returned session point to. Frames reach a
 * session only when the test calls deliver() or deliverTo(), which copy the handler under the
 * mutex and call it after unlocking. Stopping a session takes the backend's mutex, so opened() and
 * running() always read a consistent record.
 */
#include "fakes/FakeCamera.h"

#include <algorithm>

namespace qv::fakes {

// The session keeps a raw pointer to the backend's mutex, so the backend must outlive every
// session it returns.
struct FakeCameraBackend::Session : CameraSession {
    std::shared_ptr<Opened> record;
    std::mutex* mutex;
    Session(std::shared_ptr<Opened> r, std::mutex* m) : record(std::move(r)), mutex(m) {}
    // Destroying a session also marks it stopped, so dropping it without calling stop() still
    // makes running() return false.
    ~Session() override { stop(); }
    void stop() override {
        std::lock_guard lock(*mutex);
        record->stopped = true;
    }
    CaptureSize size() const override { return record->size; }
};

std::vector<CameraDevice> FakeCameraBackend::devices() {
    std::lock_guard lock(mutex_);
    return devices_;
}

void FakeCameraBackend::setDevices(std::vector<CameraDevice> list) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(list);
}

void FakeCameraBackend::setSizes(const std::string& id, std::vector<CaptureSize> sizes) {
    std::lock_guard lock(mutex_);
    sizes_[id] = std::move(sizes);
}

void FakeCameraBackend::failAt(const std::string& id, CameraOpenStep step, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[id] = {step, std::move(text)};
}

void FakeCameraBackend::clearFailure(const std::string& id) {
    std::lock_guard lock(mutex_);
    failures_.erase(id);
}

CameraOpenResult FakeCameraBackend::open(const std::string& id, CaptureSize size, CameraFrameHandler onFrame) {
    std::lock_guard lock(mutex_);
    // Every call is counted, including ones that fail below.
    ++attempts_;
    CameraOpenResult r;
    // The device check comes first, so failAt() on an id missing from setDevices() still reports
    // deviceMissing.
    const bool present = std::any_of(devices_.begin(), devices_.end(), [&](auto& d) { return d.id == id; });
    if (!present) {
        r.failedStep = CameraOpenStep::deviceMissing;
        return r;
    }
    if (auto it = failures_.find(id); it != failures_.end()) {
        r.failedStep = it->second.first;
        r.platformText = it->second.second;
        return r;
    }
    // A setSizes() entry with an empty list is used as it is, so a largest request is refused
    // instead of falling back to the defaults.
    auto sizesIt = sizes_.find(id);
    const std::vector<CaptureSize> offered =
        sizesIt != sizes_.end() ? sizesIt->second : std::vector<CaptureSize>{{1920, 1080}, {1280, 720}};
    CaptureSize chosen = size;
    if (size.largest()) {
        if (offered.empty()) {
            r.failedStep = CameraOpenStep::sizeRefused;
            return r;
        }
        // The sizes are compared by pixel count in long long to avoid int overflow; for example
        // 1920×1080 = 2,073,600 beats 1280×720 = 921,600. On a tie, max_element keeps the first
        // size.
        chosen = *std::max_element(offered.begin(), offered.end(), [](CaptureSize a, CaptureSize b) {
            return (long long)a.width * a.height < (long long)b.width * b.height;
        });
    } else if (std::find(offered.begin(), offered.end(), size) == offered.end()) {
        r.failedStep = CameraOpenStep::sizeRefused;
        return r;
    }
    auto record = std::make_shared<Opened>(Opened{id, chosen, false});
    opened_.push_back(record);
    // handlers_ stays index-aligned with opened_, so deliverTo(n) reaches the n-th successful
    // open.
    handlers_.push_back(std::move(onFrame));
    r.session = std::make_unique<Session>(record, &mutex_);
    return r;
}

bool FakeCameraBackend::deliver(VideoFrame frame) {
    CameraFrameHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Only the latest session is considered; earlier sessions are ignored even if they never
        // stopped.
        if (opened_.empty() || opened_.back()->stopped) return false;
        handler = handlers_.back();
    }
    // The handler runs without the lock held, so it may call back into the backend (for example
    // running()) without deadlocking on the non-recursive mutex.
    handler(std::move(frame));
    return true;
}

void FakeCameraBackend::deliverTo(std::size_t session, VideoFrame frame) {
    CameraFrameHandler handler;
    {
        std::lock_guard lock(mutex_);
        // at() throws std::out_of_range past the last successful open; a stopped session's handler
        // is still returned.
        handler = handlers_.at(session);
    }
    handler(std::move(frame));
}

std::vector<FakeCameraBackend::Opened> FakeCameraBackend::opened() const {
    std::lock_guard lock(mutex_);
    std::vector<Opened> out;
    for (const auto& o : opened_) out.push_back(*o);
    return out;
}

int FakeCameraBackend::openAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

bool FakeCameraBackend::running() const {
    std::lock_guard lock(mutex_);
    return !opened_.empty() && !opened_.back()->stopped;
}

void FakeCameraPermission::requestAccess(const std::string& deviceId, std::function<void(bool)> done) {
    asked.push_back(deviceId);
    if (automatic) {
        // An automatic answer is given synchronously, before requestAccess returns, and no pending
        // entry is kept.
        done(*automatic);
        return;
    }
    pending_.push_back(std::move(done));
}

bool FakeCameraPermission::answer(bool granted) {
    if (pending_.empty()) return false;
    auto done = std::move(pending_.front());
    // The request is removed before done runs, so done may call requestAccess or answer again and
    // see the queue already updated.
    pending_.erase(pending_.begin());
    done(granted);
    return true;
}

} // namespace qv::fakes
