#pragma once

#include "platform/video/VideoFrame.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace qv {

// The rectangle of the largest picture of frameSize that fits in bounds, centred (letterboxed).
QRect aspectFit(QSize frameSize, QRect bounds);

// Converts NV12 full-range frames to RGB images of any size (nearest sample), reusing its buffers, so a
// preview converts only the pixels it shows.
class FrameImage {
public:
    // Fills image (resized to size when needed, Format_RGB32) with frame scaled to size.
    void convert(const VideoFrame& frame, QSize size, QImage& image);

private:
    std::vector<int> columns_; // source column per target column
    int columnsFor_ = -1;
    int columnsWidth_ = -1;
    std::vector<std::int32_t> rowY_, rowCb_, rowCr_; // one target row of samples, gathered

};

} // namespace qv
