#pragma once

#include <QObject>
#include <QtGlobal>

class QAbstractScrollArea;
class QWheelEvent;

namespace qv::ui {

// One turn of the wheel over a scrolling area inside a scrolling page. The area scrolls while it can; once
// the turn has brought it to an end, the rest of that turn stays with it instead of scrolling the page
// around it, and only a new turn at that end scrolls the page. Wheels that report scroll phases begin a
// turn with ScrollBegin; the others begin one after a pause.
class WheelTurn {
public:
    static constexpr qint64 gapMs = 500;

    // Notes the notch (its time and phase); true when it begins a new turn.
    bool begin(const QWheelEvent& event);
    // The area moved during this turn.
    void moved() { moved_ = true; }
    // Whether a notch the area cannot follow is kept from the page.
    bool keepsTheRest() const { return moved_; }

private:
    qint64 last_ = -1;
    bool moved_ = false;
};

// Applies the rule to an area that scrolls by its vertical scroll bar as usual.
class WheelTurnFilter : public QObject {
public:
    explicit WheelTurnFilter(QAbstractScrollArea* area);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* area_;
    WheelTurn turn_;
};

} // namespace qv::ui
