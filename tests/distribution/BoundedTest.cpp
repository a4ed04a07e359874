// The engine's bounded waits on virtual time: however a wait ends, its timer and its interrupt waker are
// gone with it, and what comes later (the bound, the interrupt, a late completion) resumes nothing.
#include "distribution/Bounded.h"

#include "core/VirtualExecutor.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

using Start = std::function<void(Completion<void>)>;

struct Shape {
    const char* name;
    std::function<Task<void>(Executor&, Interruption&, Start)> wait;
};

struct Ending {
    const char* name;
    // What each operation does when started; completions it keeps are delivered late.
    std::function<void(Completion<void>, std::vector<Completion<void>>& kept)> start;
    // What happens while the wait is on.
    std::function<void(VirtualExecutor&, Interruption&)> meanwhile;
    std::string outcome;
};

TEST(Bounded, EveryWayOutDisarmsTheTimerAndTheWaker) {
    const Shape shapes[] = {
        {"one operation",
         [](Executor& ex, Interruption& i, Start s) { return withinLimit<void>(ex, 1s, std::move(s), &i); }},
        {"two at once",
         [](Executor& ex, Interruption& i, Start s) {
             return allWithinLimit(ex, 1s, 2, [s](std::size_t, Completion<void> done) { s(std::move(done)); }, &i);
         }},
    };
    auto keep = [](Completion<void> done, std::vector<Completion<void>>& kept) { kept.push_back(std::move(done)); };
    auto nothing = [](VirtualExecutor&, Interruption&) {};
    const Ending endings[] = {
        {"completes early", [](Completion<void> done, auto&) { done({}); }, nothing, "done"},
        {"fails early",
         [](Completion<void> done, auto&) { done(MediaError(MediaErrorKind::network, "refused")); }, nothing,
         "refused"},
        // The client took the completion, then failed to start (out of memory, no thread, ...).
        {"start throws",
         [](Completion<void> done, std::vector<Completion<void>>& kept) {
             kept.push_back(std::move(done));
             throw std::bad_alloc();
         },
         nothing, "std::bad_alloc"},
        {"times out", keep, [](VirtualExecutor& ex, Interruption&) { ex.advance(1500ms); },
         "media operation timed out"},
        {"interrupted", keep, [](VirtualExecutor&, Interruption& i) { i.request(); }, "interrupted"},
    };
    for (const Shape& shape : shapes)
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(shape.name) + ", " + ending.name);
            VirtualExecutor ex;
            Interruption interruption;
            std::vector<Completion<void>> kept;
            std::string outcome = "waiting";
            auto task = spawn(ex, [&]() -> Task<void> {
                try {
                    co_await shape.wait(ex, interruption,
                                        [&](Completion<void> done) { ending.start(std::move(done), kept); });
                    outcome = "done";
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
            });
            ex.runUntilIdle();
            ending.meanwhile(ex, interruption);
            ex.runUntilIdle();
            EXPECT_EQ(outcome, ending.outcome);
            EXPECT_TRUE(task.isFinished());
            EXPECT_EQ(ex.pendingTimers(), 0u);
            EXPECT_FALSE(interruption.wake);

            ex.advance(5s);
            interruption.request();
            for (auto& done : kept) done({});
            ex.runUntilIdle();
            EXPECT_EQ(outcome, ending.outcome);
        }
}

} // namespace
} // namespace qv
