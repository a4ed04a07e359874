#pragma once

// Strict typed reading of JSON records: a missing required key or a value of the wrong type anywhere
// makes the whole record unreadable (DecodeError). Integers must be integral numbers within range;
// booleans are never read as numbers nor numbers as booleans.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

using Json = nlohmann::json;

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// Parses text; throws DecodeError when it is not JSON.
Json parse(const std::string& text);

const Json& require(const Json& object, const char* key);
// Absent or null reads as nullptr.
const Json* optional(const Json& object, const char* key);
const Json& requireObject(const Json& value);

std::string asString(const Json& value);
bool asBool(const Json& value);
double asNumber(const Json& value);
std::int64_t asInt64(const Json& value);
int asInt(const Json& value);

inline std::string requireString(const Json& o, const char* k) { return asString(require(o, k)); }
inline int requireInt(const Json& o, const char* k) { return asInt(require(o, k)); }
inline bool requireBool(const Json& o, const char* k) { return asBool(require(o, k)); }
inline double requireNumber(const Json& o, const char* k) { return asNumber(require(o, k)); }

inline std::optional<std::string> optionalString(const Json& o, const char* k) {
    if (auto* v = optional(o, k)) return asString(*v);
    return std::nullopt;
}
inline std::optional<int> optionalInt(const Json& o, const char* k) {
    if (auto* v = optional(o, k)) return asInt(*v);
    return std::nullopt;
}
inline std::optional<bool> optionalBool(const Json& o, const char* k) {
    if (auto* v = optional(o, k)) return asBool(*v);
    return std::nullopt;
}
inline std::optional<double> optionalNumber(const Json& o, const char* k) {
    if (auto* v = optional(o, k)) return asNumber(*v);
    return std::nullopt;
}

// Reads an array with an element decoder.
template <class F> auto asArray(const Json& value, F decode) {
    if (!value.is_array()) throw DecodeError("expected an array");
    std::vector<decltype(decode(value))> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(decode(item));
    return out;
}

// Compact text; throws DecodeError when a string is not valid UTF-8.
std::string dump(const Json& value);

} // namespace json
} // namespace qv
