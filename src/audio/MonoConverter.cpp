/*
 * create checks that the output is float mono and both rates are positive, and builds a resampler
 * only when the rates differ. convert copies input channel 0 into floats. Without a resampler the
 * copy goes straight into the output. With one it goes to a scratch array that the resampler then
 * writes into the output.
 */
#include "audio/MonoConverter.h"

#include <algorithm>

namespace qv {

std::unique_ptr<MonoConverter> MonoConverter::create(const PcmFormat& input, const PcmFormat& output) {
    if (output.channels != 1 || output.sampleType != SampleType::float32 || input.channels < 1 ||
        !(input.sampleRate > 0.0) || !(output.sampleRate > 0.0))
        return nullptr;
    std::unique_ptr<Resampler> resampler;
    if (input.sampleRate != output.sampleRate) {
        // 16-bit precision matches what the media client delivers; the 20-bit filter costs a third more.
        resampler = Resampler::create(input.sampleRate, output.sampleRate, Resampler::Samples::float32,
                                      Resampler::Quality::medium);
        if (!resampler)
            return nullptr;
    }
    return std::unique_ptr<MonoConverter>(new MonoConverter(input, output, std::move(resampler)));
}

MonoConverter::MonoConverter(const PcmFormat& input, const PcmFormat& output, std::unique_ptr<Resampler> resampler)
    : input_(input), output_(output), resampler_(std::move(resampler)) {}

MonoConverter::~MonoConverter() = default;

bool MonoConverter::convert(const PcmBuffer& in, PcmBuffer& out, std::uint32_t maxFrames) {
    // Output room is the smaller of the caller's limit and the buffer's capacity.
    const std::uint32_t room = std::min(maxFrames, out.frameCapacity());
    // Both formats must match exactly, every field included.
    if (!(in.format() == input_) || !(out.format() == output_))
        return false;
    float* target = out.floatData(0);
    if (!target)
        return false;
    const std::uint32_t frames = in.frameLength();
    const int stride = input_.channelsPerBuffer();

    // Channel 0 as floats: straight into the output when no rate conversion is needed.
    float* mono = target;
    std::uint32_t monoFrames = std::min(frames, room);
    if (resampler_) {
        // The scratch array grows and never shrinks. For example, 480 and then 1024 frames
        // reallocate once, and a later 512 reuses it.
        if (scratchFrames_ < frames) {
            scratch_.reset(new float[frames]);
            scratchFrames_ = frames;
        }
        mono = scratch_.get();
        // The whole input goes to the resampler, since room limits only what it produces.
        monoFrames = frames;
    }
    if (input_.sampleType == SampleType::int16) {
        const std::int16_t* src = in.int16Data(0);
        if (!src)
            return false;
        for (std::uint32_t i = 0; i < monoFrames; ++i)
            mono[i] = static_cast<float>(src[static_cast<std::size_t>(i) * stride]) / 32768.0f;
    } else {
        const float* src = in.floatData(0);
        if (!src)
            return false;
        for (std::uint32_t i = 0; i < monoFrames; ++i)
            mono[i] = src[static_cast<std::size_t>(i) * stride];
    }
    // Without resampling, only the first `room` frames are copied.
    if (!resampler_) {
        out.setFrameLength(monoFrames);
        return true;
    }
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (!resampler_->process(mono, monoFrames, consumed, target, room, produced))
        return false;
    out.setFrameLength(static_cast<std::uint32_t>(produced));
    return true;
}

} // namespace qv
