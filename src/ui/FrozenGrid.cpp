#include "ui/FrozenGrid.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

namespace qv::ui {

namespace {

QWidget* layer(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAutoFillBackground(false);
    // What lies beyond the strip's edge is scrolled away, not cut.
    w->setProperty("qvScrollLayer", true);
    return w;
}

// The size a cell's widget asks for, within its own limits.
QSize wanted(const QWidget* w) {
    QSize s = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    // A cell whose text wraps is as tall as its text needs at the cell's width.
    if (w->hasHeightForWidth()) s.setHeight(std::max(s.height(), w->heightForWidth(s.width())));
    return s;
}

} // namespace

FrozenGrid::FrozenGrid(Spacing spacing, QWidget* parent) : QAbstractScrollArea(parent), spacing_(spacing) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setAutoFillBackground(false);
    corner_ = new QWidget(this);
    corner_->setObjectName("FrozenCorner");
    headerClip_ = new QWidget(this);
    header_ = layer(headerClip_, "FrozenHeader");
    columnClip_ = new QWidget(this);
    column_ = layer(columnClip_, "FrozenColumn");
    body_ = layer(viewport(), "FrozenBody");
    for (QWidget* w : {corner_, header_, column_, body_}) w->installEventFilter(this);
    // The wheel over a frozen strip scrolls the cells, as it does over them.
    for (QWidget* w : {headerClip_, columnClip_}) w->installEventFilter(this);
    // Focus from the keyboard brings its row into view; a click does not, or the row would move away
    // from under the pointer before the button is released.
    focus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (QGuiApplication::mouseButtons() == Qt::NoButton) ensureVisible(now);
        for (const Cell& c : cells_)
            if (c.stop && c.widget == now && now != current_) {
                current_ = now; // Tab comes back here
                updateTabStop();
                break;
            }
    });
    QScrollBar* v = verticalScrollBar();
    // The scroll bar's arrows, page clicks and drags come to rest on a stop; so does any value set.
    connect(v, &QAbstractSlider::actionTriggered, this, &FrozenGrid::snapAction);
    connect(v, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (snapping_) return;
        const int stop = nearestStop(value);
        if (stop == value) return;
        snapping_ = true;
        verticalScrollBar()->setValue(stop);
        snapping_ = false;
    });
    v->installEventFilter(this); // its wheel moves by rows too
}

// Cut before the cells go: deleting a focused cell moves the focus while this is no longer a grid.
FrozenGrid::~FrozenGrid() { disconnect(focus_); }

QWidget* FrozenGrid::layerFor(int row, int column) const {
    if (row == 0) return column == 0 ? corner_ : header_;
    return column == 0 ? column_ : body_;
}

void FrozenGrid::place(QWidget* widget, int row, int column, Qt::Alignment alignment) {
    const bool stop = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    cells_.push_back({widget, row, column, alignment, stop});
    if (stop) {
        widget->installEventFilter(this); // the arrows
        chainDirty_ = true;
    }
    widget->show(); // as a layout shows what it is given
}

void FrozenGrid::setStretchColumn(int column, int minimumWidth) {
    stretchColumn_ = column;
    stretchMinimum_ = minimumWidth;
    relayout();
}

void FrozenGrid::clear() {
    for (Cell& c : cells_) delete c.widget.data();
    cells_.clear();
    current_ = nullptr;
    widths_.clear();
    heights_.clear();
}

int FrozenGrid::columnX(int column) const {
    int x = spacing_.inset;
    for (int c = 0; c < column; ++c) x += widths_[c] + spacing_.column;
    return x;
}

int FrozenGrid::rowY(int row) const {
    int y = spacing_.inset;
    for (int r = 0; r < row; ++r) y += heights_[r] + spacing_.row;
    return y;
}

QSize FrozenGrid::cellSize(const Cell& c) const {
    QSize s = wanted(c.widget);
    if (!(c.alignment & Qt::AlignHorizontal_Mask) && c.column < static_cast<int>(widths_.size())) {
        // Filling its column: as tall as it wraps at the column's width.
        s.setWidth(widths_[c.column]);
        if (c.widget->hasHeightForWidth())
            s.setHeight(std::max(c.widget->minimumHeight(), c.widget->heightForWidth(s.width())));
    }
    return s;
}

void FrozenGrid::relayout() {
    widths_.assign(1, 0);
    heights_.assign(1, 0);
    for (const Cell& c : cells_) {
        if (!c.widget || c.widget->isHidden()) continue;
        if (c.column >= static_cast<int>(widths_.size())) widths_.resize(c.column + 1, 0);
        if (c.row >= static_cast<int>(heights_.size())) heights_.resize(c.row + 1, 0);
        if (c.column != stretchColumn_) widths_[c.column] = std::max(widths_[c.column], wanted(c.widget).width());
    }
    const int columns = static_cast<int>(widths_.size()), rows = static_cast<int>(heights_.size());
    const bool stretches = stretchColumn_ >= 0 && stretchColumn_ < columns;
    if (stretches) widths_[stretchColumn_] = stretchMinimum_;
    naturalFrozenWidth_ = columnX(1);
    naturalWidth_ = columnX(columns) - spacing_.column + spacing_.inset;
    if (stretches) {
        // The room for the vertical scroll bar is kept either way, or its coming and going would change the
        // rows' heights and with them whether it is needed.
        const int available = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
        widths_[stretchColumn_] += std::max(0, available - naturalWidth_);
    }
    laidOutWidth_ = width();
    for (const Cell& c : cells_)
        if (c.widget && !c.widget->isHidden()) heights_[c.row] = std::max(heights_[c.row], cellSize(c).height());
    frozen_ = QSize(columnX(1), rowY(1));
    body_size_ = QSize(std::max(0, columnX(columns) - spacing_.column + spacing_.inset - frozen_.width()),
                       std::max(0, rowY(rows) - spacing_.row + spacing_.inset - frozen_.height()));
    for (const Cell& c : cells_) {
        if (!c.widget || c.widget->isHidden()) continue;
        QRect cell(columnX(c.column), rowY(c.row), widths_[c.column], heights_[c.row]);
        if (c.column > 0) cell.translate(-frozen_.width(), 0);
        if (c.row > 0) cell.translate(0, -frozen_.height());
        const QRect r = c.alignment ? QStyle::alignedRect(Qt::LeftToRight, c.alignment,
                                                          cellSize(c).boundedTo(cell.size()), cell)
                                    : cell;
        c.widget->setGeometry(r);
    }
    corner_->resize(frozen_);
    header_->resize(body_size_.width(), frozen_.height());
    column_->resize(frozen_.width(), body_size_.height());
    body_->resize(body_size_);
    setViewportMargins(frozen_.width(), frozen_.height(), 0, 0);
    placeLayers();
    setMaximumHeight(fullHeight());
    updateTabStop();
    updateGeometry();
}

void FrozenGrid::placeLayers() {
    const QRect vp = viewport()->geometry();
    corner_->move(vp.x() - frozen_.width(), vp.y() - frozen_.height());
    headerClip_->setGeometry(vp.x(), vp.y() - frozen_.height(), vp.width(), frozen_.height());
    columnClip_->setGeometry(vp.x() - frozen_.width(), vp.y(), frozen_.width(), vp.height());
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, body_size_.width() - vp.width()));
    h->setPageStep(vp.width());
    h->setSingleStep(20);
    v->setRange(0, std::max(0, body_size_.height() - vp.height()));
    v->setPageStep(vp.height());
    v->setSingleStep(20);
    // The rows moved or the view changed height: rest on a stop again.
    if (const int stop = nearestStop(v->value()); stop != v->value()) v->setValue(stop);
    scrollContentsBy(0, 0);
}

void FrozenGrid::scrollContentsBy(int, int) {
    const int x = horizontalScrollBar()->value(), y = verticalScrollBar()->value();
    body_->move(-x, -y);
    header_->move(-x, 0);
    column_->move(0, -y);
}

void FrozenGrid::ensureVisible(QWidget* focused) {
    if (!focused || !body_->isAncestorOf(focused)) return;
    const QRect r(focused->mapTo(body_, QPoint(0, 0)), focused->size());
    const int vpWidth = viewport()->width();
    QScrollBar* h = horizontalScrollBar();
    if (r.left() < h->value()) h->setValue(r.left());
    else if (r.right() > h->value() + vpWidth) h->setValue(r.right() - vpWidth + 1);
    // The whole row, not only the cell: its language name sits beside it, in the frozen column.
    for (const Cell& c : cells_)
        if (c.widget && c.row > 0 && (c.widget == focused || c.widget->isAncestorOf(focused))) return showRow(c.row);
}

void FrozenGrid::showRow(int row) {
    if (row <= 0 || row >= static_cast<int>(heights_.size())) return;
    const int top = rowY(row) - frozen_.height(), bottom = top + heights_[row];
    QScrollBar* v = verticalScrollBar();
    const int vpHeight = viewport()->height();
    if (bottom - top > vpHeight || top < v->value()) {
        v->setValue(top);
    } else if (bottom > v->value() + vpHeight) {
        // The first stop that brings the row's bottom into view; it is at most the row's own top.
        const std::vector<int> all = stops();
        auto it = std::lower_bound(all.begin(), all.end(), bottom - vpHeight);
        v->setValue(it == all.end() ? v->maximum() : *it);
    }
}

std::vector<int> FrozenGrid::stops() const {
    const int max = verticalScrollBar()->maximum();
    const int vpHeight = std::max(1, viewport()->height());
    std::vector<int> all{0};
    for (int r = 1; r < static_cast<int>(heights_.size()); ++r) {
        const int top = rowY(r) - frozen_.height();
        if (top >= max) break;
        all.push_back(top);
        if (heights_[r] > vpHeight) {
            // A row taller than the view is read through in steps, down to its bottom.
            const int step = std::max(20, vpHeight / 2);
            for (int y = top + step; y < top + heights_[r] - vpHeight; y += step) all.push_back(y);
            all.push_back(top + heights_[r] - vpHeight);
        }
    }
    all.push_back(max);
    for (int& y : all) y = std::clamp(y, 0, max);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

int FrozenGrid::nearestStop(int y) const {
    const std::vector<int> all = stops();
    auto it = std::lower_bound(all.begin(), all.end(), y);
    if (it == all.end()) return all.back();
    if (it == all.begin() || *it - y <= y - *(it - 1)) return *it;
    return *(it - 1);
}

int FrozenGrid::nextStop(int y, bool down) const {
    const std::vector<int> all = stops();
    if (down) {
        auto it = std::upper_bound(all.begin(), all.end(), y);
        return it == all.end() ? all.back() : *it;
    }
    auto it = std::lower_bound(all.begin(), all.end(), y);
    return it == all.begin() ? all.front() : *(it - 1);
}

void FrozenGrid::snapAction(int action) {
    QScrollBar* v = verticalScrollBar();
    const int from = v->value(), to = v->sliderPosition();
    int stop = to;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: stop = nextStop(from, true); break;
    case QAbstractSlider::SliderSingleStepSub: stop = nextStop(from, false); break;
    case QAbstractSlider::SliderPageStepAdd: stop = std::max(nextStop(from, true), nearestStop(to)); break;
    case QAbstractSlider::SliderPageStepSub: stop = std::min(nextStop(from, false), nearestStop(to)); break;
    default: stop = nearestStop(to); break;
    }
    if (stop != to) v->setSliderPosition(stop);
}

int FrozenGrid::fullHeight() const {
    return frozen_.height() + body_size_.height() + horizontalScrollBar()->sizeHint().height();
}

int FrozenGrid::shortestHeight() const {
    if (heights_.size() <= 3) return fullHeight();
    std::vector<int> rows(heights_.begin() + 1, heights_.end());
    std::partial_sort(rows.begin(), rows.begin() + 2, rows.end(), std::greater<>());
    // The inset under the last row counts too: scrolled to the end, the last two rows sit above it.
    return frozen_.height() + rows[0] + spacing_.row + rows[1] + spacing_.inset +
           horizontalScrollBar()->sizeHint().height();
}

QSize FrozenGrid::sizeHint() const {
    // Wide enough for every column; as tall as two rows, and the rest of the height it is given.
    return {naturalWidth_ + 2 * frameWidth() + verticalScrollBar()->sizeHint().width(), shortestHeight()};
}

QSize FrozenGrid::minimumSizeHint() const {
    // The frozen column and a few cells beside it; never fewer than two whole rows under the header.
    return {naturalFrozenWidth_ + 120, shortestHeight()};
}

bool FrozenGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
                           key->key() == Qt::Key_Down;
        if (arrow && !(key->modifiers() & ~Qt::KeypadModifier) && body_->isAncestorOf(static_cast<QWidget*>(watched)))
            return moveFocus(static_cast<QWidget*>(watched), key->key());
    }
    if (event->type() == QEvent::Wheel && watched == verticalScrollBar()) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::LayoutRequest && watched != headerClip_ && watched != columnClip_ &&
        watched != verticalScrollBar())
        relayout();
    if (event->type() == QEvent::Wheel && (watched == headerClip_ || watched == columnClip_)) {
        QCoreApplication::sendEvent(viewport(), event);
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool FrozenGrid::viewportEvent(QEvent* event) {
    // The viewport narrows and widens as the scroll bars come and go.
    if (event->type() == QEvent::Resize) placeLayers();
    return QAbstractScrollArea::viewportEvent(event);
}

void FrozenGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (stretchColumn_ >= 0 && width() != laidOutWidth_) relayout();
    else placeLayers();
}

void FrozenGrid::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    if (std::abs(angle.x()) > std::abs(angle.y())) return QAbstractScrollArea::wheelEvent(event);
    if (turn_.begin(*event)) wheelRest_ = 0;
    QScrollBar* v = verticalScrollBar();
    const bool down = angle.y() < 0;
    const bool canMove = angle.y() != 0 && (down ? v->value() < v->maximum() : v->value() > v->minimum());
    if (!canMove) {
        // At its end: a turn that moved the grid ends here, one that did not scrolls the page around it.
        event->setAccepted(turn_.keepsTheRest());
        return;
    }
    event->accept();
    // A notch (120) moves one row; finer wheels add up to one.
    if ((wheelRest_ < 0) != (angle.y() < 0)) wheelRest_ = 0;
    wheelRest_ += angle.y();
    while (std::abs(wheelRest_) >= 120) {
        wheelRest_ += down ? 120 : -120;
        v->setValue(nextStop(v->value(), down));
        turn_.moved();
    }
}

bool FrozenGrid::moveFocus(QWidget* from, int key) {
    const Cell* origin = nullptr;
    for (const Cell& c : cells_)
        if (c.stop && c.widget == from) origin = &c;
    if (!origin) return false;
    const bool across = key == Qt::Key_Left || key == Qt::Key_Right;
    const int step = key == Qt::Key_Right || key == Qt::Key_Down ? 1 : -1;
    // The nearest cell that can take the focus in that direction, on the same row or in the same column.
    const Cell* best = nullptr;
    for (const Cell& c : cells_) {
        if (!c.stop || !c.widget || !c.widget->isEnabled() || c.widget->isHidden()) continue;
        if (across ? c.row != origin->row : c.column != origin->column) continue;
        const int distance = ((across ? c.column - origin->column : c.row - origin->row)) * step;
        if (distance <= 0) continue;
        const int bestDistance = best ? (across ? best->column - origin->column : best->row - origin->row) * step : 0;
        if (!best || distance < bestDistance) best = &c;
    }
    if (best) best->widget->setFocus(Qt::TabFocusReason);
    return true; // at the edge the focus stays, rather than leaving the grid
}

void FrozenGrid::updateTabStop() {
    auto usable = [](const QWidget* w) { return w && w->isEnabled() && !w->isHidden(); };
    if (!usable(current_)) {
        current_ = nullptr;
        for (const Cell& c : cells_)
            if (c.stop && usable(c.widget)) {
                current_ = c.widget;
                break;
            }
    }
    if (chainDirty_) {
        // Reached right after the grid in the Tab order, before what follows it (the order is kept only
        // between widgets that take the focus).
        chainDirty_ = false;
        setFocusPolicy(Qt::StrongFocus);
        QWidget* previous = this;
        for (const Cell& c : cells_)
            if (c.stop && c.widget) {
                QWidget::setTabOrder(previous, c.widget);
                previous = c.widget;
            }
    }
    for (const Cell& c : cells_)
        if (c.stop && c.widget) c.widget->setFocusPolicy(c.widget == current_ ? Qt::StrongFocus : Qt::ClickFocus);
    setFocusPolicy(current_ ? Qt::NoFocus : Qt::StrongFocus);
}

void FrozenGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    relayout();
}

} // namespace qv::ui
