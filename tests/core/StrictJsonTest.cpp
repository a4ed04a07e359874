/*
 * Pins the strict JSON helpers: integer reads, optional and required keys, and parse and dump
 * failures, each rejection surfacing as DecodeError rather than as a coerced value.
 */
#include "core/StrictJson.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(StrictJson, IntegersMustBeIntegralAndNeverBooleans) {
    struct Case {
        const char* json;
        bool ok;
        int value;
    };
    // "3.0" counts as integral and gives 3, while 3000000000 is refused because it lies outside
    // the int range.
    for (auto c : {Case{"3", true, 3}, Case{"3.0", true, 3}, Case{"-7", true, -7}, Case{"1.5", false, 0},
                   Case{"true", false, 0}, Case{"\"3\"", false, 0}, Case{"3000000000", false, 0},
                   Case{"null", false, 0}}) {
        auto v = json::parse(c.json);
        if (c.ok)
            EXPECT_EQ(json::asInt(v), c.value) << c.json;
        else
            EXPECT_THROW(json::asInt(v), DecodeError) << c.json;
    }
}

TEST(StrictJson, OptionalKeysTreatNullAsAbsentAndRequiredKeysMustExist) {
    auto o = json::parse(R"({"a": null, "b": true, "n": 2})");
    // A null value and a missing key both give nullopt, while a present value of another type
    // throws.
    EXPECT_EQ(json::optionalBool(o, "a"), std::nullopt);
    EXPECT_EQ(json::optionalBool(o, "missing"), std::nullopt);
    EXPECT_EQ(json::optionalBool(o, "b"), true);
    EXPECT_THROW(json::optionalBool(o, "n"), DecodeError);
    EXPECT_THROW(json::require(o, "missing"), DecodeError);
    EXPECT_THROW(json::require(json::parse("[1]"), "a"), DecodeError);
    EXPECT_THROW(json::parse("{not json"), DecodeError);
}

TEST(StrictJson, DumpRefusesInvalidUtf8) {
    Json j = std::string("\xff\xfe");
    EXPECT_THROW(json::dump(j), DecodeError);
    // dump output is compact, with no spaces.
    EXPECT_EQ(json::dump(Json{{"k", 1}}), R"({"k":1})");
}
