/*
 * A scripted core for tests: one process-wide object whose four free functions are handed to the
 * client as its CoreFunctions table. Each request is parsed, recorded, and answered either by the
 * optional answer override or by a default that echoes async ids or hands out fresh handle ids
 * from a counter it shares with handle(). Response buffers stay in responses until dropHandle
 * erases them, and dropping any other id is counted in drops instead. reset() clears the recorded
 * state between tests but leaves nextHandle and captureLogs as they are, so ids keep rising across
 * tests.
 */
#include "ScriptedCore.h"

namespace qv::lk::test {

// A function-local static, built on first use; the free functions below reach the shared state
// only through it.
ScriptedCore& ScriptedCore::instance() {
    static ScriptedCore core;
    return core;
}

void ScriptedCore::reset() {
    std::lock_guard lock(mutex);
    requests.clear();
    responses.clear();
    drops.clear();
    answer = nullptr;
    initialized = false;
    disposals = 0;
}

std::uint64_t ScriptedCore::handle() {
    std::lock_guard lock(mutex);
    return nextHandle++;
}

// Counts only drops of ids that were not live response buffers; an id never dropped gives 0.
int ScriptedCore::dropped(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = drops.find(id);
    return it == drops.end() ? 0 : it->second;
}

// Copies, in arrival order, of the recorded requests whose message case matches.
std::vector<proto::FfiRequest> ScriptedCore::seen(proto::FfiRequest::MessageCase kind) {
    std::lock_guard lock(mutex);
    std::vector<proto::FfiRequest> out;
    for (auto& r : requests)
        if (r.message_case() == kind) out.push_back(r);
    return out;
}

namespace {

// Runs with core.mutex held by request(), so the nextHandle increments here are under the lock.
// Async kinds echo request_async_id so the client can match the later event; constructors get a
// fresh id, and other kinds get an empty response.
proto::FfiResponse defaultAnswer(ScriptedCore& core, const proto::FfiRequest& req) {
    proto::FfiResponse res;
    using R = proto::FfiRequest;
    switch (req.message_case()) {
    case R::kConnect: res.mutable_connect()->set_async_id(req.connect().request_async_id()); break;
    case R::kDisconnect: res.mutable_disconnect()->set_async_id(req.disconnect().request_async_id()); break;
    case R::kPublishTrack: res.mutable_publish_track()->set_async_id(req.publish_track().request_async_id()); break;
    case R::kGetStats: res.mutable_get_stats()->set_async_id(req.get_stats().request_async_id()); break;
    case R::kCaptureAudioFrame:
        res.mutable_capture_audio_frame()->set_async_id(req.capture_audio_frame().request_async_id());
        break;
    case R::kNewAudioSource: res.mutable_new_audio_source()->mutable_source()->mutable_handle()->set_id(core.nextHandle++); break;
    case R::kNewVideoSource: res.mutable_new_video_source()->mutable_source()->mutable_handle()->set_id(core.nextHandle++); break;
    case R::kCreateAudioTrack: res.mutable_create_audio_track()->mutable_track()->mutable_handle()->set_id(core.nextHandle++); break;
    case R::kCreateVideoTrack: res.mutable_create_video_track()->mutable_track()->mutable_handle()->set_id(core.nextHandle++); break;
    case R::kNewAudioStream: res.mutable_new_audio_stream()->mutable_stream()->mutable_handle()->set_id(core.nextHandle++); break;
    case R::kReadyForRoomEvent: res.mutable_ready_for_room_event(); break;
    case R::kCaptureVideoFrame: res.mutable_capture_video_frame(); break;
    default: break;
    }
    return res;
}

// The callback and both strings are ignored; only the call and the log flag are recorded.
void initialize(CoreFunctions::Callback, bool captureLogs, const char*, const char*) {
    auto& core = ScriptedCore::instance();
    std::lock_guard lock(core.mutex);
    core.initialized = true;
    core.captureLogs = captureLogs;
}

std::uint64_t request(const std::uint8_t* data, std::size_t len, const std::uint8_t** resPtr, std::size_t* resLen) {
    auto& core = ScriptedCore::instance();
    proto::FfiRequest req;
    // A request that does not parse returns 0, is not recorded, and leaves resPtr and resLen
    // untouched.
    if (!req.ParsePartialFromArray(data, static_cast<int>(len))) return 0;
    std::optional<proto::FfiResponse> custom;
    // Called before taking the lock because std::mutex is not recursive, so an override may call
    // handle() or seen() without deadlocking.
    if (core.answer) custom = core.answer(req);
    std::lock_guard lock(core.mutex);
    core.requests.push_back(req);
    proto::FfiResponse res = custom ? *custom : defaultAnswer(core, req);
    // Shares the counter with the answer's ids: on a fresh core a NewAudioSource request gets
    // source id 1000 and response handle 1001.
    std::uint64_t h = core.nextHandle++;
    // std::map nodes do not move on later insertions, so the pointer handed out stays valid until
    // this id is dropped.
    auto& bytes = core.responses[h];
    res.SerializePartialToString(&bytes);
    *resPtr = reinterpret_cast<const std::uint8_t*>(bytes.data());
    *resLen = bytes.size();
    return h;
}

// Always reports success; a live response id frees its buffer, and any other id, including a
// response dropped twice, is counted.
bool dropHandle(std::uint64_t id) {
    auto& core = ScriptedCore::instance();
    std::lock_guard lock(core.mutex);
    if (core.responses.erase(id)) return true;
    ++core.drops[id];
    return true;
}

void dispose() {
    auto& core = ScriptedCore::instance();
    std::lock_guard lock(core.mutex);
    ++core.disposals;
}

} // namespace

// The pointers must follow the field order of CoreFunctions.
CoreFunctions ScriptedCore::functions() { return CoreFunctions{&initialize, &request, &dropHandle, &dispose}; }

void inject(FfiClient& client, const proto::FfiEvent& event) {
    std::string bytes;
    // The event bytes are sent as the core would send them and are freed when this function
    // returns.
    event.SerializePartialToString(&bytes);
    FfiClient::entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    client.drain();
}

} // namespace qv::lk::test
