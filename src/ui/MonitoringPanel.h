/*
 * Declares the read-only monitoring widget: it is built from a MeterHub reference, the link
 * telemetry sources, a preview layer and video levels, is refreshed through sync with each
 * StudioSnapshot, and exposes its child widgets through accessors. Besides the link status, clock
 * and audience readouts it holds external input cards and route cards, each list kept next to a
 * list of the keys they were built for, plus a stage preview and audio and video readiness labels.
 */
#pragma once

#include "ui/NetworkPanel.h"

namespace qv {
class PreviewLayer;
class VideoLevels;
} // namespace qv

namespace qv::ui {

class StagePreview;
class VideoReadout;

// The "Monitoraggio" tab: read-only.
class MonitoringPanel : public QWidget {
    Q_OBJECT
public:
    MonitoringPanel(MeterHub& meters, LinkReadoutSources sources, PreviewLayer* preview, VideoLevels* levels,
                    QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    SymbolLabel* status() const { return status_; }
    AudienceReadout* audience() const { return audience_; }
    QWidget* externalSection() const { return externalSection_; }
    QWidget* outputsSection() const { return outputsSection_; }
    const std::vector<ExternalCard*>& externalCards() const { return externalCards_; }
    const std::vector<RouteCard*>& routeCards() const { return routeCards_; }
    SymbolLabel* audioLabel() const { return audio_; }
    SymbolLabel* videoLabel() const { return video_; }
    StagePreview* stage() const { return stage_; }

private:
    // Refreshes the level readings shown on the cards from meters_.
    void updateMeters();

    MeterHub& meters_;
    SymbolLabel* status_;
    QLabel* quality_;
    ConnectionClock* clock_;
    AudienceReadout* audience_;
    InputLevelReadout* floorLevel_;
    QWidget* externalSection_;
    QVBoxLayout* externalCardsLayout_;
    std::vector<ExternalCard*> externalCards_;
    // Kept beside externalCards_, as in NetworkPanel, where the two lists are passed together to
    // syncExternalCards.
    std::vector<std::string> externalCodes_;
    QWidget* outputsSection_;
    QVBoxLayout* routeCardsLayout_;
    std::vector<RouteCard*> routeCards_;
    // Kept beside routeCards_, as in NetworkPanel, where the two lists are passed together to
    // syncRouteCards.
    std::vector<QUuid> routeIDs_;
    StagePreview* stage_;
    QLabel* videoMessage_;
    SymbolLabel* audio_;
    SymbolLabel* video_;
};

} // namespace qv::ui
