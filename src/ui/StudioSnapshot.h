#pragma once

#include "audio/AudioDevice.h"
#include "audio/Configuration.h"
#include "audio/ConsoleLevels.h"
#include "audio/MeterReading.h"
#include "audio/ReturnLevels.h"
#include "link/PlatformRecords.h"
#include "video/VideoDevice.h"
#include "video/VideoQuality.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

// Value copies of what the panels read from the console, the link and the video console; the panels are
// recomputed from one of these on every change.
struct ConsoleSnapshot {
    Configuration config;
    std::vector<AudioDevice> devices;
    std::optional<AudioDevice> input;
    std::optional<AudioDevice> output;
    bool inputValid = false;
    bool testing = false;
    bool capturing = false;
    bool startingInput = false;
    bool clipHold = false;
    QString message;
    QString inputMessage;
};

struct LinkSnapshot {
    QString meetingCode;
    QString meetingTitle;
    QString status = "Non collegato";
    QString message;
    QString connectionQualityText;
    bool sessionActive = false;
    bool connected = false;
    bool busy = false;
    std::vector<Language> languages;
    std::map<std::string, std::string> returnStatuses;
    std::map<std::string, QUuid> routeIDs;
    std::optional<int> retrySeconds;
    std::optional<std::string> errorCode;
    std::optional<double> connectionStarted;
};

struct VideoSnapshot {
    std::vector<VideoDevice> devices;
    QString selectedUID;
    VideoQuality quality = VideoQuality::hd;
    bool starting = false;
    bool active = false;
    bool available = false;
    QString message;
};

struct StudioSnapshot {
    ConsoleSnapshot console;
    LinkSnapshot link;
    VideoSnapshot video;
    bool admitted = false;
    QString selectedTab = "Ingressi audio";
    // The interpreters' console address of the platform resource, when it is usable.
    std::optional<QUrl> consoleURL;
};

// What the operator can do from the window; the window implements it on the real models.
class StudioActions {
public:
    virtual ~StudioActions() = default;
    virtual void setMeetingCode(const QString& code) = 0;
    virtual void enter() = 0;
    virtual void changeRoom() = 0;
    virtual void selectTab(const QString& tab) = 0;

    virtual void setDistribution(bool on) = 0;
    virtual void setInputUID(const std::string& uid) = 0;
    virtual void setInputChannel(int channel) = 0;
    // The row addresses its entry by position and checks that it still holds code.
    virtual void setExternalChannel(std::size_t index, const std::string& code, int channel) = 0;
    virtual void setExternalMode(std::size_t index, const std::string& code, const std::string& mode) = 0;
    virtual void setThreshold(double threshold) = 0;
    virtual void setHold(double hold) = 0;
    virtual void startInput() = 0;
    virtual void stopInput() = 0;
    virtual void clearClip() = 0;
    virtual void refreshDevices() = 0;
    virtual void save() = 0;
    virtual void stopTest() = 0;

    virtual void setOutputUID(const std::string& uid) = 0;
    virtual void assign(const QUuid& routeID, int channel) = 0;
    virtual void testRoute(const QUuid& routeID) = 0;

    virtual void connectRoom() = 0;
    virtual void disconnectRoom() = 0;
    virtual void reconnectNow() = 0;
    virtual void openURL(const QUrl& url) = 0;

    virtual void refreshVideo() = 0;
    virtual void setVideoSource(const QString& uid) = 0;
    virtual void setVideoQuality(VideoQuality quality) = 0;
    virtual void startVideo() = 0;
    virtual void stopVideo() = 0;
};

// The meter readings for the panels' level bars, read in place from the console's and the link's level
// holders. Meters listen here only, so a level update never recomputes a panel.
class MeterHub : public QObject {
    Q_OBJECT
public:
    MeterHub(const ConsoleLevels& levels, const ReturnLevels& returns, QObject* parent = nullptr)
        : QObject(parent), levels_(levels), returns_(returns) {
        connect(&levels, &ConsoleLevels::inputChanged, this, &MeterHub::inputChanged);
        connect(&levels, &ConsoleLevels::externalChanged, this, &MeterHub::externalChanged);
        connect(&levels, &ConsoleLevels::outputsChanged, this, &MeterHub::outputsChanged);
        connect(&returns, &ReturnLevels::valuesChanged, this, &MeterHub::outputsChanged);
    }
    const MeterReading& input() const { return levels_.input(); }
    const ReadingsByCode& external() const { return levels_.external(); }
    const ReadingsByRoute& outputs() const { return levels_.outputs(); }
    const ReadingsByText& returns() const { return returns_.values(); }

signals:
    void inputChanged();
    void externalChanged();
    void outputsChanged();

private:
    const ConsoleLevels& levels_;
    const ReturnLevels& returns_;
};

} // namespace qv::ui
