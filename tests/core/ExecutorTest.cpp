/*
 * Exercises the scheduling building blocks: the virtual-time executor, the thread-driven loop
 * executor, the serial queue with its own thread and niceness, dropping real-time scheduling,
 * generation tokens and decimal text. The virtual executor runs work only inside advance or
 * runUntilIdle, and its clock starts at 1000 seconds, as the expected timestamps show. Each test
 * builds its own executor, so no state carries between tests.
 */
#include "core/Generation.h"
#include "core/LoopExecutor.h"
#include "core/SerialQueue.h"
#include "core/Text.h"
#include "core/ThreadPriority.h"
#include "core/VirtualExecutor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qv;
using namespace std::chrono_literals;

TEST(VirtualExecutor, TimersFireInDueOrderWithPostedWorkBetween) {
    VirtualExecutor ex;
    std::vector<std::string> log;
    ex.postAfter(200ms, [&] { log.push_back("b@" + text::decimal(ex.now())); });
    ex.postAfter(100ms, [&] {
        log.push_back("a@" + text::decimal(ex.now()));
        ex.post([&] { log.push_back("posted@" + text::decimal(ex.now())); });
    });
    ex.post([&] { log.push_back("now"); });
    ex.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "a@1000.1", "posted@1000.1", "b@1000.2"}));
    EXPECT_DOUBLE_EQ(ex.now(), 1001.0);
}

TEST(VirtualExecutor, ACancelledTimerNeverRunsAndWakesNothing) {
    VirtualExecutor ex;
    std::vector<std::string> log;
    auto a = ex.postAfter(100ms, [&] { log.push_back("a"); });
    auto b = ex.postAfter(100ms, [&] { log.push_back("b"); });
    ex.postAfter(200ms, [&] { log.push_back("c"); });
    ex.cancelTimer(a);
    ex.cancelTimer(a); // twice: ignored
    // Two remain, b and c: cancelling a twice removed it only once.
    EXPECT_EQ(ex.pendingTimers(), 2u);
    ex.advance(150ms);
    // By 150ms b has fired, so this cancel has nothing to remove and c still fires at 200ms.
    ex.cancelTimer(b); // already fired: ignored
    ex.advance(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(ex.pendingTimers(), 0u);
}

TEST(LoopExecutor, RunsPostedAndTimedJobsUntilStopped) {
    LoopExecutor loop;
    std::vector<int> order;
    loop.postAfter(20ms, [&] {
        order.push_back(2);
        loop.stop();
    });
    // The 10ms timer would push -1 before the stop, so its absence from the result proves the
    // cancel took.
    loop.cancelTimer(loop.postAfter(10ms, [&] { order.push_back(-1); }));
    // Posted from another thread before the loop runs: it must come before the later timer.
    std::thread other([&] { loop.post([&] { order.push_back(1); }); });
    other.join();
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, RunsJobsInOrderOnItsOwnThreadAndDrainsOnDestruction) {
    std::vector<int> seen;
    std::atomic<bool> onQueue{true};
    {
        // Leaving this block destroys the queue, which runs all 100 jobs first, so seen is
        // complete when read below.
        SerialQueue queue("it.zarvoli.regia.input");
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                if (!queue.isCurrent()) onQueue = false;
                seen.push_back(i);
            });
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(onQueue);
}

TEST(SerialQueue, RaisedQueueRunsAtTheNiceValueItReports) {
    SerialQueue plain("plain");
    SerialQueue raised("raised", SerialQueue::Priority::raised);
    int plainNice = 99;
    int raisedNice = 99;
    // sync blocks until the job has run on the queue's thread, so each value is set before the
    // comparison.
    plain.sync([&] { plainNice = threadNiceValue(); });
    raised.sync([&] { raisedNice = threadNiceValue(); });
    EXPECT_EQ(plain.niceValue(), plainNice);
    // A lower nice value means more priority, so raised must not sit above plain.
    EXPECT_EQ(raised.niceValue(), raisedNice);
    // Raised where the system allows it, never lowered.
    EXPECT_LE(raisedNice, plainNice);
}

// In a child, so that the test process keeps its privileges: afterwards no thread, even one started
// later (as a library's are), enters a real-time class, whatever the process could do before.
TEST(ThreadPriority, ForgoneRealtimeSchedulingStaysForgoneForEveryThread) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves the forked copy without running atexit handlers or test teardown; exit code
        // 2 means the drop itself failed.
        if (!qv::forgoRealtimeScheduling()) _exit(2);
        int refused = 0;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = 49;
            // This thread starts after the drop, and only an EPERM refusal gives exit code 0.
            refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }).join();
        _exit(refused == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the capability was not dropped; 1: a thread still entered FIFO";
}

TEST(Generation, EveryTokenIsNew) {
    auto a = Generation::next();
    auto b = Generation::next();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
}

TEST(Text, DecimalAlwaysShowsAFraction) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers still get ".0": 48000 gives "48000.0" and -3 gives "-3.0".
    for (auto c : {Case{48000, "48000.0"}, Case{0, "0.0"}, Case{44100.5, "44100.5"}, Case{-3, "-3.0"},
                   Case{0.1, "0.1"}})
        EXPECT_EQ(text::decimal(c.value), c.text) << c.value;
}
