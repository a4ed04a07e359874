// The real client's protocol layer against a scripted core: requests as sent, and synthetic events passed
// through the same entry point the core calls, decoded into our types.
#include "ScriptedCore.h"
#include "platform/room/livekit/LiveKitEngine.h"
#include "platform/room/livekit/LiveKitErrors.h"
#include "platform/room/livekit/LiveKitRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace qv::lk {
namespace {

using test::inject;
using test::ScriptedCore;
using R = proto::FfiRequest;

// Each listener callback is turned into one text line, so a test can check order and content with
// a single comparison. `subscribed` keeps the publications, and with them their tracks, alive
// until it is cleared.
struct Log : RoomListener {
    std::vector<std::string> lines;
    std::vector<RemoteTrackPublication> subscribed;
    std::shared_ptr<Room> lastRoom;
    void qualityUpdated(const std::shared_ptr<Room>& room, const ParticipantInfo& p, bool local,
                        ConnectionQuality q) override {
        lastRoom = room;
        // The quality is written as its enum's integer value, so the expected lines depend on the
        // enumerator order.
        lines.push_back("quality " + p.identity + (local ? " local " : " ") + std::to_string(int(q)));
    }
    void trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo& p,
                         const RemoteTrackPublication& pub) override {
        subscribed.push_back(pub);
        // " audio" is added only when the publication's track is a `RemoteAudioTrack`.
        lines.push_back("subscribed " + p.identity + " " + pub.name + " " + pub.sid + (pub.muted ? " muted" : "") +
                        (std::dynamic_pointer_cast<RemoteAudioTrack>(pub.track) ? " audio" : ""));
    }
    void trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo& p,
                           const RemoteTrackPublication& pub) override {
        lines.push_back("unsubscribed " + p.identity + " " + pub.sid);
    }
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo& p, const RemoteTrackPublication& pub,
                     bool muted) override {
        lines.push_back("mute " + p.identity + " " + pub.sid + (muted ? " on" : " off"));
    }
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState state, ConnectionState) override {
        // The room's disconnect error is read at notification time, so the reason shows up only if
        // it was set before the state change was reported.
        auto e = room->disconnectError();
        lines.push_back("state " + std::to_string(int(state)) + (e ? " " + std::string(toString(e->kind())) : ""));
    }
};

// Collects the interleaved samples of every buffer, `samplesPerChannel` × `channels` values each,
// and keeps the sample rate of the last one.
struct Recorder : AudioRenderer {
    std::vector<std::int16_t> samples;
    int rate = 0;
    void render(const AudioPcm& pcm) override {
        samples.insert(samples.end(), pcm.samples, pcm.samples + pcm.samplesPerChannel * std::size_t(pcm.channels));
        rate = pcm.sampleRate;
    }
};

class LiveKitRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted core is a process-wide singleton, so its recorded requests and handles are
        // cleared before a new client is built over its function table.
        core.reset();
        client = std::make_unique<FfiClient>(core.functions());
    }
    void TearDown() override {
        // `LkRoom` is built with a reference to `*client`, so the rooms are released first and the
        // client last.
        listener.reset(); // it holds the room it last heard from
        room.reset();
        client.reset();
    }

    // Joins with one booth already present (its participant and publication handles are given).
    void join() {
        // The join follows every request in these tests: `connect` queues the request, `drain`
        // hands it to the scripted core, and a callback event is injected carrying the same async
        // id.
        listener = std::make_shared<Log>();
        room = std::make_shared<LkRoom>(*client, listener, floor);
        ConnectOptions options;
        options.reconnectAttempts = 1;
        room->connect("wss://media.example", "jwt", options, [this](MediaResult<void> r) { joined = r; });
        // Until `drain` runs, the request stays queued in the client, and `seen` would find
        // nothing.
        client->drain();
        auto sent = core.seen(R::kConnect);
        ASSERT_EQ(sent.size(), 1u);
        proto::FfiEvent e;
        auto* cb = e.mutable_connect();
        // The async id must echo `request_async_id`; it is how the client routes the callback to
        // this room's pending completion.
        cb->set_async_id(sent[0].connect().request_async_id());
        auto* res = cb->mutable_result();
        res->mutable_room()->mutable_handle()->set_id(roomHandle);
        res->mutable_local_participant()->mutable_handle()->set_id(localHandle);
        res->mutable_local_participant()->mutable_info()->set_identity("stage-1");
        auto* p = res->add_participants();
        p->mutable_participant()->mutable_handle()->set_id(boothHandle);
        auto* info = p->mutable_participant()->mutable_info();
        info->set_identity("booth-en");
        info->set_sid("PA_b");
        (*info->mutable_attributes())["zrv.language"] = "en";
        auto* pub = p->add_publications();
        pub->mutable_handle()->set_id(publicationHandle);
        pub->mutable_info()->set_sid("TR_1");
        pub->mutable_info()->set_name("translation-en");
        pub->mutable_info()->set_kind(proto::KIND_AUDIO);
        pub->mutable_info()->set_muted(false);
        // `inject` goes through the client's entry point synchronously, so `joined` is set by the
        // time it returns.
        inject(*client, e);
        ASSERT_TRUE(joined && joined->ok());
    }

    // Pre-filled with this room's handle so the room claims the event; an event with any other
    // handle reaches no room.
    proto::FfiEvent roomEvent() {
        proto::FfiEvent e;
        e.mutable_room_event()->set_room_handle(roomHandle);
        return e;
    }

    // The given track handle becomes the subscribed track's handle; tests later check that it is
    // dropped exactly once.
    void subscribeBooth(std::uint64_t trackHandle) {
        auto e = roomEvent();
        auto* s = e.mutable_room_event()->mutable_track_subscribed();
        s->set_participant_identity("booth-en");
        s->mutable_track()->mutable_handle()->set_id(trackHandle);
        s->mutable_track()->mutable_info()->set_sid("TR_1");
        s->mutable_track()->mutable_info()->set_name("translation-en");
        s->mutable_track()->mutable_info()->set_kind(proto::KIND_AUDIO);
        inject(*client, e);
    }

    ScriptedCore& core = ScriptedCore::instance();
    std::unique_ptr<FfiClient> client;
    std::shared_ptr<FloorAudio> floor = std::make_shared<FloorAudio>();
    std::shared_ptr<Log> listener;
    std::shared_ptr<LkRoom> room;
    std::optional<MediaResult<void>> joined;
    // Fixed, distinct handles for the joined room. Handles the scripted core creates itself come
    // from its `nextHandle` counter.
    const std::uint64_t roomHandle = 11, localHandle = 12, boothHandle = 13, publicationHandle = 14;
};

TEST_F(LiveKitRoomTest, JoinSendsTheOptionsTheCoreTakesKeepsTheRoomAndDropsWhatItDoesNotNeed) {
    join();
    EXPECT_TRUE(core.initialized);
    EXPECT_TRUE(core.captureLogs);
    auto c = core.seen(R::kConnect).at(0).connect();
    EXPECT_EQ(c.url(), "wss://media.example");
    EXPECT_EQ(c.token(), "jwt");
    // Expected connect options: auto-subscribe on, a 10000 ms timeout, all ICE transports, and no
    // ICE servers.
    EXPECT_TRUE(c.options().auto_subscribe());
    EXPECT_EQ(c.options().connect_timeout_ms(), 10000u);
    EXPECT_EQ(c.options().rtc_config().ice_transport_type(), proto::TRANSPORT_ALL);
    EXPECT_EQ(c.options().rtc_config().ice_servers_size(), 0);
    // The room must tell the core exactly once that it is ready for events, naming its own handle.
    auto ready = core.seen(R::kReadyForRoomEvent);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].ready_for_room_event().room_handle(), roomHandle);

    // The booth's participant and publication handles are dropped once their info has been copied
    // into our types. The room handle is kept until disconnect.
    EXPECT_EQ(core.dropped(boothHandle), 1);
    EXPECT_EQ(core.dropped(publicationHandle), 1);
    EXPECT_EQ(core.dropped(roomHandle), 0);
    EXPECT_EQ(room->localParticipant().identity, "stage-1");
    auto remotes = room->remoteParticipants();
    ASSERT_EQ(remotes.size(), 1u);
    EXPECT_EQ(remotes[0].info.attributes.at("zrv.language"), "en");
    ASSERT_EQ(remotes[0].publications.size(), 1u);
    EXPECT_EQ(remotes[0].publications[0].name, "translation-en");

    bool left = false;
    room->disconnect([&](MediaResult<void> r) { left = r.ok(); });
    // Two disconnects in a row must produce only one `kDisconnect` request; the second call waits
    // on the first.
    room->disconnect([&](MediaResult<void>) {}); // joins the one in flight
    client->drain();
    auto d = core.seen(R::kDisconnect);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].disconnect().reason(), proto::CLIENT_INITIATED);
    proto::FfiEvent done;
    done.mutable_disconnect()->set_async_id(d[0].disconnect().request_async_id());
    // When the disconnect callback arrives, the first completion fires and the room and local
    // participant handles are dropped.
    inject(*client, done);
    EXPECT_TRUE(left);
    EXPECT_EQ(core.dropped(roomHandle), 1);
    EXPECT_EQ(core.dropped(localHandle), 1);
}

TEST_F(LiveKitRoomTest, RoomEventsDecodeIntoOurTypes) {
    join();
    subscribeBooth(21);
    auto e = roomEvent();
    e.mutable_room_event()->mutable_track_muted()->set_participant_identity("booth-en");
    e.mutable_room_event()->mutable_track_muted()->set_track_sid("TR_1");
    inject(*client, e);
    e = roomEvent();
    auto* a = e.mutable_room_event()->mutable_participant_attributes_changed();
    a->set_participant_identity("booth-en");
    auto* kv = a->add_attributes();
    kv->set_key("zrv.language");
    kv->set_value("fr");
    inject(*client, e);
    e = roomEvent();
    e.mutable_room_event()->mutable_connection_quality_changed()->set_participant_identity("stage-1");
    e.mutable_room_event()->mutable_connection_quality_changed()->set_quality(proto::QUALITY_LOST);
    inject(*client, e);
    e = roomEvent();
    e.mutable_room_event()->mutable_connection_quality_changed()->set_participant_identity("booth-en");
    e.mutable_room_event()->mutable_connection_quality_changed()->set_quality(proto::QUALITY_EXCELLENT);
    inject(*client, e);
    e = roomEvent();
    e.mutable_room_event()->mutable_track_unsubscribed()->set_participant_identity("booth-en");
    e.mutable_room_event()->mutable_track_unsubscribed()->set_track_sid("TR_1");
    inject(*client, e);
    e = roomEvent();
    // A `CONN_RECONNECTING` state change followed by a `reconnecting` event yields just one "state
    // 2" line.
    e.mutable_room_event()->mutable_connection_state_changed()->set_state(proto::CONN_RECONNECTING);
    inject(*client, e);
    e = roomEvent();
    e.mutable_room_event()->mutable_reconnecting(); // the same change again: reported once
    inject(*client, e);
    e = roomEvent();
    // The expected lines contain no separate disconnected line here. The state is reported only
    // when the `disconnected` event brings its reason, as "state 0 duplicateIdentity".
    e.mutable_room_event()->mutable_connection_state_changed()->set_state(proto::CONN_DISCONNECTED);
    inject(*client, e); // waits for the reason
    e = roomEvent();
    e.mutable_room_event()->mutable_disconnected()->set_reason(proto::DUPLICATE_IDENTITY);
    inject(*client, e);
    auto other = roomEvent();
    other.mutable_room_event()->set_room_handle(99); // another room's event reaches nobody
    // Handle 77 belongs to no room's event, so the client itself must drop it.
    other.mutable_room_event()->mutable_track_subscribed()->mutable_track()->mutable_handle()->set_id(77);
    inject(*client, other);

    EXPECT_EQ(listener->lines, (std::vector<std::string>{
                                   "subscribed booth-en translation-en TR_1 audio",
                                   "mute booth-en TR_1 on",
                                   "quality stage-1 local 1",
                                   "quality booth-en 4",
                                   "unsubscribed booth-en TR_1",
                                   "state 2",
                                   "state 0 duplicateIdentity",
                               }));
    EXPECT_EQ(listener->lastRoom, room);
    EXPECT_EQ(room->remoteParticipants().at(0).info.attributes.at("zrv.language"), "fr");
    EXPECT_EQ(room->connectionState(), ConnectionState::disconnected);
    EXPECT_EQ(core.dropped(77), 1) << "an unclaimed track handle is freed";
    // Clearing the log releases the last reference to the subscribed track, and its handle 21 must
    // be dropped then.
    listener->subscribed.clear(); // the track goes with its last holder
    EXPECT_EQ(core.dropped(21), 1);
}

TEST_F(LiveKitRoomTest, RenderersGetDecodedPcmAndEveryFrameHandleIsDroppedOnce) {
    join();
    subscribeBooth(21);
    auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(listener->subscribed.at(0).track);
    ASSERT_TRUE(track);
    auto renderer = std::make_shared<Recorder>();
    track->addRenderer(renderer);
    // The same renderer added twice opens only one audio stream, and a single `removeRenderer`
    // below ends it. So a renderer is held once, not counted.
    track->addRenderer(renderer);
    auto streams = core.seen(R::kNewAudioStream);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].new_audio_stream().track_handle(), 21u);
    EXPECT_EQ(streams[0].new_audio_stream().sample_rate(), 48000u);
    EXPECT_EQ(streams[0].new_audio_stream().num_channels(), 1u);
    std::uint64_t stream = core.nextHandle - 2; // the stream, then the response buffer

    std::vector<std::int16_t> pcm{1, -2, 3, -4};
    // Each frame points its `data_ptr` at the test's own `pcm` buffer. The renderer must get those
    // four samples, and the frame handle must be dropped after rendering.
    auto frame = [&](std::uint64_t frameHandle) {
        proto::FfiEvent e;
        auto* s = e.mutable_audio_stream_event();
        s->set_stream_handle(stream);
        auto* f = s->mutable_frame_received()->mutable_frame();
        f->mutable_handle()->set_id(frameHandle);
        f->mutable_info()->set_data_ptr(reinterpret_cast<std::uint64_t>(pcm.data()));
        f->mutable_info()->set_num_channels(1);
        f->mutable_info()->set_sample_rate(48000);
        f->mutable_info()->set_samples_per_channel(4);
        inject(*client, e);
    };
    frame(31);
    EXPECT_EQ(renderer->samples, pcm);
    EXPECT_EQ(renderer->rate, 48000);
    EXPECT_EQ(core.dropped(31), 1);

    track->removeRenderer(renderer);
    EXPECT_EQ(core.dropped(stream), 1) << "the last renderer ends the stream";
    // The stream has ended, so this frame is not rendered, but its handle must still be dropped
    // exactly once.
    frame(32); // a frame already on its way
    EXPECT_EQ(renderer->samples.size(), 4u);
    EXPECT_EQ(core.dropped(32), 1);
}

TEST_F(LiveKitRoomTest, FloorAudioReachesThePublishedSourceAsTenMillisecondFrames) {
    std::vector<std::vector<std::int16_t>> captured;
    // The samples are copied inside the request call, since `data_ptr` is only known to point at
    // live memory while the request is being made. Returning `nullopt` lets the scripted core
    // answer in its own way.
    core.answer = [&](const proto::FfiRequest& req) -> std::optional<proto::FfiResponse> {
        if (req.has_capture_audio_frame()) {
            const auto& b = req.capture_audio_frame().buffer();
            auto* p = reinterpret_cast<const std::int16_t*>(b.data_ptr());
            captured.emplace_back(p, p + b.samples_per_channel());
            EXPECT_EQ(b.sample_rate(), 48000u);
        }
        return std::nullopt;
    };
    join();
    std::shared_ptr<LocalAudioTrack> track;
    room->createAudioTrack("floor-audio", AudioCaptureOptions{},
                           [&](MediaResult<std::shared_ptr<LocalAudioTrack>> r) { track = r.value(); });
    client->drain();
    ASSERT_TRUE(track);
    auto source = core.seen(R::kNewAudioSource).at(0).new_audio_source();
    EXPECT_EQ(source.type(), proto::AUDIO_SOURCE_NATIVE);
    // The native source is expected with echo cancellation, noise suppression and auto gain all
    // turned off, at 48 kHz mono.
    EXPECT_FALSE(source.options().echo_cancellation() || source.options().noise_suppression() ||
                 source.options().auto_gain_control());
    EXPECT_EQ(source.sample_rate(), 48000u);
    EXPECT_EQ(source.num_channels(), 1u);

    std::vector<float> buffer(1024, 0.5f);
    floor->push(buffer.data(), buffer.size(), 48000); // not published yet: dropped
    EXPECT_TRUE(captured.empty());

    std::optional<MediaResult<void>> published;
    room->publishAudio(track, AudioPublishOptions{}, [&](MediaResult<void> r) { published = r; });
    client->drain();
    auto publish = core.seen(R::kPublishTrack).at(0).publish_track();
    EXPECT_EQ(publish.local_participant_handle(), localHandle);
    // Expected publish options: 128 kbit/s, no DTX, RED on, stream "stage", no preconnect buffer,
    // and the microphone as source.
    EXPECT_EQ(publish.options().audio_encoding().max_bitrate(), 128000u);
    EXPECT_FALSE(publish.options().dtx());
    EXPECT_TRUE(publish.options().red());
    EXPECT_EQ(publish.options().stream(), "stage");
    EXPECT_FALSE(publish.options().preconnect_buffer());
    EXPECT_EQ(publish.options().source(), proto::SOURCE_MICROPHONE);
    proto::FfiEvent e;
    e.mutable_publish_track()->set_async_id(publish.request_async_id());
    e.mutable_publish_track()->mutable_publication()->mutable_handle()->set_id(41);
    e.mutable_publish_track()->mutable_publication()->mutable_info()->set_sid("TR_floor");
    inject(*client, e);
    ASSERT_TRUE(published && published->ok());
    EXPECT_EQ(track->sid(), "TR_floor");
    // Only the publication's sid is kept, and handle 41 is dropped once it has been read.
    EXPECT_EQ(core.dropped(41), 1);

    floor->push(buffer.data(), buffer.size(), 48000);
    // 0.5 × 32767 = 16383.5, which becomes 16383 in each sample of the first frame.
    ASSERT_EQ(captured.size(), 2u); // 1024 = 2 × 480 + 64 carried over
    EXPECT_EQ(captured[0], std::vector<std::int16_t>(480, 16383));
    // The 64 carried samples plus 416 new ones make exactly 480, so exactly one more frame goes
    // out.
    floor->push(buffer.data(), 416, 48000);
    EXPECT_EQ(captured.size(), 3u);

    captured.clear();
    std::vector<float> at44(4410, 0.25f);
    // Two pushes are 200 ms in all, about 9600 samples, or 20 frames at 48 kHz. The lower bound of
    // 8 leaves room for resampler delay. Every frame must still hold exactly 480 samples.
    floor->push(at44.data(), at44.size(), 44100); // 100 ms at 44.1 kHz, resampled to 48 kHz
    floor->push(at44.data(), at44.size(), 44100);
    EXPECT_GE(captured.size(), 8u);
    EXPECT_LE(captured.size(), 20u);
    for (auto& c : captured) EXPECT_EQ(c.size(), 480u);
}

TEST_F(LiveKitRoomTest, CameraFramesAreCopiedIntoTightPlanesAndStatisticsArriveOnTheNextRead) {
    std::vector<std::uint8_t> copied;
    // The UV component must start exactly where Y ends in one contiguous buffer, so `data_ptr`
    // plus the first component's size addresses it.
    core.answer = [&](const proto::FfiRequest& req) -> std::optional<proto::FfiResponse> {
        if (req.has_capture_video_frame()) {
            const auto& b = req.capture_video_frame().buffer();
            EXPECT_EQ(b.type(), proto::NV12);
            EXPECT_EQ(b.components_size(), 2);
            auto* p = reinterpret_cast<const std::uint8_t*>(b.data_ptr());
            copied.assign(p, p + b.components(0).size() + b.components(1).size());
            EXPECT_EQ(b.components(1).data_ptr(), b.data_ptr() + b.components(0).size());
        }
        return std::nullopt;
    };
    join();
    std::shared_ptr<LocalVideoTrack> track;
    room->createVideoTrack("floor-video", VideoTrackOptions{},
                           [&](MediaResult<std::shared_ptr<LocalVideoTrack>> r) { track = r.value(); });
    client->drain();
    ASSERT_TRUE(track);
    auto source = core.seen(R::kNewVideoSource).at(0).new_video_source();
    EXPECT_EQ(source.resolution().width(), 1920u);
    EXPECT_EQ(source.resolution().height(), 1080u);
    EXPECT_EQ(core.seen(R::kCreateVideoTrack).at(0).create_video_track().name(), "floor-video");

    // 4×2 NV12 with a padded stride of 6: Y rows "abcd", "efgh"; one UV row "uvwx".
    std::vector<std::uint8_t> y{'a', 'b', 'c', 'd', 0, 0, 'e', 'f', 'g', 'h', 0, 0};
    std::vector<std::uint8_t> uv{'u', 'v', 'w', 'x', 0, 0};
    VideoFrameView frame;
    frame.width = 4;
    frame.height = 2;
    frame.planes[0] = y.data();
    frame.planes[1] = uv.data();
    frame.strides[0] = 6;
    frame.strides[1] = 6;
    frame.timestampUs = 1234;
    track->capturer()->capture(frame);
    // The stride padding is dropped: 4 × 2 Y bytes followed by 4 UV bytes, 12 bytes in total.
    EXPECT_EQ(std::string(copied.begin(), copied.end()), "abcdefghuvwx");
    EXPECT_EQ(core.seen(R::kCaptureVideoFrame).at(0).capture_video_frame().timestamp_us(), 1234);

    // The first read returns nothing and starts a fetch. A second read while that fetch is
    // outstanding must not send another `kGetStats`.
    EXPECT_FALSE(track->statistics());
    EXPECT_FALSE(track->statistics()); // one refresh at a time
    auto asked = core.seen(R::kGetStats);
    ASSERT_EQ(asked.size(), 1u);
    proto::FfiEvent e;
    auto* cb = e.mutable_get_stats();
    cb->set_async_id(asked[0].get_stats().request_async_id());
    auto* pair = cb->add_stats()->mutable_candidate_pair();
    pair->mutable_rtc()->set_id("CP1");
    pair->mutable_rtc()->set_timestamp(1000);
    pair->mutable_candidate_pair()->set_current_round_trip_time(0.042);
    auto* transport = cb->add_stats()->mutable_transport();
    transport->mutable_rtc()->set_id("T1");
    transport->mutable_transport()->set_selected_candidate_pair_id("CP1");
    auto* remote = cb->add_stats()->mutable_remote_inbound_rtp();
    remote->mutable_rtc()->set_id("RI");
    remote->mutable_rtc()->set_timestamp(900);
    inject(*client, e);
    // Once the callback has been decoded, the next read returns the cached values.
    auto stats = track->statistics();
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->candidatePairs.size(), 1u);
    EXPECT_EQ(stats->candidatePairs[0].id, "CP1");
    EXPECT_EQ(stats->candidatePairs[0].timestamp, 1000);
    EXPECT_EQ(stats->candidatePairs[0].currentRoundTripTime, 0.042);
    EXPECT_EQ(stats->transports.at(0).selectedCandidatePairId, "CP1");
    EXPECT_EQ(stats->remoteInbound.at(0).timestamp, 900);
    EXPECT_FALSE(stats->remoteInbound.at(0).roundTripTime) << "absent on the wire is no value";
}

TEST_F(LiveKitRoomTest, ACallbackBeforeTheResponseStillFindsItsWaiterAndDisposalFailsThePendingOnes) {
    // The core answers the connect inside the request call, before the response is read.
    core.answer = [&](const proto::FfiRequest& req) -> std::optional<proto::FfiResponse> {
        if (req.has_connect()) {
            proto::FfiEvent e;
            e.mutable_connect()->set_async_id(req.connect().request_async_id());
            e.mutable_connect()->set_error("engine: signal failure: client error: 401 Unauthorized");
            std::string bytes;
            e.SerializePartialToString(&bytes);
            FfiClient::entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        return std::nullopt;
    };
    // An empty weak listener and a null floor: nothing in this test listens or captures.
    auto r = std::make_shared<LkRoom>(*client, std::weak_ptr<RoomListener>(), nullptr);
    std::optional<MediaResult<void>> result;
    r->connect("wss://h", "t", {}, [&](MediaResult<void> x) { result = x; });
    client->drain();
    ASSERT_TRUE(result && result->error());
    EXPECT_EQ(result->error()->kind(), MediaErrorKind::validation);

    core.answer = nullptr;
    std::optional<MediaResult<void>> pending;
    auto second = std::make_shared<LkRoom>(*client, std::weak_ptr<RoomListener>(), nullptr);
    second->connect("wss://h", "t", {}, [&](MediaResult<void> x) { pending = x; });
    // Destroying the client must fail the join still in flight with `cancelled`, and dispose of
    // the core once.
    client.reset(); // disposal: the join never answered
    ASSERT_TRUE(pending && pending->error());
    EXPECT_EQ(pending->error()->kind(), MediaErrorKind::cancelled);
    EXPECT_EQ(core.disposals, 1);
    // The rooms outlive their client here; releasing them afterwards must not touch it.
    second.reset();
    r.reset();
}

TEST_F(LiveKitRoomTest, CaptureAndCoreThreadsMeetAPublishAndADropWithoutHarm) {
    std::atomic<int> frames{0};
    core.answer = [&](const proto::FfiRequest& req) -> std::optional<proto::FfiResponse> {
        if (req.has_capture_audio_frame()) ++frames;
        return std::nullopt;
    };
    join();
    subscribeBooth(21);
    auto remote = std::dynamic_pointer_cast<RemoteAudioTrack>(listener->subscribed.at(0).track);
    std::shared_ptr<LocalAudioTrack> track;
    room->createAudioTrack("floor-audio", AudioCaptureOptions{},
                           [&](MediaResult<std::shared_ptr<LocalAudioTrack>> r) { track = r.value(); });
    client->drain();
    room->publishAudio(track, AudioPublishOptions{}, [](MediaResult<void>) {});
    client->drain();
    proto::FfiEvent e;
    e.mutable_publish_track()->set_async_id(core.seen(R::kPublishTrack).at(0).publish_track().request_async_id());
    e.mutable_publish_track()->mutable_publication()->mutable_info()->set_sid("TR_floor");
    inject(*client, e);

    std::atomic<bool> stop{false};
    // Pushes 10 ms of 44.1 kHz audio over and over, racing the core thread's frame deliveries and
    // the drop below.
    std::thread capture([&] { // the capture queue
        std::vector<float> buffer(441, 0.1f);
        while (!stop) floor->push(buffer.data(), buffer.size(), 44100);
    });
    // Each add and remove pair opens and ends a stream, so the newest handle keeps changing.
    std::thread renderers([&] { // the link attaching and detaching returns
        auto r = std::make_shared<Recorder>();
        while (!stop) {
            remote->addRenderer(r);
            remote->removeRenderer(r);
        }
    });
    // On a loaded host the capture thread may start late: the floor reaches the source before the drop.
    // Bounded, so that a floor that never reaches it fails here instead of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (frames.load() == 0) {
        stop = true;
        capture.join();
        renderers.join();
        FAIL() << "the floor never reached the core's source";
    }
    std::vector<std::int16_t> pcm(480, 5);
    const std::uint64_t kFrames = 1'000'000'000; // far above the scripted core's own handles
    for (int i = 0; i < 200; ++i) { // frames from the core for whatever stream exists
        proto::FfiEvent f;
        auto* a = f.mutable_audio_stream_event();
        {
            std::lock_guard lock(core.mutex); // the capture thread allocates handles meanwhile
            // The newest handle may be a stream or anything else. Frames for handles that are not
            // a live stream must still have their handles dropped.
            a->set_stream_handle(core.nextHandle - 1);
        }
        auto* fr = a->mutable_frame_received()->mutable_frame();
        fr->mutable_handle()->set_id(kFrames + i);
        fr->mutable_info()->set_data_ptr(reinterpret_cast<std::uint64_t>(pcm.data()));
        fr->mutable_info()->set_num_channels(1);
        fr->mutable_info()->set_sample_rate(48000);
        fr->mutable_info()->set_samples_per_channel(480);
        inject(*client, f);
        // Answer the floor's captures, as the core paces them.
        for (auto& r : core.seen(R::kCaptureAudioFrame)) {
            proto::FfiEvent done;
            done.mutable_capture_audio_frame()->set_async_id(r.capture_audio_frame().request_async_id());
            std::string bytes;
            done.SerializePartialToString(&bytes);
            FfiClient::entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        // Halfway through the deliveries, the room drops with `SIGNAL_CLOSE` while both threads
        // are still running.
        if (i == 100) {
            auto drop = roomEvent();
            drop.mutable_room_event()->mutable_disconnected()->set_reason(proto::SIGNAL_CLOSE);
            inject(*client, drop);
        }
    }
    stop = true;
    capture.join();
    renderers.join();
    client->drain();
    // After the drop, the floor must be detached from the source, so a 100 ms push adds no
    // capture.
    int before = frames;
    std::vector<float> late(4800, 0.1f);
    floor->push(late.data(), late.size(), 48000);
    EXPECT_EQ(frames.load(), before) << "after the drop the floor reaches no source";
    for (int i = 0; i < 200; ++i) EXPECT_EQ(core.dropped(kFrames + i), 1) << i;
}

// Records the engine room's disconnects, with their error kind when there is one, and its
// reconnecting notices.
struct EngineLog : EngineRoomListener {
    std::vector<std::string> lines;
    void disconnected(const std::optional<MediaError>& reason) override {
        lines.push_back("disconnected" + (reason ? " " + std::string(toString(reason->kind())) : ""));
    }
    void reconnecting() override { lines.push_back("reconnecting"); }
};

TEST_F(LiveKitRoomTest, TheEngineRoomJoinsWithoutSubscribingPublishesItsSourcesAndReportsDrops) {
    auto log = std::make_shared<EngineLog>();
    auto engine = std::make_shared<LkEngineRoom>(*client, log);
    std::optional<MediaResult<void>> connected;
    engine->connect("wss://media.example", "jwt", EngineConnectOptions{}, [&](MediaResult<void> r) { connected = r; });
    client->drain();
    auto c = core.seen(R::kConnect).at(0).connect();
    // Unlike `LkRoom`, the engine room joins with auto-subscribe turned off.
    EXPECT_FALSE(c.options().auto_subscribe());
    proto::FfiEvent e;
    e.mutable_connect()->set_async_id(c.request_async_id());
    auto* res = e.mutable_connect()->mutable_result();
    res->mutable_room()->mutable_handle()->set_id(roomHandle);
    res->mutable_local_participant()->mutable_handle()->set_id(localHandle);
    auto* p = res->add_participants()->mutable_participant();
    p->mutable_handle()->set_id(boothHandle);
    p->mutable_info()->set_identity("listener-a");
    p->mutable_info()->set_metadata(R"({"language":"it"})");
    inject(*client, e);
    ASSERT_TRUE(connected && connected->ok());

    // The third argument becomes `queue_size_ms`, 100 here.
    auto source = LkAudioSource::create(*client, 48000, 1, 100, AudioCaptureOptions{});
    EXPECT_EQ(core.seen(R::kNewAudioSource).at(0).new_audio_source().queue_size_ms(), 100u);
    // The scripted core hands out the next handle to the audio track created while publishing, so
    // this predicts that track's handle.
    std::uint64_t trackHandle = core.nextHandle; // the next handle the scripted core gives out
    std::optional<MediaResult<void>> published;
    engine->publishAudioTrack("external-it", source, EnginePublishOptions{}, [&](MediaResult<void> r) { published = r; });
    client->drain();
    EXPECT_EQ(core.seen(R::kCreateAudioTrack).at(0).create_audio_track().name(), "external-it");
    EXPECT_EQ(core.seen(R::kCreateAudioTrack).at(0).create_audio_track().source_handle(), source->handle());
    auto publish = core.seen(R::kPublishTrack).at(0).publish_track();
    EXPECT_EQ(publish.options().source(), proto::SOURCE_MICROPHONE);
    EXPECT_EQ(publish.options().stream(), "stage");
    EXPECT_FALSE(publish.options().dtx());
    EXPECT_EQ(publish.options().audio_encoding().max_bitrate(), 128000u);
    proto::FfiEvent failed;
    failed.mutable_publish_track()->set_async_id(publish.request_async_id());
    // A publish error text completes the publish with an error. The track stays with the room and
    // is dropped at disconnect, as checked below.
    failed.mutable_publish_track()->set_error("track publication timed out");
    inject(*client, failed);
    ASSERT_TRUE(published && published->error());

    auto people = engine->remoteParticipants();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].identity, "listener-a");
    // The metadata is kept as the raw JSON string, without being parsed.
    EXPECT_EQ(people[0].metadata, R"({"language":"it"})");

    auto ev = roomEvent();
    ev.mutable_room_event()->mutable_participant_metadata_changed()->set_participant_identity("listener-a");
    ev.mutable_room_event()->mutable_participant_metadata_changed()->set_metadata(R"({"language":"en"})");
    inject(*client, ev);
    EXPECT_EQ(engine->remoteParticipants().at(0).metadata, R"({"language":"en"})");
    ev = roomEvent();
    ev.mutable_room_event()->mutable_connection_state_changed()->set_state(proto::CONN_RECONNECTING);
    inject(*client, ev);
    ev = roomEvent();
    ev.mutable_room_event()->mutable_disconnected()->set_reason(proto::SERVER_SHUTDOWN);
    inject(*client, ev);
    // The metadata change logs nothing. Only the reconnect and the `SERVER_SHUTDOWN` drop appear.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"reconnecting", "disconnected serverShutdown"}));

    std::optional<MediaResult<void>> left;
    engine->disconnect([&](MediaResult<void> r) { left = r; });
    client->drain();
    proto::FfiEvent done;
    done.mutable_disconnect()->set_async_id(core.seen(R::kDisconnect).at(0).disconnect().request_async_id());
    inject(*client, done);
    ASSERT_TRUE(left && left->ok());
    EXPECT_EQ(core.dropped(trackHandle), 1) << "the engine's tracks go with the room";
    std::uint64_t sourceHandle = source->handle();
    source->close();
    source->close();
    // Closing twice must still drop the source handle only once.
    EXPECT_EQ(core.dropped(sourceHandle), 1);
}

TEST(LiveKitErrors, ConnectErrorTextsMapToKinds) {
    struct Row {
        const char* text;
        MediaErrorKind kind;
    } rows[] = {
        {"engine: signal failure: transport connection error: IO error: Connection refused (os error 111)",
         MediaErrorKind::network},
        {"engine: signal failure: client error: 401 Unauthorized - invalid token", MediaErrorKind::validation},
        {"engine: signal failure: client error: 403 Forbidden", MediaErrorKind::insufficientPermissions},
        {"engine: signal failure: ws failure: connection timed out", MediaErrorKind::timedOut},
        {"engine: connection timeout", MediaErrorKind::timedOut},
        {"something else", MediaErrorKind::network},
    };
    // Errors are matched on the text of the core's message; any text that is not recognised falls
    // back to `network`.
    for (const auto& row : rows) EXPECT_EQ(connectError(row.text).kind(), row.kind) << row.text;
}

TEST(LiveKitErrors, DisconnectReasonsMapToKinds) {
    using namespace livekit::proto;
    struct Row {
        DisconnectReason reason;
        std::optional<MediaErrorKind> kind;
    } rows[] = {
        {UNKNOWN_REASON, std::nullopt},
        {CLIENT_INITIATED, std::nullopt},
        {DUPLICATE_IDENTITY, MediaErrorKind::duplicateIdentity},
        {PARTICIPANT_REMOVED, MediaErrorKind::participantRemoved},
        {ROOM_DELETED, MediaErrorKind::roomDeleted},
        {ROOM_CLOSED, MediaErrorKind::roomDeleted},
        {SERVER_SHUTDOWN, MediaErrorKind::serverShutdown},
        {STATE_MISMATCH, MediaErrorKind::stateMismatch},
        {JOIN_FAILURE, MediaErrorKind::joinFailure},
        {SIGNAL_CLOSE, MediaErrorKind::network},
        {MIGRATION, MediaErrorKind::network},
        {CONNECTION_TIMEOUT, MediaErrorKind::timedOut},
        {MEDIA_FAILURE, MediaErrorKind::webRTC},
        {SIP_TRUNK_FAILURE, MediaErrorKind::other},
        {AGENT_ERROR, MediaErrorKind::other},
    };
    for (const auto& row : rows) {
        auto e = disconnectError(row.reason);
        // `UNKNOWN_REASON` and `CLIENT_INITIATED` must give no error at all. `ROOM_CLOSED` shares
        // `roomDeleted`, and `SIGNAL_CLOSE` and `MIGRATION` both count as `network`.
        EXPECT_EQ(e ? std::optional(e->kind()) : std::nullopt, row.kind) << DisconnectReason_Name(row.reason);
    }
}

} // namespace
} // namespace qv::lk
