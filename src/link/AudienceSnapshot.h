#pragma once

#include "core/StrictJson.h"

#include <map>
#include <string>

namespace qv {

// Listener counts of the room, as the platform's heartbeat answer (and the engine) carry them.
// "floor" in byLanguage stands for the untranslated floor; keys outside the room's languages can occur.
struct AudienceSnapshot {
    int total = 0;
    std::map<std::string, int> byLanguage;

    friend bool operator==(const AudienceSnapshot&, const AudienceSnapshot&) = default;

    // Both keys required; throws DecodeError.
    static AudienceSnapshot decode(const Json& value);
    Json encode() const;
};

} // namespace qv
