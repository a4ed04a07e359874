#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qv {

// Float to 16-bit: clipped to [-1, 1], multiplied by 32767 in 32-bit float and truncated toward zero;
// NaN is silence (the cast of NaN would be undefined).
inline std::int16_t toInt16(float x) {
    x = x == x ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
    return static_cast<std::int16_t>(x * 32767.0f);
}

inline void toInt16(const float* in, std::int16_t* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        out[k] = toInt16(in[k]);
}

} // namespace qv
