/*
 * Checks Configuration's defaults, its JSON reader fromJson and its writer toJson. fromJson
 * returns an empty optional for each malformed form tested, down to a single bad field, while it
 * reads null and unknown keys as absent. toJson writes only the keys that are set and round-trips
 * every field. Route ids are UUIDs, which the reader also accepts in lower case and the writer
 * emits in upper case.
 */
#include "audio/Configuration.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Fixed upper-case UUID used as a route id throughout.
const char* const idA = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(ConfigurationTest, DefaultConfigurationHasFreshIds) {
    const Configuration a = Configuration::defaultConfiguration();
    const Configuration b = Configuration::defaultConfiguration();
    // Two calls must produce ids that differ both within one configuration and across
    // configurations. Every optional field stays unset, and inputChannel is 1.
    ASSERT_EQ(a.routes.size(), 2u);
    EXPECT_EQ(a.routes[0].language, "Italiano");
    EXPECT_EQ(a.routes[0].channel, 1);
    EXPECT_EQ(a.routes[1].language, "Inglese");
    EXPECT_EQ(a.routes[1].channel, 2);
    for (const auto& r : a.routes) {
        EXPECT_FALSE(r.code || r.autofloor || r.outputEnabled);
        EXPECT_FALSE(r.id.isNull());
    }
    EXPECT_NE(a.routes[0].id, a.routes[1].id);
    EXPECT_NE(a.routes[0].id, b.routes[0].id);
    EXPECT_EQ(a.inputChannel, 1);
    EXPECT_EQ(a.inputUID, "");
    EXPECT_EQ(a.outputUID, "");
    EXPECT_FALSE(a.standardRoutes || a.externalMode || a.externalInputs || a.externalThreshold || a.externalHold);
}

TEST(ConfigurationTest, MinimalFormOmitsEveryAbsentKey) {
    const std::string text =
        std::string(R"({"inputUID":"jack:system","outputUID":"","routes":[{"id":")") + idA +
        R"(","language":"Italiano","channel":1}]})";
    // The text holds only the required keys, so writing it back must add no defaults.
    const auto c = Configuration::fromJson(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->inputChannel, std::nullopt); // absent, not the default's 1
    // With inputChannel absent, floorChannel() still yields 1.
    EXPECT_EQ(c->floorChannel(), 1);
    EXPECT_EQ(json::parse(c->toJson()), json::parse(text)); // key order carries no meaning
}

TEST(ConfigurationTest, FullRoundTripAndUpperCaseIds) {
    Configuration c = Configuration::defaultConfiguration();
    c.routes[0].code = "it";
    c.routes[0].autofloor = true;
    c.routes[1].outputEnabled = false;
    // Copying the edited routes into standardRoutes makes the round trip cover the nested route
    // list too.
    c.standardRoutes = c.routes;
    c.externalMode = true;
    c.externalInputs = std::vector<ExternalInput>{{"en", 2, "system"}, {"fr", 3, "dry"}};
    c.externalThreshold = -37.5;
    c.externalHold = 6;
    c.inputUID = "jack:system";
    c.inputChannel = 4;
    c.outputUID = "jack:città";
    // Every optional field is set, so equality after writing and reading back shows none is lost
    // or altered.
    const auto back = Configuration::fromJson(c.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);

    // The same UUID in lower case is accepted, and the writer then emits the upper-case form idA.
    const std::string lower = R"({"inputUID":"","outputUID":"","routes":[{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","language":"x","channel":1}]})";
    const auto read = Configuration::fromJson(lower);
    ASSERT_TRUE(read);
    EXPECT_NE(read->toJson().find(idA), std::string::npos);
}

TEST(ConfigurationTest, NullAndUnknownKeys) {
    // Explicit nulls for optional fields read as absent, and unknown keys at the top level and
    // inside a route are ignored.
    const std::string text = std::string(R"({"inputUID":"","outputUID":"","inputChannel":null,"externalMode":null,)") +
                             R"("standardRoutes":null,"future":[1,2],"routes":[{"id":")" + idA +
                             R"(","language":"x","channel":1,"code":null,"extra":true}]})";
    const auto c = Configuration::fromJson(text);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->inputChannel || c->externalMode || c->standardRoutes || c->routes[0].code);
}

TEST(ConfigurationTest, UnreadableFormsReadAsAbsent) {
    const std::string route = std::string(R"({"id":")") + idA + R"(","language":"x","channel":1})";
    // Wraps one route's text in an otherwise valid document, inserting optional extra top-level
    // keys before routes.
    auto with = [&](const std::string& routeText, const std::string& extra = "") {
        return R"({"inputUID":"","outputUID":"",)" + extra + R"("routes":[)" + routeText + "]}";
    };
    // Each entry breaks one rule: bad JSON, a missing required key, a wrong value type, a
    // non-integer channel, a malformed or braced id, or external inputs without externalMode. A
    // single bad row rejects the whole text.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"inputUID\":"},
        {"empty text", ""},
        {"an array", "[]"},
        {"no routes", R"({"inputUID":"","outputUID":""})"},
        {"no inputUID", R"({"outputUID":"","routes":[]})"},
        {"routes null", R"({"inputUID":"","outputUID":"","routes":null})"},
        {"channel as text", with(std::string(R"({"id":")") + idA + R"(","language":"x","channel":"1"})")},
        {"channel 1.5", with(std::string(R"({"id":")") + idA + R"(","language":"x","channel":1.5})")},
        {"channel as boolean", with(std::string(R"({"id":")") + idA + R"(","language":"x","channel":true})")},
        {"autofloor as number", with(std::string(R"({"id":")") + idA + R"(","language":"x","channel":1,"autofloor":1})")},
        {"route without language", with(std::string(R"({"id":")") + idA + R"(","channel":1})")},
        {"id not a UUID", with(R"({"id":"nope","language":"x","channel":1})")},
        {"braced id", with(std::string(R"({"id":"{)") + idA + R"(}","language":"x","channel":1})")},
        {"inputChannel as text", with(route, R"("inputChannel":"1",)")},
        {"externalHold as text", with(route, R"("externalHold":"6",)")},
        {"external input without mode", with(route, R"("externalInputs":[{"code":"en","channel":2}],)")},
        {"standard routes with a bad row", with(route, R"("standardRoutes":[{"id":1}],)")},
        {"route is not an object", with("3")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Configuration::fromJson(text).has_value());
    }
    // Control case: the same wrapper and route with no defect is accepted, so each failure above
    // comes from its one defect.
    EXPECT_TRUE(Configuration::fromJson(with(route)).has_value());
}

TEST(ConfigurationTest, WriterRefusesInvalidText) {
    Configuration c = Configuration::defaultConfiguration();
    // The language is set to bytes the writer refuses as text, so toJson throws DecodeError
    // instead of writing it.
    c.routes[0].language = std::string("\xc3\x28");
    EXPECT_THROW((void)c.toJson(), DecodeError);
}

} // namespace
} // namespace qv
