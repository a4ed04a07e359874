/*
 * Drives the stage camera's model on the main thread. start checks the selection, asks for
 * permission, awaits the capture's set-up, then gives the session to the preview and starts a
 * monitor task. After each await it checks a QPointer and a generation token, so a stop, refresh,
 * selection change or destruction in the meantime makes the pending start return without touching
 * anything. The monitor polls the capture's reading every tick, republishes it, switches the
 * message to live once frames arrive, and stops the camera after a silence. Preferences are read
 * once at construction and written together in selectionChanged.
 */
#include "video/VideoConsole.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

const QString stoppedSelectText = QStringLiteral("Video fermo. Seleziona una sorgente.");
const QString stoppedText = QStringLiteral("Video fermo.");
const QString noDevicesText = QStringLiteral("Nessuna webcam o scheda video rilevata.");
const QString usageText = QStringLiteral("Apri Quorvel Studio.app dal Finder per autorizzare la videocamera.");
const QString openingText = QStringLiteral("Apertura video…");
const QString deniedText = QStringLiteral(
    "Accesso negato: abilita Quorvel Studio in Impostazioni di Sistema → Privacy e sicurezza → Fotocamera.");
const QString waitingText = QStringLiteral("In attesa dei primi fotogrammi…");
const QString liveText = QStringLiteral("Video attivo · anteprima locale");
const QString interruptedText =
    QStringLiteral("Video interrotto: nessun fotogramma ricevuto. Controlla la sorgente e riavvia.");
// The preference store can fail to write, which the platform's own preferences never do.
const QString notSavedText = QStringLiteral("Video fermo. Impossibile salvare la sorgente e la qualità scelte.");

constexpr double watchdogSeconds = 5.0;
constexpr std::chrono::milliseconds monitorTick{250};

// A missing or unrecognised stored value gives hd, the same as the stored value "hd".
VideoQuality storedQuality(const std::optional<std::string>& raw) {
    const std::string value = raw.value_or("");
    if (value == "fullHD") return VideoQuality::fullHD;
    if (value == "automatic") return VideoQuality::automatic;
    return VideoQuality::hd;
}

} // namespace

VideoConsole::VideoConsole(Services services, QObject* parent)
    : QObject(parent), executor_(services.executor), permission_(services.permission),
      preferences_(services.preferences), cameraUsageDeclared_(services.cameraUsageDeclared),
      levels_(new VideoLevels(this)), message_(stoppedSelectText),
      capture_(std::make_unique<VideoCapture>(services.cameras, [ex = &executor_] { return ex->now(); })),
      preview_(std::make_unique<PreviewLayer>(executor_)), generation_(Generation::next()) {
    selectedUID_ = QString::fromStdString(preferences_.get(uidKey).value_or(""));
    quality_ = storedQuality(preferences_.get(qualityKey));
    // The device list is read once here; only refresh replaces it.
    devices_ = capture_->devices();
}

VideoConsole::~VideoConsole() {
    // A new generation makes a suspended start or a running monitor return on its next check.
    generation_ = Generation::next();
    monitor_.cancel();
    // Detaching clears the frame listener of the current session.
    preview_->setSession(nullptr);
}

void VideoConsole::setSelectedUID(const QString& uid) {
    if (uid == selectedUID_) return;
    selectedUID_ = uid;
    emit selectedUIDChanged();
    // available depends on selectedUID, so it is announced too. The choice is saved only by
    // selectionChanged.
    emit availableChanged();
}

void VideoConsole::setQuality(VideoQuality q) {
    if (q == quality_) return;
    quality_ = q;
    emit qualityChanged();
}

bool VideoConsole::available() const {
    const std::string uid = selectedUID_.toStdString();
    return std::any_of(devices_.begin(), devices_.end(), [&](const VideoDevice& d) { return d.id == uid; });
}

// Emits on every call, even when the text is unchanged; the monitor compares before setting the
// live text so that it does not emit on every tick.
void VideoConsole::setMessage(const QString& text) {
    message_ = text;
    emit messageChanged();
}

void VideoConsole::setStarting(bool v) {
    if (v == starting_) return;
    starting_ = v;
    emit startingChanged();
}

void VideoConsole::setActive(bool v) {
    if (v == active_) return;
    active_ = v;
    emit activeChanged();
}

void VideoConsole::stop() {
    // Taking a new generation first invalidates any start still awaiting permission or set-up.
    generation_ = Generation::next();
    if (monitor_) monitor_.cancel();
    monitor_ = {};
    // The preview lets go of the session before the console drops its reference.
    preview_->setSession(nullptr);
    if (session_) {
        session_.reset();
        emit sessionChanged();
    }
    // The stop is queued behind any set-up already queued, so a session that is created late is
    // also ended.
    capture_->stop();
    setActive(false);
    setStarting(false);
    levels_->setReading({});
    setMessage(stoppedText);
}

void VideoConsole::refresh() {
    // Stops first so that a running session does not outlive a device list that may no longer
    // contain it.
    stop();
    devices_ = capture_->devices();
    emit devicesChanged();
    emit availableChanged();
    if (!devices_.empty())
        setMessage(QString::number(devices_.size()) + QStringLiteral(" sorgenti video disponibili."));
    else
        setMessage(noDevicesText);
}

void VideoConsole::selectionChanged() {
    stop();
    // Both keys go in one setAll call; if it fails, notSavedText replaces the stopped message that
    // stop() just set.
    const bool saved = preferences_.setAll({{uidKey, selectedUID_.toStdString()},
                                            {qualityKey, std::string(rawValue(quality_))}});
    if (!saved) setMessage(notSavedText);
}

Task<void> VideoConsole::start() {
    // Also guards against a second start while one is pending or running.
    if (!available() || starting_ || active_) co_return;
    if (!cameraUsageDeclared_) {
        setMessage(usageText);
        co_return;
    }
    generation_ = Generation::next();
    const Generation token = generation_;
    setStarting(true);
    setMessage(openingText);

    // The coroutine may resume after this console has been destroyed; self becomes null in that
    // case.
    QPointer<VideoConsole> self(this);
    // A named function, not a capturing lambda temporary inside the co_await: g++ 12 frees its captures wrongly.
    std::function<void(Resumer<bool>)> ask = [permission = &permission_,
                                              uid = selectedUID_.toStdString()](Resumer<bool> answer) {
        permission->requestAccess(uid, [answer](bool g) { answer.resume(g); });
    };
    const bool granted = co_await suspendUntil<bool>(std::move(ask));
    // If permission arrives after a stop or a newer start, this start is abandoned without
    // changing any state.
    if (!self || generation_ != token) co_return;
    if (!granted) {
        setStarting(false);
        setMessage(deniedText);
        co_return;
    }

    std::shared_ptr<VideoCaptureSession> session;
    QString failure;
    bool failed = false;
    const std::string uid = selectedUID_.toStdString(); // named: no temporary inside the co_await
    try {
        session = co_await capture_->start(uid, quality_);
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromStdString(e.what());
    }
    // A stop meanwhile has queued the capture's stop behind this set-up, which ends a late session.
    if (!self || generation_ != token) co_return;
    if (failed) {
        setStarting(false);
        setMessage(failure);
        co_return;
    }
    session_ = session;
    emit sessionChanged();
    preview_->setSession(session);
    setStarting(false);
    setActive(true);
    setMessage(waitingText);
    // The watchdog counts from now, because the reading stays zero until the first frame.
    startMonitor(token, executor_.now());
}

void VideoConsole::startMonitor(Generation token, double startTime) {
    QPointer<VideoConsole> self(this);
    monitor_ = spawn(executor_, [self, token, startTime]() -> Task<void> {
        while (!isCancelled()) {
            // sleepFor returning false ends the loop, which cancel() does through stop.
            if (!co_await sleepFor(monitorTick)) co_return;
            if (!self || self->generation_ != token) co_return;
            const VideoReading reading = self->capture_->reading();
            const double now = self->executor_.now();
            // Before any frame arrives, receivedAt is 0 and max picks startTime. For example,
            // after a start at 100.0 with no frames, the tick at 105.25 finds 5.25 > 5, so it
            // stops and overwrites the stopped text with interruptedText.
            if (now - std::max(reading.receivedAt, startTime) > watchdogSeconds) {
                self->stop();
                self->setMessage(interruptedText);
                co_return;
            }
            self->levels_->setReading(reading);
            // A receivedAt above 0 means at least one frame has arrived since the start.
            if (reading.receivedAt > 0 && self->message_ != liveText) self->setMessage(liveText);
        }
    });
}

} // namespace qv
