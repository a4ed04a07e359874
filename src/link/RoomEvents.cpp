/*
 * Turns media-client room events into NetworkLink state on the main executor. The Listener
 * receives each callback on the client's threads and posts a closure that reaches the link through
 * a weak pointer, so events arriving after the link is gone are dropped. On the executor, every
 * handler first ignores rooms other than the current room_. Translation tracks are kept per
 * publication SID in remoteSIDs_; for each language the entry with the highest arrival number is
 * the one routed to that language's returns. Connection losses record a failure, update the
 * status, clear the receivers' rings and, when reconnecting, leave the room so the supervisor can
 * start a new attempt.
 */
#include "link/Classify.h"
#include "link/NetworkLink.h"
#include "platform/room/RoomAwait.h"

namespace qv {

namespace {

// Maps a quality level to display text; unknown, and any value no case matches, falls through to
// the final default text.
const char* qualityText(ConnectionQuality quality) {
    switch (quality) {
    case ConnectionQuality::lost: return "Collegamento perso";
    case ConnectionQuality::poor: return "Debole";
    case ConnectionQuality::good: return "Buona";
    case ConnectionQuality::excellent: return "Ottima";
    case ConnectionQuality::unknown: break;
    }
    return "Non disponibile";
}

} // namespace

// Called on the media client's threads: each event only moves to the main executor.
class NetworkLink::Listener final : public RoomListener {
public:
    // The link is held as a weak pointer to a NetworkLink pointer, so it is checked when each
    // posted closure runs, not when the event arrives.
    Listener(Executor& executor, std::weak_ptr<NetworkLink*> link) : executor_(executor), link_(std::move(link)) {}

    void qualityUpdated(const std::shared_ptr<Room>& room, const ParticipantInfo&, bool local,
                        ConnectionQuality quality) override {
        // Each closure captures the room by shared_ptr and the other arguments by value, so it
        // does not rely on the callback's references after the callback returns.
        post([room, local, quality](NetworkLink& link) { link.onQuality(room, local, quality); });
    }
    void trackSubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                         const RemoteTrackPublication& publication) override {
        post([room, participant, publication](NetworkLink& link) { link.onSubscribed(room, participant, publication); });
    }
    void trackUnsubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo&,
                           const RemoteTrackPublication& publication) override {
        post([room, publication](NetworkLink& link) { link.onUnsubscribed(room, publication); });
    }
    void muteUpdated(const std::shared_ptr<Room>& room, const ParticipantInfo&, const RemoteTrackPublication& publication,
                     bool muted) override {
        post([room, publication, muted](NetworkLink& link) { link.onMute(room, publication, muted); });
    }
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState newState,
                                ConnectionState) override {
        Executor& ex = executor_;
        // The connection handler is a coroutine: it is spawned on the same executor and its handle
        // is given to link.keep.
        post([room, newState, &ex](NetworkLink& link) { link.keep(spawn(ex, link.onConnectionState(room, newState))); });
    }

private:
    template <class F> void post(F f) {
        executor_.post([weak = link_, f = std::move(f)] {
            // If the link has expired by the time the executor runs the job, the event is silently
            // dropped; the double dereference turns the locked pointer-to-pointer into a
            // NetworkLink reference.
            if (auto alive = weak.lock()) f(**alive);
        });
    }

    Executor& executor_;
    std::weak_ptr<NetworkLink*> link_;
};

void NetworkLink::makeListener() { listener_ = std::make_shared<Listener>(env_.executor, alive_); }

void NetworkLink::onQuality(const std::shared_ptr<Room>& room, bool local, ConnectionQuality quality) {
    // Every handler compares against room_, so events from a room other than the current one
    // change nothing.
    if (!room_ || room_ != room) return;
    if (local) setConnectionQualityText(qualityText(quality));
}

void NetworkLink::onSubscribed(const std::shared_ptr<Room>& room, const ParticipantInfo& participant,
                               const RemoteTrackPublication& publication) {
    if (!room_ || room_ != room) return;
    // Only audio tracks from participants whose identity starts with "booth-" and that are
    // published under a name starting with "translation-" are routed.
    if (!participant.identity.starts_with("booth-") || !publication.name.starts_with("translation-")) return;
    auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(publication.track);
    if (!track) return;
    // "translation-" has 12 characters, so "translation-de" yields code "de". That code must equal
    // the participant's zrv.language attribute, or the track is ignored.
    std::string code = publication.name.substr(12);
    auto attribute = participant.attributes.find("zrv.language");
    if (attribute == participant.attributes.end() || attribute->second != code) return;

    // The track currently heard for this language loses its renderers first. The new entry gets
    // the next arrival number, which makes it the newest, so it takes over the returns.
    if (const Translation* before = playing(code))
        for (const auto& ret : returnsFor(code)) before->track->removeRenderer(rendererFor(ret));
    play(remoteSIDs_[publication.sid] = Translation{code, track, publication.muted, ++arrivals_});
}

// Linear scan for the newest entry of a language. For example, with entries of arrival 3 and 5 for
// "de", the one with 5 wins. Returns null when no entry has that code.
const NetworkLink::Translation* NetworkLink::playing(const std::string& code) const {
    const Translation* newest = nullptr;
    for (const auto& [sid, t] : remoteSIDs_)
        if (t.code == code && (!newest || t.arrival > newest->arrival)) newest = &t;
    return newest;
}

// Puts the returns of the translation's language on its track.
void NetworkLink::play(const Translation& translation) {
    for (const auto& ret : returnsFor(translation.code)) {
        ret->setOccupied(true);
        translation.track->addRenderer(rendererFor(ret));
    }
    setReturnStatus(translation.code, translation.muted ? "Microfono spento" : "Traduzione ricevuta");
}

void NetworkLink::onUnsubscribed(const std::shared_ptr<Room>& room, const RemoteTrackPublication& publication) {
    if (!room_ || room_ != room) return;
    auto sid = remoteSIDs_.find(publication.sid);
    if (sid == remoteSIDs_.end()) return;
    // Whether the departing entry is the one heard is decided by address, and it has to be
    // computed before the erase invalidates the entry.
    const bool wasPlaying = playing(sid->second.code) == &sid->second;
    // The entry is moved out before erasing, so its track can still be detached afterwards.
    const Translation gone = std::move(sid->second);
    remoteSIDs_.erase(sid);
    // An older track of the language going changes nothing heard.
    if (!wasPlaying) return;

    for (const auto& ret : returnsFor(gone.code)) {
        gone.track->removeRenderer(rendererFor(ret));
        // Each return's ring is emptied before the next track, if there is one, is attached.
        ret->ring().clear();
    }
    // Falls back to the newest remaining track of the same language; when none is left, the
    // language shows the waiting status.
    if (const Translation* next = playing(gone.code))
        play(*next);
    else
        setReturnStatus(gone.code, "In attesa");
}

void NetworkLink::onMute(const std::shared_ptr<Room>& room, const RemoteTrackPublication& publication, bool muted) {
    if (!room_ || room_ != room) return;
    auto sid = remoteSIDs_.find(publication.sid);
    if (sid == remoteSIDs_.end()) return;
    Translation& t = sid->second;
    // The muted flag is stored even when this track is not heard, so a later play() shows the
    // right status.
    t.muted = muted;
    if (playing(t.code) != &t) return;
    if (muted) {
        for (const auto& ret : returnsFor(t.code)) ret->ring().clear();
        setReturnStatus(t.code, "Microfono spento");
    } else {
        setReturnStatus(t.code, "Traduzione ricevuta");
    }
}

// The room is taken by value so it is still held across the co_await below.
Task<void> NetworkLink::onConnectionState(std::shared_ptr<Room> room, ConnectionState state) {
    if (!room_ || room_ != room) co_return;
    // Only disconnected and reconnecting states are handled, and neither is handled while the link
    // is stopping.
    if (stopping_ || (state != ConnectionState::disconnected && state != ConnectionState::reconnecting)) co_return;
    LinkFailure failure = LinkFailure::linkInterrupted();
    // The generic interruption is replaced by the classification of the room's disconnect error
    // when the room reports one.
    if (auto error = room->disconnectError()) failure = classify(std::make_exception_ptr(*error));
    // Only the first failure of an attempt is kept; later losses update the display but not
    // attemptFailure_.
    if (!attemptFailure_) attemptFailure_ = failure;
    setConnected(false);
    setErrorCode(failure.code());
    setMessage(QString::fromStdString(failure.description()));
    setStatus("Collegamento interrotto");
    feed_->switchOff();
    for (const auto& [key, ret] : receivers_) ret->ring().clear();
    if (state == ConnectionState::reconnecting) {
        // The supervisor makes a new attempt; the client must not reconnect on its own.
        try {
            auto leave = [room](Completion<void> done) { room->disconnect(std::move(done)); };
            // Leaving is bounded by kLeaveStep, and any exception it throws is swallowed so the
            // handler still finishes.
            co_await awaitMedia<void>(leave, kLeaveStep);
        } catch (const std::exception&) {
        }
    }
}

} // namespace qv
