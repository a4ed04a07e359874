/*
 * Turns the one-line JSON configuration into an EngineConfig. It refuses with EngineFailure at the
 * first problem found. It checks the shape of "modes", each mode value, and each language code.
 * Then it reads the threshold and hold numbers and checks their ranges. It accepts the url only if
 * its address is allowed, then reads the token. Last, it requires that "codes" list exactly the
 * keys of modes, each once.
 */
#include "distribution/EngineConfig.h"

#include "core/protocol/EngineProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

namespace qv {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lowercases ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

[[noreturn]] void refuse(const char* why) { throw EngineFailure(why); }

// Any JSON number, integer or floating, is read as a double.
double number(const nlohmann::json& config, const char* key) {
    auto it = config.find(key);
    if (it == config.end() || !it->is_number()) refuse("configuration number missing or not a number");
    return it->get<double>();
}

// The reference points into the parsed JSON, so callers must copy it before the JSON goes away.
const std::string& string(const nlohmann::json& config, const char* key) {
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) refuse("configuration string missing or not a string");
    return it->get_ref<const std::string&>();
}

} // namespace

// Accepts two or three lowercase letters, then any number of "-" parts, each made of lowercase
// letters or digits. So "pt-br" passes, while "e", "EN" and "en-" fail.
bool isLanguageCode(std::string_view code) {
    std::size_t i = 0;
    while (i < code.size() && isLower(code[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < code.size()) {
        if (code[i++] != '-') return false;
        std::size_t start = i;
        while (i < code.size() && (isLower(code[i]) || isDigit(code[i]))) ++i;
        if (i == start) return false;
    }
    return true;
}

bool isAllowedAddress(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme = lowered(url.substr(0, colon));
    if (scheme == "wss") return true;
    if (scheme != "ws") return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed host (an IPv6 address) is never one of the two allowed names.
    std::string host = lowered(authority.substr(0, authority.find(':')));
    return host == "127.0.0.1" || host == "localhost";
}

EngineConfig parseConfig(std::string_view line) {
    // The parser would stop at a NUL and accept what comes before it: a line holding one is not JSON.
    if (line.find('\0') != std::string_view::npos) refuse("configuration is not a JSON object");
    auto config = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) refuse("configuration is not a JSON object");

    EngineConfig out;
    auto modes = config.find("modes");
    // The upper bound is protocol::kMaxLanguages.
    if (modes == config.end() || !modes->is_object() || modes->empty() || modes->size() > protocol::kMaxLanguages)
        refuse("modes must hold 1 to 32 languages");
    for (const auto& [code, mode] : modes->items()) {
        if (!mode.is_string()) refuse("mode is not a string");
        const auto& m = mode.get_ref<const std::string&>();
        // Mode names are matched exactly, with case.
        if (m == "system")
            out.modes[code] = DistributionMode::System;
        else if (m == "quorvel")
            out.modes[code] = DistributionMode::Quorvel;
        else if (m == "dry")
            out.modes[code] = DistributionMode::Dry;
        else
            refuse("unknown mode");
    }
    for (const auto& [code, mode] : out.modes)
        if (!isLanguageCode(code)) refuse("language code does not match the pattern");

    out.threshold = number(config, "threshold");
    out.hold = number(config, "hold");
    // Both numbers are read before either range is checked, so a missing hold is reported ahead of
    // a threshold out of range.
    if (!protocol::thresholdInRange(out.threshold)) refuse("threshold out of range");
    if (!protocol::holdInRange(out.hold)) refuse("hold out of range");

    out.url = string(config, "url");
    if (!isAllowedAddress(out.url)) refuse("address scheme not allowed");
    out.token = string(config, "token");

    auto codes = config.find("codes");
    if (codes == config.end() || !codes->is_array()) refuse("codes missing or not an array");
    std::set<std::string> seen;
    for (const auto& code : *codes) {
        if (!code.is_string()) refuse("code is not a string");
        const auto& c = code.get_ref<const std::string&>();
        // Refuses a code that is not a key of modes, or one already seen.
        if (!out.modes.count(c) || !seen.insert(c).second) refuse("codes differ from the keys of modes");
        out.codes.push_back(c);
    }
    // With no duplicates or strangers possible by now, equal sizes mean codes lists every key of
    // modes. For example, modes {fr, de} with codes ["de"] is refused here.
    if (out.codes.size() != out.modes.size()) refuse("codes differ from the keys of modes");
    return out;
}

} // namespace qv
