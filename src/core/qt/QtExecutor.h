#pragma once

#include "core/Executor.h"

#include <QObject>
#include <QPointer>

namespace qv {

// The application's main executor: the Qt event loop of the thread that owns context.
class QtExecutor : public Executor {
public:
    explicit QtExecutor(QObject* context);
    void post(Job job) override;
    void postAfter(std::chrono::milliseconds delay, Job job) override;
    double now() const override;

private:
    QPointer<QObject> context_;
};

} // namespace qv
