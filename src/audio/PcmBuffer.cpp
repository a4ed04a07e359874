/*
 * PcmFormat::make rejects non-finite or non-positive rates and zero channels. A PcmBuffer keeps
 * its samples in one vector chosen by sample type. Each buffer of the format starts at buffer ×
 * capacity × channelsPerBuffer in that vector.
 */
#include "audio/PcmBuffer.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace qv {

std::optional<PcmFormat> PcmFormat::make(double sampleRate, int channels, SampleType type, bool interleaved) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || channels < 1)
        return std::nullopt;
    return PcmFormat{sampleRate, channels, type, interleaved};
}

PcmBuffer::PcmBuffer(const PcmFormat& format, std::uint32_t capacity) : format_(format), capacity_(capacity) {
    // One sample per channel per frame; for example, 1024 stereo frames need 2048 samples.
    const std::size_t samples = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(format.channels);
    if (format.sampleType == SampleType::int16)
        shorts_.assign(samples, 0);
    else
        floats_.assign(samples, 0.0f);
}

std::optional<PcmBuffer> PcmBuffer::make(const PcmFormat& format, std::uint32_t frameCapacity) {
    if (format.channels < 1)
        return std::nullopt;
    // Allocation failures become an empty result instead of an exception.
    try {
        return PcmBuffer(format, frameCapacity);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

float* PcmBuffer::floatData(int buffer) {
    if (floats_.empty() || buffer < 0 || buffer >= format_.bufferCount())
        return nullptr;
    // For example, non-interleaved stereo with capacity 1024 puts buffer 1 at offset 1024;
    // interleaved audio has only buffer 0.
    return floats_.data() + static_cast<std::size_t>(buffer) * capacity_ * format_.channelsPerBuffer();
}

// Forwards to the non-const lookup, which only computes a pointer.
const float* PcmBuffer::floatData(int buffer) const { return const_cast<PcmBuffer*>(this)->floatData(buffer); }

std::int16_t* PcmBuffer::int16Data(int buffer) {
    if (shorts_.empty() || buffer < 0 || buffer >= format_.bufferCount())
        return nullptr;
    return shorts_.data() + static_cast<std::size_t>(buffer) * capacity_ * format_.channelsPerBuffer();
}

const std::int16_t* PcmBuffer::int16Data(int buffer) const {
    return const_cast<PcmBuffer*>(this)->int16Data(buffer);
}

} // namespace qv
