#include "video/FrameImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv {

QRect aspectFit(QSize frameSize, QRect bounds) {
    if (frameSize.isEmpty() || bounds.isEmpty()) return {};
    const double scale = std::min(double(bounds.width()) / frameSize.width(),
                                  double(bounds.height()) / frameSize.height());
    const int w = std::max(1, int(std::lround(frameSize.width() * scale)));
    const int h = std::max(1, int(std::lround(frameSize.height() * scale)));
    return QRect(bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h);
}

namespace {

inline std::uint32_t clamp8(int v) { return std::uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Full-range BT.601 (the JPEG form), 16-bit fixed point.
inline std::uint32_t rgb(int y, int cb, int cr) {
    cb -= 128;
    cr -= 128;
    const int yy = y << 16;
    const int r = (yy + 91881 * cr + 32768) >> 16;
    const int g = (yy - 22554 * cb - 46802 * cr + 32768) >> 16;
    const int b = (yy + 116130 * cb + 32768) >> 16;
    return 0xff000000u | (clamp8(r) << 16) | (clamp8(g) << 8) | clamp8(b);
}

} // namespace

void FrameImage::convert(const VideoFrame& frame, QSize size, QImage& image) {
    if (!frame.hasFormat() || size.isEmpty()) return;
    if (image.size() != size || image.format() != QImage::Format_RGB32) image = QImage(size, QImage::Format_RGB32);
    const int tw = size.width(), th = size.height();
    const int fw = frame.width(), fh = frame.height();
    if (columnsFor_ != fw || columnsWidth_ != tw) {
        columns_.resize(tw);
        for (int x = 0; x < tw; ++x) columns_[x] = std::min(fw - 1, int((x + 0.5) * fw / tw));
        columnsFor_ = fw;
        columnsWidth_ = tw;
    }
    const int* cols = columns_.data();
    for (int y = 0; y < th; ++y) {
        const int sy = std::min(fh - 1, int((y + 0.5) * fh / th));
        const std::uint8_t* luma = frame.luma() + std::ptrdiff_t(sy) * frame.lumaStride();
        const std::uint8_t* chroma = frame.chroma() + std::ptrdiff_t(sy / 2) * frame.chromaStride();
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < tw; ++x) {
            const int sx = cols[x];
            const int c = sx & ~1;
            out[x] = rgb(luma[sx], chroma[c], chroma[c + 1]);
        }
    }
}

} // namespace qv
