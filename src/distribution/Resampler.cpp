#include "distribution/Resampler.h"

#include "distribution/EngineConfig.h"

#include <soxr.h>

#include <cmath>

namespace qv {

Resampler::Resampler(double inputRate) : ratio_(48000.0 / inputRate) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0); // 16-bit precision, as the samples; short delay
    soxr_ = soxr_create(inputRate, 48000.0, 1, &error, &io, &quality, nullptr);
    if (error || !soxr_) throw EngineFailure("resampler could not be created");
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::push(const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out) {
    const std::size_t room = std::size_t(std::ceil(double(n) * ratio_)) + 256;
    std::size_t used = 0, total = 0;
    for (;;) {
        if (out.size() < total + room) out.resize(total + room); // within capacity after the first frames
        const std::size_t space = out.size() - total;
        std::size_t took = 0, done = 0;
        if (soxr_process(soxr_, in + used, n - used, &took, out.data() + total, space, &done))
            throw EngineFailure("resampling failed");
        used += took;
        total += done;
        // Done once all input is taken and the converter had room to spare.
        if (used == n && done < space) break;
        if (took == 0 && done == 0) break;
    }
    out.resize(total);
}

} // namespace qv
