/*
 * WidgetWindow answers the sizer's questions from a widget's top-level window. WindowSizer posts
 * each admission change to the executor and applies it on that later turn. The shared alive_
 * pointer is cleared by the destructor, so a task still queued after the sizer is gone does
 * nothing.
 */
#include "ui/WindowSizer.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace qv::ui {

bool WidgetWindow::present() const { return widget_->window()->windowHandle() != nullptr; }

bool WidgetWindow::fullScreen() const { return widget_->window()->windowState() & Qt::WindowFullScreen; }

void WidgetWindow::resizeAndCentre(QSize contentSize) {
    QWidget* w = widget_->window();
    w->resize(contentSize);
    if (QScreen* screen = w->screen()) {
        QRect frame = w->frameGeometry();
        // frameGeometry includes the window's decorations, so centring it centres the whole window
        // in the screen's available area.
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
}

WindowSizer::WindowSizer(Executor& executor, SizedWindow& window)
    : executor_(executor), window_(window), alive_(std::make_shared<WindowSizer*>(this)) {}

WindowSizer::~WindowSizer() { *alive_ = nullptr; }

void WindowSizer::update(bool admitted) {
    executor_.post([weak = std::weak_ptr<WindowSizer*>(alive_), admitted] {
        if (auto self = weak.lock(); self && *self) (*self)->run(admitted);
    });
}

void WindowSizer::run(bool admitted) {
    // Returns before recording the state, so a later update retries once the window exists.
    if (!window_.present()) return;
    // admitted_ starts empty, so the first run with a window always proceeds.
    if (admitted_ == admitted) return;
    admitted_ = admitted;
    // The state is recorded before this check, so a change reached in full screen is not applied
    // after leaving it.
    if (window_.fullScreen()) return;
    window_.resizeAndCentre(contentSize(admitted));
}

} // namespace qv::ui
