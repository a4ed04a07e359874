/*
 * Formats a double with std::to_chars, which gives the shortest round-trip text, then marks it as
 * decimal.
 */
#include "core/Text.h"

#include <charconv>
#include <cmath>

namespace qv::text {

std::string decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, end);
    // Example: 48000 prints "48000" and becomes "48000.0"; "1e+20" keeps its exponent.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

} // namespace qv::text
