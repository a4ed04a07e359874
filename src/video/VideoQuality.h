#pragma once

#include "platform/video/CameraBackend.h"

#include <QMetaType>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The capture quality, identified by its raw value.
enum class VideoQuality { fullHD, hd, automatic };

inline constexpr std::array<VideoQuality, 3> allVideoQualities{VideoQuality::fullHD, VideoQuality::hd,
                                                               VideoQuality::automatic};

inline std::string_view rawValue(VideoQuality q) {
    constexpr std::array<std::string_view, 3> raw{"fullHD", "hd", "automatic"};
    return raw[static_cast<std::size_t>(q)];
}

// Exactly the three raw values, case-sensitive.
inline std::optional<VideoQuality> videoQualityFromRaw(std::string_view text) {
    for (VideoQuality q : allVideoQualities)
        if (rawValue(q) == text) return q;
    return std::nullopt;
}

// The capture size of each quality; automatic asks for the largest the camera offers.
inline CaptureSize captureSize(VideoQuality q) {
    constexpr std::array<CaptureSize, 3> sizes{CaptureSize{1920, 1080}, CaptureSize{1280, 720}, CaptureSize{0, 0}};
    return sizes[static_cast<std::size_t>(q)];
}

} // namespace qv

Q_DECLARE_METATYPE(qv::VideoQuality)
