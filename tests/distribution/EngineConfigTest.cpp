/*
 * Checks `parseConfig`, which turns one line of text into a configuration or throws
 * `EngineFailure`. Every case starts from one valid configuration and changes a member or two:
 * replaced, erased, or with the `modes` object and `codes` array rebuilt together. A table of such
 * lines records which ones are accepted. Two further tests cover input that is not exactly one
 * JSON object, and check that a parsed configuration keeps its values and the order of its codes.
 */
#include "distribution/EngineConfig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace qv;
using nlohmann::json;

namespace {
// The baseline the first case accepts; every variation derives from it, so a refused case differs
// from an accepted line only in the members it names.
json valid() {
    return {{"url", "wss://media.example.org"}, {"token", "t0k"}, {"modes", {{"it", "quorvel"}, {"en", "system"}}},
            {"codes", {"it", "en"}},             {"threshold", -42}, {"hold", 6}};
}
// Only `EngineFailure` counts as a refusal; any other exception escapes and fails the test instead
// of passing as "refused".
bool accepted(const std::string& line) {
    try {
        parseConfig(line);
        return true;
    } catch (const EngineFailure&) {
        return false;
    }
}
// Replaces a member or adds a new one; adding a key the parser does not know is how the "unknown
// member ignored" case is built.
json with(const char* key, json value) {
    auto j = valid();
    j[key] = std::move(value);
    return j;
}
// Changes two members at once, for cases where one change alone would test something else, e.g.
// both range edges together, or empty `modes` together with empty `codes`.
json with2(const char* k1, json v1, const char* k2, json v2) {
    auto j = with(k1, std::move(v1));
    j[k2] = std::move(v2);
    return j;
}
json without(const char* key) {
    auto j = valid();
    j.erase(key);
    return j;
}
// Keeps `modes` and `codes` in step, every code with mode "dry", so that only the spelling or the
// count of codes is under test.
json modes(std::vector<std::string> codes) {
    json m = json::object(), c = json::array();
    for (auto& code : codes) {
        m[code] = "dry";
        c.push_back(code);
    }
    auto j = valid();
    j["modes"] = m;
    j["codes"] = c;
    return j;
}
// Distinct codes of the pattern: the letter cycles every 26 but the number keeps each unique, e.g.
// i = 27 gives "lb-27"; 32 and 33 of them probe the language limit.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("l" + std::string(1, char('a' + i % 26)) + "-" + std::to_string(i));
    return out;
}
} // namespace

// By these pairs, threshold is accepted from -60 to -20 and hold from 2 to 15, both edges
// included; a real number such as -42.0 passes, -19.5, 15.5 and 1.5 do not, and booleans or
// strings never do.
TEST(EngineConfig, AcceptsAndRefuses) {
    struct Case {
        json config;
        bool ok;
        const char* what;
    } cases[] = {
        {valid(), true, "valid"},
        {with2("threshold", -20, "hold", 15), true, "upper edges"},
        {with2("threshold", -60, "hold", 2), true, "lower edges"},
        {with("threshold", -42.0), true, "real number"},
        {with("threshold", -19.5), false, "threshold above"},
        {with("hold", 15.5), false, "hold above"},
        {with("hold", 1.5), false, "hold below"},
        {with("threshold", true), false, "boolean threshold"},
        {with("threshold", "-42"), false, "string threshold"},
        {with("url", "ws://localhost:7880"), true, "ws localhost with port"},
        {with("url", "ws://LOCALHOST"), true, "ws localhost in capitals"},
        {with("url", "ws://127.0.0.1:7880/rtc?x=1"), true, "ws loopback"},
        {with("url", "WSS://x.example"), true, "wss in capitals"},
        {with("url", "Ws://user@localhost:1"), true, "user info"},
        {with("url", "ws://example.com"), false, "ws other host"},
        {with("url", "ws://localhost.evil"), false, "ws lookalike host"},
        {with("url", "ws://[::1]:7880"), false, "ws IPv6"},
        {with("url", "ws://localhost@evil.example"), false, "user info hiding the host"},
        {with("url", "https://x.example"), false, "https"},
        {with("url", "ws:localhost"), false, "no authority"},
        {with("url", 5), false, "url not a string"},
        {with("token", 5), false, "token not a string"},
        {with("codes", {"en", "it"}), true, "codes reordered"},
        {with("codes", {"it", "it", "en"}), false, "code twice"},
        {with("codes", {"it"}), false, "code missing"},
        {with("codes", {"it", "en", "fr"}), false, "extra code"},
        {with("codes", {"it", 5}), false, "code not a string"},
        {with("codes", "it"), false, "codes not an array"},
        {modes(numbered(32)), true, "32 languages"},
        {modes(numbered(33)), false, "33 languages"},
        {with2("modes", json::object(), "codes", json::array()), false, "no language"},
        {modes({"en", "eng", "pt-br", "zh-hans-cn", "en-1"}), true, "codes of the pattern"},
        {modes({"EN"}), false, "capitals"},
        {modes({"e"}), false, "one letter"},
        {modes({"en_us"}), false, "underscore"},
        {modes({"english"}), false, "long"},
        {modes({"en-"}), false, "trailing hyphen"},
        {modes({"-en"}), false, "leading hyphen"},
        {modes({"en--x"}), false, "empty group"},
        {with("modes", {{"it", "stereo"}, {"en", "system"}}), false, "unknown mode"},
        {with("modes", {{"it", 1}, {"en", "system"}}), false, "mode not a string"},
        {with("modes", json::array({"it"})), false, "modes not an object"},
        {without("url"), false, "no url"},
        {without("token"), false, "no token"},
        {without("modes"), false, "no modes"},
        {without("codes"), false, "no codes"},
        {without("threshold"), false, "no threshold"},
        {without("hold"), false, "no hold"},
        {with("extra", "ignored"), true, "unknown member ignored"},
    };
    // Each configuration is serialised with `dump()` so the parser sees text, as the engine reads
    // it; `what` names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(accepted(c.config.dump()), c.ok) << c.what;
}

// Empty text, non-JSON, an array, a string, a truncated object and two objects on one line: none
// is a single JSON object.
TEST(EngineConfig, RefusesWhatIsNotOneJsonObject) {
    for (std::string line : {"", "not json", "[1,2]", "\"x\"", "{\"url\": ", "{} {}"})
        EXPECT_FALSE(accepted(line)) << line;
    // A NUL byte, followed by anything or nothing, makes the line no JSON at all.
    for (std::string tail : {std::string("\0", 1), std::string("\0garbage", 8), std::string("\0{}", 3)})
        EXPECT_FALSE(accepted(valid().dump() + tail)) << tail.size();
    // 1e400 lies beyond the range of a double, so a threshold written this way must be refused
    // rather than read as some other value.
    auto big = valid().dump();
    big.replace(big.find("-42"), 3, "1e400");
    EXPECT_FALSE(accepted(big));
}

// With codes given as en, it, the parsed `codes` keep exactly that order; the integer threshold
// and hold come back as the doubles -42.0 and 6.0.
TEST(EngineConfig, KeepsChannelOrderAndModes) {
    auto config = parseConfig(with("codes", {"en", "it"}).dump());
    EXPECT_EQ(config.codes, (std::vector<std::string>{"en", "it"}));
    EXPECT_EQ(config.modes.at("it"), DistributionMode::Quorvel);
    EXPECT_EQ(config.modes.at("en"), DistributionMode::System);
    EXPECT_EQ(config.url, "wss://media.example.org");
    EXPECT_EQ(config.token, "t0k");
    EXPECT_EQ(config.threshold, -42.0);
    EXPECT_EQ(config.hold, 6.0);
}
