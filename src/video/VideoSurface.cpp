#include "video/VideoSurface.h"

#include <QPalette>

namespace qv {

VideoSurface::VideoSurface(PreviewLayer* preview, QWidget* parent) : QWidget(parent), preview_(preview) {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    if (preview_) {
        preview_->setParent(this); // a widget has one parent: this takes the preview from any other host
        preview_->setGeometry(rect());
        preview_->show();
    }
}

VideoSurface::~VideoSurface() { detachHost(); }

bool VideoSurface::hostsPreview() const { return preview_ && preview_->parentWidget() == this; }

void VideoSurface::detachHost() {
    if (hostsPreview()) preview_->setParent(nullptr); // hidden, and no longer a child of this view
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (hostsPreview()) preview_->setGeometry(rect());
}

} // namespace qv
