#pragma once

#include "core/Executor.h"
#include "core/Task.h"
#include "link/NetworkLink.h"
#include "link/ResourceLocator.h"
#include "ui/ChangeWatcher.h"
#include "ui/StudioNavigation.h"
#include "ui/StudioSnapshot.h"
#include "ui/WindowSizer.h"
#include "video/VideoConsole.h"

#include <QButtonGroup>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>

namespace qv {
class Console;
}

namespace qv::ui {

class EntryCard;
class HeaderView;
class InputsPanel;
class MonitoringPanel;
class NetworkPanel;
class OutputsPanel;
class StatusRow;
class VideoPanel;

// What the window is built on besides the console.
struct StudioServices {
    Executor& executor; // the main thread's
    VideoConsole::Services video;
    LinkEnvironment link;
    std::function<double()> uptime;
    std::function<void(const QUrl&)> openURL;
};

// The window's root: it owns the navigation, the video console and the room link, lays out the header,
// the entry card or the tabs and the status row, and joins the subsystems through its hooks.
class ContentView : public QWidget, public StudioActions, public WatchHandlers {
    Q_OBJECT
public:
    ContentView(Console& console, StudioServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    StudioNavigation& navigation() { return navigation_; }
    VideoConsole& video() { return *video_; }
    NetworkLink& network() { return *network_; }
    Console& console() { return console_; }
    StudioSnapshot snapshot() const;
    // Recomputes every panel now (normally done once per loop turn after a change).
    void syncNow();
    // The disconnect started when the window closed, if any: quitting waits for it.
    TaskHandle<void> closing() const { return closing_; }

    HeaderView* header() const { return header_; }
    EntryCard* entryCard() const { return entry_; }
    StatusRow* statusRow() const { return status_; }
    QStackedWidget* mainArea() const { return main_; }
    QStackedWidget* tabs() const { return tabs_; }
    QButtonGroup* tabPicker() const { return picker_; }
    InputsPanel* inputsPanel() const { return inputs_; }
    OutputsPanel* outputsPanel() const { return outputs_; }
    VideoPanel* videoPanel() const { return videoPanel_; }
    QStackedWidget* videoTab() const { return videoTab_; }
    NetworkPanel* networkPanel() const { return networkPanel_; }
    MonitoringPanel* monitoringPanel() const { return monitoring_; }

    // StudioActions
    void setMeetingCode(const QString& code) override;
    void enter() override;
    void changeRoom() override;
    void selectTab(const QString& tab) override;
    void setDistribution(bool on) override;
    void setInputUID(const std::string& uid) override;
    void setInputChannel(int channel) override;
    void setExternalChannel(std::size_t index, const std::string& code, int channel) override;
    void setExternalMode(std::size_t index, const std::string& code, const std::string& mode) override;
    void setThreshold(double threshold) override;
    void setHold(double hold) override;
    void startInput() override;
    void stopInput() override;
    void clearClip() override;
    void refreshDevices() override;
    void save() override;
    void stopTest() override;
    void setOutputUID(const std::string& uid) override;
    void assign(const QUuid& routeID, int channel) override;
    void testRoute(const QUuid& routeID) override;
    void connectRoom() override;
    void disconnectRoom() override;
    void reconnectNow() override;
    void openURL(const QUrl& url) override;
    void refreshVideo() override;
    void setVideoSource(const QString& uid) override;
    void setVideoQuality(VideoQuality quality) override;
    void startVideo() override;
    void stopVideo() override;

    // WatchHandlers
    void stopTone() override;
    void startDisconnect() override;
    void startInputLost() override;

    // The lifecycle hooks; the window's show and close events call them.
    void appear();
    void disappear();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Shows a page of a stack without handing the keyboard to a widget of that page.
    void showPage(QStackedWidget* stack, int index);
    // Puts the keyboard where no key press acts: on the chosen tab while the tabs show, else on the window.
    void parkFocus();
    // Gives the meeting-code field the keyboard when the entry card comes up and when an answer enables it.
    void focusEntryField(bool admitted, bool fieldWasEnabled);
    void modelChanged();
    void scheduleSync();
    void configChanged();
    TaskHandle<void> spawnDisconnect();
    // Starts a task that awaits the link; the link ends it, unresumed, if it goes first.
    template <class F> TaskHandle<void> spawnOnLink(F f);

    Console& console_;
    StudioServices services_;
    StudioNavigation navigation_;
    std::unique_ptr<VideoConsole> video_;
    std::unique_ptr<NetworkLink> network_;
    MeterHub meters_;
    ChangeWatcher watcher_;
    WidgetWindow window_;
    WindowSizer sizer_;
    std::vector<QUuid> routeIDList_;
    bool syncPending_ = false;
    bool appeared_ = false;
    bool shownAdmitted_ = false; // the admission state the tabs were last shown for
    bool cardTakesTyping_ = false; // the entry card, now shown, has given its field the keyboard once
    TaskHandle<void> closing_;
    std::shared_ptr<ContentView*> alive_;

    HeaderView* header_;
    QStackedWidget* main_;
    EntryCard* entry_;
    QButtonGroup* picker_;
    QStackedWidget* tabs_;
    InputsPanel* inputs_;
    OutputsPanel* outputs_;
    QStackedWidget* videoTab_;
    VideoPanel* videoPanel_;
    NetworkPanel* networkPanel_;
    MonitoringPanel* monitoring_;
    StatusRow* status_;
};

} // namespace qv::ui
