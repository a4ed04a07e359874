/*
 * Tests coroutine tasks on a VirtualExecutor. spawn queues a frame for a later turn, and co_await
 * on a sub-task passes values and exceptions back. Cancellation reaches awaited sub-tasks and cuts
 * sleeps short. suspendUntil hands out a Resumer whose delivery goes through the executor, and
 * abandon frees a frame wherever it waits. Time moves only through advance, while runUntilIdle
 * runs queued work without moving the clock. Several tests move a shared_ptr into a frame and
 * watch a weak_ptr to see when the frame is destroyed.
 */
#include "core/Task.h"
#include "core/VirtualExecutor.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qv;
using namespace std::chrono_literals;

namespace {

Task<int> answer() { co_return 42; }

Task<int> addOne(int x) {
    int base = co_await answer();
    // With answer() at 42 this is x + 1, so addOne(1) yields 2.
    co_return base - 42 + x + 1;
}

Task<void> recordBody(std::vector<std::string>& log) {
    // Logs whether cancellation was already requested when the body first ran.
    log.push_back(isCancelled() ? "body, cancelled" : "body");
    co_return;
}

} // namespace

TEST(Task, SpawnedTaskRunsOnALaterTurnNeverInline) {
    VirtualExecutor ex;
    std::vector<std::string> log;
    auto handle = spawn(ex, recordBody(log));
    // spawn only queues the frame, and the body first runs inside runUntilIdle.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(handle.isFinished());
    ex.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"body"});
    EXPECT_TRUE(handle.isFinished());
}

TEST(Task, CancelledBeforeFirstRunStillRunsItsBody) {
    VirtualExecutor ex;
    std::vector<std::string> log;
    auto handle = spawn(ex, recordBody(log));
    // Cancelling before the first turn does not skip the body: it runs once and sees isCancelled
    // true.
    handle.cancel();
    ex.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"body, cancelled"});
}

TEST(Task, AwaitedSubTasksReturnValuesAndErrors) {
    VirtualExecutor ex;
    int got = 0;
    std::string error;
    auto body = [&]() -> Task<void> {
        got = co_await addOne(1);
        try {
            // The sub-task's throw is rethrown at this co_await, where the surrounding catch takes
            // it.
            co_await []() -> Task<void> {
                throw std::runtime_error("boom");
                co_return;
            }();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    };
    spawn(ex, body());
    ex.runUntilIdle();
    EXPECT_EQ(got, 2);
    EXPECT_EQ(error, "boom");
}

TEST(Task, CancellationReachesAwaitedSubTasksButNotSpawnedOnes) {
    VirtualExecutor ex;
    // Starts true, so EXPECT_FALSE passes only if the child really ran and wrote false.
    bool childSawCancel = true;
    bool nestedSawCancel = false;
    TaskHandle<void> child;
    auto parent = [&]() -> Task<void> {
        // A spawned child is a task of its own: the parent's cancel never reaches it, so it sleeps
        // its full second and outlives the parent.
        child = spawn(ex, [&]() -> Task<void> {
            co_await sleepFor(1s);
            childSawCancel = isCancelled();
        });
        // An awaited sub-task shares the parent's cancellation, so the cancel cuts its 10s sleep
        // short.
        co_await [&]() -> Task<void> {
            co_await sleepFor(10s);
            nestedSawCancel = isCancelled();
        }();
    };
    auto handle = spawn(ex, parent());
    ex.runUntilIdle();
    handle.cancel();
    ex.runUntilIdle();
    EXPECT_TRUE(nestedSawCancel);
    EXPECT_TRUE(handle.isFinished());
    EXPECT_FALSE(child.isFinished());
    ex.advance(1s);
    EXPECT_TRUE(child.isFinished());
    EXPECT_FALSE(childSawCancel);
}

TEST(Task, CancelFromInsideTheTaskIsSafeAndNeverBlocks) {
    VirtualExecutor ex;
    TaskHandle<void> self;
    std::vector<std::string> log;
    self = spawn(ex, [&]() -> Task<void> {
        self.cancel(); // the task cancels itself, as a stop operation called from its own body does
        log.push_back(isCancelled() ? "cancelled" : "running");
        // The task is already cancelled, so sleepFor returns false without waiting and
        // runUntilIdle finishes the frame with no time passing.
        bool slept = co_await sleepFor(100ms);
        log.push_back(slept ? "slept" : "woke cancelled");
    });
    ex.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "woke cancelled"}));
    EXPECT_TRUE(self.isFinished());
    self = {}; // drops the last reference after the frame finished
}

TEST(Task, SleepReturnsAtOnceWhenCancelledWhileSleeping) {
    VirtualExecutor ex;
    double wokeAt = 0;
    bool slept = true;
    auto handle = spawn(ex, [&]() -> Task<void> {
        slept = co_await sleepFor(10s);
        wokeAt = ex.now();
    });
    ex.advance(100ms);
    // advance(100ms) left the clock at 1000.1, and the cancel ends the 10s sleep there.
    // runUntilIdle moves no time, so wokeAt is 1000.1 and slept is false.
    handle.cancel();
    ex.runUntilIdle();
    EXPECT_FALSE(slept);
    EXPECT_DOUBLE_EQ(wokeAt, 1000.1);
}

TEST(Task, SleepRunsOnVirtualTime) {
    VirtualExecutor ex;
    std::vector<double> ticks;
    spawn(ex, [&]() -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            co_await sleepFor(100ms);
            ticks.push_back(ex.now());
        }
    });
    // 250ms covers wakes at 1000.1 and 1000.2 but not 1000.3, and the further 50ms reaches it; the
    // tolerance allows for the clock summing fractional steps.
    ex.advance(250ms);
    EXPECT_EQ(ticks.size(), 2u);
    ex.advance(50ms);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_NEAR(ticks[2], 1000.3, 1e-9);
}

TEST(Task, SeveralAwaitersJoinOneTaskAndCallbacksRunLater) {
    VirtualExecutor ex;
    auto work = spawn(ex, []() -> Task<int> {
        co_await sleepFor(1s);
        co_return 7;
    });
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
        spawn(ex, [&seen, work]() -> Task<void> { seen.push_back(co_await work); });
    bool called = false;
    work.onFinished([&] { called = true; });
    ex.runUntilIdle();
    EXPECT_TRUE(seen.empty());
    ex.advance(1s);
    EXPECT_EQ(seen, (std::vector<int>{7, 7, 7}));
    EXPECT_TRUE(called);
    // Joining a finished task completes without suspending.
    int late = 0;
    spawn(ex, [&late, work]() -> Task<void> { late = co_await work; });
    ex.runUntilIdle();
    EXPECT_EQ(late, 7);
}

TEST(Task, TaskHoldingItsOwnerWeaklyEndsQuietlyWhenTheOwnerIsGone) {
    struct Owner {
        int ticks = 0;
    };
    VirtualExecutor ex;
    auto owner = std::make_shared<Owner>();
    bool endedQuietly = false;
    auto loop = [](std::weak_ptr<Owner> weak, bool& ended) -> Task<void> {
        for (;;) {
            // A false from sleepFor means the task was cancelled, and a failed lock below means
            // the owner is gone; both end the loop.
            if (!co_await sleepFor(100ms)) co_return;
            auto self = weak.lock();
            if (!self) {
                ended = true;
                co_return;
            }
            ++self->ticks;
        }
    };
    auto handle = spawn(ex, loop(owner, endedQuietly));
    // 350ms allows wakes at 100, 200 and 300ms, hence 3 ticks, and the wake at 400ms finds the
    // owner reset.
    ex.advance(350ms);
    EXPECT_EQ(owner->ticks, 3);
    owner.reset();
    ex.advance(100ms);
    EXPECT_TRUE(endedQuietly);
    EXPECT_TRUE(handle.isFinished());
}

TEST(Task, SuspendUntilResumesFromAnotherThreadOnTheExecutor) {
    VirtualExecutor ex;
    std::string got;
    std::thread worker;
    // The worker resumes only once the first runUntilIdle is over, so that call cannot pick it up.
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    spawn(ex, [&]() -> Task<void> {
        got = co_await suspendUntil<std::string>([&](Resumer<std::string> r) {
            worker = std::thread([r, goSignal] {
                // Blocking on the signal keeps resume from happening before the first runUntilIdle
                // has returned.
                goSignal.wait();
                r.resume("from worker");
            });
        });
    });
    ex.runUntilIdle();
    go.set_value();
    worker.join();
    EXPECT_TRUE(got.empty()); // delivered through the executor, not on the worker thread
    ex.runUntilIdle();
    EXPECT_EQ(got, "from worker");
}

TEST(Task, DroppedResumerReleasesTheWaitingTask) {
    auto ex = std::make_unique<VirtualExecutor>();
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    spawn(*ex, [](std::shared_ptr<int> held) -> Task<void> {
        // The resumer is dropped when the start returns, so nothing can resume the frame. The
        // frame is destroyed, releasing held without ever running ++*held.
        co_await suspendUntil<void>([](Resumer<void>) {}); // nobody keeps the resumer
        ++*held;
    }(std::move(marker)));
    ex->runUntilIdle();
    EXPECT_TRUE(watch.expired()); // the frame and what it held are gone
}

// A start that throws, even after handing its resumer out: the throw reaches the awaiting frame at once,
// and that resumer can no longer resume the frame wherever it waits next. A delivery made before the
// throw is already on its way and resumes the frame once.
TEST(Task, SuspendUntilWhoseStartThrowsEndsTheWaitWithTheThrow) {
    VirtualExecutor ex;
    std::optional<Resumer<int>> kept;
    std::string caught;
    int after = 0;
    auto task = spawn(ex, [&]() -> Task<void> {
        try {
            co_await suspendUntil<int>([&](Resumer<int> r) {
                kept.emplace(r);
                throw std::runtime_error("start failed");
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        co_await sleepFor(1s);
        ++after;
    });
    ex.runUntilIdle();
    EXPECT_EQ(caught, "start failed");
    ASSERT_TRUE(kept);
    // The throw already ended the wait, so the kept resumer reaches nothing and returns false,
    // even though the frame now waits in a sleep.
    EXPECT_FALSE(kept->resume(5));
    ex.runUntilIdle();
    EXPECT_EQ(after, 0); // still asleep
    ex.advance(2s);
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(task.isFinished());

    int got = 0;
    auto delivered = spawn(ex, [&]() -> Task<void> {
        got = co_await suspendUntil<int>([](Resumer<int> r) {
            // Delivered before the throw, so the frame resumes once with 7.
            r.resume(7);
            throw std::runtime_error("after the delivery");
        });
    });
    ex.runUntilIdle();
    EXPECT_EQ(got, 7);
    EXPECT_TRUE(delivered.isFinished());
}

TEST(Task, ExecutorDestroyedWithSleepingTasksFreesThem) {
    auto ex = std::make_unique<VirtualExecutor>();
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    spawn(*ex, [](std::shared_ptr<int> held) -> Task<void> {
        co_await sleepFor(1h);
        ++*held;
    }(std::move(marker)));
    ex->runUntilIdle();
    EXPECT_FALSE(watch.expired());
    // Destroying the executor destroys the sleeping frame and releases held; ++*held never runs.
    ex.reset();
    EXPECT_TRUE(watch.expired());
}

// An owner going away abandons its task wherever it waits: the nested frames are freed at once, a timer or
// a late completion resumes nothing, and an awaiter is released with TaskAbandoned.
TEST(Task, AbandonedTaskIsNeverResumedAndReleasesItsAwaiters) {
    VirtualExecutor ex;
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    std::optional<Resumer<int>> late;
    int steps = 0;
    auto inner = [](std::shared_ptr<int> held, int& n, std::optional<Resumer<int>>& out) -> Task<void> {
        co_await sleepFor(100ms);
        ++n;
        n += co_await suspendUntil<int>([&out](Resumer<int> r) { out.emplace(r); });
        ++*held;
    };
    auto outer = [&]() -> Task<void> {
        co_await inner(std::move(marker), steps, late);
        ++steps;
    };
    auto task = spawn(ex, outer);
    bool awaiterSawAbandoned = false;
    spawn(ex, [&]() -> Task<void> {
        try {
            co_await task;
        } catch (const TaskAbandoned&) {
            awaiterSawAbandoned = true;
        }
    });

    // After 150ms inner's 100ms sleep is over and steps is 1. inner now waits in suspendUntil,
    // with its resumer stored in late.
    ex.advance(150ms);
    ASSERT_EQ(steps, 1);
    ASSERT_TRUE(late);
    // abandon destroys both nested frames before any executor turn, so the shared_ptr moved into
    // inner is already released.
    task.abandon();
    EXPECT_TRUE(watch.expired()); // the nested frame's locals are gone now
    EXPECT_TRUE(task.isFinished());
    // This late delivery resumes nothing: steps stays 1 because outer's ++steps never runs.
    late->resume(5);
    ex.advance(1s);
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(awaiterSawAbandoned);

    // Abandoned while sleeping: the timer fires into nothing.
    int ticks = 0;
    auto sleeper = spawn(ex, [&ticks]() -> Task<void> {
        for (;;) {
            co_await sleepFor(100ms);
            ++ticks;
        }
    });
    ex.advance(250ms);
    // 250ms gave ticks at 100 and 200ms. The second abandon has no effect, and the timer due at
    // 300ms fires into nothing.
    sleeper.abandon();
    sleeper.abandon();
    ex.advance(1s);
    EXPECT_EQ(ticks, 2);
}
