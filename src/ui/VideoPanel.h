#pragma once

#include "ui/Presenters.h"
#include "ui/UiKit.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "video/VideoSurface.h"

namespace qv {
class VideoLevels;
} // namespace qv

namespace qv::ui {

// The 16:9 black box: the shared preview while video runs, a placeholder otherwise. It hosts the preview
// only while it is on screen, so the newest visible box holds it.
class StagePreview : public QWidget {
    Q_OBJECT
public:
    StagePreview(PreviewLayer* preview, QWidget* parent = nullptr);
    ~StagePreview() override;
    void sync(const VideoPanelState& st);
    VideoSurface* surface() const { return surface_; }
    SymbolLabel* placeholder() const { return placeholder_; }
    // The 16:9 rectangle fitted into size, centred.
    static QRect fitted(const QSize& size);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateHost();
    void place();

    QPointer<PreviewLayer> preview_;
    QPointer<VideoSurface> surface_;
    SymbolLabel* placeholder_;
    bool live_ = false;
};

// "Ingresso · W × H · F fps" or "Nessun segnale video".
class VideoReadout : public QLabel {
    Q_OBJECT
public:
    explicit VideoReadout(VideoLevels* levels, QWidget* parent = nullptr);
    void sync();

private:
    QPointer<VideoLevels> levels_;
};

// The "Video palco" tab.
class VideoPanel : public QWidget {
    Q_OBJECT
public:
    VideoPanel(StudioActions& actions, PreviewLayer* preview, VideoLevels* levels, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    QComboBox* sourcePicker() const { return source_; }
    QComboBox* qualityPicker() const { return quality_; }
    QPushButton* startStop() const { return startStop_; }
    QPushButton* refreshButton() const { return refresh_; }
    StagePreview* stage() const { return stage_; }
    VideoReadout* readout() const { return readout_; }

private:
    StudioActions& actions_;
    StudioSnapshot last_;
    VideoPanelState state_;
    QPushButton* refresh_;
    QComboBox* source_;
    QComboBox* quality_;
    QPushButton* startStop_;
    StagePreview* stage_;
    VideoReadout* readout_;
    QLabel* message_;
};

} // namespace qv::ui
