#pragma once

#include <QApplication>

namespace qv::test {

// One widget application per test program (offscreen platform, set by the test runner).
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "video_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace qv::test
