#pragma once

// A stand-in for the core's C ABI: records requests, answers them, counts dropped handles. Events are
// injected through the client's real entry point, serialised as the core would send them.

#include "platform/room/livekit/FfiClient.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::lk::test {

struct ScriptedCore {
    std::mutex mutex;
    std::vector<proto::FfiRequest> requests;
    std::map<std::uint64_t, std::string> responses; // response buffers not yet dropped
    std::map<std::uint64_t, int> drops;             // owned handles dropped, with counts
    std::uint64_t nextHandle = 1000;
    bool initialized = false;
    bool captureLogs = false;
    int disposals = 0;
    // Optional override: return a response to send instead of the default one.
    std::function<std::optional<proto::FfiResponse>(const proto::FfiRequest&)> answer;

    static ScriptedCore& instance();
    CoreFunctions functions();
    void reset();

    std::uint64_t handle(); // a fresh owned handle id
    int dropped(std::uint64_t id);
    // Requests of one kind seen so far.
    std::vector<proto::FfiRequest> seen(proto::FfiRequest::MessageCase kind);
};

// Serialises the event and passes it through the client's entry, then waits until it is dispatched.
void inject(FfiClient& client, const proto::FfiEvent& event);

} // namespace qv::lk::test
