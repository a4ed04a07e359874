#include "distribution/TrackPacer.h"
#include "distribution/PendingAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace qv;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kPiece = kHandOverSamples;
constexpr std::size_t kStepAndJoin = kHandOverSamples + kJoinSamples;

TrackPacer::Backlog waiting(double queuedMs, std::size_t ahead, std::size_t held, double frameMs = 10.0) {
    return {queuedMs / 1000.0, ahead, held, frameMs / 1000.0};
}

} // namespace

TEST(TrackPacer, ShedsAtOnceOnlyPastTheBoundPlusACatchUpOrWithTheQueuePastTheBound) {
    const PacingRule rule;
    const auto bound = std::size_t(rule.boundSeconds * 48000),
               catchUp = std::size_t(rule.catchUpSeconds * 48000);
    struct Case {
        const char* what;
        TrackPacer::Backlog backlog;
        bool sheds;
    } cases[] = {
        {"the queue past the bound", waiting(41.0, 0, kStepAndJoin), true},
        {"the queue at the bound", waiting(40.0, 0, kStepAndJoin), false},
        {"the tracks past the bound plus a catch-up", waiting(0, bound + catchUp + 1, bound + catchUp + 481),
         true},
        {"the tracks at the bound plus a catch-up", waiting(0, bound + catchUp, bound + catchUp + 480),
         false},
        {"the queue past the bound, the tracks short of a step and its join",
         waiting(60.0, 0, kStepAndJoin - 1), false},
        {"the queue past the bound, the tracks holding just a step and its join",
         waiting(60.0, 0, kStepAndJoin), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackPacer pacer(rule);
        EXPECT_EQ(pacer.shedStep(0.0, c.backlog).has_value(), c.sheds);
    }
}

TEST(TrackPacer, ABacklogWithinTheCatchUpShedsOnlyOnceItLastedAWindow) {
    struct Case {
        const char* what;
        double frameMs;
        std::vector<double> aheadMs; // one frame each, a frame apart
        int shedAt;                  // index of the frame that sheds, -1: none
        double least = 0;            // what the log tells
    } cases[] = {
        // 51 frames of 10 ms span the 0.5 s window: the 51st closes it.
        {"50 ms waiting for half a second", 10, std::vector<double>(52, 50.0), 50, 50.0},
        {"a dip to the bound within the window", 10,
         [] {
             std::vector<double> v(52, 50.0);
             v[20] = 40.0;
             return v;
         }(),
         -1},
        {"the least over the window is what counts", 10,
         [] {
             std::vector<double> v(52, 70.0);
             v[30] = 45.0;
             return v;
         }(),
         50, 45.0},
        // Frames of 300 ms: the window is three frames, 0.9 s.
        {"long frames: three frames make the window", 300, std::vector<double>(5, 60.0), 3, 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackPacer pacer;
        int shedAt = -1;
        double least = 0;
        for (std::size_t i = 0; i < c.aheadMs.size() && shedAt < 0; ++i) {
            const auto ahead = std::size_t(c.aheadMs[i] * 48.0);
            const auto held = ahead + std::size_t(c.frameMs * 48.0);
            if (auto shed =
                    pacer.shedStep(double(i) * c.frameMs / 1000.0, waiting(0, ahead, held, c.frameMs))) {
                shedAt = int(i);
                least = *shed;
            }
        }
        EXPECT_EQ(shedAt, c.shedAt);
        if (c.shedAt >= 0) {
            EXPECT_NEAR(least * 1000.0, c.least, 1e-9);
        }
    }
}

TEST(TrackPacer, AStepDecidedWithoutRoomForItsJoinIsShedByTheNextFrameThatHasIt) {
    // Right after a stall the queue holds the backlog and the tracks only this frame: the step falls to
    // the next frame, and one frame sheds one step.
    TrackPacer pacer;
    EXPECT_FALSE(pacer.shedStep(0.0, waiting(60.0, 0, 480)).has_value());
    EXPECT_TRUE(pacer.shedStep(0.0, waiting(50.0, 480, 960)).has_value()) << "one owed, one decided";
    EXPECT_TRUE(pacer.shedStep(0.0, waiting(40.0, 480, 960)).has_value()) << "the owed one";
    EXPECT_FALSE(pacer.shedStep(0.0, waiting(30.0, 480, 960)).has_value());

    // An owed step lapses once what waits is back within the bound.
    TrackPacer lapsed;
    EXPECT_FALSE(lapsed.shedStep(0.0, waiting(60.0, 0, 480)).has_value());
    EXPECT_FALSE(lapsed.shedStep(0.01, waiting(0.0, 960, 1440)).has_value());
    EXPECT_FALSE(lapsed.shedStep(0.02, waiting(0.0, 960, 1440)).has_value());
}

TEST(TrackPacer, TheTracksMayFallNoMoreThanTheQueuesWorthBehind) {
    const TrackPacer pacer;
    struct Case {
        double frameMs;
        std::size_t most; // samples still allowed
    } cases[] = {
        {10.0, 8 * 480 + 1920 + 480},   // 8 frames, the bound and a piece
        {5.0, 8 * 480 + 1920 + 480},    // short frames count as a piece
        {100.0, 8 * 4800 + 1920 + 480}, // long frames count whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameMs);
        EXPECT_FALSE(pacer.fellBehind(c.most, c.frameMs / 1000.0));
        EXPECT_TRUE(pacer.fellBehind(c.most + 1, c.frameMs / 1000.0));
    }
}

TEST(TrackPacer, RoundsComeEveryTenMillisecondsAndCatchUpAtMostFortyAfterAStall) {
    TrackPacer pacer;
    EXPECT_FALSE(pacer.roundDue(0.0, kPiece - 1)) << "less than a piece is no round";
    EXPECT_EQ(pacer.pause(0.0, kPiece - 1, 5ms), 5ms) << "nothing to send: the loop polls";
    EXPECT_TRUE(pacer.roundDue(0.0, kPiece)) << "the first round at once";
    EXPECT_FALSE(pacer.roundDue(0.0099, kPiece));
    EXPECT_EQ(pacer.pause(0.0071, kPiece, 5ms), 3ms) << "sleeps until the next is due";
    EXPECT_EQ(pacer.pause(0.0001, kPiece, 5ms), 5ms) << "never past the poll";
    EXPECT_EQ(pacer.pause(0.0100, kPiece, 5ms), 1ms) << "never less than a millisecond";
    EXPECT_TRUE(pacer.roundDue(0.0100, kPiece));

    // A stall of 100 ms: what fell due goes out at once up to the catch-up (four pieces and the one
    // due now), then the rounds are paced again from there.
    const double after = 0.120;
    int atOnce = 0;
    while (pacer.roundDue(after, 100 * kPiece))
        ++atOnce;
    EXPECT_EQ(atOnce, 5);
    EXPECT_FALSE(pacer.roundDue(after + 0.0099, 100 * kPiece));
    EXPECT_TRUE(pacer.roundDue(after + 0.0100, 100 * kPiece));
}

namespace {

// The engine's loop in outline, on virtual time: frames of `n` samples arrive from a feeder `ppm` off
// the loop's clock, with a stall holding `stallMs` back at `stallAt` s; the loop takes every frame
// waiting, asks whether to shed, hands a round when due and sleeps as long as it is told.
struct Outline {
    double seconds = 60;
    std::size_t n = 480;
    double ppm = 0;
    double stallAt = -1, stallMs = 0;
};

struct Outcome {
    int shed = 0;
    double mostWaitingMs = 0, lastWaitingMs = 0;
    int mostRoundsIn10ms = 0;
    std::chrono::milliseconds shortestPause = 5ms;
};

Outcome runOutline(const Outline& o) {
    TrackPacer pacer;
    Outcome out;
    const double period = double(o.n) / 48000.0 / (1.0 + o.ppm * 1e-6);
    double nextFrame = 0, now = 0;
    std::size_t pending = 0;
    std::deque<double> rounds;
    bool live = false, stalled = false;
    while (now < o.seconds) {
        if (o.stallAt >= 0 && !stalled && nextFrame >= o.stallAt) {
            stalled = true;
            now = std::max(now, nextFrame + o.stallMs / 1000.0); // the loop was held; frames piled up
        }
        while (nextFrame <= now) {
            // The frames still queued behind this one.
            const double queued = std::floor((now - nextFrame) / period) * double(o.n) / 48000.0;
            const std::size_t ahead = pending;
            pending += o.n;
            if (live && pacer.shedStep(now, {queued, ahead, pending, double(o.n) / 48000.0})) {
                pending -= kHandOverSamples;
                ++out.shed;
            }
            EXPECT_FALSE(pacer.fellBehind(pending, double(o.n) / 48000.0));
            nextFrame += period;
        }
        if (pacer.roundDue(now, pending)) {
            pending -= kHandOverSamples;
            live = true;
            rounds.push_back(now);
            while (rounds.front() <= now - 0.010)
                rounds.pop_front();
            out.mostRoundsIn10ms = std::max(out.mostRoundsIn10ms, int(rounds.size()));
            continue;
        }
        out.lastWaitingMs = double(pending) / 48.0;
        if (now > 1.0) out.mostWaitingMs = std::max(out.mostWaitingMs, out.lastWaitingMs);
        const auto pause = pacer.pause(now, pending, 5ms);
        out.shortestPause = std::min(out.shortestPause, pause);
        now += std::chrono::duration<double>(pause).count();
    }
    return out;
}

} // namespace

TEST(TrackPacer, HoldsEveryFeederWithinTheBoundAndShedsOnlyTheSurplus) {
    struct Case {
        const char* what;
        Outline outline;
        int minShed, maxShed;
        double mostWaitingMs;
    } cases[] = {
        // 120 ms of surplus in a minute, less the bound kept: 8 steps.
        {"a card 0.2 % fast", {.ppm = 2000}, 7, 9, 40 + 10 + 10},
        {"a card 0.2 % slow", {.ppm = -2000}, 0, 0, 10 + 10},
        {"a card on the machine's clock", {}, 0, 0, 10 + 10},
        // 200 ms held back: the queue sheds what it held beyond the bound, the catch-up sends 40 ms.
        {"a stall of 200 ms", {.seconds = 10, .stallAt = 3.0, .stallMs = 200}, 14, 16, 200},
        // Frames of 8192 at 48 kHz are spread over their own length: no backlog, nothing shed.
        {"long frames", {.seconds = 20, .n = 8192}, 0, 0, 8192 / 48.0 + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = runOutline(c.outline);
        EXPECT_GE(out.shed, c.minShed);
        EXPECT_LE(out.shed, c.maxShed);
        EXPECT_LE(out.mostWaitingMs, c.mostWaitingMs);
        EXPECT_LE(out.lastWaitingMs, 40 + 10 + double(c.outline.n) / 48.0);
        EXPECT_LE(out.mostRoundsIn10ms, 1 + 4) << "a piece and at most a catch-up's worth at once";
        EXPECT_GE(out.shortestPause, 1ms);
    }
}
