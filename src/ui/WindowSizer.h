#pragma once

#include "core/Executor.h"

#include <QSize>

#include <memory>
#include <optional>

class QWidget;

namespace qv::ui {

// The few things the sizer asks of the real window.
class SizedWindow {
public:
    virtual ~SizedWindow() = default;
    virtual bool present() const = 0;
    virtual bool fullScreen() const = 0;
    virtual void resizeAndCentre(QSize contentSize) = 0;
};

// The top-level window of a widget, as the sizer sees it.
class WidgetWindow : public SizedWindow {
public:
    explicit WidgetWindow(QWidget* widget) : widget_(widget) {}
    bool present() const override;
    bool fullScreen() const override;
    void resizeAndCentre(QSize contentSize) override;

private:
    QWidget* widget_;
};

// Sizes the window to the admission state on a later turn of the loop, once per change of state; a state
// reached in full screen counts as done.
class WindowSizer {
public:
    WindowSizer(Executor& executor, SizedWindow& window);
    ~WindowSizer();
    void update(bool admitted);
    static QSize contentSize(bool admitted) { return admitted ? QSize(1000, 800) : QSize(560, 480); }

private:
    void run(bool admitted);
    Executor& executor_;
    SizedWindow& window_;
    std::optional<bool> admitted_;
    std::shared_ptr<WindowSizer*> alive_;
};

} // namespace qv::ui
