#pragma once

#include "ui/LevelMeter.h"
#include "ui/UiKit.h"

#include <QApplication>
#include <QLocale>

namespace qv::test {

// One widget application per test program, dark palette, Italian locale (the machine's may be C).
inline QApplication& uiApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        ui::applyDarkPalette(*a);
        ui::installLevelMeterAccessibility();
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        return a;
    }();
    return *app;
}

} // namespace qv::test
