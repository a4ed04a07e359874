/*
 * Wheel events on the area's viewport pass through a filter that keeps a WheelTurn per area and
 * decides, notch by notch, whether the area scrolls or the page does. Returning true keeps the
 * viewport from scrolling, and the event's acceptance then decides whether the enclosing page
 * receives it.
 */
#include "ui/WheelTurn.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace qv::ui {

bool WheelTurn::begin(const QWheelEvent& event) {
    const qint64 at = static_cast<qint64>(event.timestamp());
    // Without phases a pause starts a new turn: with last_ = 1000 and at = 1600 the gap of 600
    // exceeds 500, while at = 1300 stays in the same turn. The first notch (last_ = −1) and a
    // clock that runs back also start one.
    const bool begins = event.phase() == Qt::NoScrollPhase ? last_ < 0 || at < last_ || at - last_ > gapMs
                                                           : event.phase() == Qt::ScrollBegin;
    last_ = at;
    if (begins) moved_ = false;
    return begins;
}

WheelTurnFilter::WheelTurnFilter(QAbstractScrollArea* area) : QObject(area), area_(area) {
    area->viewport()->installEventFilter(this);
}

bool WheelTurnFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint angle = wheel->angleDelta();
    // Mostly horizontal notches go on untouched and do not count toward the turn.
    if (std::abs(angle.x()) > std::abs(angle.y())) return false;
    turn_.begin(*wheel);
    const QScrollBar* bar = area_->verticalScrollBar();
    // A negative y delta scrolls down, so it can move only below the bar's maximum; a zero y delta
    // never moves.
    const bool canMove = angle.y() != 0 && (angle.y() < 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum());
    if (canMove) {
        turn_.moved();
        return false; // the area scrolls as usual
    }
    wheel->setAccepted(turn_.keepsTheRest());
    return true;
}

} // namespace qv::ui
