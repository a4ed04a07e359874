/*
 * Runs the console's session with the platform and the media room. connect validates the platform
 * address and meeting code, stores the session inputs and spawns supervise. supervise repeats
 * attempts with a ten-second reconnect countdown until a stop, a cancellation or an unrecoverable
 * failure, then clears the session and publishes the outcome. disconnect marks the stop, cancels
 * the supervisor, silences the feed and the publisher, leaves the room and waits for the
 * supervisor. Tasks reach the link only through the weak alive_ handle, so none resumes after
 * destruction.
 */
#include "link/NetworkLink.h"

#include "link/Cancelled.h"
#include "link/Classify.h"
#include "link/Platform.h"
#include "platform/room/RoomAwait.h"

#include <cmath>

using namespace std::chrono_literals;

namespace qv {

NetworkLink::NetworkLink(LinkEnvironment env, QObject* parent)
    : QObject(parent), env_(std::move(env)), platform_(env_.http, env_.resources),
      feed_(std::make_shared<MediaFeed>(&env_.rooms.applicationAudio())),
      externalPublisher_(std::make_shared<ExternalPublisher>(env_.resources.directory().toStdString(), env_.launcher)),
      alive_(std::make_shared<NetworkLink*>(this)) {
    // A fresh client identifier for each link, set before the listener is made.
    platform_.session().clientID = newClientID();
    makeListener();
}

NetworkLink::~NetworkLink() {
    // Whatever still runs must find the link gone: posts hold it only weakly, and its own tasks end here
    // without being resumed, wherever they wait.
    alive_.reset();
    operation_.abandon();
    for (const auto& task : tasks_) task.abandon();
    feed_->switchOff();
    feed_->setFloorReturns({});
    externalPublisher_->stop();
    for (auto& [key, ret] : receivers_) ret->stop();
}

void NetworkLink::keep(TaskHandle<void> task) {
    // Finished handles are pruned on each call, so the list holds only tasks that may still run.
    std::erase_if(tasks_, [](const TaskHandle<void>& t) { return t.isFinished(); });
    tasks_.push_back(std::move(task));
}

// ---- published fields ----

void NetworkLink::setMeetingCode(const QString& code) {
    // Each setter returns on an equal value, so changed fires only on a real change; every field
    // shares that one signal.
    if (meetingCode_ == code) return;
    meetingCode_ = code;
    publish();
}

void NetworkLink::setMeetingTitle(const QString& title) {
    if (meetingTitle_ == title) return;
    meetingTitle_ = title;
    publish();
}

void NetworkLink::setLanguages(const std::vector<Language>& languages) {
    if (languages_ == languages) return;
    languages_ = languages;
    publish();
}

void NetworkLink::setMessage(const QString& message) {
    if (message_ == message) return;
    message_ = message;
    publish();
}

void NetworkLink::setBusy(bool v) {
    if (busy_ == v) return;
    busy_ = v;
    publish();
}

void NetworkLink::setSessionActive(bool v) {
    if (sessionActive_ == v) return;
    sessionActive_ = v;
    publish();
}

void NetworkLink::setConnected(bool v) {
    if (connected_ == v) return;
    connected_ = v;
    publish();
}

void NetworkLink::setStatus(const QString& v) {
    if (status_ == v) return;
    status_ = v;
    publish();
}

void NetworkLink::setConnectionStarted(std::optional<double> v) {
    if (connectionStarted_ == v) return;
    connectionStarted_ = v;
    publish();
}

void NetworkLink::setConnectionQualityText(const QString& v) {
    if (connectionQualityText_ == v) return;
    connectionQualityText_ = v;
    publish();
}

void NetworkLink::setReturnStatus(const std::string& code, const std::string& text) {
    auto it = returnStatuses_.find(code);
    // A new language code always publishes; an existing one publishes only when its text differs.
    if (it != returnStatuses_.end() && it->second == text) return;
    returnStatuses_[code] = text;
    publish();
}

void NetworkLink::clearReturnStatuses() {
    if (returnStatuses_.empty()) return;
    returnStatuses_.clear();
    publish();
}

void NetworkLink::setRouteIDs(std::map<std::string, QUuid> ids) {
    if (routeIDs_ == ids) return;
    routeIDs_ = std::move(ids);
    publish();
}

void NetworkLink::setRetrySeconds(std::optional<int> v) {
    if (retrySeconds_ == v) return;
    retrySeconds_ = v;
    publish();
}

void NetworkLink::setErrorCode(std::optional<std::string> v) {
    if (errorCode_ == v) return;
    errorCode_ = std::move(v);
    publish();
}

void NetworkLink::reconnectNow() {
    // Only flags the running countdown, which the supervisor polls every 100 ms; with no countdown
    // this does nothing.
    if (countdown_) countdown_->immediate = true;
}

// ---- operations ----

Task<bool> NetworkLink::resolve() { co_return co_await platform_.resolve(*this); }

void NetworkLink::connect(std::optional<AudioDevice> device, Routes routes,
                          std::optional<std::vector<ExternalInput>> distribution, double threshold, double hold,
                          SourcesReady sourcesReady) {
    // Ignored while a session, a busy step or the supervisor task is still present.
    if (sessionActive_ || busy_ || operation_) return;

    std::optional<QUrl> url;
    // A missing platform resource and an unusable address both leave url empty; that shows the 206
    // code and text, raises no failure and leaves the session inactive.
    if (auto platform = Platform::load(platform_.resources())) url = platformaddress::forConnection(platform->apiURL);
    if (!url) {
        setErrorCode(std::string(linktext::platformCode));
        setMessage(QString::fromUtf8(linktext::platformInvalid));
        return;
    }
    QString code = normalizedMeetingCode(meetingCode_);
    if (code.isEmpty()) {
        setMessage("Inserisci il codice riunione.");
        return;
    }

    // Kept on the link and in the session, so later attempts and the publisher use the same
    // inputs.
    externalInputs_ = std::move(distribution);
    externalThreshold_ = threshold;
    externalHold_ = hold;
    auto& session = platform_.session();
    session.distribution = externalInputs_;
    session.url = *url;
    session.code = code.toStdString();

    setSessionActive(true);
    stopping_ = false;
    setErrorCode(std::nullopt);
    fatalFailure_.reset();
    setBusy(true);

    // The task holds only the weak handle; if the link is gone before it runs, it ends at once.
    operation_ = spawn(env_.executor, [weak = std::weak_ptr<NetworkLink*>(alive_), device = std::move(device),
                                       routes = std::move(routes),
                                       ready = std::move(sourcesReady)]() mutable -> Task<void> {
        NetworkLink* link = nullptr;
        if (auto alive = weak.lock()) link = *alive;
        if (!link) co_return;
        // No strong hold while it runs: the link's destructor ends this task where it waits.
        co_await link->supervise(std::move(device), std::move(routes), std::move(ready));
    });
}

Task<void> NetworkLink::supervise(std::optional<AudioDevice> device, Routes routes, SourcesReady sourcesReady) {
    std::optional<LinkFailure> last;
    while (!isCancelled() && !stopping_) {
        setBusy(true);
        setRetrySeconds(std::nullopt);
        countdown_.reset();
        attemptFailure_.reset();
        // A new generation per attempt: checkAttempt compares it, so work left from an earlier
        // attempt throws Cancelled instead of acting on this one.
        QUuid token = QUuid::createUuid();
        generation_ = token;

        std::exception_ptr error;
        // Not ready skips the attempt; sourcesNotReady is not recoverable, so the loop then ends.
        if (!sourcesReady()) {
            error = std::make_exception_ptr(LinkFailure::sourcesNotReady());
        } else {
            try {
                co_await attempt(device, routes, sourcesReady, token);
            } catch (...) {
                error = std::current_exception();
            }
        }
        // A failure stored by room events during the attempt wins over the classification of
        // whatever was thrown.
        LinkFailure failure = attemptFailure_ ? *attemptFailure_ : classify(error);
        last = failure;
        // Closed before the stop check, so each attempt is torn down even when a disconnect caused
        // its end.
        co_await closeAttempt();
        if (isCancelled() || stopping_) break;

        setErrorCode(failure.code());
        setMessage(QString::fromStdString(failure.description()));
        if (!failure.recoverable()) break;

        setBusy(false);
        auto countdown = std::make_shared<ReconnectCountdown>();
        countdown_ = countdown;
        bool cancelled = false;
        // Ten steps of ten 100 ms sleeps, about 10 s, showing 10 down to 1. An immediate request
        // breaks out at once and the outer loop starts the next attempt.
        for (int n = 10; n >= 1 && !cancelled; --n) {
            if (isCancelled()) {
                cancelled = true;
                break;
            }
            if (countdown->immediate) break;
            setRetrySeconds(n);
            setStatus(QString("Riconnessione tra %1 s").arg(n));
            bool cut = false;
            for (int i = 0; i < 10; ++i) {
                if (isCancelled()) {
                    cancelled = true;
                    break;
                }
                if (countdown->immediate) {
                    cut = true;
                    break;
                }
                co_await sleepFor(100ms);
            }
            if (cut) break;
        }
        if (cancelled || isCancelled()) break;
    }

    // fatalFailure_ wins even after a stop, as inputLost sets it before disconnecting. A plain
    // stop or cancellation leaves none and shows the closed message.
    std::optional<LinkFailure> final;
    if (fatalFailure_)
        final = fatalFailure_;
    else if (!isCancelled() && !stopping_)
        final = last;

    platform_.session().url = QUrl();
    platform_.session().code.clear();
    setSessionActive(false);
    countdown_.reset();
    setRetrySeconds(std::nullopt);
    setBusy(false);
    // Cleared so connect accepts a new call; stopping_ is reset for the next session.
    operation_ = {};
    stopping_ = false;

    if (final) {
        setErrorCode(final->code());
        setStatus(QString::fromStdString("Errore · " + final->code()));
        setMessage(QString::fromStdString(final->description()));
    } else {
        setErrorCode(std::nullopt);
        setStatus("Non collegato");
        setMessage("Collegamento chiuso. Acquisizioni locali disponibili.");
    }
}

void NetworkLink::checkAttempt(const QUuid& token, const SourcesReady& sourcesReady) {
    // Order: cancellation, a stale generation or a stop throw Cancelled first; then a stored
    // failure, and only then a source check.
    if (isCancelled()) throw Cancelled();
    if (generation_ != token || stopping_) throw Cancelled();
    if (attemptFailure_) throw *attemptFailure_;
    if (!sourcesReady()) throw LinkFailure::inputInterrupted();
}

Task<void> NetworkLink::disconnect() {
    // Nothing runs and no session is open, so there is nothing to stop.
    if (!sessionActive_ && !operation_) co_return;
    stopping_ = true;
    setRetrySeconds(std::nullopt);
    countdown_.reset();
    // Copied because supervise clears operation_ when it ends, and this awaits it below.
    TaskHandle<void> operation = operation_;
    operation.cancel();
    feed_->switchOff();
    externalPublisher_->stop();
    if (auto room = room_) {
        try {
            auto leave = [room](Completion<void> done) { room->disconnect(std::move(done)); };
            // Bounded by kLeaveStep, 2 s, so a frozen server cannot hold the closing.
            co_await awaitMedia<void>(leave, kLeaveStep);
        } catch (const std::exception&) {
            // Leaving a room that already failed changes nothing here.
        }
    }
    if (operation) {
        try {
            // The supervisor's own outcome is already published through the fields, so whatever it
            // throws is dropped.
            co_await operation;
        } catch (...) {
        }
    }
}

Task<void> NetworkLink::inputLost() {
    if (!sessionActive_ || stopping_) co_return;
    // Set before disconnect so the supervisor reports the lost input instead of a plain close.
    fatalFailure_ = LinkFailure::inputInterrupted();
    co_await disconnect();
}

void NetworkLink::applyAutofloor(double threshold, double hold) {
    if (!std::isfinite(threshold) || !std::isfinite(hold)) return;
    // Both values are inclusive ranges, threshold -60 to -20 and hold 2 to 15. One value out of
    // range drops the whole pair: hold 1.5 keeps both old values, on the link and in the
    // publisher.
    if (threshold < -60 || threshold > -20 || hold < 2 || hold > 15) return;
    externalThreshold_ = threshold;
    externalHold_ = hold;
    externalPublisher_->updateAutofloor(threshold, hold);
}

} // namespace qv
