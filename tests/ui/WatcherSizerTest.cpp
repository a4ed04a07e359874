/*
 * Tests ChangeWatcher and WindowSizer on a VirtualExecutor, so work they post runs only when the
 * test calls runUntilIdle. The watcher reads a StudioSnapshot through a getter and compares it
 * with the baseline taken by prime. It reports through a spy that records each handler call by
 * name, and the cases check which change calls which handlers, in and out of a session. The sizer
 * tests use a fake window that records resizes, and check that each state's size is applied once,
 * on a later turn.
 */
#include "core/VirtualExecutor.h"
#include "ui/ChangeWatcher.h"
#include "ui/WindowSizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::ui {
namespace {

// Records the handler calls in order as short names, so expected sequences compare as plain
// vectors.
struct Spy : WatchHandlers {
    std::vector<std::string> calls;
    void stopTone() override { calls.push_back("stop"); }
    void stopInput() override { calls.push_back("stopInput"); }
    void startDisconnect() override { calls.push_back("disconnect"); }
    void startInputLost() override { calls.push_back("inputLost"); }
};

struct WatcherFixture : ::testing::Test {
    VirtualExecutor ex;
    StudioSnapshot s;
    Spy spy;
    // The getter returns a copy of s at each call, so the watcher sees whatever s holds when the
    // executor runs. It is declared after ex, s and spy, so all three exist when it is built.
    ChangeWatcher watcher{ex, [this] { return s; }, spy};
    WatcherFixture() {
        Route a, b;
        a.id = QUuid::createUuid();
        a.channel = 1;
        b.id = QUuid::createUuid();
        b.channel = 2;
        s.console.config.routes = {a, b};
        // Routes on channels 1 and 2 become the baseline that later changes are compared with.
        watcher.prime();
    }
    // Returns only the calls made while the executor runs. Calls from earlier steps are cleared,
    // and the check after schedule shows the handlers are deferred.
    std::vector<std::string> after(std::function<void(StudioSnapshot&)> change) {
        change(s);
        spy.calls.clear();
        watcher.schedule();
        EXPECT_TRUE(spy.calls.empty()) << "never inside the model's signal";
        ex.runUntilIdle();
        return spy.calls;
    }
};

TEST_F(WatcherFixture, EachWatchedValueInAndOutOfSession) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(StudioSnapshot&)> change;
        Calls out, in;
    } cases[] = {
        {"channel", [](StudioSnapshot& s) { s.console.config.routes[0].channel = 3; }, {"stop"}, {"stop", "disconnect"}},
        {"enabled", [](StudioSnapshot& s) { s.console.config.routes[0].outputEnabled = false; }, {"stop"},
         {"stop", "disconnect"}},
        {"id", [](StudioSnapshot& s) { s.console.config.routes[0].id = QUuid::createUuid(); }, {"stop"},
         {"stop", "disconnect"}},
        {"output card", [](StudioSnapshot& s) { s.console.config.outputUID = "x"; }, {"stop"}, {"stop", "disconnect"}},
        {"input card", [](StudioSnapshot& s) { s.console.config.inputUID = "x"; }, {"stopInput"}, {"stopInput"}},
        {"floor channel", [](StudioSnapshot& s) { s.console.config.inputChannel = 2; }, {"stopInput"}, {"stopInput"}},
        {"absent channel to 1", [](StudioSnapshot& s) { s.console.config.inputChannel = 1; }, {}, {}},
        {"absent enabled to true", [](StudioSnapshot& s) { s.console.config.routes[1].outputEnabled = true; }, {}, {}},
        {"capture on", [](StudioSnapshot& s) { s.console.capturing = true; }, {}, {}},
        {"video on", [](StudioSnapshot& s) { s.video.active = true; }, {}, {}},
        {"two changes", [](StudioSnapshot& s) {
             // Swapping the two routes' channels and changing the output card at once expect two
             // stops out of session, and a stop then a disconnect twice in session.
             s.console.config.routes[0].channel = 2;
             s.console.config.routes[1].channel = 1;
             s.console.config.outputUID = "y";
         }, {"stop", "stop"}, {"stop", "disconnect", "stop", "disconnect"}},
    };
    // Each case runs twice from the same base: out of session, then with sessionActive set after
    // re-priming. Restoring s and priming again keeps one case's change out of the next case's
    // baseline.
    for (const Case& c : cases) {
        StudioSnapshot base = s;
        EXPECT_EQ(after(c.change), c.out) << c.what;
        s = base;
        watcher.prime();
        s.link.sessionActive = true;
        EXPECT_EQ(after(c.change), c.in) << c.what << " in session";
        s = base;
        watcher.prime();
    }
}

TEST_F(WatcherFixture, LostSources) {
    s.console.capturing = true;
    s.video.active = true;
    watcher.prime();
    // Out of session, the capture stopping calls nothing. The same change in session, and the
    // video stopping in session, each call startInputLost.
    EXPECT_EQ(after([](StudioSnapshot& s) { s.console.capturing = false; }), std::vector<std::string>{});
    s.console.capturing = true;
    s.link.sessionActive = true;
    watcher.prime();
    EXPECT_EQ(after([](StudioSnapshot& s) { s.console.capturing = false; }), std::vector<std::string>{"inputLost"});
    EXPECT_EQ(after([](StudioSnapshot& s) { s.video.active = false; }), std::vector<std::string>{"inputLost"});
    s.video.active = true;
    // With externalMode set, the video stopping in session calls nothing.
    s.console.config.externalMode = true;
    watcher.prime();
    EXPECT_EQ(after([](StudioSnapshot& s) { s.video.active = false; }), std::vector<std::string>{});
}

// A separate watcher that is never primed: its first evaluation only takes the baseline. The three
// schedules before one run give a single evaluation, which sees the final "b" and calls stopInput
// once.
TEST_F(WatcherFixture, CoalescedAndNothingOnFirstEvaluation) {
    VirtualExecutor ex2;
    Spy spy2;
    StudioSnapshot t;
    ChangeWatcher fresh{ex2, [&] { return t; }, spy2};
    fresh.schedule();
    ex2.runUntilIdle();
    EXPECT_TRUE(spy2.calls.empty());
    t.console.config.inputUID = "a";
    fresh.schedule();
    fresh.schedule();
    t.console.config.inputUID = "b";
    fresh.schedule();
    ex2.runUntilIdle();
    EXPECT_EQ(spy2.calls, std::vector<std::string>{"stopInput"});
}

struct FakeWindow : SizedWindow {
    bool isPresent = true;
    bool isFull = false;
    std::vector<QSize> resizes;
    bool present() const override { return isPresent; }
    bool fullScreen() const override { return isFull; }
    void resizeAndCentre(QSize size) override {
        resizes.push_back(size);
        // This lets the tests see whether the sizer resizes a full-screen window.
        isFull = false; // a resize leaves full screen, as Qt does
    }
};

// Nothing is resized until the executor runs. A repeated false is not applied again; false gives
// 560×480 and true gives 1000×800.
TEST(WindowSizer, SizesOncePerStateOnALaterTurn) {
    VirtualExecutor ex;
    FakeWindow window;
    WindowSizer sizer(ex, window);
    sizer.update(false);
    EXPECT_TRUE(window.resizes.empty());
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes, std::vector<QSize>{QSize(560, 480)});
    sizer.update(false);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes.size(), 1u);
    sizer.update(true);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes.back(), QSize(1000, 800));
}

// Full screen when true arrives is taken as done with no resize. A repeated true after leaving
// full screen changes nothing; only the switch back to false resizes.
TEST(WindowSizer, FullScreenChangeCountsAsDone) {
    VirtualExecutor ex;
    FakeWindow window;
    WindowSizer sizer(ex, window);
    sizer.update(false);
    ex.runUntilIdle();
    window.isFull = true;
    sizer.update(true);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes.size(), 1u);
    window.isFull = false; // leaving full screen
    sizer.update(true);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes.size(), 1u);
    sizer.update(false);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes.back(), QSize(560, 480));
}

// With no window, update records nothing, so the same state is applied once the window is present.
TEST(WindowSizer, NoWindowTriesAgainLater) {
    VirtualExecutor ex;
    FakeWindow window;
    window.isPresent = false;
    WindowSizer sizer(ex, window);
    sizer.update(false);
    ex.runUntilIdle();
    EXPECT_TRUE(window.resizes.empty());
    window.isPresent = true;
    sizer.update(false);
    ex.runUntilIdle();
    EXPECT_EQ(window.resizes, std::vector<QSize>{QSize(560, 480)});
}

} // namespace
} // namespace qv::ui
