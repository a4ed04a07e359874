#pragma once

#include "ui/WheelTurn.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <vector>

namespace qv::ui {

// A grid whose first row and first column stay in view while the other cells scroll under them, as in a
// spreadsheet. Columns are as wide as their widest cell and rows as tall as their tallest, so the frozen
// headers always line up with the cells they name.
//
// It scrolls down by whole rows: every stop puts a row's top under the header (or is the last stop), so
// the view never shows a row cut at its top. Its cells that take the focus (buttons) are one Tab stop
// together: the arrow keys move between them, and Tab comes back to the one last used. The wheel moves it
// while it can move; the rest of a turn of the wheel that brought it to an end stays with it.
class FrozenGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Spacing {
        int inset;  // around the whole grid
        int column; // between columns
        int row;    // between rows
    };
    explicit FrozenGrid(Spacing spacing, QWidget* parent = nullptr);
    ~FrozenGrid() override;

    // The widget a cell's content must be a child of: the corner, the header row, the first column or the
    // scrolling body.
    QWidget* layerFor(int row, int column) const;
    // Places a child of layerFor(row, column); an empty alignment fills the cell.
    void place(QWidget* widget, int row, int column, Qt::Alignment alignment = {});
    // Deletes every cell's widget.
    void clear();
    // Recomputes the column widths, row heights and cell positions (done on its own when a cell's size
    // changes while shown).
    void relayout();
    // The column that takes the width the grid has beyond what its columns need, at least minimumWidth.
    // Its cells without a horizontal alignment fill it, as tall as their text wraps at that width.
    void setStretchColumn(int column, int minimumWidth);

    QWidget* headerLayer() const { return header_; }
    QWidget* columnLayer() const { return column_; }
    QWidget* bodyLayer() const { return body_; }
    // The area the header row and the first column show, in this widget's coordinates.
    QRect headerArea() const { return headerClip_->geometry(); }
    QRect columnArea() const { return columnClip_->geometry(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Cell {
        QPointer<QWidget> widget;
        int row;
        int column;
        Qt::Alignment alignment;
        bool stop; // takes the focus: reached with the arrows
    };
    int columnX(int column) const;
    int rowY(int row) const;
    void placeLayers();
    void ensureVisible(QWidget* focused);
    // The frozen header row over the two tallest rows: the least height the grid takes, so that any two
    // neighbouring rows fit whole under the header.
    int shortestHeight() const;
    // Every row in view, with no vertical scrolling; the grid takes no more.
    int fullHeight() const;
    // Scrolls a row into view whole under the header, or from its top when it is taller than the view.
    void showRow(int row);
    // The size a cell takes in its column.
    QSize cellSize(const Cell& cell) const;
    // The vertical positions the grid rests at, ascending: the rows' tops, steps through a row taller
    // than the view, and the end.
    std::vector<int> stops() const;
    int nearestStop(int y) const;
    // The first stop past y going down (or up), or the end in that direction.
    int nextStop(int y, bool down) const;
    void snapAction(int action);
    // The one cell of the grid that Tab reaches; the other cells take the focus only from a click or the
    // arrows. With no cell to reach, the grid itself is the stop and its arrows scroll.
    void updateTabStop();
    bool moveFocus(QWidget* from, int key);

    int stretchColumn_ = -1;
    int stretchMinimum_ = 0;
    int naturalFrozenWidth_ = 0;
    int naturalWidth_ = 0;
    int laidOutWidth_ = -1;
    bool chainDirty_ = false;
    bool snapping_ = false;
    QPointer<QWidget> current_;
    // The turn of the wheel under way, and the part of a notch not yet spent.
    WheelTurn turn_;
    int wheelRest_ = 0;

    Spacing spacing_;
    QMetaObject::Connection focus_;
    std::vector<Cell> cells_;
    std::vector<int> widths_;
    std::vector<int> heights_;
    QSize frozen_{0, 0};
    QSize body_size_{0, 0};
    QWidget* corner_;
    QWidget* headerClip_;
    QWidget* header_;
    QWidget* columnClip_;
    QWidget* column_;
    QWidget* body_;
};

} // namespace qv::ui
