#pragma once

#include <QMetaType>

#include <cstdint>

namespace qv {

// One measurement of the incoming video. The zero reading means no frame since the last start or stop.
struct VideoReading {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;        // over the last closed window of at least 1 s; 0 until the first closes
    double receivedAt = 0; // uptime seconds of the last frame
    friend bool operator==(const VideoReading&, const VideoReading&) = default;
};

} // namespace qv

Q_DECLARE_METATYPE(qv::VideoReading)
