/*
 * Implements the shared room over the media core's FFI. LkRoom connects asynchronously and mirrors
 * the local participant plus each remote participant and its publications under mutex_. It creates
 * and publishes local tracks and turns routed room events into RoomListener calls, each made after
 * the lock is released. After the connect answer, connect adds the room's event route and then
 * tells the core it is ready for events. disconnect queues waiters, and finishDisconnect removes
 * the route, the floor target and the held handles. Async callbacks capture a weak pointer, so
 * answers that arrive after the room is destroyed are ignored. When a FloorAudio is supplied, each
 * track published through publishAudio makes its source the floor target.
 */
#include "platform/room/livekit/LiveKitRoom.h"

#include <malloc.h>

#include "platform/room/livekit/LiveKitErrors.h"
#include "platform/room/livekit/LiveKitTracks.h"

#include <algorithm>
#include <cmath>

namespace qv::lk {

namespace {

// Protocol values with no counterpart here map to unknown. The same holds for the source and
// quality converters below.
TrackKind toKind(proto::TrackKind k) {
    switch (k) {
    case proto::KIND_AUDIO: return TrackKind::audio;
    case proto::KIND_VIDEO: return TrackKind::video;
    default: return TrackKind::unknown;
    }
}

TrackSource toSource(proto::TrackSource s) {
    switch (s) {
    case proto::SOURCE_CAMERA: return TrackSource::camera;
    case proto::SOURCE_MICROPHONE: return TrackSource::microphone;
    case proto::SOURCE_SCREENSHARE: return TrackSource::screenShare;
    case proto::SOURCE_SCREENSHARE_AUDIO: return TrackSource::screenShareAudio;
    default: return TrackSource::unknown;
    }
}

proto::TrackSource fromSource(TrackSource s) {
    switch (s) {
    case TrackSource::camera: return proto::SOURCE_CAMERA;
    case TrackSource::microphone: return proto::SOURCE_MICROPHONE;
    case TrackSource::screenShare: return proto::SOURCE_SCREENSHARE;
    case TrackSource::screenShareAudio: return proto::SOURCE_SCREENSHARE_AUDIO;
    default: return proto::SOURCE_UNKNOWN;
    }
}

ConnectionQuality toQuality(proto::ConnectionQuality q) {
    switch (q) {
    case proto::QUALITY_POOR: return ConnectionQuality::poor;
    case proto::QUALITY_GOOD: return ConnectionQuality::good;
    case proto::QUALITY_EXCELLENT: return ConnectionQuality::excellent;
    case proto::QUALITY_LOST: return ConnectionQuality::lost;
    default: return ConnectionQuality::unknown;
    }
}

// The track pointer starts null and is filled in only when a TrackSubscribed event arrives for
// this sid.
RemoteTrackPublication toPublication(const proto::TrackPublicationInfo& info) {
    return RemoteTrackPublication{info.sid(),
                                  info.name(),
                                  toKind(info.kind()),
                                  toSource(info.source()),
                                  info.muted(),
                                  nullptr,
                                  static_cast<int>(info.width()),
                                  static_cast<int>(info.height()),
                                  info.simulcasted()};
}

// Posts the result through the client, so done runs after the caller returns. This keeps early
// failures from calling back inline.
template <class T> void completeLater(FfiClient& client, Completion<T> done, MediaResult<T> result) {
    client.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

} // namespace

ParticipantInfo toParticipant(const proto::ParticipantInfo& info) {
    ParticipantInfo p{info.sid(), info.identity(), info.name(), info.metadata(), {}};
    for (const auto& [key, value] : info.attributes()) p.attributes[key] = value;
    return p;
}

// Only candidate-pair, transport and remote-inbound-RTP entries are collected; other stats are
// skipped. A round-trip time becomes nullopt when it is absent or not finite, so a NaN reading
// gives no value.
TrackStatistics toStatistics(const google::protobuf::RepeatedPtrField<proto::RtcStats>& stats) {
    TrackStatistics out;
    auto finite = [](bool has, double v) { return has && std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
    for (const auto& s : stats) {
        if (s.has_candidate_pair()) {
            const auto& c = s.candidate_pair();
            out.candidatePairs.push_back(
                {c.rtc().id(), c.rtc().timestamp(),
                 finite(c.candidate_pair().has_current_round_trip_time(), c.candidate_pair().current_round_trip_time())});
        } else if (s.has_transport()) {
            const auto& t = s.transport();
            out.transports.push_back({t.rtc().id(), t.rtc().timestamp(), t.transport().selected_candidate_pair_id()});
        } else if (s.has_remote_inbound_rtp()) {
            const auto& r = s.remote_inbound_rtp();
            out.remoteInbound.push_back(
                {r.rtc().id(), r.rtc().timestamp(),
                 finite(r.remote_inbound().has_round_trip_time(), r.remote_inbound().round_trip_time())});
        }
    }
    return out;
}

LkRoom::LkRoom(FfiClient& client, std::weak_ptr<RoomListener> listener, std::shared_ptr<FloorAudio> floor)
    : client_(client), listener_(std::move(listener)), floor_(std::move(floor)) {}

// The route is removed only if the room is still joined; releaseFloor then drops this room's floor
// target, if it has one.
LkRoom::~LkRoom() {
    if (room_) client_.removeRoomRoute(room_.id());
    releaseFloor();
}

// The source is taken under mutex_, but clearTarget is called after the lock is released, so
// FloorAudio's mutex is never taken while mutex_ is held. clearTarget leaves a target that another
// room set afterwards.
void LkRoom::releaseFloor() {
    if (!floor_) return;
    std::shared_ptr<LkAudioSource> source;
    {
        std::lock_guard lock(mutex_);
        source = floorSource_.lock();
        floorSource_.reset();
    }
    if (source) floor_->clearTarget(source.get());
}

std::uint64_t LkRoom::roomHandle() const {
    std::lock_guard lock(mutex_);
    return room_.id();
}

void LkRoom::connect(const std::string& url, const std::string& token, const ConnectOptions& options,
                     Completion<void> done) {
    {
        std::lock_guard lock(mutex_);
        // Both an in-progress connect and a joined room refuse a second connect with
        // stateMismatch; connecting_ marks the in-progress case.
        if (connecting_ || room_) {
            completeLater<void>(client_, done, MediaError(MediaErrorKind::stateMismatch, "the room is already joined"));
            return;
        }
        connecting_ = true;
    }
#if defined(__GLIBC__)
    // The rooms before this one have gone: hand their freed pages back to the system, or resident memory
    // keeps what each reconnect left scattered in the allocator's heaps.
    malloc_trim(0);
#endif
    proto::FfiRequest req;
    auto* c = req.mutable_connect();
    c->set_url(url);
    c->set_token(token);
    auto* o = c->mutable_options();
    o->set_auto_subscribe(options.autoSubscribe);
    o->set_adaptive_stream(false);
    o->set_dynacast(false);
    // Seconds are turned into rounded milliseconds: 7.5 s gives 7500, and 0.0004 s gives 0.
    o->set_connect_timeout_ms(static_cast<std::uint64_t>(std::llround(options.socketConnectTimeoutSeconds * 1000.0)));
    auto* rtc = o->mutable_rtc_config();
    rtc->set_ice_transport_type(options.iceTransportPolicy == IceTransportPolicy::relay ? proto::TRANSPORT_RELAY
                                                                                         : proto::TRANSPORT_ALL);
    for (const auto& s : options.iceServers) {
        auto* server = rtc->add_ice_servers();
        for (const auto& u : s.urls) server->add_urls(u);
        // An empty username or credential leaves the field unset rather than sending an empty
        // string.
        if (!s.username.empty()) server->set_username(s.username);
        if (!s.credential.empty()) server->set_password(s.credential);
    }
    // fail clears connecting_ when the room still exists, so a later connect can be tried, and
    // then reports the error. It serves both as the error callback and for answers that carry no
    // result.
    auto fail = [weak = weak_from_this(), done](const MediaError& error) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->connecting_ = false;
        }
        done(error);
    };
    try {
        client_.requestAsync(
            req, [c](std::uint64_t id) { c->set_request_async_id(id); },
            [weak = weak_from_this(), done, fail, &client = client_](const proto::FfiEvent& e) {
                const auto& cb = e.connect();
                auto self = weak.lock();
                // The handle ids from the answer are wrapped in local FfiHandles that end with
                // this block, because no room is left to keep them.
                if (!self) {
                    // The room is gone: free the joined room's handles (our own FfiHandles do it).
                    if (cb.has_result()) {
                        FfiHandle room(client, cb.result().room().handle().id());
                        FfiHandle local(client, cb.result().local_participant().handle().id());
                        for (const auto& p : cb.result().participants()) {
                            FfiHandle participant(client, p.participant().handle().id());
                            for (const auto& pub : p.publications()) FfiHandle publication(client, pub.handle().id());
                        }
                    }
                    done(MediaError(MediaErrorKind::cancelled, "the room was released"));
                    return;
                }
                // An answer with no result is classified from its error text, or from a fixed
                // fallback text when no error is given.
                if (!cb.has_result()) {
                    fail(connectError(cb.has_error() ? cb.error() : "connect failed"));
                    return;
                }
                self->connected(cb, done);
            },
            fail);
    } catch (const MediaError& error) {
        {
            std::lock_guard lock(mutex_);
            connecting_ = false;
        }
        completeLater<void>(client_, done, error);
    }
}

// The handles and the participant mirror are stored under the lock. Then the route is added, and
// only after that does the core hear that the room is ready, so the events it releases have
// somewhere to go.
void LkRoom::connected(const proto::ConnectCallback& cb, const Completion<void>& done) {
    const auto& r = cb.result();
    std::uint64_t roomId = r.room().handle().id();
    {
        std::lock_guard lock(mutex_);
        connecting_ = false;
        room_ = FfiHandle(client_, roomId);
        local_ = FfiHandle(client_, r.local_participant().handle().id());
        localInfo_ = toParticipant(r.local_participant().info());
        state_ = ConnectionState::connected;
        disconnectError_.reset();
        remotes_.clear();
        for (const auto& p : r.participants()) {
            // Participant handles are not kept; the remote is tracked by its info and identity
            // only.
            FfiHandle participant(client_, p.participant().handle().id()); // not needed: dropped now
            Remote remote{toParticipant(p.participant().info()), {}};
            for (const auto& pub : p.publications()) {
                FfiHandle publication(client_, pub.handle().id());
                remote.publications.push_back(toPublication(pub.info()));
            }
            remotes_.push_back(std::move(remote));
        }
    }
    // The route holds the room weakly, so events stop reaching onEvent once the room is destroyed,
    // even before the route is removed.
    client_.addRoomRoute(roomId, [weak = weak_from_this()](const proto::FfiEvent& e) {
        if (auto self = weak.lock()) self->onEvent(e);
    });
    // The core holds the room's events back until we are ready for them.
    proto::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(roomId);
    try {
        client_.request(ready);
    } catch (const MediaError&) {
        // An older core knows no such request and sends events at once.
    }
    // done reports success even when the ready request threw.
    done({});
}

// When the room is not joined, this succeeds at once, posted. Calls that arrive while a disconnect
// is running only add their waiter, and only the first call sends the request.
void LkRoom::disconnect(Completion<void> done) {
    std::uint64_t roomId;
    {
        std::lock_guard lock(mutex_);
        if (!room_) {
            completeLater<void>(client_, done, {});
            return;
        }
        disconnectWaiters_.push_back(std::move(done));
        if (disconnecting_) return;
        disconnecting_ = true;
        roomId = room_.id();
    }
    proto::FfiRequest req;
    auto* d = req.mutable_disconnect();
    d->set_room_handle(roomId);
    d->set_reason(proto::CLIENT_INITIATED);
    // Success, failure and a throw all lead to finishDisconnect, so every waiter completes with
    // success whatever the core answers.
    auto finish = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finishDisconnect();
    };
    try {
        client_.requestAsync(
            req, [d](std::uint64_t id) { d->set_request_async_id(id); },
            [finish](const proto::FfiEvent&) { finish(); }, [finish](const MediaError&) { finish(); });
    } catch (const MediaError&) {
        client_.post(finish);
    }
}

// The waiters are taken and state_ is set under the lock. Removing the route and releasing the
// floor happen outside it, and then the engine tracks, the local handle, the room handle and the
// remotes are dropped.
void LkRoom::finishDisconnect() {
    std::vector<Completion<void>> waiters;
    std::uint64_t roomId;
    {
        std::lock_guard lock(mutex_);
        roomId = room_.id();
        state_ = ConnectionState::disconnected;
        disconnecting_ = false;
        waiters.swap(disconnectWaiters_);
    }
    client_.removeRoomRoute(roomId);
    releaseFloor();
    {
        std::lock_guard lock(mutex_);
        engineTracks_.clear();
        local_.reset();
        room_.reset();
        remotes_.clear();
    }
    // The waiters run last, after the room has fully released its state and without the lock held.
    for (auto& w : waiters) w({});
}

ConnectionState LkRoom::connectionState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<MediaError> LkRoom::disconnectError() const {
    std::lock_guard lock(mutex_);
    return disconnectError_;
}

ParticipantInfo LkRoom::localParticipant() const {
    std::lock_guard lock(mutex_);
    return localInfo_;
}

std::vector<RemoteParticipant> LkRoom::remoteParticipants() const {
    std::lock_guard lock(mutex_);
    std::vector<RemoteParticipant> out;
    out.reserve(remotes_.size());
    for (const auto& r : remotes_) out.push_back({r.info, r.publications});
    return out;
}

// Every audio track gets its own 48 kHz mono source with a 100 ms queue, the same format
// FloorAudio produces. If track creation throws, the new source is released when the shared_ptr
// goes out of scope.
void LkRoom::createAudioTrack(const std::string& name, const AudioCaptureOptions& options,
                              Completion<std::shared_ptr<LocalAudioTrack>> done) {
    try {
        auto source = LkAudioSource::create(client_, FloorAudio::kRate, 1, 100, options);
        proto::FfiRequest req;
        req.mutable_create_audio_track()->set_name(name);
        req.mutable_create_audio_track()->set_source_handle(source->handle());
        auto res = client_.request(req);
        std::uint64_t id = res.create_audio_track().track().handle().id();
        if (id == 0) throw MediaError(MediaErrorKind::other, "the media core made no audio track");
        std::shared_ptr<LocalAudioTrack> track =
            std::make_shared<LkLocalAudioTrack>(name, std::move(source), FfiHandle(client_, id));
        completeLater<std::shared_ptr<LocalAudioTrack>>(client_, done, std::move(track));
    } catch (const MediaError& error) {
        completeLater<std::shared_ptr<LocalAudioTrack>>(client_, done, error);
    }
}

// Makes a native video source at the requested size, wraps it in a capturer and then creates a
// track on it. A zero id at either step becomes a MediaError reported through done.
void LkRoom::createVideoTrack(const std::string& name, const VideoTrackOptions& options,
                              Completion<std::shared_ptr<LocalVideoTrack>> done) {
    try {
        proto::FfiRequest req;
        auto* s = req.mutable_new_video_source();
        s->set_type(proto::VIDEO_SOURCE_NATIVE);
        s->mutable_resolution()->set_width(static_cast<std::uint32_t>(options.width));
        s->mutable_resolution()->set_height(static_cast<std::uint32_t>(options.height));
        // Only a screenShare source marks the video as a screencast.
        s->set_is_screencast(options.source == TrackSource::screenShare);
        auto res = client_.request(req);
        std::uint64_t sourceId = res.new_video_source().source().handle().id();
        if (sourceId == 0) throw MediaError(MediaErrorKind::other, "the media core made no video source");
        auto capturer = std::make_shared<LkVideoCapturer>(client_, FfiHandle(client_, sourceId));
        proto::FfiRequest create;
        create.mutable_create_video_track()->set_name(name);
        create.mutable_create_video_track()->set_source_handle(sourceId);
        auto made = client_.request(create);
        std::uint64_t id = made.create_video_track().track().handle().id();
        if (id == 0) throw MediaError(MediaErrorKind::other, "the media core made no video track");
        std::shared_ptr<LocalVideoTrack> track =
            std::make_shared<LkLocalVideoTrack>(client_, name, std::move(capturer), FfiHandle(client_, id));
        completeLater<std::shared_ptr<LocalVideoTrack>>(client_, done, std::move(track));
    } catch (const MediaError& error) {
        completeLater<std::shared_ptr<LocalVideoTrack>>(client_, done, error);
    }
}

// A zero local participant id means the room is not joined. On success only the publication's sid
// reaches done; its handle is wrapped only for the scope of the callback.
void LkRoom::publishTrack(std::uint64_t trackHandle, const proto::TrackPublishOptions& options,
                          Completion<std::string> done) {
    std::uint64_t localId;
    {
        std::lock_guard lock(mutex_);
        localId = local_.id();
    }
    if (localId == 0) {
        completeLater<std::string>(client_, done, MediaError(MediaErrorKind::stateMismatch, "the room is not joined"));
        return;
    }
    proto::FfiRequest req;
    auto* p = req.mutable_publish_track();
    p->set_local_participant_handle(localId);
    p->set_track_handle(trackHandle);
    *p->mutable_options() = options;
    try {
        client_.requestAsync(
            req, [p](std::uint64_t id) { p->set_request_async_id(id); },
            [done, &client = client_](const proto::FfiEvent& e) {
                const auto& cb = e.publish_track();
                if (!cb.has_publication()) {
                    done(MediaError(MediaErrorKind::webRTC, cb.has_error() ? cb.error() : "publish failed"));
                    return;
                }
                FfiHandle publication(client, cb.publication().handle().id()); // the sid is all we keep
                done(cb.publication().info().sid());
            },
            [done](const MediaError& error) { done(error); });
    } catch (const MediaError& error) {
        completeLater<std::string>(client_, done, error);
    }
}

// Only tracks made by this client are accepted. On success the track records its sid, and with
// floor audio present its source becomes the floor target.
void LkRoom::publishAudio(const std::shared_ptr<LocalAudioTrack>& track, const AudioPublishOptions& options,
                          Completion<void> done) {
    auto lk = std::dynamic_pointer_cast<LkLocalAudioTrack>(track);
    if (!lk) {
        completeLater<void>(client_, done, MediaError(MediaErrorKind::other, "not a track of this client"));
        return;
    }
    proto::TrackPublishOptions o;
    o.mutable_audio_encoding()->set_max_bitrate(static_cast<std::uint64_t>(options.maxBitrate));
    o.set_dtx(options.dtx);
    o.set_red(options.red);
    o.set_source(fromSource(options.source));
    o.set_stream(options.stream);
    o.set_preconnect_buffer(options.preconnectBuffer);
    // The core names the publication after the track; `options.name` is that name in our use.
    publishTrack(lk->trackHandle(), o, [weak = weak_from_this(), lk, done](MediaResult<std::string> r) {
        if (!r.ok()) return done(*r.error());
        lk->setSid(r.value());
        // floorSource_ is recorded before setTarget, so a later releaseFloor can find this source
        // and clear it.
        if (auto self = weak.lock(); self && self->floor_) {
            {
                std::lock_guard lock(self->mutex_);
                self->floorSource_ = lk->source();
            }
            self->floor_->setTarget(lk->source());
        }
        done({});
    });
}

void LkRoom::publishVideo(const std::shared_ptr<LocalVideoTrack>& track, const VideoPublishOptions& options,
                          Completion<void> done) {
    auto lk = std::dynamic_pointer_cast<LkLocalVideoTrack>(track);
    if (!lk) {
        completeLater<void>(client_, done, MediaError(MediaErrorKind::other, "not a track of this client"));
        return;
    }
    proto::TrackPublishOptions o;
    o.set_simulcast(options.simulcast);
    o.set_source(fromSource(options.source));
    o.set_stream(options.stream);
    publishTrack(lk->trackHandle(), o, [lk, done](MediaResult<std::string> r) {
        if (!r.ok()) return done(*r.error());
        lk->setSid(r.value());
        done({});
    });
}

// The source must still hold a handle. The new track's handle is kept in engineTracks_ whether or
// not publishing succeeds, and finishDisconnect clears it.
void LkRoom::publishSourceTrack(const std::string& name, const std::shared_ptr<LkAudioSource>& source,
                                const EnginePublishOptions& options, Completion<void> done) {
    std::uint64_t trackId = 0;
    try {
        if (!source || source->handle() == 0) throw MediaError(MediaErrorKind::other, "the audio source is closed");
        proto::FfiRequest req;
        req.mutable_create_audio_track()->set_name(name);
        req.mutable_create_audio_track()->set_source_handle(source->handle());
        trackId = client_.request(req).create_audio_track().track().handle().id();
        if (trackId == 0) throw MediaError(MediaErrorKind::other, "the media core made no audio track");
    } catch (const MediaError& error) {
        completeLater<void>(client_, done, error);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        engineTracks_.emplace_back(client_, trackId); // kept until the room is left
    }
    proto::TrackPublishOptions o;
    o.mutable_audio_encoding()->set_max_bitrate(static_cast<std::uint64_t>(options.maxBitrate));
    o.set_dtx(options.dtx);
    o.set_source(fromSource(options.source));
    o.set_stream(options.stream);
    publishTrack(trackId, o, [done](MediaResult<std::string> r) {
        if (!r.ok()) return done(*r.error());
        done({});
    });
}

// Returns the first remote with this identity. Every caller here holds mutex_, and the pointer is
// valid only until remotes_ changes.
LkRoom::Remote* LkRoom::find(const std::string& identity) {
    for (auto& r : remotes_)
        if (r.info.identity == identity) return &r;
    return nullptr;
}

// Returns the publication with this sid, or null. The pointer is valid only until that remote's
// publications change.
RemoteTrackPublication* LkRoom::findPublication(Remote& remote, const std::string& sid) {
    for (auto& p : remote.publications)
        if (p.sid == sid) return &p;
    return nullptr;
}

// shared_from_this keeps the room alive while the event is handled. The listener is locked once
// and may be null, in which case the mirror is still updated.
void LkRoom::onEvent(const proto::FfiEvent& event) {
    const auto& e = event.room_event();
    auto self = shared_from_this();
    auto listener = listener_.lock();
    using RE = proto::RoomEvent;
    switch (e.message_case()) {
    // Adds a new remote, or replaces the info of a known identity without touching its
    // publications.
    case RE::kParticipantConnected: {
        const auto& owned = e.participant_connected().info();
        FfiHandle handle(client_, owned.handle().id());
        std::lock_guard lock(mutex_);
        auto info = toParticipant(owned.info());
        if (auto* r = find(info.identity))
            r->info = std::move(info);
        else
            remotes_.push_back({std::move(info), {}});
        return;
    }
    case RE::kParticipantDisconnected: {
        std::lock_guard lock(mutex_);
        const auto& id = e.participant_disconnected().participant_identity();
        std::erase_if(remotes_, [&](const Remote& r) { return r.info.identity == id; });
        return;
    }
    case RE::kParticipantsUpdated: {
        std::lock_guard lock(mutex_);
        for (const auto& p : e.participants_updated().participants())
            if (auto* r = find(p.identity())) r->info = toParticipant(p);
        return;
    }
    case RE::kParticipantMetadataChanged: {
        std::lock_guard lock(mutex_);
        if (auto* r = find(e.participant_metadata_changed().participant_identity()))
            r->info.metadata = e.participant_metadata_changed().metadata();
        return;
    }
    case RE::kParticipantNameChanged: {
        std::lock_guard lock(mutex_);
        if (auto* r = find(e.participant_name_changed().participant_identity()))
            r->info.name = e.participant_name_changed().name();
        return;
    }
    case RE::kParticipantAttributesChanged: {
        std::lock_guard lock(mutex_);
        if (auto* r = find(e.participant_attributes_changed().participant_identity())) {
            r->info.attributes.clear();
            for (const auto& a : e.participant_attributes_changed().attributes()) r->info.attributes[a.key()] = a.value();
        }
        return;
    }
    // Updates the entry for a sid that is already known, which drops any track pointer it held;
    // otherwise appends the new publication. Events for an unknown participant are ignored.
    case RE::kTrackPublished: {
        const auto& pub = e.track_published().publication();
        FfiHandle handle(client_, pub.handle().id());
        std::lock_guard lock(mutex_);
        if (auto* r = find(e.track_published().participant_identity())) {
            if (auto* existing = findPublication(*r, pub.info().sid()))
                *existing = toPublication(pub.info());
            else
                r->publications.push_back(toPublication(pub.info()));
        }
        return;
    }
    case RE::kTrackUnpublished: {
        std::lock_guard lock(mutex_);
        if (auto* r = find(e.track_unpublished().participant_identity()))
            std::erase_if(r->publications,
                          [&](const RemoteTrackPublication& p) { return p.sid == e.track_unpublished().publication_sid(); });
        return;
    }
    // Audio tracks get LkRemoteAudioTrack, and any other kind gets the generic LkRemoteTrack. If
    // the participant is unknown, the listener still gets a participant with only an identity and
    // the track-only publication, but nothing is stored.
    case RE::kTrackSubscribed: {
        const auto& owned = e.track_subscribed().track();
        const auto& info = owned.info();
        FfiHandle handle(client_, owned.handle().id());
        std::shared_ptr<RemoteTrack> track;
        if (info.kind() == proto::KIND_AUDIO)
            track = std::make_shared<LkRemoteAudioTrack>(client_, std::move(handle), info.sid(), info.name());
        else
            track = std::make_shared<LkRemoteTrack>(client_, std::move(handle), info.sid(), info.name(), toKind(info.kind()));
        ParticipantInfo participant{"", e.track_subscribed().participant_identity(), "", "", {}};
        RemoteTrackPublication publication{info.sid(), info.name(), toKind(info.kind()), TrackSource::unknown,
                                           info.muted(), track};
        {
            std::lock_guard lock(mutex_);
            if (auto* r = find(participant.identity)) {
                participant = r->info;
                if (auto* p = findPublication(*r, info.sid())) {
                    p->track = track;
                    publication = *p;
                } else {
                    r->publications.push_back(publication);
                }
            }
        }
        if (listener) listener->trackSubscribed(self, participant, publication);
        return;
    }
    // The publication is copied before its track is reset, so the listener still sees the track
    // that is going away.
    case RE::kTrackUnsubscribed: {
        const auto& u = e.track_unsubscribed();
        ParticipantInfo participant{"", u.participant_identity(), "", "", {}};
        RemoteTrackPublication publication{u.track_sid(), "", TrackKind::unknown, TrackSource::unknown, false, nullptr};
        {
            std::lock_guard lock(mutex_);
            if (auto* r = find(u.participant_identity())) {
                participant = r->info;
                if (auto* p = findPublication(*r, u.track_sid())) {
                    publication = *p;
                    p->track.reset();
                }
            }
        }
        if (listener) listener->trackUnsubscribed(self, participant, publication);
        return;
    }
    // muted is derived from which event arrived. A local identity fills in localInfo_, but a
    // remote with the same identity takes over. Only remote publications record the new mute
    // state.
    case RE::kTrackMuted:
    case RE::kTrackUnmuted: {
        bool muted = e.has_track_muted();
        const auto& identity = muted ? e.track_muted().participant_identity() : e.track_unmuted().participant_identity();
        const auto& sid = muted ? e.track_muted().track_sid() : e.track_unmuted().track_sid();
        ParticipantInfo participant{"", identity, "", "", {}};
        RemoteTrackPublication publication{sid, "", TrackKind::unknown, TrackSource::unknown, muted, nullptr};
        {
            std::lock_guard lock(mutex_);
            if (identity == localInfo_.identity) participant = localInfo_;
            if (auto* r = find(identity)) {
                participant = r->info;
                if (auto* p = findPublication(*r, sid)) {
                    p->muted = muted;
                    publication = *p;
                }
            }
        }
        if (listener) listener->muteUpdated(self, participant, publication, muted);
        return;
    }
    // local is true only when the identity equals the local participant's; an unknown remote is
    // reported with its identity alone.
    case RE::kConnectionQualityChanged: {
        const auto& q = e.connection_quality_changed();
        ParticipantInfo participant{"", q.participant_identity(), "", "", {}};
        bool local;
        {
            std::lock_guard lock(mutex_);
            local = q.participant_identity() == localInfo_.identity;
            if (local)
                participant = localInfo_;
            else if (auto* r = find(q.participant_identity()))
                participant = r->info;
        }
        if (listener) listener->qualityUpdated(self, participant, local, toQuality(q.quality()));
        return;
    }
    // Reconnecting, or a CONN_RECONNECTING state, gives reconnecting, and any other case gives
    // connected. For example, connected to reconnecting to connected yields two listener calls,
    // while a repeated state yields none. Once disconnected, the room never reports a state again
    // here.
    case RE::kConnectionStateChanged:
    case RE::kReconnecting:
    case RE::kReconnected: {
        ConnectionState next = ConnectionState::connected;
        if (e.has_reconnecting() ||
            (e.has_connection_state_changed() && e.connection_state_changed().state() == proto::CONN_RECONNECTING))
            next = ConnectionState::reconnecting;
        else if (e.has_connection_state_changed() && e.connection_state_changed().state() == proto::CONN_DISCONNECTED)
            return; // reported with its reason by the Disconnected event that follows
        ConnectionState previous;
        {
            std::lock_guard lock(mutex_);
            previous = state_;
            if (previous == next || previous == ConnectionState::disconnected) return; // reported already
            state_ = next;
        }
        if (listener) listener->connectionStateUpdated(self, next, previous);
        return;
    }
    // Eos carries no reason, so it leaves no disconnect error. The first of the two events to
    // arrive wins, and later ones return early.
    case RE::kDisconnected:
    case RE::kEos: {
        ConnectionState previous;
        {
            std::lock_guard lock(mutex_);
            previous = state_;
            if (previous == ConnectionState::disconnected) return;
            state_ = ConnectionState::disconnected;
            disconnectError_ = e.has_disconnected() ? qv::lk::disconnectError(e.disconnected().reason()) : std::nullopt;
        }
        releaseFloor(); // a dropped room takes no more floor audio
        if (listener) listener->connectionStateUpdated(self, ConnectionState::disconnected, previous);
        return;
    }
    // Room events not handled above go to the client's dropUnclaimed.
    default: client_.dropUnclaimed(e); return;
    }
}

} // namespace qv::lk
