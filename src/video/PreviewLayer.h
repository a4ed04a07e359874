#pragma once

#include "core/Executor.h"
#include "video/CaptureSession.h"
#include "video/FrameImage.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>

namespace qv {

// The one live picture of the stage camera: the newest frame of its session, aspect-fit on black. The
// video console owns it; whichever host view was made last shows it. Main thread only.
class PreviewLayer : public QWidget {
    Q_OBJECT
public:
    explicit PreviewLayer(Executor& executor);
    ~PreviewLayer() override;

    // Watches session's frames; none detaches and shows black.
    void setSession(std::shared_ptr<VideoCaptureSession> session);
    const std::shared_ptr<VideoCaptureSession>& session() const { return session_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Shared with the video queue's listener, which holds it weakly; widget is read on the main thread only.
    struct Link {
        std::atomic<bool> pending{false};
        PreviewLayer* widget = nullptr;
    };

    Executor& executor_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<VideoCaptureSession> session_;
    FrameImage converter_;
    QImage image_;
};

} // namespace qv
