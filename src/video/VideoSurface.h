#pragma once

#include "video/PreviewLayer.h"

#include <QPointer>
#include <QWidget>

namespace qv {

// A host view of the shared preview. The newest host takes the preview; an older one stays black and
// never takes it back. A host lets the preview go only while it still holds it, so hosts may come and go
// in any order.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurface(PreviewLayer* preview, QWidget* parent = nullptr);
    // Gives the preview up first: Qt would otherwise delete it with this view's children.
    ~VideoSurface() override;

    bool hostsPreview() const;
    void detachHost();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<PreviewLayer> preview_; // owned by the video console
};

// The bridge the panels use: make a host for the preview, and dismantle it when it goes away.
struct VideoPreview {
    PreviewLayer* preview;
    VideoSurface* makeView(QWidget* parent = nullptr) const { return new VideoSurface(preview, parent); }
    static void dismantleView(VideoSurface* surface) {
        if (surface) surface->detachHost();
    }
};

} // namespace qv
