/*
 * Declares the link tab's widget together with two pieces it shares with other link pages. One is
 * the bundle of telemetry sources passed into the readouts. The other is the pinned-page layout
 * helper, which splits a panel into a fixed top column and a scrolling lower one. NetworkPanel
 * keeps the last NetworkState and web link it was synced with, and each list of cards sits beside
 * the list of keys it was built from.
 */
#pragma once

#include "ui/Presenters.h"
#include "ui/UiKit.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QVBoxLayout;
class QProgressBar;

namespace qv {
class LinkTelemetry;
class AudienceTelemetry;
} // namespace qv

namespace qv::ui {

class AudienceReadout;
class ConnectionClock;
class ExternalCard;
class InputLevelReadout;
class LatencyReadout;
class RouteCard;

// The telemetry objects the link panels read; they publish by themselves.
struct LinkReadoutSources {
    // Passed on to the latency readout as it stands. Both pointers default to null.
    LinkTelemetry* telemetry = nullptr;
    AudienceTelemetry* audience = nullptr;
    // Passed to the connection clock as its source of elapsed time.
    std::function<double()> uptime;
};

// A link page: a column that stays in view ("<name>Top") over one that scrolls ("<name>Scroll" holding
// "<name>Content"), both padded by 18 with spacing between their items and between the two.
struct PinnedPage {
    QWidget* top;
    QVBoxLayout* topColumn;
    QWidget* rest;
    QVBoxLayout* restColumn;
};
// The returned widgets are children of panel, which must not already have a layout because a new
// one is installed on it.
PinnedPage pinnedPage(QWidget* panel, const QString& name, int spacing);

// The "Collegamento" tab.
class NetworkPanel : public QWidget {
    Q_OBJECT
public:
    NetworkPanel(StudioActions& actions, MeterHub& meters, LinkReadoutSources sources, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    SymbolLabel* status() const { return status_; }
    QPushButton* mainButton() const { return main_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QPushButton* webLink() const { return web_; }
    QProgressBar* busyIndicator() const { return busy_; }
    QLabel* message() const { return message_; }
    SymbolLabel* audioLabel() const { return audio_; }
    SymbolLabel* videoLabel() const { return video_; }
    QLabel* qualityLabel() const { return quality_; }
    ConnectionClock* clock() const { return clock_; }
    AudienceReadout* audience() const { return audience_; }
    QWidget* externalSection() const { return externalSection_; }
    QWidget* standardSection() const { return standardSection_; }
    const std::vector<ExternalCard*>& externalCards() const { return externalCards_; }
    const std::vector<RouteCard*>& routeCards() const { return routeCards_; }

private:
    void updateMeters();

    StudioActions& actions_;
    MeterHub& meters_;
    // The latest result of networkState, read by the main button's click handler to choose connect
    // or disconnect.
    NetworkState state_;
    // Copied from the state's web link at each sync. It both shows the web button and supplies the
    // URL it opens.
    std::optional<QUrl> url_;
    SymbolLabel* status_;
    LatencyReadout* latency_;
    ConnectionClock* clock_;
    QPushButton* main_;
    QPushButton* reconnect_;
    QProgressBar* busy_;
    QPushButton* web_;
    QLabel* message_;
    SymbolLabel* audio_;
    SymbolLabel* video_;
    QLabel* quality_;
    AudienceReadout* audience_;
    QWidget* externalSection_;
    InputLevelReadout* floorLevel_;
    QVBoxLayout* externalCardsLayout_;
    // Paired with externalCodes_ and reconciled together in sync.
    std::vector<ExternalCard*> externalCards_;
    std::vector<std::string> externalCodes_;
    QWidget* standardSection_;
    // Two columns of route cards, filled row by row by the card factory in sync.
    QGridLayout* routeGrid_;
    // Paired with routeIDs_ and reconciled together in sync.
    std::vector<RouteCard*> routeCards_;
    std::vector<QUuid> routeIDs_;
};

} // namespace qv::ui
