#pragma once

#include "core/Resampler.h"
#include "distribution/Autofloor.h"
#include "distribution/EngineConfig.h"
#include "distribution/FrameQueue.h"
#include "distribution/TrackPlan.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qv {

// Turns one frame into the 16-bit 48000 Hz samples of every planned track: autofloor for "quorvel"
// languages, clipping and truncation, and a resampler per track when the frame's rate is not 48000.
// Buffers are kept between frames, so the steady state allocates nothing.
class FrameProcessor {
public:
    explicit FrameProcessor(const EngineConfig& config);

    const std::vector<PlannedTrack>& plan() const { return plan_; }

    // Throws EngineFailure when a gate refuses the frame's threshold or hold.
    void process(const Frame& frame);

    // The samples of track t produced by the last process (possibly none while a resampler fills).
    std::span<const std::int16_t> output(std::size_t t) const { return outputs_[t]; }
    bool hasResampler(std::size_t t) const { return resamplers_[t] != nullptr; }

private:
    std::vector<PlannedTrack> plan_;
    std::vector<Autofloor> gates_; // one per code, in channel order
    std::vector<std::vector<float>> mixes_;
    std::vector<std::int16_t> pcm_;
    std::vector<std::unique_ptr<Resampler>> resamplers_;
    std::vector<std::vector<std::int16_t>> resampled_;
    std::vector<std::span<const std::int16_t>> outputs_;
};

} // namespace qv
