#pragma once

#include "core/Executor.h"
#include "core/Generation.h"
#include "core/Task.h"
#include "platform/store/PreferenceStore.h"
#include "platform/video/CameraBackend.h"
#include "video/PreviewLayer.h"
#include "video/VideoCapture.h"
#include "video/VideoLevels.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace qv {

// The observable model of the stage camera: the camera list, the chosen camera and quality with their
// preferences, the run state, the status line, the reading and the shared preview. Main thread only.
class VideoConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<qv::VideoDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString selectedUID READ selectedUID WRITE setSelectedUID NOTIFY selectedUIDChanged)
    Q_PROPERTY(qv::VideoQuality quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(qv::VideoLevels* levels READ levels CONSTANT)
    Q_PROPERTY(qv::PreviewLayer* preview READ preview CONSTANT)

public:
    static constexpr const char* uidKey = "zrv.video.uid";
    static constexpr const char* qualityKey = "zrv.video.quality";

    struct Services {
        Executor& executor; // the main thread's
        CameraBackend& cameras;
        CameraPermission& permission;
        PreferenceStore& preferences;
        // Whether the application declares why it uses the camera; always true in our build.
        bool cameraUsageDeclared = true;
    };

    explicit VideoConsole(Services services, QObject* parent = nullptr);
    ~VideoConsole() override;

    const std::vector<VideoDevice>& devices() const { return devices_; }
    const QString& selectedUID() const { return selectedUID_; }
    void setSelectedUID(const QString& uid);
    VideoQuality quality() const { return quality_; }
    void setQuality(VideoQuality q);
    bool starting() const { return starting_; }
    bool active() const { return active_; }
    bool available() const;
    const QString& message() const { return message_; }
    const std::shared_ptr<VideoCaptureSession>& session() const { return session_; }
    VideoLevels* levels() const { return levels_; }
    PreviewLayer* preview() const { return preview_.get(); }
    VideoCapture& capture() { return *capture_; }
    Generation generation() const { return generation_; }

    void refresh();
    void selectionChanged();
    // Never fails to its caller; outcomes reach message. Run it as a task on the main executor.
    Task<void> start();
    void stop();

signals:
    void devicesChanged();
    void selectedUIDChanged();
    void qualityChanged();
    void startingChanged();
    void activeChanged();
    void availableChanged();
    void messageChanged();
    void sessionChanged();

private:
    void setMessage(const QString& text);
    void setStarting(bool v);
    void setActive(bool v);
    void startMonitor(Generation token, double startTime);

    Executor& executor_;
    CameraPermission& permission_;
    PreferenceStore& preferences_;
    bool cameraUsageDeclared_;

    std::vector<VideoDevice> devices_;
    QString selectedUID_;
    VideoQuality quality_ = VideoQuality::hd;
    bool starting_ = false;
    bool active_ = false;
    std::shared_ptr<VideoCaptureSession> session_;
    VideoLevels* levels_;
    QString message_;
    std::unique_ptr<VideoCapture> capture_;
    std::unique_ptr<PreviewLayer> preview_; // after the capture: it goes first and lets the session go
    Generation generation_;
    TaskHandle<void> monitor_;
};

} // namespace qv
