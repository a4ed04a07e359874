/*
 * Fixes the engine wire protocol: a 20-byte frame header followed by planar little-endian float
 * samples, the checks applied to a received header, and the newline-terminated JSON lines for
 * state, audience and configuration, with their string escaping. Golden byte vectors pin the
 * encoding, so any change to field order, width or byte order fails here, and decoded values are
 * compared back to the inputs.
 */
#include "core/protocol/EngineProtocol.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qv::protocol;

namespace {
// Takes ints so expected bytes can be written as plain literals; each value is narrowed to one
// byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }
// Copies encodeHeader's fixed array into a vector so it compares directly against bytes().
std::vector<std::uint8_t> headerBytes(const FrameHeader& h) {
    auto a = encodeHeader(h);
    return {a.begin(), a.end()};
}
} // namespace

TEST(EngineProtocol, HeaderGoldenBytes) {
    EXPECT_EQ(headerBytes({48000, 480, 3, -42.0f, 6.0f}),
              bytes({0x80, 0xbb, 0, 0, 0xe0, 0x01, 0, 0, 0x03, 0, 0, 0, 0, 0, 0x28, 0xc2, 0, 0, 0xc0, 0x40}));
    EXPECT_EQ(headerBytes({44100, 8192, 33, -60.0f, 15.0f}),
              bytes({0x44, 0xac, 0, 0, 0, 0x20, 0, 0, 0x21, 0, 0, 0, 0, 0, 0x70, 0xc2, 0, 0, 0x70, 0x41}));
    auto h = decodeHeader(encodeHeader({44100, 8192, 33, -60.0f, 15.0f}).data());
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.frameCount, 8192u);
    EXPECT_EQ(h.channelCount, 33u);
    EXPECT_EQ(h.threshold, -60.0f);
    EXPECT_EQ(h.hold, 15.0f);
    // 20 header bytes plus 8192 frames × 33 channels × 4 bytes gives 1081364.
    EXPECT_EQ(kHeaderBytes + h.sampleBytes(), 1081364u); // the largest frame
}

TEST(EngineProtocol, SamplesArePlanarLittleEndian) {
    const float ch0[] = {1.0f, -0.5f}, ch1[] = {0.25f, std::numeric_limits<float>::quiet_NaN()},
                ch2[] = {std::numeric_limits<float>::infinity(), 0.0f};
    const float* channels[] = {ch0, ch1, ch2};
    std::vector<std::uint8_t> out;
    appendFrame(out, {48000, 2, 3, -42.0f, 6.0f}, channels);
    ASSERT_EQ(out.size(), 20u + 3 * 2 * 4);
    // Samples follow channel by channel: ch0's two floats, then ch1's, then ch2's, 8 bytes each.
    std::vector<std::uint8_t> samples(out.begin() + 20, out.end());
    EXPECT_EQ(samples, bytes({0, 0, 0x80, 0x3f, 0, 0, 0, 0xbf, 0, 0, 0x80, 0x3e, 0, 0, 0xc0, 0x7f,
                              0, 0, 0x80, 0x7f, 0, 0, 0, 0}));
    float back[6];
    // In planar order back[1] is ch0's -0.5, back[3] is ch1's NaN and back[4] is ch2's infinity,
    // so NaN and infinity survive the round trip.
    decodeSamples(samples.data(), 6, back);
    EXPECT_EQ(back[1], -0.5f);
    EXPECT_TRUE(std::isnan(back[3]));
    EXPECT_TRUE(std::isinf(back[4]));
}

TEST(EngineProtocol, HeaderChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        FrameHeader h;
        HeaderFault fault;
    } cases[] = {
        {{48000, 1, 3, -42, 6}, HeaderFault::None},
        {{48000, 8192, 3, -42, 6}, HeaderFault::None},
        {{8000, 480, 3, -60, 2}, HeaderFault::None},
        {{192000, 480, 3, -20, 15}, HeaderFault::None},
        {{48000, 0, 3, -42, 6}, HeaderFault::FrameCount},
        {{48000, 8193, 3, -42, 6}, HeaderFault::FrameCount},
        {{88200, 480, 3, -42, 6}, HeaderFault::SampleRate},
        {{22050, 480, 3, -42, 6}, HeaderFault::SampleRate},
        {{0, 480, 3, -42, 6}, HeaderFault::SampleRate},
        {{48000, 480, 2, -42, 6}, HeaderFault::ChannelCount},
        {{48000, 480, 4, -42, 6}, HeaderFault::ChannelCount},
        {{48000, 480, 3, nan, 6}, HeaderFault::Threshold},
        {{48000, 480, 3, -inf, 6}, HeaderFault::Threshold},
        {{48000, 480, 3, -19.5f, 6}, HeaderFault::Threshold},
        {{48000, 480, 3, -60.5f, 6}, HeaderFault::Threshold},
        {{48000, 480, 3, -42, nan}, HeaderFault::Hold},
        {{48000, 480, 3, -42, inf}, HeaderFault::Hold},
        {{48000, 480, 3, -42, 15.5f}, HeaderFault::Hold},
        {{48000, 480, 3, -42, 1.5f}, HeaderFault::Hold},
    };
    // Each case breaks one field, and the expected fault names that field. The 3 passed in is the
    // channel count the header must match, which is why 2 and 4 fail. Frame counts 1 and 8192,
    // thresholds -60 and -20, and holds 2 and 15 pass at the ends of their ranges. Values just
    // beyond those ends fail, as do NaN and the infinities. Rates 8000, 48000 and 192000 pass,
    // while 88200, 22050 and 0 fail.
    for (const auto& c : cases)
        EXPECT_EQ(checkHeader(c.h, 3), c.fault) << c.h.sampleRate << " " << c.h.frameCount << " "
                                                << c.h.channelCount << " " << c.h.threshold << " " << c.h.hold;
}

TEST(EngineProtocol, StateLines) {
    // Each state is one JSON object with a space after the colon, followed by a newline.
    EXPECT_EQ(stateLine(kReady), "{\"state\": \"ready\"}\n");
    EXPECT_EQ(stateLine(kLive), "{\"state\": \"live\"}\n");
    EXPECT_EQ(stateLine(kError), "{\"state\": \"error\"}\n");
}

TEST(EngineProtocol, AudienceLines) {
    // The audience value is itself JSON carried as a string, so its quotes are escaped, and
    // languages keep their given order, it before en.
    EXPECT_EQ(audienceLine(3, {{"it", 2}, {"en", 1}}),
              R"({"audience": "{\"total\": 3, \"byLanguage\": {\"it\": 2, \"en\": 1}}"})"
              "\n");
    EXPECT_EQ(audienceLine(0, {}), R"({"audience": "{\"total\": 0, \"byLanguage\": {}}"})"
                                   "\n");
    EXPECT_EQ(audienceLine(2, {{"fr\xc3\xa9", 1}, {"\xf0\x9f\x98\x80", 1}}),
              R"({"audience": "{\"total\": 2, \"byLanguage\": {\"fr\\u00e9\": 1, \"\\ud83d\\ude00\": 1}}"})"
              "\n");
    EXPECT_EQ(audienceLine(1, {{"a\"b\\c/\n\x01\x7f", 1}}),
              R"({"audience": "{\"total\": 1, \"byLanguage\": {\"a\\\"b\\\\c/\\n\\u0001\\u007f\": 1}}"})"
              "\n");
}

TEST(EngineProtocol, JsonStringEscapesAndIllFormedUtf8) {
    auto quote = [](std::string_view s) {
        std::string out;
        appendJsonString(out, s);
        return out;
    };
    EXPECT_EQ(quote("\r\t\b\f"), R"("\r\t\b\f")");
    EXPECT_EQ(quote("\xe2\x80\x99"), R"("\u2019")");
    // Ill-formed input never leaves a non-ASCII byte on the wire.
    EXPECT_EQ(quote("a\xff" "b"), R"("a\ufffdb")");
    EXPECT_EQ(quote("\xc3"), R"("\ufffd")");
    // Each of the three bytes is replaced separately, as is each byte of the overlong form below.
    EXPECT_EQ(quote("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"); // an encoded surrogate
    EXPECT_EQ(quote("\xc0\xaf"), R"("\ufffd\ufffd")");           // overlong
}

TEST(EngineProtocol, ConfigLineIsOneCompactJsonLine) {
    auto line = encodeConfigLine("wss://media.example/x", "tok\"en", {{"it", "quorvel"}, {"en", "system"}}, -42, 6);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The only newline is the terminating one, so the quote in the token cannot split the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["url"], "wss://media.example/x");
    EXPECT_EQ(j["token"], "tok\"en");
    // codes follows the order of the mode pairs.
    EXPECT_EQ(j["codes"], nlohmann::json::array({"it", "en"}));
    EXPECT_EQ(j["modes"]["it"], "quorvel");
    EXPECT_EQ(j["threshold"].get<double>(), -42.0);
    EXPECT_EQ(j["hold"].get<double>(), 6.0);
}
