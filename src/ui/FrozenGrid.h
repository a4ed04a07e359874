#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

#include <vector>

namespace qv::ui {

// A grid whose first row and first column stay in view while the other cells scroll under them, as in a
// spreadsheet. Columns are as wide as their widest cell and rows as tall as their tallest, so the frozen
// headers always line up with the cells they name.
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
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Cell {
        QPointer<QWidget> widget;
        int row;
        int column;
        Qt::Alignment alignment;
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
