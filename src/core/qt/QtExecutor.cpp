#include "core/qt/QtExecutor.h"

#include "core/Uptime.h"

#include <QMetaObject>
#include <QTimer>

namespace qv {

QtExecutor::QtExecutor(QObject* context) : context_(context) {}

void QtExecutor::post(Job job) {
    QObject* ctx = context_.data();
    if (!ctx) return;
    QMetaObject::invokeMethod(ctx, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

void QtExecutor::postAfter(std::chrono::milliseconds delay, Job job) {
    QObject* ctx = context_.data();
    if (!ctx) return;
    // QTimer::singleShot needs the context's thread; hop there first when called from elsewhere.
    QMetaObject::invokeMethod(
        ctx,
        [ctx, delay, job = std::move(job)]() mutable {
            QTimer::singleShot(delay, Qt::PreciseTimer, ctx, [job = std::move(job)] { job(); });
        },
        Qt::QueuedConnection);
}

double QtExecutor::now() const { return uptimeSeconds(); }

} // namespace qv
