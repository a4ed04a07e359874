#pragma once

// Measures of the window as drawn and laid out, shared by the window tests: contrast from pixels, and the
// output matrix's rows on screen.

#include "ui/ContentView.h"
#include "ui/FrozenGrid.h"
#include "ui/OutputsPanel.h"

#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qv::ui::probe {

// WCAG relative luminance of an opaque sRGB colour, and the contrast of two.
inline double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
inline double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline QRect inWindow(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }
inline bool withinHeight(const QRect& inner, const QRect& outer) {
    return inner.top() >= outer.top() && inner.bottom() <= outer.bottom();
}

// The output matrix's rows as the window shows them.
struct MatrixOnScreen {
    const ContentView* view;

    FrozenGrid* grid() const { return view->outputsPanel()->matrix(); }
    QScrollArea* page() const { return view->outputsPanel()->findChild<QScrollArea*>("OutputsScroll"); }
    // The band of the matrix that shows rows: under the frozen header, inside the page around the matrix.
    QRect rowsBand() const {
        const QRect column(grid()->mapTo(view, grid()->columnArea().topLeft()), grid()->columnArea().size());
        return column & inWindow(page()->viewport(), view);
    }
    // A row is shown whole when its language cell and its cells lie in that band.
    bool whole(const MatrixRow& row) const {
        const QRect band = rowsBand();
        return withinHeight(inWindow(row.language->parentWidget(), view), band) &&
               withinHeight(inWindow(row.noOut, view), band);
    }
    int wholeRows() const {
        int n = 0;
        for (const MatrixRow& row : view->outputsPanel()->rows()) n += whole(row) ? 1 : 0;
        return n;
    }
};

} // namespace qv::ui::probe
