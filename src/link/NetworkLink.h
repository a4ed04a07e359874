#pragma once

#include "audio/AudioDevice.h"
#include "audio/ExternalInput.h"
#include "audio/ReturnAudio.h"
#include "audio/ReturnLevels.h"
#include "audio/Route.h"
#include "core/Executor.h"
#include "core/Task.h"
#include "link/AudienceTelemetry.h"
#include "link/ExternalPublisher.h"
#include "link/LatencyReading.h"
#include "link/LinkFailure.h"
#include "link/LinkTelemetry.h"
#include "link/MediaFeed.h"
#include "link/PlatformRecords.h"
#include "link/PlatformService.h"
#include "link/ReconnectCountdown.h"
#include "platform/room/RoomAwait.h"
#include "platform/room/RoomClient.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What the link is built on; injected so tests run it on fakes and virtual time.
struct LinkEnvironment {
    Executor& executor;
    HttpClient& http;
    ResourceLocator resources;
    RoomClient& rooms;
    // A new return for one attempt.
    std::function<std::shared_ptr<ReturnAudio>()> makeReturn;
    // Starts engine processes for the publisher; null: real child processes.
    std::shared_ptr<ProcessLauncher> launcher;
};

// The console's link to the platform and the media room. Main thread only.
class NetworkLink final : public QObject, public AdmissionModel {
    Q_OBJECT
    Q_PROPERTY(QString meetingCode READ meetingCode WRITE setMeetingCode NOTIFY changed)
    Q_PROPERTY(QString meetingTitle READ meetingTitle NOTIFY changed)
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString connectionQualityText READ connectionQualityText NOTIFY changed)

public:
    using Routes = std::map<std::string, Route>;
    using SourcesReady = std::function<bool()>;

    explicit NetworkLink(LinkEnvironment env, QObject* parent = nullptr);
    ~NetworkLink() override;

    // Published fields.
    QString meetingCode() const override { return meetingCode_; }
    void setMeetingCode(const QString& code) override;
    QString meetingTitle() const { return meetingTitle_; }
    bool sessionActive() const override { return sessionActive_; }
    bool connected() const { return connected_; }
    bool busy() const override { return busy_; }
    QString status() const { return status_; }
    QString message() const { return message_; }
    const std::vector<Language>& languages() const { return languages_; }
    std::optional<double> connectionStarted() const { return connectionStarted_; }
    QString connectionQualityText() const { return connectionQualityText_; }
    const std::map<std::string, std::string>& returnStatuses() const { return returnStatuses_; }
    const std::map<std::string, QUuid>& routeIDs() const { return routeIDs_; }
    void setRouteIDs(std::map<std::string, QUuid> ids);
    std::optional<int> retrySeconds() const { return retrySeconds_; }
    std::optional<std::string> errorCode() const { return errorCode_; }

    // Objects that publish by themselves, and the hand-over points.
    ReturnLevels& levels() { return levels_; }
    LinkTelemetry& telemetry() { return telemetry_; }
    AudienceTelemetry& audience() { return audience_; }
    const LatencyReading& latency() const { return latency_; }
    MediaFeed& feed() { return *feed_; }
    std::shared_ptr<MediaFeed> sharedFeed() { return feed_; }
    ExternalPublisher& externalPublisher() { return *externalPublisher_; }
    std::shared_ptr<ExternalPublisher> sharedPublisher() { return externalPublisher_; }
    const std::string& clientID() const { return platform_.session().clientID; }
    double externalThreshold() const { return externalThreshold_; }
    double externalHold() const { return externalHold_; }
    const std::optional<std::vector<ExternalInput>>& externalInputs() const { return externalInputs_; }
    const ResourceLocator& resources() const { return platform_.resources(); }

    // The running countdown, if any: "Riconnetti ora" sets its flag.
    std::shared_ptr<ReconnectCountdown> countdown() const { return countdown_; }
    void reconnectNow();

    // Operations.
    Task<bool> resolve();
    // Starts the supervisor and returns at once; outcomes show in the published fields.
    void connect(std::optional<AudioDevice> device, Routes routes,
                 std::optional<std::vector<ExternalInput>> distribution, double threshold, double hold,
                 SourcesReady sourcesReady);
    Task<void> disconnect();
    Task<void> inputLost();
    void applyAutofloor(double threshold, double hold);
    // Keeps a task that awaits the link's operations (its own, or a caller's), to end it with the link:
    // once the link is gone it is never resumed, wherever it waits.
    void keep(TaskHandle<void> task);

    // AdmissionModel: the fields admission writes.
    void setBusy(bool busy) override;
    void setMeetingTitle(const QString& title) override;
    void setLanguages(const std::vector<Language>& languages) override;
    void setMessage(const QString& message) override;

    // The attempt's media operations get the connection time-out each, and a stop ends them at once;
    // leaving a room and switching statistics off are bounded too, so a frozen server never holds a
    // closing for long.
    static constexpr MediaBound kJoinStep{std::chrono::seconds(10), true};
    static constexpr MediaBound kLeaveStep{std::chrono::seconds(2), false};

signals:
    // Any published field changed.
    void changed();

private:
    class Listener;
    friend class Listener;
    void makeListener();

    Task<void> supervise(std::optional<AudioDevice> device, Routes routes, SourcesReady sourcesReady);
    void checkAttempt(const QUuid& token, const SourcesReady& sourcesReady);
    Task<void> attempt(const std::optional<AudioDevice>& device, const Routes& routes,
                       const SourcesReady& sourcesReady, QUuid token);
    Task<void> attemptStandard(const std::optional<AudioDevice>& device, const Routes& routes,
                               const SourcesReady& sourcesReady, QUuid token, Access access);
    Task<void> attemptExternal(Access access, std::vector<ExternalInput> inputs, const Routes& routes,
                               const SourcesReady& sourcesReady, QUuid token);
    Task<void> closeAttempt();
    // One heartbeat: audience, then (standard mode) a check, then the language re-check.
    Task<void> heartbeat(const Routes& routes, const std::function<void()>* check);
    void updateLatency();

    // Room events, on the main thread.
    void onQuality(const std::shared_ptr<Room>& room, bool local, ConnectionQuality quality);
    void onSubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                      const RemoteTrackPublication& publication);
    void onUnsubscribed(const std::shared_ptr<Room>& room, const RemoteTrackPublication& publication);
    void onMute(const std::shared_ptr<Room>& room, const RemoteTrackPublication& publication, bool muted);
    Task<void> onConnectionState(std::shared_ptr<Room> room, ConnectionState state);

    void setSessionActive(bool v);
    void setConnected(bool v);
    void setStatus(const QString& v);
    void setConnectionStarted(std::optional<double> v);
    void setConnectionQualityText(const QString& v);
    void setReturnStatus(const std::string& code, const std::string& text);
    void clearReturnStatuses();
    void setRetrySeconds(std::optional<int> v);
    void setErrorCode(std::optional<std::string> v);
    void publish() { emit changed(); }

    // The returns of one language, in key order.
    std::vector<std::shared_ptr<ReturnAudio>> returnsFor(const std::string& code) const;
    std::shared_ptr<AudioRenderer> rendererFor(const std::shared_ptr<ReturnAudio>& ret);
    struct Translation;
    // The translation a language plays: the newest of it subscribed, or none.
    const Translation* playing(const std::string& code) const;
    void play(const Translation& translation);

    LinkEnvironment env_;
    PlatformService platform_;

    QString meetingCode_;
    QString meetingTitle_ = "Riunione";
    bool sessionActive_ = false;
    bool connected_ = false;
    bool busy_ = false;
    QString status_ = "Non collegato";
    QString message_ = "Inserisci il codice ricevuto dall’organizzatore.";
    std::vector<Language> languages_;
    std::optional<double> connectionStarted_;
    QString connectionQualityText_ = "Non disponibile";
    std::map<std::string, std::string> returnStatuses_;
    ReturnLevels levels_;
    LinkTelemetry telemetry_;
    LatencyReading latency_;
    std::map<std::string, QUuid> routeIDs_;
    std::shared_ptr<MediaFeed> feed_;
    AudienceTelemetry audience_;
    std::shared_ptr<ExternalPublisher> externalPublisher_;
    std::optional<std::vector<ExternalInput>> externalInputs_;
    double externalThreshold_ = -42.0;
    double externalHold_ = 6.0;
    std::shared_ptr<Room> room_;
    std::map<std::string, std::shared_ptr<ReturnAudio>> receivers_;
    // Every booth translation subscribed, by its track identifier. A language plays its newest, so when
    // that one goes the newest still there takes over: a booth that rejoins or a second device may leave
    // before the other.
    struct Translation {
        std::string code;
        std::shared_ptr<RemoteAudioTrack> track;
        bool muted = false;
        std::uint64_t arrival = 0;
    };
    std::map<std::string, Translation> remoteSIDs_;
    std::uint64_t arrivals_ = 0;
    std::shared_ptr<LocalVideoTrack> localVideo_;
    std::shared_ptr<LocalAudioTrack> localAudio_;
    TaskHandle<void> operation_;
    std::shared_ptr<ReconnectCountdown> countdown_;
    std::optional<LinkFailure> attemptFailure_;
    std::optional<LinkFailure> fatalFailure_;
    std::optional<int> retrySeconds_;
    std::optional<std::string> errorCode_;
    bool stopping_ = false;
    QUuid generation_ = QUuid::createUuid();
    // One renderer per return, so attaching and detaching address the same object.
    std::map<ReturnAudio*, std::shared_ptr<AudioRenderer>> renderers_;
    std::shared_ptr<RoomListener> listener_;
    // Tasks other than the supervisor that may still touch the link, the callers' included.
    std::vector<TaskHandle<void>> tasks_;
    // Tasks hold the link through this, weakly; it dies with the link.
    std::shared_ptr<NetworkLink*> alive_;
};

} // namespace qv
