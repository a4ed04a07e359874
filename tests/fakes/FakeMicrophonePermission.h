#pragma once

#include "platform/audio/MicrophonePermission.h"

#include <optional>
#include <vector>

namespace qv::fakes {

// Answers at once with `answer`, or, when `answer` is empty, holds every request until the test calls
// respond().
class FakeMicrophonePermission : public MicrophonePermission {
public:
    Task<bool> requestAccess() override {
        ++requests;
        if (answer)
            co_return *answer;
        co_return co_await suspendUntil<bool>([this](Resumer<bool> r) { pending.push_back(std::move(r)); });
    }

    // Answers every held request.
    void respond(bool granted) {
        auto held = std::move(pending);
        pending.clear();
        for (auto& r : held)
            r.resume(granted);
    }

    std::optional<bool> answer = true;
    std::vector<Resumer<bool>> pending;
    int requests = 0;
};

} // namespace qv::fakes
