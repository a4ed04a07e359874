/*
 * Wraps the JSON library's parsing, type checks and dumping so that each failure surfaces as
 * DecodeError with a short message. require throws on a missing key, while optional treats a
 * missing key and an explicit null alike as absent. The integer readers accept integral floats as
 * well as integer tokens, and refuse values outside the target range.
 */
#include "core/StrictJson.h"

#include <cmath>
#include <limits>

namespace qv::json {

Json parse(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
}

const Json& requireObject(const Json& value) {
    if (!value.is_object()) throw DecodeError("expected an object");
    return value;
}

const Json& require(const Json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError(std::string("missing key ") + key);
    return *it;
}

const Json* optional(const Json& object, const char* key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string asString(const Json& value) {
    if (!value.is_string()) throw DecodeError("expected a string");
    return value.get<std::string>();
}

bool asBool(const Json& value) {
    if (!value.is_boolean()) throw DecodeError("expected a boolean");
    return value.get<bool>();
}

double asNumber(const Json& value) {
    if (!value.is_number()) throw DecodeError("expected a number");
    return value.get<double>();
}

std::int64_t asInt64(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above the int64 maximum would wrap on the signed get, so it is refused
        // first.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("integer out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The ±9.2e18 bounds sit inside the int64 range, so the cast cannot overflow. 3.0 gives 3;
        // 3.5 and infinity are refused.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    throw DecodeError("expected an integer");
}

int asInt(const Json& value) {
    auto v = asInt64(value);
    // Narrows from int64: where int is 32 bits, 3000000000 is refused.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw DecodeError("integer out of range");
    return static_cast<int>(v);
}

std::string dump(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
}

} // namespace qv::json
