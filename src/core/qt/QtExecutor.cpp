/*
 * Runs jobs on the Qt event loop of the thread that owns the context object, either at once
 * (queued) or after a delay. A delayed job gets its id and a null entry in the shared Pending map
 * first. The QTimer itself is made later on the context's thread. That map entry decides the race
 * between firing and cancelling: whichever side erases it first wins, and the other does nothing.
 * Pending is held by shared_ptr so that queued lambdas can still reach it after the executor is
 * gone.
 */
#include "core/qt/QtExecutor.h"

#include "core/Uptime.h"

#include <QMetaObject>
#include <QTimer>

namespace qv {

QtExecutor::QtExecutor(QObject* context) : context_(context) {}

void QtExecutor::post(Job job) {
    QObject* ctx = context_.data();
    // Once the context object is destroyed, posted jobs are dropped without running.
    if (!ctx) return;
    QMetaObject::invokeMethod(ctx, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

TimerId QtExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    QObject* ctx = context_.data();
    // Ids start at 1, so the 0 returned here never names a timer, and cancelling it finds nothing.
    if (!ctx) return 0;
    TimerId id;
    {
        std::lock_guard lock(pending_->mutex);
        id = pending_->nextId++;
        // The null entry is reserved before the hop, so a cancel that comes first erases it and
        // the maker below finds it gone.
        pending_->timers.emplace(id, nullptr);
    }
    // A QTimer belongs to the context's thread; hop there first when called from elsewhere.
    QMetaObject::invokeMethod(
        ctx,
        [ctx, delay, id, pending = pending_, job = std::move(job)]() mutable {
            auto* timer = new QTimer(ctx);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            {
                std::lock_guard lock(pending->mutex);
                auto it = pending->timers.find(id);
                if (it == pending->timers.end()) { // cancelled before it was made
                    delete timer;
                    return;
                }
                it->second = timer;
            }
            QObject::connect(timer, &QTimer::timeout, timer, [timer, id, pending, job = std::move(job)] {
                bool cancelled;
                {
                    std::lock_guard lock(pending->mutex);
                    // A zero erase count means cancelTimer took the entry between the timeout and
                    // this handler, so the job is skipped.
                    cancelled = pending->timers.erase(id) == 0;
                }
                // The timer is deleted later, not here, because this runs inside its own timeout
                // signal.
                timer->deleteLater();
                if (!cancelled) job();
            });
            timer->start(delay);
        },
        Qt::QueuedConnection);
    return id;
}

void QtExecutor::cancelTimer(TimerId id) {
    QPointer<QTimer> timer;
    {
        std::lock_guard lock(pending_->mutex);
        auto it = pending_->timers.find(id);
        if (it == pending_->timers.end()) return;
        timer = it->second;
        pending_->timers.erase(it);
    }
    QObject* ctx = context_.data();
    if (!timer || !ctx) return; // not made yet: the maker sees it gone
    QMetaObject::invokeMethod(
        ctx,
        [timer] {
            // Checked again because the timer may have fired and been deleted before this queued
            // call ran.
            if (timer) delete timer.data();
        },
        Qt::QueuedConnection);
}

double QtExecutor::now() const { return uptimeSeconds(); }

} // namespace qv
