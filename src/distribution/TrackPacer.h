#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace qv {

// The tracks' sources have no queue of their own (the core's queue would put a thread and a 10 ms timer
// of its own behind every track): each takes exactly one piece, 10 ms at 48000 Hz, at a time.
inline constexpr std::size_t kTrackRate = 48000;
inline constexpr std::size_t kHandOverSamples = 480;

// The four thresholds of the pacing and shedding rule, together.
struct PacingRule {
    // Audio allowed to wait ahead of a frame (in the queue and in the tracks) before a step is shed: a
    // feeder whose clock runs fast, or a stall, would otherwise add to the delay for good and in the end
    // fill the queue.
    double boundSeconds = 0.040;
    // What falls due in a stall goes out at once up to this much; what waits beyond the bound plus this
    // much sheds a step with every frame.
    double catchUpSeconds = 0.040;
    // A backlog in the tracks counts once it lasts: the least that waited over this long, and three
    // frames at least.
    double windowSeconds = 0.5;
    // The tracks may fall behind by no more than the queue's worth of frames.
    std::size_t behindFrames = 8;
};

// When the engine hands its tracks a round, when it sheds a step, and how long its loop may sleep: one
// piece for every track every 10 ms on the machine's clock. A card on the machine's clock or slower is
// sent as it comes; only a faster one's surplus waits, until the bound sheds it. No I/O: the engine
// asks, acts and logs.
class TrackPacer {
public:
    static constexpr double kPieceSeconds = double(kHandOverSamples) / double(kTrackRate);

    explicit TrackPacer(PacingRule rule = {}) : rule_(rule) {}
    const PacingRule& rule() const { return rule_; }

    // What waits when a frame's audio has joined the tracks.
    struct Backlog {
        double queuedSeconds = 0.0;   // the rest of the queue
        std::size_t aheadSamples = 0; // in the tracks ahead of this frame's audio
        std::size_t heldSamples = 0;  // in the tracks, this frame's audio included
        double frameSeconds = 0.0;    // this frame's length
    };

    // Whether to shed a step from the oldest end of the tracks; when so, the least that waited ahead of
    // a frame, in seconds, as the log tells it. A step is shed only where the tracks hold the step plus
    // its join; one decided without it is shed with a later frame, at most one a frame, unless what
    // waits falls back to the bound first.
    std::optional<double> shedStep(double now, const Backlog& backlog);

    // Whether the tracks are more than the queue's worth of frames behind: rounds that cannot keep up
    // with long frames would otherwise pile audio up without end.
    bool fellBehind(std::size_t pendingSamples, double frameSeconds) const;

    // Whether a round is due now; when it is, the next is scheduled.
    bool roundDue(double now, std::size_t pendingSamples);

    // How long the loop may sleep, at most `poll`: until the next round when a piece waits for it.
    std::chrono::milliseconds pause(double now, std::size_t pendingSamples,
                                    std::chrono::milliseconds poll) const;

private:
    // The rule itself: whether what waits calls for a step now, and the least that waited.
    std::optional<double> backlogToShed(double now, double queuedSeconds, double waiting,
                                        double frameSeconds);

    PacingRule rule_;
    std::optional<double> nextDue_; // unset until the first round
    struct Window {
        double start = 0.0;
        double least = 0.0;
    };
    std::optional<Window> window_; // the least that waited since start
    int owed_ = 0;                 // steps decided and not yet shed, for want of their join
    double owedLeast_ = 0.0;
};

} // namespace qv
