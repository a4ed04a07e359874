#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// The samples made for every track and not yet handed to its source, oldest first. Every track gets
// the same spans at the same moments, so what leaves (handed or dropped) leaves every track alike.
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

    // Removes the oldest n samples of every track (n at most samples()).
    void drop(std::size_t n) {
        for (auto& track : tracks_) {
            track.start += n;
            if (track.start == track.data.size()) {
                track.data.clear();
                track.start = 0;
            }
        }
    }

private:
    struct Track {
        std::vector<std::int16_t> data;
        std::size_t start = 0;
    };
    std::vector<Track> tracks_;
};

} // namespace qv
