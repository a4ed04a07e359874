/*
 * Declares the output-matrix tab and its building blocks. MatrixCell is a clickable, self-painted
 * cell whose selection and accessibility value are set from outside. MatrixRow collects one
 * route's widgets with a copy of the route for metering. OutputsPanel keeps the last snapshot, the
 * card choices, and the route IDs and channel count the grid was last built for, so it can tell
 * when it must rebuild.
 */
#pragma once

#include "ui/Presenters.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>

#include <vector>

namespace qv::ui {

class FrozenGrid;
class LevelMeter;

// One crossing of the output matrix: a rounded cell with a circle, filled when selected.
class MatrixCell : public QAbstractButton {
    Q_OBJECT
public:
    MatrixCell(bool noOut, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // The accessibility value ("NO OUT", "Assegnata", "Non assegnata").
    QString accessibleValue() const { return value_; }
    void setAccessibleValue(const QString& v) { value_ = v; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Chooses the orange accent and the wider 70-pixel size instead of cyan and 58.
    bool noOut_;
    bool selected_ = false;
    // Only stored here; the accessibility interface reads it as the cell's value.
    QString value_;
};

void installMatrixCellAccessibility();

// One route's row of the matrix.
struct MatrixRow {
    QUuid id;
    QLabel* language = nullptr;
    QLabel* autofloor = nullptr;
    LevelMeter* meter = nullptr;
    QLabel* unavailable = nullptr;
    MatrixCell* noOut = nullptr;
    std::vector<MatrixCell*> channels;
    QPushButton* test = nullptr;
    // Refreshed from the configuration on every sync; the meters are computed from it.
    Route route;
};

// The "Uscite audio" tab.
class OutputsPanel : public QWidget {
    Q_OBJECT
public:
    OutputsPanel(StudioActions& actions, MeterHub& meters, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    QComboBox* cardPicker() const { return card_; }
    const std::vector<MatrixRow>& rows() const { return rows_; }
    std::vector<QString> headers() const;
    // The last header label is always the Test heading once the grid is built; before that this
    // returns nullptr.
    QLabel* testHeader() const { return headerLabels_.empty() ? nullptr : headerLabels_.back(); }
    FrozenGrid* matrix() const { return grid_; }
    QLabel* notice() const { return notice_; }
    QLabel* warning() const { return warning_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* stopTestButton() const { return stopTest_; }

private:
    void rebuildMatrix(const StudioSnapshot& s, int channels);
    void updateMeters();

    StudioActions& actions_;
    MeterHub& meters_;
    StudioSnapshot last_;
    bool live_ = false;
    QLabel* notice_;
    QComboBox* card_;
    // Holds the choices in the combo box's order, so an activated index maps directly to a card
    // value.
    std::vector<Choice<std::string>> cards_;
    FrozenGrid* grid_;
    std::vector<QLabel*> headerLabels_;
    std::vector<MatrixRow> rows_;
    // The route IDs and channel count of the last build. A sync that changes neither keeps the
    // existing grid.
    std::vector<QUuid> rowIDs_;
    int channels_ = 0;
    QLabel* warning_;
    QLabel* message_;
    QPushButton* save_;
    QPushButton* stopTest_;
};

} // namespace qv::ui
