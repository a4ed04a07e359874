#pragma once

// The records of the platform's answers. Keys are the field names; other keys are ignored; a missing
// required key, a null in one or a value of the wrong type makes the whole answer undecodable
// (DecodeError).

#include "core/StrictJson.h"
#include "link/AudienceSnapshot.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// One room language; its identity is its code.
struct Language {
    std::string code;
    std::string label;
    friend bool operator==(const Language&, const Language&) = default;
    static Language decode(const Json& value);
};

// The meeting, carried by every answer.
struct Meeting {
    std::string title;
    std::vector<Language> languages; // in the platform's order
    std::optional<int> externalAudioVersion; // absent or null: none
    friend bool operator==(const Meeting&, const Meeting&) = default;
    static Meeting decode(const Json& value);
};

// Answer of "token".
struct Access {
    std::string token;
    std::string url;
    Meeting meeting;
    static Access decode(const std::string& body);
};

// Answer of "resolve".
struct Resolution {
    Meeting meeting;
    static Resolution decode(const std::string& body);
};

// Answer of "heartbeat".
struct Heartbeat {
    Meeting meeting;
    std::optional<AudienceSnapshot> audience;
    static Heartbeat decode(const std::string& body);
};

} // namespace qv
