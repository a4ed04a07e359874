#pragma once

#include "ui/StudioSnapshot.h"
#include "ui/UiKit.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace qv {
struct Platform;
}

namespace qv::ui {

// The five tabs, in order; each name is both the segment's text and the stored value.
const std::vector<QString>& tabNames();
// The page a stored tab shows: an unknown value shows the first.
int tabPage(const QString& selectedTab);

template <class V> struct Choice {
    QString label;
    V value;
    friend bool operator==(const Choice&, const Choice&) = default;
};
// The first choice carrying value, or −1 (no visible choice).
template <class V> int indexOf(const std::vector<Choice<V>>& choices, const V& value) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].value == value) return static_cast<int>(i);
    return -1;
}

struct TextTone {
    QString text;
    Tone tone = Tone::primary;
    friend bool operator==(const TextTone&, const TextTone&) = default;
};

// Route-id keys: the upper-case 36-character text of each route's id.
std::map<std::string, QUuid> routeIDMap(const std::vector<Route>& routes);

struct HeaderState {
    QString title;
    TextTone badge;
    bool changeRoomVisible = false;
    bool changeRoomEnabled = false;
};
HeaderState headerState(const StudioSnapshot& s);

struct EntryCardState {
    bool fieldEnabled = true;
    bool enterEnabled = false;
    bool spinnerVisible = false;
    QString message;
};
EntryCardState entryCardState(const StudioSnapshot& s);

struct StatusRowState {
    QString audio;
    QString video;
};
StatusRowState statusRowState(const StudioSnapshot& s);

// Whether the set-up controls of the inputs tab are locked.
bool setupLocked(const StudioSnapshot& s);

struct LanguageRowState {
    std::string code;
    QString label;
    std::vector<Choice<int>> channels;
    int channelIndex = -1;
    int modeIndex = -1;
    friend bool operator==(const LanguageRowState&, const LanguageRowState&) = default;
};
const std::vector<Choice<std::string>>& modeChoices();

struct InputsState {
    bool locked = false;
    bool externalMode = false;
    std::vector<Choice<std::string>> cards;
    int cardIndex = -1;
    std::vector<Choice<int>> floorChannels;
    int floorIndex = -1;
    std::vector<LanguageRowState> rows;
    bool autofloorVisible = false;
    int thresholdSlider = -42;
    int holdSlider = 6;
    QString thresholdText;
    QString holdText;
    bool warningVisible = false;
    QString startStopText;
    bool startStopEnabled = false;
    bool stopsInput = false;
    TextTone clip;
    bool saveEnabled = false;
    bool stopTestEnabled = false;
    QString message;
    QString inputMessage;
};
InputsState inputsState(const StudioSnapshot& s);
// The readouts of the threshold and hold: the stored value truncated toward zero.
QString thresholdText(double threshold);
QString holdText(double hold);

struct MatrixRowState {
    QUuid id;
    QString language;
    TextTone autofloor;
    std::optional<QString> unavailable;
    bool noOutSelected = false;
    int selectedChannel = 0; // 0: none of the channel cells
    bool noOutEnabled = false;
    bool channelsEnabled = false;
    bool testEnabled = false;
    friend bool operator==(const MatrixRowState&, const MatrixRowState&) = default;
};

struct OutputsState {
    bool externalNotice = false;
    std::vector<Choice<std::string>> cards;
    int cardIndex = -1;
    bool pickerEnabled = false;
    std::vector<QString> headers; // one per channel
    std::vector<MatrixRowState> rows;
    bool warningVisible = false;
    bool saveEnabled = false;
    bool stopTestEnabled = false;
    bool live = false;
    QString message;
};
OutputsState outputsState(const StudioSnapshot& s);
QString channelHeader(int n);

struct RouteCardState {
    QUuid id;
    QString title;
    qsizetype nameLength = 0; // the route's language, which the title begins with
    TextTone out;    // the link panel's trailing "OUT n" / "NO OUT"
    Tone titleTone = Tone::primary; // the monitoring panel's title colour
    QString status;
    friend bool operator==(const RouteCardState&, const RouteCardState&) = default;
};
struct ExternalCardState {
    std::string code;
    QString title;
    qsizetype nameLength = 0; // the language's name, which the title begins with
    friend bool operator==(const ExternalCardState&, const ExternalCardState&) = default;
};

struct NetworkState {
    TextTone status;
    QString mainTitle;
    bool mainEnabled = false;
    bool reconnectVisible = false;
    bool busyVisible = false;
    std::optional<QUrl> webLink;
    TextTone message;
    TextTone audio;
    TextTone video;
    QString quality;
    bool externalMode = false;
    std::vector<ExternalCardState> externalCards;
    std::vector<RouteCardState> routeCards;
    bool live = false;
};
NetworkState networkState(const StudioSnapshot& s);
// The routes to link: each routeIDs entry whose id names a configured route.
std::map<std::string, Route> routesToLink(const StudioSnapshot& s);

struct MonitoringState {
    TextTone status;
    QString quality;
    bool externalMode = false;
    std::vector<ExternalCardState> externalCards;
    std::vector<RouteCardState> routeCards;
    TextTone audio;
    TextTone video;
    bool live = false;
};
MonitoringState monitoringState(const StudioSnapshot& s);

QString qualityLabel(VideoQuality q);

struct VideoPanelState {
    std::vector<Choice<QString>> sources;
    int sourceIndex = -1;
    int qualityIndex = -1;
    QString buttonText;
    bool buttonEnabled = false;
    bool stopsVideo = false;
    bool previewLive = false;
    QString placeholder;
    QString message;
};
VideoPanelState videoPanelState(const StudioSnapshot& s);
// "Ingresso · W × H · F fps" (C formats), or "Nessun segnale video" before any frame.
TextTone videoReadoutText(std::int64_t width, std::int64_t height, double fps);

// The interpreters' console address when the platform resource carries one that parses as a web URL.
std::optional<QUrl> consoleLink(const std::optional<Platform>& platform);

} // namespace qv::ui
