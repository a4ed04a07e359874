/*
 * FakeRoom records each request, then passes a finish closure to settle, which runs it at once
 * with the scripted error or queues it in held_ for release to run oldest first. Event methods
 * lock mutex_, update the participant roster, copy what they report, then call the listener
 * through its weak pointer after unlocking; the event is dropped when the listener is gone.
 * FakeRoomClient builds rooms, lets onCreate script each one and keeps them for inspection.
 */
#include "fakes/FakeRoomClient.h"

#include <algorithm>

namespace qv {

void FakeRemoteAudioTrack::addRenderer(std::shared_ptr<AudioRenderer> renderer) {
    std::lock_guard lock(mutex_);
    // Renderers are compared by pointer, so adding one twice keeps a single entry; removeRenderer
    // erases every match.
    if (std::find(renderers_.begin(), renderers_.end(), renderer) == renderers_.end())
        renderers_.push_back(std::move(renderer));
}

void FakeRemoteAudioTrack::removeRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    std::lock_guard lock(mutex_);
    std::erase(renderers_, renderer);
}

std::vector<std::shared_ptr<AudioRenderer>> FakeRemoteAudioTrack::renderers() const {
    std::lock_guard lock(mutex_);
    return renderers_;
}

bool FakeRemoteAudioTrack::hasRenderer(const std::shared_ptr<AudioRenderer>& renderer) const {
    std::lock_guard lock(mutex_);
    return std::find(renderers_.begin(), renderers_.end(), renderer) != renderers_.end();
}

void FakeRemoteAudioTrack::deliver(const AudioPcm& pcm) const {
    // Loops over the copy renderers() returns, without the lock held, so a renderer may add or
    // remove renderers during render.
    for (auto& r : renderers()) r->render(pcm);
}

void FakeVideoCapturer::capture(const VideoFrameView& frame) {
    std::lock_guard lock(mutex_);
    ++frames_;
    // The view is stored as given; its planes are not copied.
    last_ = frame;
}

int FakeVideoCapturer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::optional<VideoFrameView> FakeVideoCapturer::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void FakeLocalVideoTrack::setStatisticsEnabled(bool enabled, Completion<void> done) {
    statisticsSwitches.push_back(enabled);
    // Completes synchronously with success and records the switch first.
    done({});
}

void FakeRoom::settle(const FakeOutcome& outcome, std::function<void(std::optional<MediaError>)> finish) {
    // A held outcome ignores its error field; the error comes from the later release call instead.
    if (outcome.hold)
        held_.push_back(std::move(finish));
    else
        finish(outcome.error);
}

bool FakeRoom::release(std::optional<MediaError> error) {
    if (held_.empty()) return false;
    auto finish = std::move(held_.front());
    // Popped before finish runs, so a finish that settles another operation finds the queue
    // already updated.
    held_.pop_front();
    finish(std::move(error));
    return true;
}

void FakeRoom::connect(const std::string& url, const std::string& token, const ConnectOptions& options,
                       Completion<void> done) {
    connects.push_back({url, token, options});
    // Only success sets connected and clears an earlier disconnect error; a failed connect leaves
    // the state as it was.
    settle(connectOutcome, [this, done = std::move(done)](std::optional<MediaError> error) {
        if (error) {
            done(*error);
            return;
        }
        state_ = ConnectionState::connected;
        disconnectError_.reset();
        done({});
    });
}

void FakeRoom::disconnect(Completion<void> done) {
    ++disconnects;
    settle(disconnectOutcome, [this, done = std::move(done)](std::optional<MediaError> error) {
        // The state becomes disconnected even when the disconnect reports an error.
        state_ = ConnectionState::disconnected;
        if (error)
            done(*error);
        else
            done({});
    });
}

std::vector<RemoteParticipant> FakeRoom::remoteParticipants() const {
    std::lock_guard lock(mutex_);
    return participants_;
}

void FakeRoom::createAudioTrack(const std::string& name, const AudioCaptureOptions& options,
                                Completion<std::shared_ptr<LocalAudioTrack>> done) {
    settle(createAudioTrackOutcome, [this, name, options, done = std::move(done)](std::optional<MediaError> e) {
        if (e) return done(*e);
        auto track = std::make_shared<FakeLocalAudioTrack>(name, options);
        // Tracks are recorded only on success, never for a failed or still-held creation.
        audioTracks.push_back(track);
        done(std::shared_ptr<LocalAudioTrack>(track));
    });
}

void FakeRoom::createVideoTrack(const std::string& name, const VideoTrackOptions& options,
                                Completion<std::shared_ptr<LocalVideoTrack>> done) {
    settle(createVideoTrackOutcome, [this, name, options, done = std::move(done)](std::optional<MediaError> e) {
        if (e) return done(*e);
        auto track = std::make_shared<FakeLocalVideoTrack>(name, options);
        // Copied when the creation settles, so later changes to videoTrackHasCapturer leave this
        // track alone.
        track->withCapturer = videoTrackHasCapturer;
        videoTracks.push_back(track);
        done(std::shared_ptr<LocalVideoTrack>(track));
    });
}

void FakeRoom::publishAudio(const std::shared_ptr<LocalAudioTrack>& track, const AudioPublishOptions& options,
                            Completion<void> done) {
    // The request is recorded even when the publish fails or is held; only a success gives a fake
    // track its sid, "TR_" plus the name, so "mic" becomes "TR_mic".
    audioPublishes.emplace_back(track->name(), options);
    settle(publishAudioOutcome, [track, done = std::move(done)](std::optional<MediaError> e) {
        if (e) return done(*e);
        if (auto fake = std::dynamic_pointer_cast<FakeLocalAudioTrack>(track)) fake->sid_ = "TR_" + fake->name_;
        done({});
    });
}

void FakeRoom::publishVideo(const std::shared_ptr<LocalVideoTrack>& track, const VideoPublishOptions& options,
                            Completion<void> done) {
    videoPublishes.emplace_back(track->name(), options);
    settle(publishVideoOutcome, [track, done = std::move(done)](std::optional<MediaError> e) {
        if (e) return done(*e);
        if (auto fake = std::dynamic_pointer_cast<FakeLocalVideoTrack>(track)) fake->sid_ = "TR_" + fake->name_;
        done({});
    });
}

// Callers hold mutex_; the pointer stays valid only until participants_ next grows or shrinks.
RemoteParticipant* FakeRoom::find(const std::string& identity) {
    for (auto& p : participants_)
        if (p.info.identity == identity) return &p;
    return nullptr;
}

void FakeRoom::addParticipant(ParticipantInfo info) {
    std::lock_guard lock(mutex_);
    // A known identity gets the new info but keeps its publications.
    if (auto* p = find(info.identity))
        p->info = std::move(info);
    else
        participants_.push_back({std::move(info), {}});
}

void FakeRoom::removeParticipant(const std::string& identity) {
    std::lock_guard lock(mutex_);
    std::erase_if(participants_, [&](const RemoteParticipant& p) { return p.info.identity == identity; });
}

void FakeRoom::setAttributes(const std::string& identity, std::map<std::string, std::string> attributes) {
    std::lock_guard lock(mutex_);
    if (auto* p = find(identity)) p->info.attributes = std::move(attributes);
}

std::shared_ptr<FakeRemoteAudioTrack> FakeRoom::subscribeAudio(const std::string& identity, const std::string& name,
                                                               const std::string& sid, bool muted) {
    auto track = std::make_shared<FakeRemoteAudioTrack>(sid, name);
    RemoteTrackPublication publication{sid, name, TrackKind::audio, TrackSource::microphone, muted, track};
    ParticipantInfo info;
    {
        std::lock_guard lock(mutex_);
        auto* p = find(identity);
        if (!p) {
            // An unknown identity joins with sid "PA_" plus the identity, so "bob" gets "PA_bob".
            participants_.push_back({ParticipantInfo{"PA_" + identity, identity, "", "", {}}, {}});
            p = &participants_.back();
        }
        // An earlier publication with the same sid is dropped, so resubscribing replaces it.
        std::erase_if(p->publications, [&](const RemoteTrackPublication& x) { return x.sid == sid; });
        p->publications.push_back(publication);
        info = p->info;
    }
    // Called outside the lock with copies, so the listener may call remoteParticipants without
    // deadlocking.
    if (auto l = listener()) l->trackSubscribed(shared_from_this(), info, publication);
    return track;
}

void FakeRoom::subscribeVideo(const std::string& identity, const std::string& name, const std::string& sid) {
    RemoteTrackPublication publication{sid, name, TrackKind::video, TrackSource::camera, false,
                                       std::make_shared<FakeRemoteVideoTrack>(sid, name)};
    ParticipantInfo info;
    {
        std::lock_guard lock(mutex_);
        auto* p = find(identity);
        if (!p) {
            participants_.push_back({ParticipantInfo{"PA_" + identity, identity, "", "", {}}, {}});
            p = &participants_.back();
        }
        p->publications.push_back(publication);
        info = p->info;
    }
    if (auto l = listener()) l->trackSubscribed(shared_from_this(), info, publication);
}

void FakeRoom::unsubscribe(const std::string& identity, const std::string& sid) {
    ParticipantInfo info{"", identity, "", "", {}};
    // For an unknown identity or sid the listener gets this placeholder with a null track; known
    // publications stay listed but lose their track.
    RemoteTrackPublication publication{sid, "", TrackKind::audio, TrackSource::unknown, false, nullptr};
    {
        std::lock_guard lock(mutex_);
        if (auto* p = find(identity)) {
            info = p->info;
            for (auto& x : p->publications)
                if (x.sid == sid) {
                    publication = x;
                    x.track.reset();
                }
        }
    }
    if (auto l = listener()) l->trackUnsubscribed(shared_from_this(), info, publication);
}

void FakeRoom::mute(const std::string& identity, const std::string& sid, bool muted) {
    ParticipantInfo info{"", identity, "", "", {}};
    RemoteTrackPublication publication{sid, "", TrackKind::audio, TrackSource::unknown, muted, nullptr};
    {
        std::lock_guard lock(mutex_);
        if (auto* p = find(identity)) {
            info = p->info;
            for (auto& x : p->publications)
                if (x.sid == sid) {
                    // Every publication with this sid is updated; the last match is reported.
                    x.muted = muted;
                    publication = x;
                }
        }
    }
    if (auto l = listener()) l->muteUpdated(shared_from_this(), info, publication, muted);
}

void FakeRoom::quality(const std::string& identity, ConnectionQuality quality) {
    bool isLocal = identity == local.identity;
    // The local participant's info comes from the local field, never from the roster.
    ParticipantInfo info = isLocal ? local : ParticipantInfo{"", identity, "", "", {}};
    if (!isLocal) {
        std::lock_guard lock(mutex_);
        if (auto* p = find(identity)) info = p->info;
    }
    if (auto l = listener()) l->qualityUpdated(shared_from_this(), info, isLocal, quality);
}

void FakeRoom::changeState(ConnectionState state, std::optional<MediaError> error) {
    ConnectionState previous = state_;
    state_ = state;
    // The error is stored only for disconnected; other states keep the earlier one. The previous
    // state is reported with the new one.
    if (state == ConnectionState::disconnected) disconnectError_ = std::move(error);
    if (auto l = listener()) l->connectionStateUpdated(shared_from_this(), state, previous);
}

void FakeApplicationAudio::push(const float* samples, std::size_t frames, int sampleRate) {
    std::lock_guard lock(mutex_);
    // Only the first sample is kept, 0 for an empty push.
    pushes_.push_back({frames, sampleRate, frames > 0 ? samples[0] : 0.0f});
}

std::vector<FakeApplicationAudio::Push> FakeApplicationAudio::pushes() const {
    std::lock_guard lock(mutex_);
    return pushes_;
}

std::shared_ptr<Room> FakeRoomClient::createRoom(std::weak_ptr<RoomListener> listener) {
    auto room = std::make_shared<FakeRoom>(std::move(listener));
    // onCreate runs before the room is recorded and returned.
    if (onCreate) onCreate(*room);
    rooms.push_back(room);
    return room;
}

} // namespace qv
