/*
 * Turns a StudioSnapshot value into plain per-panel state structs: labels, enabled flags, selected
 * indices and tones that the widgets only display. Each presenter reads nothing but the snapshot
 * it is given and returns a fresh struct, so recomputing after every change is enough to keep the
 * panels current. Most choice lists start with a placeholder entry at index 0, and indexOf yields
 * -1 when the stored value has no entry. The helpers in the anonymous namespace do four jobs: they
 * format numbers through snprintf, clamp slider positions, look up language names, and build the
 * external-input cards that the link and monitoring panels both show.
 */
#include "ui/Presenters.h"

#include "audio/RoomRouting.h"
#include "link/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv::ui {

namespace {

// fmt must take exactly one long long argument; the result is cut to 63 bytes by the fixed buffer.
QString format(const char* fmt, long long v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return QString::fromUtf8(buffer);
}

// A stored figure as a whole number, truncated toward zero and kept printable.
long long whole(double v) {
    // NaN reads as 0, and the clamp keeps the cast to long long in range, so infinity prints as
    // 9000000000000000; for example, -42.7 becomes -42.
    if (std::isnan(v)) return 0;
    return static_cast<long long>(std::clamp(std::trunc(v), -9.0e15, 9.0e15));
}

// NaN puts the slider at its low end; other values are clamped and then rounded half away from
// zero, so -61.3 in -60…-20 gives -60 and -41.5 gives -42.
int sliderValue(double v, int lo, int hi) {
    if (std::isnan(v)) return lo;
    return static_cast<int>(std::lround(std::clamp(v, double(lo), double(hi))));
}

// No chosen output device means there is no channel count, and nullopt goes to RoomRouting::valid
// as is.
std::optional<int> outputCount(const ConsoleSnapshot& c) {
    if (!c.output) return std::nullopt;
    return c.output->outputs;
}

bool routesValid(const ConsoleSnapshot& c) { return RoomRouting::valid(c.config.routes, outputCount(c)); }

// Takes the label of the first language whose code matches and falls back to the raw code, so an
// unknown code still shows something.
QString languageName(const std::vector<Language>& languages, const std::string& code) {
    for (const Language& l : languages)
        if (l.code == code) return QString::fromStdString(l.label);
    return QString::fromStdString(code);
}

QString autofloorText(const Route& r) { return r.autofloorOn() ? "Con autofloor" : "Senza autofloor · servizio"; }

// A route without a code is looked up under the empty key, and a code with no reported status
// shows "In attesa".
QString returnStatus(const StudioSnapshot& s, const Route& r) {
    auto it = s.link.returnStatuses.find(r.code.value_or(""));
    return it == s.link.returnStatuses.end() ? QString("In attesa") : QString::fromStdString(it->second);
}

// Yields no cards when externalInputs is unset; nameLength is the name's length so the widget can
// style the title's leading name, as in "name · IN 3" for channel 3.
std::vector<ExternalCardState> externalCards(const StudioSnapshot& s) {
    std::vector<ExternalCardState> cards;
    for (const ExternalInput& in : s.console.config.externalInputs.value_or(std::vector<ExternalInput>{})) {
        const QString name = languageName(s.link.languages, in.code);
        cards.push_back({in.code, name + " · IN " + format("%lld", in.channel), name.size()});
    }
    return cards;
}

} // namespace

const std::vector<QString>& tabNames() {
    static const std::vector<QString> names{"Ingressi audio", "Uscite audio", "Video palco", "Collegamento",
                                            "Monitoraggio"};
    return names;
}

// A linear search over the five names gives the page as the position of the match.
int tabPage(const QString& selectedTab) {
    const auto& names = tabNames();
    auto it = std::find(names.begin(), names.end(), selectedTab);
    return it == names.end() ? 0 : static_cast<int>(it - names.begin());
}

std::map<std::string, QUuid> routeIDMap(const std::vector<Route>& routes) {
    std::map<std::string, QUuid> ids;
    for (const Route& r : routes) ids.emplace(uuidText(r.id), r.id); // a repeated id keeps its first entry
    return ids;
}

HeaderState headerState(const StudioSnapshot& s) {
    HeaderState h;
    // The meeting title replaces the program title only after admission.
    h.title = s.admitted ? s.link.meetingTitle : QString("Quorvel / REGIA");
    h.badge = s.link.connected ? TextTone{"Sala collegata", Tone::green} : TextTone{"Solo locale", Tone::secondary};
    h.changeRoomVisible = s.admitted;
    h.changeRoomEnabled = !s.link.busy;
    return h;
}

EntryCardState entryCardState(const StudioSnapshot& s) {
    EntryCardState e;
    e.fieldEnabled = !s.link.busy;
    // The enter button needs a code that is not blank after trimming, and it stays disabled while
    // the link is busy.
    e.enterEnabled = !s.link.busy && !s.link.meetingCode.trimmed().isEmpty();
    e.spinnerVisible = s.link.busy;
    e.message = s.link.message;
    return e;
}

StatusRowState statusRowState(const StudioSnapshot& s) {
    return {s.console.capturing ? "Audio acquisito" : "Audio fermo", s.video.active ? "Video acquisito" : "Video fermo"};
}

bool setupLocked(const StudioSnapshot& s) {
    // Any running session, busy link, running capture or capture that is starting locks the inputs
    // set-up.
    return s.link.sessionActive || s.link.busy || s.console.capturing || s.console.startingInput;
}

// The second value of each pair is the string stored in ExternalInput::mode; only "quorvel" shows
// the autofloor controls.
const std::vector<Choice<std::string>>& modeChoices() {
    static const std::vector<Choice<std::string>> modes{
        {"Già gestito dall’impianto", "system"}, {"Autofloor Quorvel", "quorvel"}, {"Sola traduzione", "dry"}};
    return modes;
}

// The value is truncated, not rounded: -42.9 reads "-42 dBFS" and 6.8 reads "6 s".
QString thresholdText(double threshold) { return format("%lld", whole(threshold)) + " dBFS"; }
QString holdText(double hold) { return format("%lld", whole(hold)) + " s"; }

InputsState inputsState(const StudioSnapshot& s) {
    const ConsoleSnapshot& c = s.console;
    InputsState st;
    st.locked = setupLocked(s);
    st.externalMode = c.config.externalModeOn();
    // The placeholder carries an empty uid, so an unset inputUID selects it, while a uid with no
    // device gives -1.
    st.cards.push_back({"Seleziona ingresso", ""});
    for (const AudioDevice& d : c.devices)
        if (d.inputs > 0)
            st.cards.push_back({QString::fromStdString(d.name) + " · " + format("%lld", d.inputs) + " ingressi", d.uid});
    st.cardIndex = indexOf(st.cards, c.config.inputUID);

    const int floor = c.config.floorChannel();
    st.floorChannels.push_back({"Seleziona canale", 0});
    // Without a resolved input device, a stored floor channel still gets an entry so it stays
    // selected; floor 4 shows "IN 4 · seleziona scheda".
    if (!c.input && floor >= 1) st.floorChannels.push_back({"IN " + format("%lld", floor) + " · seleziona scheda", floor});
    if (c.input)
        for (int k = 1; k <= c.input->inputs; ++k) st.floorChannels.push_back({"IN " + format("%lld", k), k});
    st.floorIndex = indexOf(st.floorChannels, floor);

    // External rows are offered at least three channels: a 2-input device or no device gives IN
    // 1…IN 3, and an 8-input device gives IN 1…IN 8.
    const int n = c.input ? std::max(3, c.input->inputs) : 3;
    std::vector<Choice<int>> channels{{"Seleziona", 0}};
    for (int k = 1; k <= n; ++k) channels.push_back({"IN " + format("%lld", k), k});
    const auto inputs = c.config.externalInputs.value_or(std::vector<ExternalInput>{});
    for (const ExternalInput& in : inputs) {
        LanguageRowState row;
        row.code = in.code;
        row.label = languageName(s.link.languages, in.code);
        row.channels = channels;
        row.channelIndex = indexOf(channels, in.channel);
        row.modeIndex = indexOf(modeChoices(), in.mode);
        st.rows.push_back(std::move(row));
    }
    st.autofloorVisible =
        std::any_of(inputs.begin(), inputs.end(), [](const ExternalInput& in) { return in.mode == "quorvel"; });
    // Unset values default to -42 dBFS and 6 s. The sliders clamp to -60…-20 and 2…15, but the
    // readouts use the unclamped value, so a hold of 20 puts the slider at 15 and reads "20 s".
    const double threshold = c.config.externalThreshold.value_or(-42.0);
    const double hold = c.config.externalHold.value_or(6.0);
    st.thresholdSlider = sliderValue(threshold, -60, -20);
    st.holdSlider = sliderValue(hold, 2, 15);
    st.thresholdText = thresholdText(threshold);
    st.holdText = holdText(hold);
    // The warning only appears in external mode.
    st.warningVisible = st.externalMode && !c.inputValid;

    // While capture runs or is starting, the button stops it and is always enabled; otherwise it
    // starts capture and needs a valid input.
    st.stopsInput = c.capturing || c.startingInput;
    st.startStopText = st.stopsInput ? "Ferma ingresso" : "Avvia ingresso";
    st.startStopEnabled = st.stopsInput || c.inputValid;
    st.clip = c.clipHold ? TextTone{"CLIP · azzera", Tone::red} : TextTone{"Nessun clip", Tone::secondary};
    st.saveEnabled = routesValid(c);
    st.stopTestEnabled = c.testing;
    st.message = c.message;
    st.inputMessage = c.inputMessage;
    return st;
}

// Channels 1 and 2 carry the stereo side; all others read "OUT n".
QString channelHeader(int n) {
    if (n == 1) return "1 · L";
    if (n == 2) return "2 · R";
    return "OUT " + format("%lld", n);
}

OutputsState outputsState(const StudioSnapshot& s) {
    const ConsoleSnapshot& c = s.console;
    OutputsState st;
    // Unlike setupLocked, a running capture does not lock the outputs tab; external mode does.
    const bool locked = c.config.externalModeOn() || s.link.sessionActive || s.link.busy;
    const bool valid = routesValid(c);
    st.externalNotice = c.config.externalModeOn();
    st.cards.push_back({"Seleziona uscita", ""});
    for (const AudioDevice& d : c.devices)
        if (d.outputs > 0)
            st.cards.push_back({QString::fromStdString(d.name) + " · " + format("%lld", d.outputs) + " uscite", d.uid});
    st.cardIndex = indexOf(st.cards, c.config.outputUID);
    st.pickerEnabled = !locked;
    // At least one channel column is shown even without an output device.
    const int n = c.output ? std::max(1, c.output->outputs) : 1;
    for (int k = 1; k <= n; ++k) st.headers.push_back(channelHeader(k));
    for (const Route& r : c.config.routes) {
        MatrixRowState row;
        row.id = r.id;
        row.language = QString::fromStdString(r.language);
        row.autofloor = r.autofloorOn() ? TextTone{"Con autofloor", Tone::cyan}
                                        : TextTone{"Senza autofloor · servizio", Tone::orange};
        // A route whose channel exceeds the device's outputs is flagged: channel 5 on a 4-output
        // device reads "OUT 5 non disponibile" and, since 5 > n, selects no cell.
        if (r.enabled() && c.output && r.channel > c.output->outputs)
            row.unavailable = "OUT " + format("%lld", r.channel) + " non disponibile";
        row.noOutSelected = !r.enabled();
        row.selectedChannel = r.enabled() && r.channel >= 1 && r.channel <= n ? r.channel : 0;
        row.noOutEnabled = !locked;
        row.channelsEnabled = !locked && c.output.has_value();
        // Testing needs an enabled route, a valid routing, no session and a link that is not busy.
        row.testEnabled = r.enabled() && valid && !s.link.sessionActive && !s.link.busy;
        st.rows.push_back(std::move(row));
    }
    st.warningVisible = !valid;
    st.saveEnabled = valid;
    st.stopTestEnabled = c.testing;
    st.live = s.link.sessionActive;
    st.message = c.message;
    return st;
}

// Each routeIDs key is paired with the configured route carrying that id, found by linear search;
// keys whose id no longer names a route are dropped.
std::map<std::string, Route> routesToLink(const StudioSnapshot& s) {
    std::map<std::string, Route> routes;
    for (const auto& [key, id] : s.link.routeIDs) {
        const auto& all = s.console.config.routes;
        auto it = std::find_if(all.begin(), all.end(), [&](const Route& r) { return r.id == id; });
        if (it != all.end()) routes.emplace(key, *it);
    }
    return routes;
}

NetworkState networkState(const StudioSnapshot& s) {
    const ConsoleSnapshot& c = s.console;
    NetworkState st;
    st.externalMode = c.config.externalModeOn();
    st.status = {s.link.status, s.link.connected ? Tone::green : Tone::primary};
    if (s.link.sessionActive) {
        st.mainTitle = "Ferma collegamento";
        st.mainEnabled = true;
    } else {
        st.mainTitle = "Collega sala";
        // With no platform languages this is true, since all_of over an empty range holds.
        const bool allRouted = std::all_of(s.link.languages.begin(), s.link.languages.end(), [&](const Language& l) {
            return std::any_of(c.config.routes.begin(), c.config.routes.end(),
                               [&](const Route& r) { return r.code == l.code; });
        });
        // Connecting needs an idle link, running capture, active video unless in external mode, a
        // valid routing and a route for every language.
        st.mainEnabled = !s.link.busy && c.capturing && (st.externalMode || s.video.active) && routesValid(c) &&
                         allRouted;
    }
    st.reconnectVisible = s.link.retrySeconds.has_value();
    st.busyVisible = s.link.busy;
    st.webLink = s.consoleURL;
    // The message turns red whenever the link holds an error code, whatever its text.
    st.message = {s.link.message, s.link.errorCode ? Tone::red : Tone::primary};
    st.audio = c.capturing ? TextTone{"Audio pronto", Tone::green} : TextTone{"Audio da avviare", Tone::orange};
    // In external mode the video is meant to be off, so it shows in green as a ready state.
    if (st.externalMode)
        st.video = {"Video disattivato", Tone::green};
    else
        st.video = s.video.active ? TextTone{"Video pronto", Tone::green} : TextTone{"Video da avviare", Tone::orange};
    st.quality = "Qualità: " + s.link.connectionQualityText;
    st.externalCards = externalCards(s);
    for (const Route& r : c.config.routes) {
        RouteCardState card;
        card.id = r.id;
        card.title = QString::fromStdString(r.language) + " · " + autofloorText(r);
        card.nameLength = QString::fromStdString(r.language).size();
        card.out = r.enabled() ? TextTone{"OUT " + format("%lld", r.channel), Tone::secondary}
                               : TextTone{"NO OUT", Tone::orange};
        // A route without an output shows a fixed text instead of its return status.
        card.status = r.enabled() ? returnStatus(s, r) : QString("Nessuna uscita dalla scheda");
        st.routeCards.push_back(std::move(card));
    }
    st.live = s.link.sessionActive;
    return st;
}

// Unlike networkState, the OUT part goes into the title and its colour into titleTone, leaving
// card.out at its default.
MonitoringState monitoringState(const StudioSnapshot& s) {
    const ConsoleSnapshot& c = s.console;
    MonitoringState st;
    st.status = {s.link.status, s.link.connected ? Tone::green : Tone::primary};
    st.quality = "Qualità: " + s.link.connectionQualityText;
    st.externalMode = c.config.externalModeOn();
    st.externalCards = externalCards(s);
    for (const Route& r : c.config.routes) {
        RouteCardState card;
        card.id = r.id;
        card.title = QString::fromStdString(r.language) + " · " + autofloorText(r) + " · " +
                     (r.enabled() ? "OUT " + format("%lld", r.channel) : QString("NO OUT"));
        card.nameLength = QString::fromStdString(r.language).size();
        card.titleTone = r.enabled() ? Tone::primary : Tone::orange;
        card.status = r.enabled() ? returnStatus(s, r) : QString("Nessuna uscita");
        st.routeCards.push_back(std::move(card));
    }
    st.audio = c.capturing ? TextTone{"Audio in acquisizione", Tone::green} : TextTone{"Audio fermo", Tone::secondary};
    st.video = s.video.active ? TextTone{"Video in acquisizione", Tone::green} : TextTone{"Video fermo", Tone::secondary};
    st.live = s.link.sessionActive;
    return st;
}

QString qualityLabel(VideoQuality q) {
    switch (q) {
    case VideoQuality::fullHD: return "Full HD · 1080p";
    case VideoQuality::hd: return "HD · 720p";
    case VideoQuality::automatic: return "Automatico";
    }
    // A value outside the listed cases gets an empty label.
    return {};
}

VideoPanelState videoPanelState(const StudioSnapshot& s) {
    const VideoSnapshot& v = s.video;
    VideoPanelState st;
    st.sources.push_back({"Seleziona sorgente", QString()});
    // A saved source that is not connected keeps its own entry, so the selection does not fall
    // back to the placeholder.
    if (!v.selectedUID.isEmpty() && !v.available) st.sources.push_back({"Sorgente salvata non collegata", v.selectedUID});
    for (const VideoDevice& d : v.devices)
        st.sources.push_back({QString::fromStdString(d.name), QString::fromStdString(d.id)});
    st.sourceIndex = indexOf(st.sources, v.selectedUID);
    // qualityIndex stays -1 when the stored quality is not in allVideoQualities.
    for (std::size_t i = 0; i < allVideoQualities.size(); ++i)
        if (allVideoQualities[i] == v.quality) st.qualityIndex = static_cast<int>(i);
    st.stopsVideo = v.active || v.starting;
    st.buttonText = st.stopsVideo ? "Ferma video" : "Avvia video";
    st.buttonEnabled = st.stopsVideo || v.available;
    st.previewLive = v.active;
    st.placeholder = v.starting ? "Apertura video…" : "Anteprima video";
    st.message = v.message;
    return st;
}

TextTone videoReadoutText(std::int64_t width, std::int64_t height, double fps) {
    // Only the width is checked; the height and fps are printed as given, with fps to one decimal.
    if (width < 1) return {"Nessun segnale video", Tone::secondary};
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "Ingresso · %lld × %lld · %.1f fps", static_cast<long long>(width),
                  static_cast<long long>(height), fps);
    return {QString::fromUtf8(buffer), Tone::primary};
}

std::optional<QUrl> consoleLink(const std::optional<Platform>& platform) {
    if (!platform) return std::nullopt;
    // StrictMode parsing plus the host and scheme checks accept only absolute http or https
    // addresses, with the scheme compared case-insensitively; anything else gives nullopt.
    QUrl url(QString::fromStdString(platform->consoleURL), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url;
}

} // namespace qv::ui
