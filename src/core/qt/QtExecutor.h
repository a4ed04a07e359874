#pragma once

#include "core/Executor.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>

namespace qv {

// The application's main executor: the Qt event loop of the thread that owns context.
class QtExecutor : public Executor {
public:
    explicit QtExecutor(QObject* context);
    void post(Job job) override;
    TimerId postAfter(std::chrono::milliseconds delay, Job job) override;
    void cancelTimer(TimerId id) override;
    double now() const override;

private:
    // Timers not yet fired nor cancelled; the QTimer is null until made on the context's thread.
    struct Pending {
        std::mutex mutex;
        std::map<TimerId, QPointer<QTimer>> timers;
        TimerId nextId = 1;
    };
    QPointer<QObject> context_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

} // namespace qv
