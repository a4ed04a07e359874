#pragma once

#include "audio/PcmBuffer.h"
#include "core/Resampler.h"

#include <cstdint>
#include <memory>

namespace qv {

// Converts PCM buffers of one input format to 32-bit float mono at the output rate. Channel 0 of the
// input is kept and the others are dropped (no downmix); int16 samples become v / 32768. The rate is
// converted by libsoxr, streaming: its filter state carries over from one buffer to the next. The
// filter keeps 16-bit precision (the media client delivers 16-bit PCM) and the full 95 % passband.
class MonoConverter {
public:
    // Nothing when the output is not float mono or the rate converter cannot be made.
    static std::unique_ptr<MonoConverter> create(const PcmFormat& input, const PcmFormat& output);
    ~MonoConverter();
    MonoConverter(const MonoConverter&) = delete;
    MonoConverter& operator=(const MonoConverter&) = delete;

    const PcmFormat& inputFormat() const { return input_; }
    const PcmFormat& outputFormat() const { return output_; }

    // Converts `in` (which must be in the input format) into `out`, replacing its frame length with what
    // the converter yields now, at most `maxFrames` and the buffer's capacity; output that does not fit
    // stays queued in the converter for the next call. False on a conversion error.
    bool convert(const PcmBuffer& in, PcmBuffer& out, std::uint32_t maxFrames = UINT32_MAX);

private:
    MonoConverter(const PcmFormat& input, const PcmFormat& output, std::unique_ptr<Resampler> resampler);

    PcmFormat input_;
    PcmFormat output_;
    std::unique_ptr<Resampler> resampler_; // null when the rates are equal
    std::unique_ptr<float[]> scratch_;
    std::uint32_t scratchFrames_ = 0;
};

} // namespace qv
