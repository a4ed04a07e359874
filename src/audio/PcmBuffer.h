#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

enum class SampleType { float32, int16 };

// The layout of a block of PCM audio. Two formats are equal when every field is.
struct PcmFormat {
    double sampleRate = 0.0;
    int channels = 0;
    SampleType sampleType = SampleType::float32;
    bool interleaved = false;

    // The format, or nothing when the rate is not a positive finite number or there is no channel.
    static std::optional<PcmFormat> make(double sampleRate, int channels, SampleType type, bool interleaved);
    // 32-bit float, one channel, non-interleaved: what capture hands out and returns play.
    static std::optional<PcmFormat> mono(double sampleRate) {
        return make(sampleRate, 1, SampleType::float32, false);
    }

    int bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }
    // Interleaved audio has one buffer; non-interleaved one per channel.
    int bufferCount() const { return interleaved ? 1 : channels; }
    int channelsPerBuffer() const { return interleaved ? channels : 1; }

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// A block of PCM audio with room for `frameCapacity` frames, of which the first `frameLength` hold
// audio. Storage is allocated once, zeroed, when the buffer is made.
class PcmBuffer {
public:
    // Nothing when the capacity would not fit in memory.
    static std::optional<PcmBuffer> make(const PcmFormat& format, std::uint32_t frameCapacity);

    const PcmFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

    // Channel data of a float32 buffer (one pointer per buffer of the format); null for int16.
    float* floatData(int buffer);
    const float* floatData(int buffer) const;
    // Channel data of an int16 buffer; null for float32.
    std::int16_t* int16Data(int buffer);
    const std::int16_t* int16Data(int buffer) const;

private:
    PcmBuffer(const PcmFormat& format, std::uint32_t capacity);

    PcmFormat format_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::vector<float> floats_;
    std::vector<std::int16_t> shorts_;
};

} // namespace qv
