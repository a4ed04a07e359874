#pragma once

#include "distribution/EngineConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// What one published track carries.
struct PlannedTrack {
    enum class Signal { Floor, Autofloor, Raw };
    std::string name;
    Signal signal = Signal::Floor;
    std::size_t language = 0; // position in codes, for Autofloor and Raw
};

// "floor-audio", then per code in channel order "external-<code>" and, unless the mode is "system",
// "external-raw-<code>": the publication order.
std::vector<PlannedTrack> trackPlan(const EngineConfig& config);

// Whether every sample is finite.
bool allFinite(const float* samples, std::size_t n);

} // namespace qv
