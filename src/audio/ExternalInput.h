#pragma once

#include "core/StrictJson.h"

#include <string>

namespace qv {

// One language arriving from the venue's interpretation system on a further channel of the input card.
struct ExternalInput {
    std::string code;
    int channel = 0;     // 1-based input channel
    std::string mode;    // "system", "quorvel" or "dry"

    friend bool operator==(const ExternalInput&, const ExternalInput&) = default;

    Json toJson() const;
    static ExternalInput fromJson(const Json& value);
};

} // namespace qv
