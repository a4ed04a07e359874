/*
 * Builds and drives the studio window: the header, a two-page main stack (the entry card, then the
 * tab picker and tabs) and the status row. Every console, video, link and navigation signal goes
 * to modelChanged. That posts one syncNow per turn, which takes a snapshot and pushes it to every
 * panel, and one ChangeWatcher evaluation. Most actions copy the console's Configuration, edit one
 * field and set it back, while link work runs as tasks the NetworkLink keeps. Much of the focus
 * code keeps the keyboard off buttons that a stray Space would press when pages switch or widgets
 * hide.
 */
#include "ui/ContentView.h"

#include "audio/Console.h"
#include "audio/RoomRouting.h"
#include "link/Platform.h"
#include "link/StageFrame.h"
#include "ui/InputsPanel.h"
#include "ui/LevelMeter.h"
#include "ui/MonitoringPanel.h"
#include "ui/NetworkPanel.h"
#include "ui/OutputsPanel.h"
#include "ui/Presenters.h"
#include "ui/VideoPanel.h"
#include "ui/WindowParts.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::ui {

namespace {

// Route ids in route order, so comparing two lists catches added, removed and reordered routes
// alike.
std::vector<QUuid> idsOf(const std::vector<Route>& routes) {
    std::vector<QUuid> ids;
    for (const Route& r : routes) ids.push_back(r.id);
    return ids;
}

// Every scrolling area under root back at its top leading corner.
void scrollToOrigin(QWidget* root) {
    for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>())
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(bar->minimum());
}

// A segment of the tab picker. The picker is one keyboard stop, on the chosen segment, and its arrow keys
// choose the tab beside it, as a tab bar's do.
class TabSegment : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Left and Right focus and click the neighbour in the group's button order, so idClicked
    // selects that tab; at either end the key is swallowed without wrapping. Other keys, or a
    // segment with no group, get QToolButton's own handling.
    void keyPressEvent(QKeyEvent* event) override {
        const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
        if (step == 0 || !group()) return QToolButton::keyPressEvent(event);
        const QList<QAbstractButton*> all = group()->buttons();
        const qsizetype at = all.indexOf(this) + step;
        if (at >= 0 && at < all.size()) {
            all[at]->setFocus(Qt::TabFocusReason);
            all[at]->click();
        }
        event->accept();
    }
};

} // namespace

// Members are built in their declaration order, which this list follows: video_ and network_ read
// services_, meters_ reads network_ and sizer_ takes window_, so reordering the fields in the
// header would hand them objects not yet built.
ContentView::ContentView(Console& console, StudioServices services, QWidget* parent)
    : QWidget(parent), console_(console), services_(std::move(services)),
      video_(std::make_unique<VideoConsole>(services_.video)),
      network_(std::make_unique<NetworkLink>(services_.link)), meters_(console_.levels(), network_->levels()),
      watcher_(services_.executor, [this] { return snapshot(); }, *this), window_(this),
      sizer_(services_.executor, window_), alive_(std::make_shared<ContentView*>(this)) {
    setObjectName("ContentView");
    setWindowTitle("Quorvel · Regia");
    resize(540, 480);
    installLevelMeterAccessibility();
    installMatrixCellAccessibility();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);
    const std::optional<QPixmap>& logo = appLogo(services_.link.resources.resource("app-icon", "png"));
    header_ = new HeaderView(*this, logo, this);
    root->addWidget(header_);

    // Page 0 centres the entry card between two stretches and page 1 holds the tabs; syncNow picks
    // the page from admission.
    main_ = new QStackedWidget(this);
    auto* entryPage = new QWidget(main_);
    auto* entryLayout = new QVBoxLayout(entryPage);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entry_ = new EntryCard(*this, entryPage);
    entryLayout->addStretch(1);
    entryLayout->addWidget(entry_, 0, Qt::AlignHCenter);
    entryLayout->addStretch(1);
    main_->addWidget(entryPage);

    auto* tabsPage = new QWidget(main_);
    auto* tabsLayout = new QVBoxLayout(tabsPage);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(12);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(0);
    picker_ = new QButtonGroup(tabsPage);
    picker_->setExclusive(true);
    const auto& names = tabNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* b = new TabSegment(tabsPage);
        b->setText(names[i]);
        b->setCheckable(true);
        b->setAccessibleName("Sezione: " + names[i]);
        b->setMinimumWidth(120);
        // The chosen segment in the tint colour, as a segmented control shows it.
        b->setStyleSheet(segmentStyle());
        // A segment's id is its index in tabNames, and syncNow looks the button up by tabPage's
        // result, so ids and page indices are used interchangeably.
        picker_->addButton(b, static_cast<int>(i));
        pickerRow->addWidget(b);
    }
    pickerRow->addStretch(1);
    tabsLayout->addLayout(pickerRow);
    tabs_ = new QStackedWidget(tabsPage);
    LinkReadoutSources sources{&network_->telemetry(), &network_->audience(), services_.uptime};
    inputs_ = new InputsPanel(*this, meters_, tabs_);
    outputs_ = new OutputsPanel(*this, meters_, tabs_);
    // Page 0 is the video panel and page 1 a notice; syncNow shows page 1 while external mode is
    // on.
    videoTab_ = new QStackedWidget(tabs_);
    videoPanel_ = new VideoPanel(*this, video_->preview(), video_->levels(), videoTab_);
    auto* videoOff = new QWidget(videoTab_);
    auto* videoOffLayout = new QVBoxLayout(videoOff);
    videoOffLayout->addWidget(plainLabel("Video disattivato nella distribuzione audio.", TextStyle::body, Tone::primary,
                                         videoOff),
                              0, Qt::AlignTop | Qt::AlignLeft);
    videoTab_->addWidget(videoPanel_);
    videoTab_->addWidget(videoOff);
    networkPanel_ = new NetworkPanel(*this, meters_, sources, tabs_);
    monitoring_ = new MonitoringPanel(meters_, sources, video_->preview(), video_->levels(), tabs_);
    // The order of these calls fixes each panel's page index, which must match the segment ids
    // above.
    tabs_->addWidget(inputs_);
    tabs_->addWidget(outputs_);
    tabs_->addWidget(videoTab_);
    tabs_->addWidget(networkPanel_);
    tabs_->addWidget(monitoring_);
    tabsLayout->addWidget(tabs_, 1);
    main_->addWidget(tabsPage);
    root->addWidget(main_, 1);

    status_ = new StatusRow(this);
    root->addWidget(status_);

    // The range check drops ids outside tabNames. The choice goes through the navigation rather
    // than straight to the stack, so the page changes in the next sync.
    connect(picker_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < static_cast<int>(tabNames().size())) selectTab(tabNames()[id]);
    });

    // Every published change recomputes the panels once per turn and re-evaluates the change handlers.
    auto changed = [this] { modelChanged(); };
    connect(&navigation_, &StudioNavigation::changed, this, changed);
    connect(network_.get(), &NetworkLink::changed, this, changed);
    for (auto signal : {&Console::devicesChanged, &Console::messageChanged, &Console::testingChanged,
                        &Console::capturingChanged, &Console::startingInputChanged, &Console::inputMessageChanged,
                        &Console::clipHoldChanged})
        connect(&console_, signal, this, changed);
    // configChanged runs first, so the link's route map is brought up to date before the sync and
    // the watcher's evaluation are queued.
    connect(&console_, &Console::configChanged, this, [this] {
        configChanged();
        modelChanged();
    });
    for (auto signal : {&VideoConsole::devicesChanged, &VideoConsole::selectedUIDChanged, &VideoConsole::qualityChanged,
                        &VideoConsole::startingChanged, &VideoConsole::activeChanged, &VideoConsole::availableChanged,
                        &VideoConsole::messageChanged})
        connect(video_.get(), signal, this, changed);
    // Seeded with the current ids, so a configChanged that leaves the routes as they are sends no
    // map.
    routeIDList_ = idsOf(console_.config().routes);
    // A direct sync, so the panels show the current state before the first turn of the event loop.
    syncNow();
}

ContentView::~ContentView() { *alive_ = nullptr; }

// Copies the console, link, video and navigation state into one value that the panels and the
// watcher read. consoleURL is recomputed from Platform::load on every snapshot.
StudioSnapshot ContentView::snapshot() const {
    StudioSnapshot s;
    s.console.config = console_.config();
    s.console.devices = console_.devices();
    s.console.input = console_.input();
    s.console.output = console_.output();
    s.console.inputValid = console_.inputValid();
    s.console.testing = console_.testing();
    s.console.capturing = console_.capturing();
    s.console.startingInput = console_.startingInput();
    s.console.clipHold = console_.clipHold();
    s.console.message = console_.message();
    s.console.inputMessage = console_.inputMessage();
    const NetworkLink& n = *network_;
    s.link.meetingCode = n.meetingCode();
    s.link.meetingTitle = n.meetingTitle();
    s.link.status = n.status();
    s.link.message = n.message();
    s.link.connectionQualityText = n.connectionQualityText();
    s.link.sessionActive = n.sessionActive();
    s.link.connected = n.connected();
    s.link.busy = n.busy();
    s.link.languages = n.languages();
    s.link.returnStatuses = n.returnStatuses();
    s.link.routeIDs = n.routeIDs();
    s.link.retrySeconds = n.retrySeconds();
    s.link.errorCode = n.errorCode();
    s.link.connectionStarted = n.connectionStarted();
    const VideoConsole& v = *video_;
    s.video.devices = v.devices();
    s.video.selectedUID = v.selectedUID();
    s.video.quality = v.quality();
    s.video.starting = v.starting();
    s.video.active = v.active();
    s.video.available = v.available();
    s.video.message = v.message();
    s.admitted = navigation_.admitted();
    s.selectedTab = navigation_.selectedTab();
    s.consoleURL = consoleLink(Platform::load(services_.link.resources));
    return s;
}

void ContentView::modelChanged() {
    scheduleSync();
    watcher_.schedule();
}

// syncPending_ folds every change in one turn into a single posted task. The weak pointer to
// alive_, nulled in the destructor, makes a task run after the view is gone do nothing. The flag
// checked inside skips the task when syncNow already ran directly, since syncNow clears it.
void ContentView::scheduleSync() {
    if (syncPending_) return;
    syncPending_ = true;
    services_.executor.post([weak = std::weak_ptr<ContentView*>(alive_)] {
        if (auto self = weak.lock(); self && *self && (*self)->syncPending_) (*self)->syncNow();
    });
}

// Runs on every configuration change, but only a change of the route ids sends the link a new map.
void ContentView::configChanged() {
    // The link's route map follows the route ids: a stale map would leave rows out of the link.
    const std::vector<QUuid> ids = idsOf(console_.config().routes);
    if (ids == routeIDList_) return;
    routeIDList_ = ids;
    network_->setRouteIDs(routeIDMap(console_.config().routes));
}

void ContentView::syncNow() {
    // Cleared first, so a change reported from here on schedules a fresh pass.
    syncPending_ = false;
    const StudioSnapshot s = snapshot();
    header_->sync(s);
    showPage(main_, s.admitted ? 1 : 0);
    setMinimumSize(s.admitted ? QSize(860, 720) : QSize(520, 420));
    // Read before entry_->sync, so focusEntryField can tell whether this sync is what enabled the
    // field.
    const bool fieldWasEnabled = entry_->field()->isEnabled();
    entry_->sync(s);
    focusEntryField(s.admitted, fieldWasEnabled);
    const int page = tabPage(s.selectedTab);
    // For a selected tab not in tabNames, the checked segment is cleared. An exclusive
    // QButtonGroup refuses to uncheck its checked button, hence the brief switch to non-exclusive.
    const bool known = std::find(tabNames().begin(), tabNames().end(), s.selectedTab) != tabNames().end();
    if (known) {
        picker_->button(page)->setChecked(true);
    } else if (QAbstractButton* checked = picker_->checkedButton()) {
        picker_->setExclusive(false);
        checked->setChecked(false);
        picker_->setExclusive(true);
    }
    // Only the chosen segment is a Tab stop; the others take the focus from a click.
    QAbstractButton* chosen = picker_->button(page);
    for (QAbstractButton* b : picker_->buttons())
        b->setFocusPolicy(b == chosen ? Qt::StrongFocus : Qt::ClickFocus);
    // Focus left on a segment that is now click-only moves to the chosen one, so the Tab stop and
    // the focus agree.
    if (QWidget* f = focusWidget(); f && f != chosen && picker_->buttons().contains(f))
        chosen->setFocus(Qt::ActiveWindowFocusReason);
    showPage(tabs_, page);
    // Follows the external mode on every sync, the same way the tabs follow the selection.
    showPage(videoTab_, s.console.config.externalModeOn() ? 1 : 0);
    inputs_->sync(s);
    outputs_->sync(s);
    videoPanel_->sync(s);
    networkPanel_->sync(s);
    monitoring_->sync(s);
    status_->sync(s);
    // A room just admitted opens every tab at its start, not where the previous room was left.
    if (s.admitted && !shownAdmitted_) scrollToOrigin(tabs_);
    // Recorded after the scroll, so it happens once per admission and not on each later sync.
    shownAdmitted_ = s.admitted;
    // Runs after the panels, once the minimum size for the new state has been set above.
    sizer_.update(s.admitted);
}

void ContentView::showPage(QStackedWidget* stack, int index) {
    // An unchanged page returns at once, so focus is moved only on a real switch.
    if (stack->currentIndex() == index) return;
    // A stack shown a page gives the keyboard back to the widget last focused in it, or to its first stop:
    // a button pressed there long ago would take the next Space. The window holds the focus meanwhile, and
    // a keyboard parked on the window goes to the chosen tab once the tabs show.
    QWidget* focus = focusWidget();
    const bool leaving = focus && stack->currentWidget() && stack->currentWidget()->isAncestorOf(focus);
    if (leaving) setFocus(Qt::ActiveWindowFocusReason);
    stack->setCurrentIndex(index);
    // Focus held by the window before the switch, or taken from the page just left, is parked once
    // the new page shows.
    if (leaving || focus == this) parkFocus();
}

void ContentView::parkFocus() {
    QAbstractButton* tab = picker_->button(tabPage(navigation_.selectedTab()));
    // While the entry page shows, the tab button is hidden and the window itself takes the
    // keyboard.
    QWidget* target = tab && tab->isVisible() ? static_cast<QWidget*>(tab) : this;
    // The reason the focus ring reads as neither a click nor a key: the ring stays as the operator's last
    // move of the focus left it.
    target->setFocus(Qt::ActiveWindowFocusReason);
}

void ContentView::focusEntryField(bool admitted, bool fieldWasEnabled) {
    QLineEdit* field = entry_->field();
    // Admission resets cardTakesTyping_, so the next time the card comes back its field gets the
    // keyboard again.
    if (admitted || !field->isEnabled()) {
        if (admitted) cardTakesTyping_ = false;
        return;
    }
    // The card comes up, or the platform's answer enables the field again while the keyboard waits parked
    // (where disabling it sent it): typing goes into the code, replacing what is there.
    QWidget* focus = focusWidget();
    const bool parked = !focus || focus == this || !focus->isVisible() || !focus->isEnabled();
    // The first sync that shows the card always focuses the field and selects the code. Later
    // syncs do so only when the field was disabled before this sync and the keyboard is parked.
    // For example, the field is disabled while the platform answers, the answer enables it, and
    // focus sits on the window: the field takes it again.
    if (!cardTakesTyping_ || (!fieldWasEnabled && parked)) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
    cardTakesTyping_ = true;
}

bool ContentView::focusNextPrevChild(bool next) {
    // Qt moves the keyboard on to the next stop by itself when the focused widget hides or is disabled; that
    // stop may be a button that the next Space would press.
    QWidget* focus = focusWidget();
    // Returning true tells Qt the move was handled, so its own next stop is never focused.
    if (focus && focus != this && (!focus->isVisible() || !focus->isEnabled())) {
        parkFocus();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

template <class F> TaskHandle<void> ContentView::spawnOnLink(F f) {
    // keep hands the task to the link, which is what lets the link end it.
    TaskHandle<void> task = spawn(services_.executor, std::move(f));
    network_->keep(task);
    return task;
}

TaskHandle<void> ContentView::spawnDisconnect() {
    QPointer<NetworkLink> link = network_.get();
    // The QPointer is checked before awaiting, so a link already destroyed ends the task at once.
    return spawnOnLink([link]() -> Task<void> {
        if (link) co_await link->disconnect();
    });
}

void ContentView::setMeetingCode(const QString& code) { network_->setMeetingCode(code); }

void ContentView::enter() {
    QPointer<ContentView> self = this;
    QPointer<NetworkLink> link = network_.get();
    spawnOnLink([self, link]() -> Task<void> {
        if (!link) co_return;
        const bool admitted = co_await link->resolve();
        // self is checked after the await because the view may have closed while the platform
        // answered.
        if (!admitted || !self) co_return;
        std::vector<RoomRouting::Language> languages;
        for (const Language& l : link->languages()) languages.push_back({l.code, l.label});
        // The console is prepared first, so the route map and routeIDList_ are built from the
        // routes it made for this room. Admission and the first tab come last, so the sync they
        // cause sees the routes in place.
        self->console_.prepare(languages, link->meetingCode().toStdString());
        link->setRouteIDs(routeIDMap(self->console_.config().routes));
        self->routeIDList_ = idsOf(self->console_.config().routes);
        self->navigation_.setAdmitted(true);
        self->navigation_.setSelectedTab("Ingressi audio");
    });
}

// Tone, input and video stop at once. Admission is cleared only after the disconnect finishes, so
// the entry card comes back once the link is closed.
void ContentView::changeRoom() {
    console_.stop();
    console_.stopInput();
    video_->stop();
    QPointer<ContentView> self = this;
    QPointer<NetworkLink> link = network_.get();
    spawnOnLink([self, link]() -> Task<void> {
        if (link) co_await link->disconnect();
        if (self) self->navigation_.setAdmitted(false);
    });
}

void ContentView::selectTab(const QString& tab) { navigation_.setSelectedTab(tab); }

void ContentView::setDistribution(bool on) {
    // Video is stopped before the distribution mode switches.
    video_->stop();
    console_.setDistribution(on);
}

void ContentView::setInputUID(const std::string& uid) {
    // Copies the whole configuration, edits one field and sets it back.
    Configuration c = console_.config();
    c.inputUID = uid;
    console_.setConfig(c);
}

void ContentView::setInputChannel(int channel) {
    Configuration c = console_.config();
    c.inputChannel = channel;
    console_.setConfig(c);
}

void ContentView::setExternalChannel(std::size_t index, const std::string& code, int channel) {
    Configuration c = console_.config();
    // Both the index and the code must match. A row acting on a list that changed since it was
    // drawn, say index 1 holding another code by now, changes nothing.
    if (!c.externalInputs || index >= c.externalInputs->size() || (*c.externalInputs)[index].code != code) return;
    (*c.externalInputs)[index].channel = channel;
    console_.setConfig(c);
}

void ContentView::setExternalMode(std::size_t index, const std::string& code, const std::string& mode) {
    Configuration c = console_.config();
    if (!c.externalInputs || index >= c.externalInputs->size() || (*c.externalInputs)[index].code != code) return;
    (*c.externalInputs)[index].mode = mode;
    console_.setConfig(c);
}

void ContentView::setThreshold(double threshold) {
    Configuration c = console_.config();
    c.externalThreshold = threshold;
    console_.setConfig(c);
    // Without a stored hold, the link gets the same 6.0 used when connecting.
    network_->applyAutofloor(threshold, c.externalHold.value_or(6.0));
}

void ContentView::setHold(double hold) {
    Configuration c = console_.config();
    c.externalHold = hold;
    console_.setConfig(c);
    // Without a stored threshold, the link gets the same -42.0 used when connecting.
    network_->applyAutofloor(c.externalThreshold.value_or(-42.0), hold);
}

void ContentView::startInput() { console_.startInput(); }
void ContentView::stopInput() { console_.stopInput(); }
void ContentView::clearClip() { console_.setClipHold(false); }
void ContentView::refreshDevices() { console_.refresh(); }
void ContentView::save() { console_.save(); }
void ContentView::stopTest() { console_.stop(); }

void ContentView::setOutputUID(const std::string& uid) {
    Configuration c = console_.config();
    c.outputUID = uid;
    console_.setConfig(c);
}

void ContentView::assign(const QUuid& routeID, int channel) {
    Configuration c = console_.config();
    c.routes = RoomRouting::assign(c.routes, routeID, channel);
    // When RoomRouting::assign returns the routes unchanged, setConfig is skipped.
    if (c != console_.config()) console_.setConfig(c);
}

void ContentView::testRoute(const QUuid& routeID) {
    // Tests the first route with this id; an unknown id does nothing.
    for (const Route& r : console_.config().routes)
        if (r.id == routeID) {
            console_.test(r);
            return;
        }
}

void ContentView::connectRoom() {
    console_.stop();
    const StudioSnapshot s = snapshot();
    auto routes = routesToLink(s);
    const Configuration& c = console_.config();
    std::optional<std::vector<ExternalInput>> distribution;
    // A distribution is sent only in external mode, as an empty list when no inputs are
    // configured; otherwise it stays absent.
    if (c.externalModeOn()) distribution = c.externalInputs.value_or(std::vector<ExternalInput>{});
    const double threshold = c.externalThreshold.value_or(-42.0), hold = c.externalHold.value_or(6.0);
    QPointer<Console> console = &console_;
    QPointer<VideoConsole> video = video_.get();
    // Read live each time the link asks, never copied at the press.
    NetworkLink::SourcesReady ready = [console, video] {
        // The sources are ready only while the console captures, and then in external mode or with
        // active video.
        if (!console || !console->capturing()) return false;
        return console->config().externalModeOn() || (video && video->active());
    };
    QPointer<NetworkLink> link = network_.get();
    std::optional<AudioDevice> device = console_.output();
    // Routes, device, distribution and the autofloor values are captured as they stand at the
    // press; the connect itself runs on a later turn of the executor.
    services_.executor.post([link, device, routes, distribution, threshold, hold, ready] {
        if (link) link->connect(device, routes, distribution, threshold, hold, ready);
    });
}

void ContentView::disconnectRoom() { spawnDisconnect(); }
void ContentView::reconnectNow() { network_->reconnectNow(); }
void ContentView::openURL(const QUrl& url) {
    // Without an opener in the services, the URL is ignored.
    if (services_.openURL) services_.openURL(url);
}

void ContentView::refreshVideo() { video_->refresh(); }

void ContentView::setVideoSource(const QString& uid) {
    // Choosing the current source again returns early, so selectionChanged is not called.
    if (uid == video_->selectedUID()) return;
    video_->setSelectedUID(uid);
    video_->selectionChanged();
}

void ContentView::setVideoQuality(VideoQuality quality) {
    if (quality == video_->quality()) return;
    video_->setQuality(quality);
    video_->selectionChanged();
}

void ContentView::startVideo() {
    QPointer<VideoConsole> video = video_.get();
    // Plain spawn rather than spawnOnLink, since this task awaits the video console, not the link.
    spawn(services_.executor, [video]() -> Task<void> {
        if (video) co_await video->start();
    });
}

void ContentView::stopVideo() { video_->stop(); }

void ContentView::stopTone() { console_.stop(); }
void ContentView::startDisconnect() { spawnDisconnect(); }
void ContentView::startInputLost() {
    QPointer<NetworkLink> link = network_.get();
    spawnOnLink([link]() -> Task<void> {
        if (link) co_await link->inputLost();
    });
}

void ContentView::appear() {
    std::shared_ptr<MediaFeed> feed = network_->sharedFeed();
    std::shared_ptr<ExternalPublisher> publisher = network_->sharedPublisher();
    // The sinks hold shared ownership of the publisher and the feed, so each lives as long as the
    // sink holding it.
    console_.capture().setExternalSink([publisher](const std::vector<PcmBuffer>& buffers) { publisher->send(buffers); });
    console_.capture().setSink([feed](const PcmBuffer& buffer) { feed->audio(buffer); });
    video_->capture().setSink([feed](const VideoFrame& frame) {
        std::shared_ptr<VideoCapturer> capturer = feed->video(); // copied under the feed's lock
        if (capturer && frame.hasFormat()) capturer->capture(stageFrameView(frame));
    });
    // The route map and the id list are sent again on every show, not only the first.
    network_->setRouteIDs(routeIDMap(console_.config().routes));
    routeIDList_ = idsOf(console_.config().routes);
    // The watcher is primed only once, so values changed while the window was hidden still run
    // their handlers on the next evaluation.
    if (!appeared_) {
        appeared_ = true;
        watcher_.prime(); // nothing runs for the values found at the first show
    }
}

void ContentView::disappear() {
    console_.stop();
    console_.stopInput();
    video_->stop();
    // The handle is kept so that quitting can wait for this disconnect.
    closing_ = spawnDisconnect();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A diagonal gradient from the top-left corner to the bottom-right, repainted over the full
    // rect each time.
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor::fromRgbF(0.035f, 0.09f, 0.16f));
    g.setColorAt(1, QColor::fromRgbF(0.06f, 0.15f, 0.24f));
    p.fillRect(rect(), g);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, such as those the window system sends, skip appear; the sizer is updated
    // on every show.
    if (!event->spontaneous()) appear();
    sizer_.update(navigation_.admitted());
}

void ContentView::closeEvent(QCloseEvent* event) {
    // Stops capture and starts the disconnect before Qt handles the close.
    disappear();
    QWidget::closeEvent(event);
}

} // namespace qv::ui
