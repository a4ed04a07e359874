/*
 * Loads the LiveKit core, feeds its events into one queue and runs them in order on a single
 * dispatch thread. Synchronous requests serialise a protobuf request, call the core, then parse
 * and free its response buffer. Asynchronous requests register a Pending under a fresh id before
 * sending, and dispatch matches the callback event back to it by async_id. Room and audio-stream
 * events are routed by handle through maps guarded by routesMutex_, and handles in events nobody
 * claims are dropped. The static `current` pointer links the C callback to the live client, and
 * the destructor must dispose the core before unhooking it, failing pending requests and stopping
 * the dispatcher.
 */
#include "platform/room/livekit/FfiClient.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <future>

// The core keeps process-wide runtime state (its async runtime, libwebrtc) for the life of the process;
// those allocations are not ours to free, so leak reports inside it are noise.
extern "C" const char* __lsan_default_suppressions() { return "leak:liblivekit_ffi.so\n"; }

namespace qv::lk {

namespace {

// entry enqueues while holding this lock, and the destructor clears `current` under it, so a
// callback in progress finishes enqueueing before the client stops accepting events.
std::mutex entryMutex;            // guards `current` against the client going away mid-event
FfiClient* current = nullptr;     // the client the core's callback feeds
// Checked by request and dropHandle; the constructor clears it again so a client created after an
// earlier one was destroyed can work.
std::atomic<bool> disposed{false}; // after disposal no handle may be dropped

// Casts the resolved address to the function pointer type F; a missing symbol throws
// notInitialised with its name.
template <class F> F symbol(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) throw MediaError(MediaErrorKind::notInitialised, std::string("the media core lacks ") + name);
    return reinterpret_cast<F>(p);
}

} // namespace

// readlink writes no terminator, so n is used as the length and one byte is held back. Example:
// /opt/app/console yields /opt/app/liblivekit_ffi.so.
std::string coreBesideProgram() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw MediaError(MediaErrorKind::notInitialised, "cannot locate the running program");
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1) + "liblivekit_ffi.so";
}

// A relative path is refused, so only the exact file named is loaded.
CoreFunctions loadCore(const std::string& libraryPath) {
    if (libraryPath.empty() || libraryPath.front() != '/')
        throw MediaError(MediaErrorKind::notInitialised, "the media core path must be absolute");
    // RTLD_NOW resolves every symbol at load, so an incomplete core fails here rather than on a
    // later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* lib = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        throw MediaError(MediaErrorKind::notInitialised,
                         "cannot load the media core: " + std::string(why ? why : libraryPath));
    }
    // Never dlclose: the core's threads live until the process ends.
    CoreFunctions f;
    f.initialize = symbol<decltype(f.initialize)>(lib, "livekit_ffi_initialize");
    f.request = symbol<decltype(f.request)>(lib, "livekit_ffi_request");
    f.dropHandle = symbol<decltype(f.dropHandle)>(lib, "livekit_ffi_drop_handle");
    f.dispose = symbol<decltype(f.dispose)>(lib, "livekit_ffi_dispose");
    return f;
}

// reset drops the handle this object held before taking over other's id. other is left with id 0,
// so its destructor drops nothing.
FfiHandle& FfiHandle::operator=(FfiHandle&& other) noexcept {
    if (this != &other) {
        reset();
        client_ = other.client_;
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// A zero id or a missing client drops nothing. After disposal FfiClient::dropHandle returns false
// without calling the core.
void FfiHandle::reset() {
    if (id_ != 0 && client_) client_->dropHandle(id_);
    id_ = 0;
}

// `current` is set before the dispatcher starts and before initialize, so events the core sends
// during initialisation are queued and not lost.
FfiClient::FfiClient(CoreFunctions core) : core_(core) {
    {
        std::lock_guard lock(entryMutex);
        current = this;
    }
    disposed = false;
    dispatcher_ = std::thread([this] { dispatchLoop(); });
    core_.initialize(&FfiClient::entry, true, "cpp", "quorvel-1");
}

// Order matters. disposed is set first, so no handle drop reaches the core during or after
// dispose. `current` is cleared next, so late callbacks are discarded. Pending requests then fail
// as cancelled on this thread. Last, the dispatcher drains what is already queued and is joined.
FfiClient::~FfiClient() {
    disposed = true; // handles still held anywhere are the core's to free from here on
    core_.dispose();
    {
        std::lock_guard lock(entryMutex);
        current = nullptr;
    }
    failAllPending(MediaError(MediaErrorKind::cancelled, "the media client was shut down"));
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    dispatcher_.join();
}

namespace {
std::mutex sharedMutex;
// The instance is only ever freed by shutdownShared.
FfiClient* sharedClient = nullptr; // deliberately never destroyed by a static destructor
// Holds the first load failure, so later calls rethrow it without trying to load again.
std::optional<MediaError> sharedError;
} // namespace

// Construction runs under sharedMutex, so concurrent first calls build a single client.
FfiClient& FfiClient::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedClient) return *sharedClient;
    if (sharedError) throw *sharedError;
    try {
        sharedClient = new FfiClient(loadCore(coreBesideProgram()));
    } catch (const MediaError& e) {
        sharedError = e;
        throw;
    }
    return *sharedClient;
}

bool FfiClient::shutdownShared(std::chrono::milliseconds limit) {
    FfiClient* client;
    {
        std::lock_guard lock(sharedMutex);
        // Once the pointer is taken, later shared() calls throw cancelled instead of building a
        // new client.
        client = std::exchange(sharedClient, nullptr);
        if (client) sharedError = MediaError(MediaErrorKind::cancelled, "the media client was shut down");
    }
    if (!client) return true;
    // The core's disposal may hang on a stalled network; the caller decides how long to wait.
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    // The shared promise keeps the signal alive for the detached thread. If the limit passes
    // first, this returns false and deletion continues in the background.
    std::thread([client, finished] {
        delete client;
        finished->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

// A zero return from the core means failure. A nonzero one owns the response buffer and is dropped
// exactly once, whether or not parsing succeeds.
proto::FfiResponse FfiClient::request(const proto::FfiRequest& req) {
    if (disposed) throw MediaError(MediaErrorKind::cancelled, "the media client was shut down");
    std::string bytes;
    if (!req.SerializePartialToString(&bytes)) throw MediaError(MediaErrorKind::other, "request not encodable");
    const std::uint8_t* resPtr = nullptr;
    std::size_t resLen = 0;
    std::uint64_t handle =
        core_.request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &resPtr, &resLen);
    proto::FfiResponse response;
    bool ok = handle != 0 && resPtr && response.ParsePartialFromArray(resPtr, static_cast<int>(resLen));
    if (handle != 0) core_.dropHandle(handle); // the response buffer is ours to free, once
    if (!ok) throw MediaError(MediaErrorKind::other, "the media core refused the request");
    return response;
}

// The Pending entry exists before the request is sent, so a callback that reaches the dispatch
// thread before request returns still finds its handler. If sending throws, the entry is erased
// and the error propagates.
std::uint64_t FfiClient::requestAsync(proto::FfiRequest& req, const std::function<void(std::uint64_t)>& setId,
                                      EventHandler handler, std::function<void(const MediaError&)> failed) {
    std::uint64_t id;
    {
        std::lock_guard lock(routesMutex_);
        id = nextAsyncId_++;
        pending_[id] = Pending{std::move(handler), std::move(failed)};
    }
    setId(id);
    try {
        request(req);
    } catch (...) {
        std::lock_guard lock(routesMutex_);
        pending_.erase(id);
        throw;
    }
    return id;
}

// Returns false for id 0 or after disposal; otherwise returns the core's answer.
bool FfiClient::dropHandle(std::uint64_t id) {
    if (id == 0 || disposed) return false;
    return core_.dropHandle(id);
}

void FfiClient::addRoomRoute(std::uint64_t roomHandle, EventHandler handler) {
    std::lock_guard lock(routesMutex_);
    roomRoutes_[roomHandle] = std::move(handler);
}

void FfiClient::removeRoomRoute(std::uint64_t roomHandle) {
    std::lock_guard lock(routesMutex_);
    roomRoutes_.erase(roomHandle);
}

void FfiClient::addAudioStreamRoute(std::uint64_t streamHandle, PcmHandler handler) {
    std::lock_guard lock(routesMutex_);
    audioRoutes_[streamHandle] = std::move(handler);
}

void FfiClient::removeAudioStreamRoute(std::uint64_t streamHandle) {
    std::lock_guard lock(routesMutex_);
    audioRoutes_.erase(streamHandle);
}

// Jobs share the event queue, so they run in the order they arrive relative to events.
void FfiClient::post(std::function<void()> job) {
    Item item;
    item.job = std::move(job);
    enqueue(std::move(item));
}

// Parsing happens outside the lock. An undecodable event is dropped without notice.
void FfiClient::entry(const std::uint8_t* data, std::size_t len) {
    Item item;
    item.event.emplace();
    // Partial: a field the core leaves unset must not cost us the whole event.
    if (!item.event->ParsePartialFromArray(data, static_cast<int>(len))) return;
    std::lock_guard lock(entryMutex);
    if (current) current->enqueue(std::move(item));
}

void FfiClient::enqueue(Item item) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(item));
    }
    queueWake_.notify_one();
}

// busy_ covers an item already popped but still running, so an empty queue alone does not end the
// wait.
void FfiClient::drain() {
    std::unique_lock lock(queueMutex_);
    queueIdle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

// The lock is released while an item runs, so entry and post can keep enqueueing. After stopping_
// is set, items already queued still run, and the loop returns only once the queue is empty.
void FfiClient::dispatchLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueWake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            if (stopping_) return;
            continue;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            if (item.event)
                dispatch(*item.event);
            else if (item.job)
                item.job();
        } catch (...) {
            // A throwing completion must not take the dispatch thread, and every later event, with it.
        }
        lock.lock();
        busy_ = false;
        if (queue_.empty()) queueIdle_.notify_all();
    }
}

namespace {
// The request id an asynchronous callback answers, if the event is one.
std::optional<std::uint64_t> asyncIdOf(const proto::FfiEvent& e) {
    using E = proto::FfiEvent;
    // Only these callback kinds carry a request id; any other event is routed by handle below.
    switch (e.message_case()) {
    case E::kConnect: return e.connect().async_id();
    case E::kDisconnect: return e.disconnect().async_id();
    case E::kDispose: return e.dispose().async_id();
    case E::kPublishTrack: return e.publish_track().async_id();
    case E::kUnpublishTrack: return e.unpublish_track().async_id();
    case E::kGetStats: return e.get_stats().async_id();
    case E::kCaptureAudioFrame: return e.capture_audio_frame().async_id();
    default: return std::nullopt;
    }
}
} // namespace

void FfiClient::dispatch(const proto::FfiEvent& event) {
    using E = proto::FfiEvent;
    if (event.message_case() == E::kLogs) return; // captured and dropped: we keep no log
    // A core panic fails every outstanding request with its message; the routes stay registered.
    if (event.message_case() == E::kPanic) {
        failAllPending(MediaError(MediaErrorKind::other, "the media core failed: " + event.panic().message()));
        return;
    }
    // The Pending entry is taken out and erased under the lock and run outside it, so each id is
    // answered at most once, and a handler may call requestAsync without deadlocking on the
    // non-recursive mutex.
    if (auto id = asyncIdOf(event)) {
        Pending pending;
        {
            std::lock_guard lock(routesMutex_);
            auto it = pending_.find(*id);
            // This also covers callbacks for ids already cleared by failAllPending.
            if (it == pending_.end()) {
                // Nobody waits (a callback after disposal of its owner): free what it carries.
                if (event.has_publish_track() && event.publish_track().has_publication())
                    dropHandle(event.publish_track().publication().handle().id());
                if (event.has_connect() && event.connect().has_result()) {
                    const auto& r = event.connect().result();
                    dropHandle(r.room().handle().id());
                    dropHandle(r.local_participant().handle().id());
                    for (const auto& p : r.participants()) {
                        dropHandle(p.participant().handle().id());
                        for (const auto& pub : p.publications()) dropHandle(pub.handle().id());
                    }
                }
                return;
            }
            pending = std::move(it->second);
            pending_.erase(it);
        }
        pending.handler(event);
        return;
    }
    // The route is copied under the lock and called outside it, so a handler may remove its own
    // route.
    if (event.has_room_event()) {
        EventHandler route;
        {
            std::lock_guard lock(routesMutex_);
            auto it = roomRoutes_.find(event.room_event().room_handle());
            if (it != roomRoutes_.end()) route = it->second;
        }
        if (route)
            route(event);
        else
            dropUnclaimed(event.room_event());
        return;
    }
    if (event.has_audio_stream_event()) {
        dispatchAudioStream(event.audio_stream_event());
        return;
    }
    if (event.has_video_stream_event() && event.video_stream_event().has_frame_received()) {
        dropHandle(event.video_stream_event().frame_received().buffer().handle().id()); // we render no video
        return;
    }
}

// The samples are copied before the frame handle is dropped, because data_ptr points into memory
// that handle owns. Example: 480 samples per channel × 2 channels gives 960 int16 values, 1920
// bytes.
void FfiClient::dispatchAudioStream(const proto::AudioStreamEvent& event) {
    if (!event.has_frame_received()) return;
    const auto& frame = event.frame_received().frame();
    const auto& info = frame.info();
    PcmHandler route;
    {
        std::lock_guard lock(routesMutex_);
        auto it = audioRoutes_.find(event.stream_handle());
        if (it != audioRoutes_.end()) route = it->second;
    }
    std::vector<std::int16_t> samples;
    std::size_t count = std::size_t(info.samples_per_channel()) * info.num_channels();
    if (route && info.data_ptr() != 0 && count > 0) {
        samples.resize(count);
        std::memcpy(samples.data(), reinterpret_cast<const void*>(info.data_ptr()), count * sizeof(std::int16_t));
    }
    dropHandle(frame.handle().id()); // the frame is freed whether or not anyone claimed it
    // pcm points into the local vector, so it is valid only during this call.
    if (!route || samples.empty()) return;
    AudioPcm pcm{samples.data(), info.samples_per_channel(), static_cast<int>(info.sample_rate()),
                 static_cast<int>(info.num_channels())};
    route(pcm);
}

// Each owned handle a room event can carry is dropped; a handle field that is not set reads as id
// 0, which dropHandle ignores.
void FfiClient::dropUnclaimed(const proto::RoomEvent& e) {
    if (e.has_participant_connected()) dropHandle(e.participant_connected().info().handle().id());
    if (e.has_track_published()) dropHandle(e.track_published().publication().handle().id());
    if (e.has_track_subscribed()) dropHandle(e.track_subscribed().track().handle().id());
    if (e.has_local_track_republished()) dropHandle(e.local_track_republished().publication_handle());
    if (e.has_byte_stream_opened()) dropHandle(e.byte_stream_opened().reader().handle().id());
    if (e.has_text_stream_opened()) dropHandle(e.text_stream_opened().reader().handle().id());
}

// The map is swapped out under the lock and the failures run outside it; an entry without `failed`
// is discarded silently.
void FfiClient::failAllPending(const MediaError& error) {
    std::map<std::uint64_t, Pending> pending;
    {
        std::lock_guard lock(routesMutex_);
        pending.swap(pending_);
    }
    for (auto& [id, p] : pending)
        if (p.failed) p.failed(error);
}

} // namespace qv::lk
