/*
 * aspectFit centres a frame's aspect-preserving rectangle inside bounds. FrameImage::convert
 * scales a frame into an RGB32 image by nearest-pixel sampling. Between calls it keeps a column
 * map, which is rebuilt only when the widths change, and it reuses its row buffers. Chroma is read
 * as interleaved pairs, one pair per two luma columns and one chroma row per two luma rows.
 */
#include "video/FrameImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv {

// Example: a 1920 × 1080 frame in an 800 × 800 box scales by min(0.417, 0.741), giving 800 × 450
// offset 175 down. Either size empty yields an empty rectangle, and each side is at least 1.
QRect aspectFit(QSize frameSize, QRect bounds) {
    if (frameSize.isEmpty() || bounds.isEmpty()) return {};
    const double scale = std::min(double(bounds.width()) / frameSize.width(),
                                  double(bounds.height()) / frameSize.height());
    const int w = std::max(1, int(std::lround(frameSize.width() * scale)));
    const int h = std::max(1, int(std::lround(frameSize.height() * scale)));
    return QRect(bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h);
}

void FrameImage::convert(const VideoFrame& frame, QSize size, QImage& image) {
    if (!frame.hasFormat() || size.isEmpty()) return;
    // Reallocates only on a size or format change; otherwise the image is overwritten in place.
    if (image.size() != size || image.format() != QImage::Format_RGB32) image = QImage(size, QImage::Format_RGB32);
    const int tw = size.width(), th = size.height();
    const int fw = frame.width(), fh = frame.height();
    if (columnsFor_ != fw || columnsWidth_ != tw) {
        columns_.resize(tw);
        // Samples at pixel centres: with fw = 1920 and tw = 640, x = 0 maps to int(0.5 × 3) = 1.
        // The min keeps the last column inside the frame.
        for (int x = 0; x < tw; ++x) columns_[x] = std::min(fw - 1, int((x + 0.5) * fw / tw));
        columnsFor_ = fw;
        columnsWidth_ = tw;
    }
    const int* cols = columns_.data();
    rowY_.resize(tw);
    rowCb_.resize(tw);
    rowCr_.resize(tw);
    std::int32_t* ys = rowY_.data();
    std::int32_t* cbs = rowCb_.data();
    std::int32_t* crs = rowCr_.data();
    for (int y = 0; y < th; ++y) {
        // The same centre sampling for rows. Chroma row sy / 2 serves two luma rows.
        const int sy = std::min(fh - 1, int((y + 0.5) * fh / th));
        const std::uint8_t* luma = frame.luma() + std::ptrdiff_t(sy) * frame.lumaStride();
        const std::uint8_t* chroma = frame.chroma() + std::ptrdiff_t(sy / 2) * frame.chromaStride();
        // Gather first, then convert in a loop without look-ups, which the compiler vectorises.
        for (int x = 0; x < tw; ++x) {
            const int sx = cols[x];
            // Clearing the low bit finds the start of the pair that holds this column's chroma.
            const int c = sx & ~1;
            ys[x] = luma[sx];
            cbs[x] = chroma[c] - 128;
            crs[x] = chroma[c + 1] - 128;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < tw; ++x) {
            // Full-range BT.601 (the JPEG form), 16-bit fixed point.
            const std::int32_t yy = (ys[x] << 16) + 32768;
            const std::int32_t r = std::clamp((yy + 91881 * crs[x]) >> 16, 0, 255);
            const std::int32_t g = std::clamp((yy - 22554 * cbs[x] - 46802 * crs[x]) >> 16, 0, 255);
            const std::int32_t b = std::clamp((yy + 116130 * cbs[x]) >> 16, 0, 255);
            // Opaque alpha in the top byte, then red, green and blue.
            out[x] = 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
        }
    }
}

} // namespace qv
