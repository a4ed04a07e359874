#pragma once

// The pipe protocol between the console and the distribution engine, shared by both programs:
// the configuration line (console to engine, once), the framed planar audio (console to engine),
// and the status lines (engine to console). All multi-byte fields are little-endian on the wire,
// whatever the host.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::protocol {

// The configuration line, its line feed included, lies within this many bytes.
inline constexpr std::size_t kConfigLineLimit = 65536;
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::uint32_t kMaxFrameCount = 8192;
inline constexpr std::size_t kMaxLanguages = 32;
inline constexpr std::array<std::uint32_t, 7> kSampleRates{8000, 16000, 32000, 44100, 48000, 96000, 192000};
inline constexpr double kMinThreshold = -60.0;
inline constexpr double kMaxThreshold = -20.0;
inline constexpr double kMinHold = 2.0;
inline constexpr double kMaxHold = 15.0;

inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kLive = "live";
inline constexpr std::string_view kError = "error";

struct FrameHeader {
    std::uint32_t sampleRate = 0;
    std::uint32_t frameCount = 0;   // samples per channel
    std::uint32_t channelCount = 0; // floor plus one per language
    float threshold = 0.0f;         // dBFS
    float hold = 0.0f;              // seconds

    // Bytes of samples that follow the header.
    std::size_t sampleBytes() const { return std::size_t(channelCount) * frameCount * 4; }
};

inline void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void putF32(std::uint8_t* p, float v) { putU32(p, std::bit_cast<std::uint32_t>(v)); }
inline float getF32(const std::uint8_t* p) { return std::bit_cast<float>(getU32(p)); }

inline std::array<std::uint8_t, kHeaderBytes> encodeHeader(const FrameHeader& h) {
    std::array<std::uint8_t, kHeaderBytes> out{};
    putU32(out.data(), h.sampleRate);
    putU32(out.data() + 4, h.frameCount);
    putU32(out.data() + 8, h.channelCount);
    putF32(out.data() + 12, h.threshold);
    putF32(out.data() + 16, h.hold);
    return out;
}

inline FrameHeader decodeHeader(const std::uint8_t* p) {
    return FrameHeader{getU32(p), getU32(p + 4), getU32(p + 8), getF32(p + 12), getF32(p + 16)};
}

inline bool isSampleRate(std::uint32_t rate) {
    return std::find(kSampleRates.begin(), kSampleRates.end(), rate) != kSampleRates.end();
}
inline bool thresholdInRange(double dB) { return std::isfinite(dB) && dB >= kMinThreshold && dB <= kMaxThreshold; }
inline bool holdInRange(double s) { return std::isfinite(s) && s >= kMinHold && s <= kMaxHold; }

enum class HeaderFault { None, Threshold, Hold, SampleRate, FrameCount, ChannelCount };

// The engine's check of one header, before its samples are read. expectedChannels = codes + 1.
inline HeaderFault checkHeader(const FrameHeader& h, std::uint32_t expectedChannels) {
    if (!thresholdInRange(h.threshold)) return HeaderFault::Threshold;
    if (!holdInRange(h.hold)) return HeaderFault::Hold;
    if (!isSampleRate(h.sampleRate)) return HeaderFault::SampleRate;
    if (h.frameCount < 1 || h.frameCount > kMaxFrameCount) return HeaderFault::FrameCount;
    if (h.channelCount != expectedChannels) return HeaderFault::ChannelCount;
    return HeaderFault::None;
}

// Appends one frame: the header, then channels[0..c-1], each of h.frameCount samples, planar.
inline void appendFrame(std::vector<std::uint8_t>& out, const FrameHeader& h, const float* const* channels) {
    auto header = encodeHeader(h);
    std::size_t at = out.size();
    out.resize(at + kHeaderBytes + h.sampleBytes());
    std::memcpy(out.data() + at, header.data(), kHeaderBytes);
    std::uint8_t* p = out.data() + at + kHeaderBytes;
    for (std::uint32_t c = 0; c < h.channelCount; ++c)
        for (std::uint32_t k = 0; k < h.frameCount; ++k, p += 4) putF32(p, channels[c][k]);
}

// Reads count little-endian floats.
inline void decodeSamples(const std::uint8_t* p, std::size_t count, float* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, p, count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = getF32(p + 4 * i);
    }
}

// The configuration line as the console writes it: one compact JSON object and a line feed.
// languages: (code, mode) in channel order.
inline std::string encodeConfigLine(const std::string& url, const std::string& token,
                                    const std::vector<std::pair<std::string, std::string>>& languages,
                                    double threshold, double hold) {
    nlohmann::json modes = nlohmann::json::object();
    nlohmann::json codes = nlohmann::json::array();
    for (const auto& [code, mode] : languages) {
        modes[code] = mode;
        codes.push_back(code);
    }
    nlohmann::json config = {{"url", url},     {"token", token},         {"modes", modes},
                             {"codes", codes}, {"threshold", threshold}, {"hold", hold}};
    return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace detail {
inline void appendU16Escape(std::string& out, std::uint32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 code point at s[i]; an ill-formed sequence reads as U+FFFD over one byte.
inline std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t lead = b(i);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len == 1) {
        ++i;
        return lead;
    }
    auto invalid = [&] {
        ++i;
        return std::uint32_t(0xFFFD);
    };
    if (len == 0 || i + len > s.size()) return invalid();
    std::uint32_t cp = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return invalid();
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    i += len;
    return cp;
}
} // namespace detail

// Appends s as a JSON string in plain ASCII: the short escapes for " \ \n \r \t \b \f, everything else
// outside 0x20..0x7E as \u with lower-case hex (surrogate pairs beyond the BMP); '/' stays as it is.
inline void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = detail::nextCodePoint(s, i);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += char(cp);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            detail::appendU16Escape(out, 0xD800 + (cp >> 10));
            detail::appendU16Escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            detail::appendU16Escape(out, cp);
        }
    }
    out += '"';
}

// {"state": "<state>"} and a line feed.
inline std::string stateLine(std::string_view state) {
    std::string out = "{\"state\": ";
    appendJsonString(out, state);
    out += "}\n";
    return out;
}

// The audience object's own text: {"total": T, "byLanguage": {"<code>": N, ...}}, members in the order given.
inline std::string audienceJson(std::int64_t total, const std::vector<std::pair<std::string, std::int64_t>>& byLanguage) {
    std::string out = "{\"total\": " + std::to_string(total) + ", \"byLanguage\": {";
    bool first = true;
    for (const auto& [language, count] : byLanguage) {
        if (!first) out += ", ";
        first = false;
        appendJsonString(out, language);
        out += ": " + std::to_string(count);
    }
    out += "}}";
    return out;
}

// {"audience": "<the audience object as a JSON string>"} and a line feed.
inline std::string audienceLine(std::int64_t total, const std::vector<std::pair<std::string, std::int64_t>>& byLanguage) {
    std::string out = "{\"audience\": ";
    appendJsonString(out, audienceJson(total, byLanguage));
    out += "}\n";
    return out;
}

} // namespace qv::protocol
