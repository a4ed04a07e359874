/*
 * Wraps one mono libsoxr converter per instance, made for one sample type and quality. process is
 * a single soxr_process step. pushAll repeats it until all input is taken and the converter stops
 * filling the space it is given, so push hands back everything available now. Each push overload
 * refuses the other sample type by returning false.
 */
#include "core/Resampler.h"

#include <soxr.h>

#include <cmath>

namespace qv {

std::unique_ptr<Resampler> Resampler::create(double inputRate, double outputRate, Samples samples, Quality quality) {
    // The negated comparisons also reject NaN rates.
    if (!(inputRate > 0.0) || !(outputRate > 0.0))
        return nullptr;
    const auto type = samples == Samples::int16 ? SOXR_INT16_I : SOXR_FLOAT32_I;
    const soxr_io_spec_t io = soxr_io_spec(type, type);
    const soxr_quality_spec_t spec = soxr_quality_spec(quality == Quality::high ? SOXR_HQ : SOXR_MQ, 0);
    soxr_error_t error = nullptr;
    soxr* s = soxr_create(inputRate, outputRate, 1, &error, &io, &spec, nullptr);
    // Freed here in case soxr_create reports an error after returning an object.
    if (error || !s) {
        if (s)
            soxr_delete(s);
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(s, outputRate / inputRate, samples));
}

Resampler::~Resampler() { soxr_delete(soxr_); }

bool Resampler::process(const void* in, std::size_t frames, std::size_t& used, void* out, std::size_t capacity,
                        std::size_t& produced) {
    used = 0;
    produced = 0;
    // A null input would flush the converter; an empty block must not.
    static const float none = 0.0f;
    return soxr_process(soxr_, frames ? in : &none, frames, &used, out, capacity, &produced) == nullptr;
}

template <typename Sample> bool Resampler::pushAll(const Sample* in, std::size_t n, std::vector<Sample>& out) {
    // Room is the expected output plus 256 samples of slack. For 1000 samples from 48 to 44.1 kHz,
    // that is ceil(918.75) + 256 = 1175.
    const std::size_t room = std::size_t(std::ceil(double(n) * ratio_)) + 256;
    std::size_t used = 0, total = 0;
    for (;;) {
        if (out.size() < total + room)
            out.resize(total + room); // within capacity after the first frames
        const std::size_t space = out.size() - total;
        std::size_t took = 0, done = 0;
        if (!process(in + used, n - used, took, out.data() + total, space, done)) {
            // On error, out is cleared, so no partial output is handed back.
            out.clear();
            return false;
        }
        used += took;
        total += done;
        // Done once all input is taken and the converter had room to spare.
        if (used == n && done < space)
            break;
        // A step that neither takes nor gives anything ends the loop instead of spinning.
        if (took == 0 && done == 0)
            break;
    }
    out.resize(total);
    return true;
}

bool Resampler::push(const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out) {
    // A mismatched sample type fails without touching out.
    return samples_ == Samples::int16 && pushAll(in, n, out);
}

bool Resampler::push(const float* in, std::size_t n, std::vector<float>& out) {
    return samples_ == Samples::float32 && pushAll(in, n, out);
}

} // namespace qv
