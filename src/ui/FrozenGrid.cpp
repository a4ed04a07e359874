#include "ui/FrozenGrid.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>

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
    });
}

// Cut before the cells go: deleting a focused cell moves the focus while this is no longer a grid.
FrozenGrid::~FrozenGrid() { disconnect(focus_); }

QWidget* FrozenGrid::layerFor(int row, int column) const {
    if (row == 0) return column == 0 ? corner_ : header_;
    return column == 0 ? column_ : body_;
}

void FrozenGrid::place(QWidget* widget, int row, int column, Qt::Alignment alignment) {
    cells_.push_back({widget, row, column, alignment});
    widget->show(); // as a layout shows what it is given
}

void FrozenGrid::clear() {
    for (Cell& c : cells_) delete c.widget.data();
    cells_.clear();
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

void FrozenGrid::relayout() {
    widths_.assign(1, 0);
    heights_.assign(1, 0);
    for (const Cell& c : cells_) {
        if (!c.widget || c.widget->isHidden()) continue;
        if (c.column >= static_cast<int>(widths_.size())) widths_.resize(c.column + 1, 0);
        if (c.row >= static_cast<int>(heights_.size())) heights_.resize(c.row + 1, 0);
        const QSize s = wanted(c.widget);
        widths_[c.column] = std::max(widths_[c.column], s.width());
        heights_[c.row] = std::max(heights_[c.row], s.height());
    }
    const int columns = static_cast<int>(widths_.size()), rows = static_cast<int>(heights_.size());
    frozen_ = QSize(columnX(1), rowY(1));
    body_size_ = QSize(std::max(0, columnX(columns) - spacing_.column + spacing_.inset - frozen_.width()),
                       std::max(0, rowY(rows) - spacing_.row + spacing_.inset - frozen_.height()));
    for (const Cell& c : cells_) {
        if (!c.widget || c.widget->isHidden()) continue;
        QRect cell(columnX(c.column), rowY(c.row), widths_[c.column], heights_[c.row]);
        if (c.column > 0) cell.translate(-frozen_.width(), 0);
        if (c.row > 0) cell.translate(0, -frozen_.height());
        const QRect r = c.alignment ? QStyle::alignedRect(Qt::LeftToRight, c.alignment,
                                                          wanted(c.widget).boundedTo(cell.size()), cell)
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
    if (bottom - top > vpHeight || top < v->value()) v->setValue(top);
    else if (bottom > v->value() + vpHeight) v->setValue(bottom - vpHeight);
}

int FrozenGrid::fullHeight() const {
    return frozen_.height() + body_size_.height() + horizontalScrollBar()->sizeHint().height();
}

int FrozenGrid::shortestHeight() const {
    if (heights_.size() <= 3) return fullHeight();
    std::vector<int> rows(heights_.begin() + 1, heights_.end());
    std::partial_sort(rows.begin(), rows.begin() + 2, rows.end(), std::greater<>());
    return frozen_.height() + rows[0] + spacing_.row + rows[1] + horizontalScrollBar()->sizeHint().height();
}

QSize FrozenGrid::sizeHint() const {
    // Wide enough for every column; as tall as two rows, and the rest of the height it is given.
    return {frozen_.width() + body_size_.width() + verticalScrollBar()->sizeHint().width(), shortestHeight()};
}

QSize FrozenGrid::minimumSizeHint() const {
    // The frozen column and a few cells beside it; never fewer than two whole rows under the header.
    return {frozen_.width() + 120, shortestHeight()};
}

bool FrozenGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched != headerClip_ && watched != columnClip_) relayout();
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
    placeLayers();
}

void FrozenGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    relayout();
}

} // namespace qv::ui
