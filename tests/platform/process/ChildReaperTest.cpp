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
#include <atomic>
#include <csignal>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <spawn.h>
#include <utility>
#include <vector>

extern char** environ;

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

// Forwards to virtual time, but like the program's loop takes a due timer job off its queue before running
// it: onTaken runs in between, where cancelling the timer no longer reaches the job.
class TakingExecutor final : public Executor {
public:
    explicit TakingExecutor(VirtualExecutor& time) : time_(time) {}
    void post(Job job) override { time_.post(std::move(job)); }
    TimerId postAfter(milliseconds delay, Job job) override {
        return time_.postAfter(delay, [this, job = std::move(job)] {
            if (auto taken = std::exchange(onTaken, nullptr)) taken();
            job();
        });
    }
    void cancelTimer(TimerId id) override { time_.cancelTimer(id); }
    double now() const override { return time_.now(); }

    std::function<void()> onTaken;

private:
    VirtualExecutor& time_;
};

// Room for one child record at a time, so a record made after the last one has gone lies at its address.
struct RecordSlot {
    alignas(std::max_align_t) unsigned char bytes[512];
    std::atomic<bool> used{false};
};

template <class T> struct SlotAllocator {
    using value_type = T;
    explicit SlotAllocator(RecordSlot* s) : slot(s) {}
    template <class U> SlotAllocator(const SlotAllocator<U>& other) : slot(other.slot) {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) > sizeof slot->bytes || slot->used.exchange(true)) throw std::bad_alloc();
        return reinterpret_cast<T*>(slot->bytes);
    }
    void deallocate(T*, std::size_t) { slot->used.store(false); }
    template <class U> bool operator==(const SlotAllocator<U>& other) const { return slot == other.slot; }
    RecordSlot* slot;
};

// A real child of the scripted engine, its record made in `slot`.
std::shared_ptr<ChildRecord> spawnChild(RecordSlot& slot) {
    auto record = std::allocate_shared<ChildRecord>(SlotAllocator<ChildRecord>(&slot));
    std::string path = testing::ScriptedEngineHarness::program().string();
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&record->pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return nullptr;
    return record;
}

TEST(ChildReaper, AKillTakenAfterItsChildEndedInTimeReachesNoChildStartedInItsPlace) {
    ChildEndings::install();
    testing::ScriptedEngineHarness h;
    h.script("stall\n");
    VirtualExecutor time;
    TakingExecutor timers(time);
    auto reaper = std::make_shared<ChildReaper>(timers);
    RecordSlot slot;

    // Frozen, the first child keeps its termination signal pending until the kill's moment.
    auto first = spawnChild(slot);
    ASSERT_TRUE(first);
    const pid_t firstPid = first->pid;
    const ChildRecord* address = first.get();
    reaper->launched(first, milliseconds(2000));
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return testing::childProcesses()[firstPid].state == 'T'; }));
    reaper->terminate(first);

    // The kill job is taken; only then does the child act on its termination signal and get reaped, and
    // a new child is started whose record lies where the first one's did.
    std::shared_ptr<ChildRecord> second;
    timers.onTaken = [&] {
        ASSERT_EQ(::kill(firstPid, SIGCONT), 0);
        ASSERT_TRUE(eventually([&] { return reaper->watched() == 0; }));
        first.reset();
        ASSERT_TRUE(eventually([&] { return !slot.used.load(); }));
        second = spawnChild(slot);
        ASSERT_TRUE(second);
        ASSERT_EQ(second.get(), address);
        reaper->launched(second, milliseconds(2000));
    };
    time.advance(milliseconds(2000));
    ASSERT_TRUE(second);
    EXPECT_TRUE(eventually([&] { return ChildEndings::of(firstPid) == ChildEnding{true, SIGTERM}; }))
        << ChildEndings::of(firstPid).value_or(ChildEnding{}).value;

    // The new child was sent nothing: it ends by its own termination signal, and still has its kill bound.
    const pid_t secondPid = second->pid;
    EXPECT_EQ(reaper->watched(), 1u);
    reaper->terminate(second);
    EXPECT_TRUE(eventually([&] { return ChildEndings::of(secondPid).has_value(); }));
    EXPECT_EQ(ChildEndings::of(secondPid), (ChildEnding{true, SIGTERM}))
        << ChildEndings::of(secondPid).value_or(ChildEnding{}).value;
    EXPECT_TRUE(eventually([&] { return reaper->watched() == 0; }));
    EXPECT_EQ(time.pendingTimers(), 0u);
    second.reset();
    EXPECT_TRUE(testing::childProcesses().empty());
}

} // namespace
} // namespace qv
