#pragma once

#include <QApplication>

namespace qv::test {

// One widget application per test program (offscreen platform, set by the test runner). It is never
// destroyed: torn down among the exit handlers it would outlive parts of Qt it needs.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "video_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace qv::test
