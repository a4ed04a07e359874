#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

// One camera frame: NV12 (a full-resolution luma plane, then one half-resolution plane of interleaved
// Cb/Cr pairs), full range (0–255). The planes stay valid as long as any copy of the frame lives: copies
// share the pixels, they never duplicate them, so the frame can be handed to the room and the preview
// without a copy.
class VideoFrame {
public:
    VideoFrame() = default;
    VideoFrame(int width, int height, std::int64_t timestampMicros, const std::uint8_t* luma, int lumaStride,
               const std::uint8_t* chroma, int chromaStride, std::shared_ptr<const void> keepAlive)
        : width_(width), height_(height), timestampMicros_(timestampMicros), luma_(luma), chroma_(chroma),
          lumaStride_(lumaStride), chromaStride_(chromaStride), keepAlive_(std::move(keepAlive)) {}

    // A frame without a format: what a sample with no caps becomes. The capture ignores it.
    static VideoFrame unformatted(std::int64_t timestampMicros) {
        VideoFrame f;
        f.timestampMicros_ = timestampMicros;
        return f;
    }

    bool hasFormat() const { return width_ > 0 && height_ > 0 && luma_ && chroma_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Monotonic capture time in microseconds (the media client takes frame times in this unit).
    std::int64_t timestampMicros() const { return timestampMicros_; }

    // Luma: height rows of width bytes, lumaStride bytes apart.
    const std::uint8_t* luma() const { return luma_; }
    int lumaStride() const { return lumaStride_; }
    // Chroma: (height + 1) / 2 rows of (width + 1) / 2 Cb, Cr pairs, chromaStride bytes apart.
    const std::uint8_t* chroma() const { return chroma_; }
    int chromaStride() const { return chromaStride_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::int64_t timestampMicros_ = 0;
    const std::uint8_t* luma_ = nullptr;
    const std::uint8_t* chroma_ = nullptr;
    int lumaStride_ = 0;
    int chromaStride_ = 0;
    std::shared_ptr<const void> keepAlive_;
};

// A frame with pixels of its own, every pixel set to one colour (fakes, tests, benchmarks).
inline VideoFrame solidFrame(int width, int height, std::int64_t timestampMicros, std::uint8_t y,
                             std::uint8_t cb, std::uint8_t cr) {
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(width) * height + static_cast<std::size_t>(chromaWidth) * 2 * chromaHeight, y);
    std::uint8_t* chroma = pixels->data() + static_cast<std::size_t>(width) * height;
    for (int i = 0; i < chromaWidth * chromaHeight; ++i) {
        chroma[2 * i] = cb;
        chroma[2 * i + 1] = cr;
    }
    return VideoFrame(width, height, timestampMicros, pixels->data(), width, chroma, chromaWidth * 2, pixels);
}

} // namespace qv
