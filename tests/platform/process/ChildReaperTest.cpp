// The reaper's kill bound and the program's exit on virtual time, with real children of the scripted
// engine: a frozen child (SIGSTOP) can end only by the kill signal, a healthy one ends by the termination
// signal and must never be killed.
#include "core/VirtualExecutor.h"
#include "platform/process/ChildEndings.h"
#include "platform/process/ChildProcesses.h"
#include "platform/process/ChildReaper.h"
#include "platform/process/PosixProcess.h"
#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qv {
namespace {

using std::chrono::milliseconds;
using testing::ChildEnding;
using testing::ChildEndings;
using testing::eventually;

struct Exit {
    int atMs;     // when the program's exit begins
    int withinMs; // how soon after that the exit is due
};

struct Case {
    const char* name;
    bool frozen;
    std::optional<int> terminateAtMs; // when the driver terminates the child, if it does
    std::optional<Exit> exit;
    std::optional<int> killAtMs; // when the kill is due; none: the child ends by its termination signal
};

TEST(ChildReaper, KillsAChildAtItsBoundOrWhenTheExitIsDueWhicheverComesFirst) {
    ChildEndings::install();
    const Case cases[] = {
        {"frozen, terminated", true, 0, std::nullopt, 2000},
        {"frozen, terminated, the exit due before its bound", true, 0, Exit{500, 1000}, 1500},
        {"frozen, terminated, its bound before the exit is due", true, 0, Exit{500, 5000}, 2000},
        {"frozen, terminated first by the exit", true, std::nullopt, Exit{300, 5000}, 2300},
        {"frozen, terminated by an exit due within its bound", true, std::nullopt, Exit{300, 700}, 1000},
        {"frozen, terminated, the exit due at once", true, 0, Exit{1900, 0}, 1900},
        {"healthy, terminated", false, 0, std::nullopt, std::nullopt},
        {"healthy, terminated by the exit", false, std::nullopt, Exit{300, 700}, std::nullopt},
        {"healthy, terminated, then the exit", false, 0, Exit{100, 0}, std::nullopt},
    };
    testing::ScriptedEngineHarness h;
    h.script("stall\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualExecutor timers;
        auto reaper = std::make_shared<ChildReaper>(timers);
        PosixProcessLauncher launcher(PosixProcessLauncher::kBounds, reaper);
        auto child = launcher.prepare(h.program());
        child->launch();
        auto children = testing::childProcesses();
        ASSERT_EQ(children.size(), 1u);
        const pid_t pid = children.begin()->first;
        if (c.frozen) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            ASSERT_TRUE(eventually([&] { return testing::childProcesses()[pid].state == 'T'; }));
        }

        // The driver's and the exit's moves, in order of time, up to (not including) the kill.
        int now = 0;
        auto advanceTo = [&](int ms) {
            timers.advance(milliseconds(ms - now));
            now = ms;
        };
        std::vector<std::pair<int, std::function<void()>>> moves;
        if (c.terminateAtMs) moves.emplace_back(*c.terminateAtMs, [&] { child->terminate(); });
        if (c.exit)
            moves.emplace_back(c.exit->atMs, [&] { reaper->exitDue(milliseconds(c.exit->withinMs)); });
        std::stable_sort(moves.begin(), moves.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [at, move] : moves) {
            if (c.killAtMs && at >= *c.killAtMs) {
                advanceTo(*c.killAtMs - 1);
                EXPECT_TRUE(child->isRunning()) << "killed before its moment";
            }
            advanceTo(at);
            move();
            // A healthy child ends in time: before anything that follows.
            if (!c.frozen) {
                ASSERT_TRUE(eventually([&] { return !child->isRunning(); }));
            }
        }

        if (c.killAtMs) {
            if (now < *c.killAtMs - 1) advanceTo(*c.killAtMs - 1);
            EXPECT_TRUE(child->isRunning()) << "killed before its moment";
            EXPECT_EQ(testing::childProcesses()[pid].state, 'T');
            advanceTo(*c.killAtMs);
            ASSERT_TRUE(eventually([&] { return !child->isRunning(); }));
            EXPECT_TRUE(eventually([&] { return ChildEndings::of(pid) == ChildEnding{true, SIGKILL}; }))
                << ChildEndings::of(pid).value_or(ChildEnding{}).value;
        } else {
            ASSERT_TRUE(eventually([&] { return !child->isRunning(); }));
            EXPECT_TRUE(eventually([&] { return ChildEndings::of(pid) == ChildEnding{true, SIGTERM}; }))
                << ChildEndings::of(pid).value_or(ChildEnding{}).value;
            advanceTo(now + 10000); // whatever was armed for it is gone with it
        }
        EXPECT_TRUE(eventually([&] { return reaper->watched() == 0; }));
        EXPECT_EQ(timers.pendingTimers(), 0u);
        EXPECT_TRUE(testing::childProcesses().empty());
    }
}

} // namespace
} // namespace qv
