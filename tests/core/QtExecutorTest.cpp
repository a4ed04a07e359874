/*
 * Checks that the Qt-backed executor runs posts and timers issued from another thread on the
 * thread running the Qt event loop, and that timers cancelled from that thread, or by a job on the
 * loop, never fire. All work is queued before exec starts, and the 10ms timer ends the loop.
 */
#include "core/qt/QtExecutor.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace qv;
using namespace std::chrono_literals;

TEST(QtExecutor, RunsPostsFromOtherThreadsAndTimersOnTheLoopThread) {
    int argc = 1;
    char name[] = "core_qt_tests";
    char* argv[] = {name, nullptr};
    // QCoreApplication holds argc by reference, so argc and argv must outlive app.
    QCoreApplication app(argc, argv);
    QObject context;
    QtExecutor ex(&context);
    std::vector<int> order;
    auto loopThread = std::this_thread::get_id();
    bool allOnLoop = true;
    std::thread other([&] {
        ex.post([&] {
            allOnLoop &= std::this_thread::get_id() == loopThread;
            order.push_back(1);
        });
        // Cancelled from another thread, before and after the loop has made the timer.
        ex.cancelTimer(ex.postAfter(5ms, [&] { order.push_back(-1); }));
        auto late = ex.postAfter(8ms, [&] { order.push_back(-2); });
        ex.post([&, late] { ex.cancelTimer(late); });
        ex.postAfter(10ms, [&] {
            allOnLoop &= std::this_thread::get_id() == loopThread;
            order.push_back(2);
            QCoreApplication::quit();
        });
    });
    other.join();
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); }); // guard, never reached normally
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(allOnLoop);
}
