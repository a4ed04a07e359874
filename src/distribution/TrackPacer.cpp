#include "distribution/TrackPacer.h"

#include "distribution/PendingAudio.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
double seconds(std::size_t samples) {
    return double(samples) / double(kTrackRate);
}
} // namespace

std::optional<double> TrackPacer::shedStep(double now, const Backlog& backlog) {
    const double waiting = backlog.queuedSeconds + seconds(backlog.aheadSamples);
    if (auto least = backlogToShed(now, backlog.queuedSeconds, waiting, backlog.frameSeconds)) {
        ++owed_;
        owedLeast_ = *least;
    } else if (waiting <= rule_.boundSeconds) {
        owed_ = 0; // the backlog went meanwhile
    }
    // A step is cut only where its join fits: right after a stall the tracks may hold less, and the
    // step decided falls to the next frame.
    if (owed_ == 0 || backlog.heldSamples < kHandOverSamples + kJoinSamples) return std::nullopt;
    --owed_;
    return owedLeast_;
}

std::optional<double> TrackPacer::backlogToShed(double now, double queuedSeconds, double waiting,
                                                double frameSeconds) {
    const double bound = rule_.boundSeconds;
    if (queuedSeconds > bound || waiting > bound + rule_.catchUpSeconds) {
        // The loop, or the rounds to the core, are behind by more than a catch-up can win back: shed at
        // once, each step saved is time won back before the queue fills.
        window_.reset();
        return waiting;
    }
    // A long frame's own audio, which the rounds spread over its length, is no backlog; what drift or a
    // stall left behind shows whole over the window.
    if (!window_) window_ = Window{now, waiting};
    window_->least = std::min(window_->least, waiting);
    if (now - window_->start < std::max(rule_.windowSeconds, 3.0 * frameSeconds)) return std::nullopt;
    const double least = window_->least;
    window_.reset();
    if (least <= bound) return std::nullopt;
    return least;
}

bool TrackPacer::fellBehind(std::size_t pendingSamples, double frameSeconds) const {
    const double most = double(rule_.behindFrames) * std::max(frameSeconds, kPieceSeconds) +
                        rule_.boundSeconds + kPieceSeconds;
    return seconds(pendingSamples) > most;
}

bool TrackPacer::roundDue(double now, std::size_t pendingSamples) {
    if (pendingSamples < kHandOverSamples) return false;
    if (!nextDue_) nextDue_ = now;
    if (now < *nextDue_) return false;
    // A schedule further behind than the catch-up starts again from there: a card slower than the
    // machine's clock is sent as it comes, never in bursts of what it lagged.
    nextDue_ = std::max(*nextDue_, now - rule_.catchUpSeconds) + kPieceSeconds;
    return true;
}

std::chrono::milliseconds TrackPacer::pause(double now, std::size_t pendingSamples,
                                            std::chrono::milliseconds poll) const {
    if (pendingSamples < kHandOverSamples || !nextDue_) return poll;
    const auto due = std::chrono::milliseconds(long(std::ceil((*nextDue_ - now) * 1000.0)));
    return std::clamp(due, std::chrono::milliseconds(1), poll);
}

} // namespace qv
