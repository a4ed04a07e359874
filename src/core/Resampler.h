#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace qv {

// A streaming mono rate converter (libsoxr): its filter state carries over from one call to the next.
// Every user of the project converts rates through this type, each with the quality it needs.
class Resampler {
public:
    enum class Samples { int16, float32 };
    // medium: 16-bit precision, short delay; high: 20-bit precision.
    enum class Quality { medium, high };

    // Nothing when libsoxr refuses the rates.
    static std::unique_ptr<Resampler> create(double inputRate, double outputRate, Samples samples, Quality quality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double ratio() const { return ratio_; }

    // One step: takes what it can of `frames` samples of `in`, writes at most `capacity` into `out`.
    // An empty input is not a flush. False on a conversion error.
    bool process(const void* in, std::size_t frames, std::size_t& used, void* out, std::size_t capacity,
                 std::size_t& produced);

    // Takes all of `n` samples; replaces `out` with what the converter gives back now (possibly nothing).
    // `out` grows only while its capacity is short. False on a conversion error.
    bool push(const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out);
    bool push(const float* in, std::size_t n, std::vector<float>& out);

private:
    Resampler(soxr* soxr, double ratio, Samples samples) : soxr_(soxr), ratio_(ratio), samples_(samples) {}
    template <typename Sample> bool pushAll(const Sample* in, std::size_t n, std::vector<Sample>& out);

    soxr* soxr_;
    double ratio_;
    Samples samples_;
};

} // namespace qv
