/*
 * Turns each frame into the 16-bit samples of every planned track. For each track it picks a
 * source row: channel 0 by default, the language's raw channel, or an autofloor mix of channel 0
 * with the language's channel. It writes that row as int16 into the track's slice of pcm_. At
 * 48000 Hz the track's output points at that slice; at any other rate it goes through the track's
 * resampler first. Each output span stays valid only until the next process.
 */
#include "distribution/FrameProcessor.h"

#include "core/Int16Samples.h"

#include <cmath>

namespace qv {

FrameProcessor::FrameProcessor(const EngineConfig& config)
    : plan_(trackPlan(config)), mixes_(config.codes.size()), resamplers_(plan_.size()), resampled_(plan_.size()),
      outputs_(plan_.size()) {
    gates_.reserve(config.codes.size());
    for (std::size_t i = 0; i < config.codes.size(); ++i) gates_.emplace_back(config.threshold, config.hold);
    // One pcm row per track, so every track's samples stay valid until the next frame.
    pcm_.reserve(plan_.size() * 8192);
}

void FrameProcessor::process(const Frame& frame) {
    const std::size_t n = frame.frameCount;
    // Every gate takes each frame's own threshold and hold before any track is built, so a refusal
    // throws with outputs_ still from the last frame.
    for (auto& gate : gates_)
        if (!gate.configure(frame.threshold, frame.hold)) throw EngineFailure("autofloor refused the frame's settings");

    // Track t's samples sit at offset t * n: with 3 tracks and n = 480 the row is 1440 samples
    // long, and track 2 starts at 960.
    pcm_.resize(plan_.size() * n);
    for (std::size_t t = 0; t < plan_.size(); ++t) {
        const auto& track = plan_[t];
        const float* signal = frame.channel(0);
        if (track.signal == PlannedTrack::Signal::Raw) {
            // Language i's own channel is row i + 1, because row 0 is the shared signal.
            signal = frame.channel(track.language + 1);
        } else if (track.signal == PlannedTrack::Signal::Autofloor) {
            auto& mix = mixes_[track.language];
            mix.resize(n);
            gates_[track.language].process(frame.channel(0), frame.channel(track.language + 1), mix.data(), n,
                                           double(frame.sampleRate));
            signal = mix.data();
        }
        std::int16_t* pcm = pcm_.data() + t * n;
        toInt16(signal, pcm, n);
        if (frame.sampleRate == 48000) {
            outputs_[t] = {pcm, n};
            continue;
        }
        // Made on the first frame whose rate is not 48000, then kept for the later frames of this
        // track.
        if (!resamplers_[t]) {
            resamplers_[t] = Resampler::create(double(frame.sampleRate), 48000.0, Resampler::Samples::int16,
                                               Resampler::Quality::medium);
            if (!resamplers_[t]) throw EngineFailure("resampler could not be created");
            // Room for the largest frame's output, so later frames never allocate.
            resampled_[t].reserve(std::size_t(std::ceil(8192.0 * 48000.0 / frame.sampleRate)) + 1024);
        }
        if (!resamplers_[t]->push(pcm, n, resampled_[t])) throw EngineFailure("resampling failed");
        outputs_[t] = resampled_[t];
    }
}

} // namespace qv
