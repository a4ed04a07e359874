/*
 * Builds the publication order of tracks from an engine configuration, and tells whether a block
 * of samples is all finite.
 */
#include "distribution/TrackPlan.h"

#include <algorithm>
#include <cmath>

namespace qv {

std::vector<PlannedTrack> trackPlan(const EngineConfig& config) {
    std::vector<PlannedTrack> plan{{"floor-audio", PlannedTrack::Signal::Floor, 0}};
    for (std::size_t i = 0; i < config.codes.size(); ++i) {
        const auto& code = config.codes[i];
        // at() throws for a code missing from modes.
        const auto mode = config.modes.at(code);
        // Codes en in system mode and fr in Quorvel mode give floor-audio, external-en (raw),
        // external-fr (autofloor), external-raw-fr.
        plan.push_back({"external-" + code,
                        mode == DistributionMode::Quorvel ? PlannedTrack::Signal::Autofloor : PlannedTrack::Signal::Raw, i});
        if (mode != DistributionMode::System) plan.push_back({"external-raw-" + code, PlannedTrack::Signal::Raw, i});
    }
    return plan;
}

bool allFinite(const float* samples, std::size_t n) {
    // Summing flags instead of an early exit keeps the loop vectorisable.
    unsigned bad = 0;
    for (std::size_t k = 0; k < n; ++k) bad |= !std::isfinite(samples[k]);
    return bad == 0;
}

} // namespace qv
