#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace qv {

// A shed step is joined over this many samples (5 ms at 48000 Hz): long enough that the join of two
// unrelated waveforms carries no energy a listener hears as a click, short enough that the step plus
// the fade fits in what waits at the bound.
inline constexpr std::size_t kJoinSamples = 240;

// The samples made for every track and not yet handed to its source, oldest first. Every track gets
// the same spans at the same moments, so what leaves (handed or shed) leaves every track alike.
class PendingAudio {
public:
    void resize(std::size_t tracks) { tracks_.resize(tracks); }

    void append(std::size_t t, std::span<const std::int16_t> samples) {
        auto& track = tracks_[t];
        // Compacted only once the handed part outweighs the rest: the steady state copies little and
        // allocates nothing.
        if (track.start > 0 && track.start >= track.data.size() - track.start) {
            track.data.erase(track.data.begin(), track.data.begin() + std::ptrdiff_t(track.start));
            track.start = 0;
        }
        track.data.insert(track.data.end(), samples.begin(), samples.end());
    }

    // What every track holds.
    std::size_t samples() const {
        if (tracks_.empty()) return 0;
        std::size_t least = SIZE_MAX;
        for (const auto& track : tracks_) least = std::min(least, track.data.size() - track.start);
        return least;
    }

    std::span<const std::int16_t> front(std::size_t t, std::size_t n) const {
        const auto& track = tracks_[t];
        return std::span<const std::int16_t>(track.data).subspan(track.start, n);
    }

    // Removes the oldest n samples of every track, which went to the sources (n at most samples()).
    void pass(std::size_t n) {
        for (auto& track : tracks_) {
            track.start += n;
            if (track.start == track.data.size()) {
                track.data.clear();
                track.start = 0;
            }
        }
    }

    // Sheds the oldest n samples of every track, joining the two sides smoothly: the kJoinSamples after
    // the step fade from the audio that would have played next to the audio that follows the step, so
    // the waveform is never cut. Every track is joined alike and loses exactly n samples, so the tracks
    // stay aligned with the floor and with each other. Needs n + kJoinSamples at most samples().
    void shed(std::size_t n) {
        static const auto rise = raisedCosine();
        for (auto& track : tracks_) {
            std::int16_t* from = track.data.data() + track.start; // what would have played
            std::int16_t* to = from + n;                          // what follows the step
            // In 15-bit fixed point, rounded: a shed under a stall comes with every frame, on every track.
            for (std::size_t k = 0; k < kJoinSamples; ++k) {
                const std::int32_t a = from[k], b = to[k];
                to[k] = std::int16_t(a + (((b - a) * rise[k] + (1 << 14)) >> 15));
            }
        }
        pass(n);
    }

private:
    // Equal gain, not equal power: the two sides are one signal a step apart, often correlated, and the
    // sum of gains of 1 keeps a 16-bit signal within its range where equal power would lift a
    // correlated join by up to 3 dB and clip it near full scale.
    static std::array<std::int32_t, kJoinSamples> raisedCosine() {
        std::array<std::int32_t, kJoinSamples> w{};
        for (std::size_t k = 0; k < kJoinSamples; ++k) {
            const double rise = 0.5 - 0.5 * std::cos(std::numbers::pi * (double(k) + 0.5) / double(kJoinSamples));
            w[k] = std::int32_t(std::lround(rise * 32768.0));
        }
        return w;
    }

    struct Track {
        std::vector<std::int16_t> data;
        std::size_t start = 0;
    };
    std::vector<Track> tracks_;
};

} // namespace qv
