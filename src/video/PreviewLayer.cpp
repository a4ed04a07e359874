#include "video/PreviewLayer.h"

#include <QPainter>

namespace qv {

PreviewLayer::PreviewLayer(Executor& executor) : executor_(executor), link_(std::make_shared<Link>()) {
    link_->widget = this;
    // Not marked opaque although it fills its whole rectangle: a host that rounds its corners lets the
    // window show there, which Qt would leave unpainted under an opaque child.
}

PreviewLayer::~PreviewLayer() {
    link_->widget = nullptr; // a repaint already posted finds no widget
    if (session_) session_->setFrameListener(nullptr);
}

void PreviewLayer::setSession(std::shared_ptr<VideoCaptureSession> session) {
    if (session_) session_->setFrameListener(nullptr);
    session_ = std::move(session);
    image_ = QImage();
    if (session_) {
        // One repaint in flight at most: frames that come while it waits are covered by it.
        session_->setFrameListener([weak = std::weak_ptr<Link>(link_), ex = &executor_] {
            auto link = weak.lock();
            if (!link || link->pending.exchange(true)) return;
            ex->post([weak] {
                auto link = weak.lock();
                if (!link) return;
                link->pending.store(false);
                if (link->widget) link->widget->update();
            });
        });
    }
    update();
}

void PreviewLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!session_) return;
    const VideoFrame frame = session_->latestFrame();
    if (!frame.hasFormat()) return;
    const QRect target = aspectFit(QSize(frame.width(), frame.height()), rect());
    if (target.isEmpty()) return;
    // Convert only the pixels shown, and never more than the frame has: the painter enlarges beyond that.
    QSize pixels = (QSizeF(target.size()) * devicePixelRatioF()).toSize();
    if (pixels.width() > frame.width()) pixels = QSize(frame.width(), frame.height());
    converter_.convert(frame, pixels, image_);
    painter.drawImage(target, image_);
}

} // namespace qv
