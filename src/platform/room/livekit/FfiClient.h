#pragma once

// The one place that calls the LiveKit core's C ABI. Everything else speaks protobuf to this class.
//
// Threads: the core calls `entry` on its own threads; entry only decodes the event and queues it. One
// dispatch thread of ours ("the client's thread") then runs the handlers in order, so a handler may call
// back into the core and the core's threads are never held up by ours.

#include "ffi.pb.h"
#include "platform/room/MediaError.h"
#include "platform/room/RoomClient.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::lk {

namespace proto = livekit::proto;

// The core's four entry points.
struct CoreFunctions {
    using Callback = void (*)(const std::uint8_t* data, std::size_t len);
    void (*initialize)(Callback callback, bool captureLogs, const char* sdk, const char* sdkVersion) = nullptr;
    std::uint64_t (*request)(const std::uint8_t* data, std::size_t len, const std::uint8_t** resPtr,
                             std::size_t* resLen) = nullptr;
    bool (*dropHandle)(std::uint64_t handle) = nullptr;
    void (*dispose)() = nullptr;
};

// Loads the core with dlopen from an absolute path; throws MediaError(notInitialised).
CoreFunctions loadCore(const std::string& libraryPath);
// liblivekit_ffi.so in the directory of the running program (read from /proc/self/exe).
std::string coreBesideProgram();

class FfiClient;

// An owned handle of the core: dropped exactly once, when the last owner lets go of it.
class FfiHandle {
public:
    FfiHandle() = default;
    FfiHandle(FfiClient& client, std::uint64_t id) : client_(&client), id_(id) {}
    FfiHandle(FfiHandle&& other) noexcept : client_(other.client_), id_(std::exchange(other.id_, 0)) {}
    FfiHandle& operator=(FfiHandle&& other) noexcept;
    FfiHandle(const FfiHandle&) = delete;
    FfiHandle& operator=(const FfiHandle&) = delete;
    ~FfiHandle() { reset(); }

    std::uint64_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset();

private:
    FfiClient* client_ = nullptr;
    std::uint64_t id_ = 0;
};

class FfiClient {
public:
    using EventHandler = std::function<void(const proto::FfiEvent&)>;
    using PcmHandler = std::function<void(const AudioPcm&)>;

    // Initialises the core (capture_logs on; logs are dropped) and starts the dispatch thread.
    explicit FfiClient(CoreFunctions core);
    ~FfiClient(); // disposes the core
    FfiClient(const FfiClient&) = delete;
    FfiClient& operator=(const FfiClient&) = delete;

    // The process-wide client, loaded on first use from beside the program. Throws MediaError when the
    // core cannot be loaded; later calls throw the same error again.
    static FfiClient& shared();
    // Disposes the shared client, if loaded (orderly shutdown), waiting at most `limit`; false when the
    // core took longer. Pending completions fail as cancelled.
    static bool shutdownShared(std::chrono::milliseconds limit);

    // Synchronous request. Throws MediaError(other) when the core refuses it.
    proto::FfiResponse request(const proto::FfiRequest& req);
    // Asynchronous request: `handler` is registered under a fresh id of ours before the request is sent
    // and later receives the callback event (or, at disposal, no event: see `failed`). The id is written
    // into the request by `setId`. Throws MediaError when sending fails (the handler is then dropped).
    std::uint64_t requestAsync(proto::FfiRequest& req, const std::function<void(std::uint64_t)>& setId,
                               EventHandler handler, std::function<void(const MediaError&)> failed);
    bool dropHandle(std::uint64_t id);

    // Room events of one room handle, in order, on the dispatch thread.
    void addRoomRoute(std::uint64_t roomHandle, EventHandler handler);
    void removeRoomRoute(std::uint64_t roomHandle);
    // Decoded PCM of one audio stream, copied out of the core's frame, whose handle is then dropped.
    void addAudioStreamRoute(std::uint64_t streamHandle, PcmHandler handler);
    void removeAudioStreamRoute(std::uint64_t streamHandle);

    // Runs a job on the dispatch thread (completions of synchronous operations go this way).
    void post(std::function<void()> job);

    // The entry the core calls; tests pass serialised synthetic events through it too.
    static void entry(const std::uint8_t* data, std::size_t len);

    // Frees the owned handles a room event carries, when nobody takes them.
    void dropUnclaimed(const proto::RoomEvent& event);

    // Waits until every event and job queued so far has been dispatched (tests).
    void drain();

private:
    struct Pending {
        EventHandler handler;
        std::function<void(const MediaError&)> failed;
    };
    struct Item {
        std::optional<proto::FfiEvent> event;
        std::function<void()> job;
    };

    void enqueue(Item item);
    void dispatchLoop();
    void dispatch(const proto::FfiEvent& event);
    void dispatchAudioStream(const proto::AudioStreamEvent& event);
    void failAllPending(const MediaError& error);

    CoreFunctions core_;
    std::mutex routesMutex_;
    std::uint64_t nextAsyncId_ = 1;
    std::map<std::uint64_t, Pending> pending_;
    std::map<std::uint64_t, EventHandler> roomRoutes_;
    std::map<std::uint64_t, PcmHandler> audioRoutes_;

    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::condition_variable queueIdle_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread dispatcher_;
};

} // namespace qv::lk
