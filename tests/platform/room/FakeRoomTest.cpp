// The fakes other areas test against, and awaiting a media operation from a task.
#include "core/VirtualExecutor.h"
#include "fakes/FakeEngineMedia.h"
#include "fakes/FakeRoomClient.h"
#include "platform/room/RoomAwait.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Turns each listener callback into a string, in order of arrival, so a test can compare the whole
// sequence in one check.
struct Recorder : RoomListener {
    std::vector<std::string> events;
    void qualityUpdated(const std::shared_ptr<Room>&, const ParticipantInfo& p, bool local,
                        ConnectionQuality) override {
        events.push_back("quality " + p.identity + (local ? " local" : ""));
    }
    void trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo& p,
                         const RemoteTrackPublication& pub) override {
        events.push_back("subscribed " + p.identity + " " + pub.name + (pub.muted ? " muted" : ""));
    }
    void trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&,
                           const RemoteTrackPublication& pub) override {
        events.push_back("unsubscribed " + pub.sid);
    }
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication& pub,
                     bool muted) override {
        events.push_back("mute " + pub.sid + (muted ? " on" : " off"));
    }
    void connectionStateUpdated(const std::shared_ptr<Room>& room, ConnectionState state,
                                ConnectionState) override {
        // The disconnect error is read from the room when the callback runs, so the string shows
        // what the room holds at the moment it notifies.
        auto e = room->disconnectError();
        events.push_back(std::string("state ") + (state == ConnectionState::disconnected ? "disconnected" : "other") +
                         (e ? " " + std::string(toString(e->kind())) : ""));
    }
};

// A held connect keeps its completion until release. The awaiting task stays suspended until then
// and afterwards sees the released result as a thrown MediaError kind.
TEST(FakeRoom, AwaitedConnectSucceedsOrThrowsItsKindAndHeldOnesWait) {
    VirtualExecutor ex;
    FakeRoomClient client;
    auto listener = std::make_shared<Recorder>();
    auto room = std::static_pointer_cast<FakeRoom>(client.createRoom(listener));
    room->connectOutcome = FakeOutcome::held();
    std::optional<MediaErrorKind> failed;
    bool connected = false;
    auto task = spawn(ex, [&]() -> Task<void> {
        try {
            // awaitMedia gives the start function a Completion. The task resumes only when connect
            // calls that completion.
            co_await awaitMedia<void>([&](Completion<void> done) { room->connect("wss://h", "t", {}, done); });
            connected = true;
        } catch (const MediaError& e) {
            failed = e.kind();
        }
    });
    // Running until idle brings the task to its await point. The connect is held, so nothing has
    // completed and exactly one operation is waiting.
    ex.runUntilIdle();
    EXPECT_FALSE(connected);
    ASSERT_EQ(room->held(), 1u);
    // Releasing with a validation error completes the await with that error. awaitMedia throws it
    // as a MediaError and the catch records its kind.
    room->release(MediaError(MediaErrorKind::validation, "401"));
    ex.runUntilIdle();
    EXPECT_EQ(failed, MediaErrorKind::validation);
    EXPECT_EQ(room->connects.at(0).url, "wss://h");
}

// A bounded media wait, however it ends, leaves no timer and no cancellation waker behind: an early
// completion does not keep its task's resumer for the length of the bound, and a start that throws
// after the client took the completion cannot be resumed by the bound or by the late completion.
TEST(FakeRoom, BoundedAwaitLeavesNothingArmedOnAnyWayOut) {
    // One way for a bounded connect to end: the fake's connect outcome, whether the start function
    // throws after handing off its completion, an action run between the two idle runs, and the
    // outcome text the task must record.
    struct Ending {
        const char* name;
        FakeOutcome connect;
        bool throwsAfterStarting;
        std::function<void(VirtualExecutor&, TaskHandle<void>&)> meanwhile;
        std::string outcome;
    };
    auto nothing = [](VirtualExecutor&, TaskHandle<void>&) {};
    // "times out" advances exactly the 10-second bound. The other held cases end by the start
    // function throwing or by a cancel.
    const Ending endings[] = {
        {"completes early", FakeOutcome::succeed(), false, nothing, "done"},
        {"fails early", FakeOutcome::fail(MediaErrorKind::network), false, nothing, "network"},
        {"start throws", FakeOutcome::held(), true, nothing, "std::bad_alloc"},
        {"times out", FakeOutcome::held(), false, [](VirtualExecutor& ex, TaskHandle<void>&) { ex.advance(10s); },
         "timedOut"},
        {"cancelled", FakeOutcome::held(), false, [](VirtualExecutor&, TaskHandle<void>& t) { t.cancel(); },
         "cancelled"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        VirtualExecutor ex;
        FakeRoomClient client;
        auto listener = std::make_shared<Recorder>();
        auto room = std::static_pointer_cast<FakeRoom>(client.createRoom(listener));
        room->connectOutcome = ending.connect;
        std::string outcome = "waiting";
        auto task = spawn(ex, [&]() -> Task<void> {
            try {
                co_await awaitMedia<void>(
                    [&](Completion<void> done) {
                        room->connect("wss://h", "t", {}, done);
                        // By this point the room has taken the completion and holds it, so a late
                        // release could still try to resume the task.
                        if (ending.throwsAfterStarting) throw std::bad_alloc();
                    },
                    MediaBound{10s, true});
                outcome = "done";
            } catch (const MediaError& e) {
                outcome = toString(e.kind());
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        });
        ex.runUntilIdle();
        ending.meanwhile(ex, task);
        ex.runUntilIdle();
        EXPECT_EQ(outcome, ending.outcome);
        EXPECT_TRUE(task.isFinished());
        // Even the endings that finish early must leave no bound timer armed.
        EXPECT_EQ(ex.pendingTimers(), 0u);

        // Time past the bound, a cancel of the finished task and a release of any held completion
        // come afterwards. None of them may resume the task again or change its recorded outcome.
        ex.advance(30s);
        task.cancel();
        room->release();
        ex.runUntilIdle();
        EXPECT_EQ(outcome, ending.outcome);
    }
}

TEST(FakeRoom, EventsReachTheListenerWithTheRoomsState) {
    FakeRoomClient client;
    auto listener = std::make_shared<Recorder>();
    auto room = std::static_pointer_cast<FakeRoom>(client.createRoom(listener));
    // The language attribute given here is read back from the remote participant list at the end
    // of the test.
    room->addParticipant({"PA_1", "booth-en", "", "", {{"zrv.language", "en"}}});
    // The last argument subscribes the track muted, which the recorder writes as "muted".
    auto track = room->subscribeAudio("booth-en", "translation-en", "TR_1", true);
    room->mute("booth-en", "TR_1", false);
    room->quality("stage-local", ConnectionQuality::lost);
    room->unsubscribe("booth-en", "TR_1");
    // The disconnect carries an error, and the recorder appends that error's kind after the state.
    room->changeState(ConnectionState::disconnected, MediaError(MediaErrorKind::duplicateIdentity, "dup"));
    // The events come in call order. The quality event names a participant that was never added,
    // and the fake reports it as local.
    EXPECT_EQ(listener->events,
              (std::vector<std::string>{"subscribed booth-en translation-en muted", "mute TR_1 off",
                                        "quality stage-local local", "unsubscribed TR_1",
                                        "state disconnected duplicateIdentity"}));
    // booth-en is still a remote participant after its track was unsubscribed.
    auto remotes = room->remoteParticipants();
    ASSERT_EQ(remotes.size(), 1u);
    EXPECT_EQ(remotes[0].info.attributes.at("zrv.language"), "en");
}

TEST(FakeEngineMedia, SourcesRecordAcceptedFramesAndRefuseOtherFormats) {
    FakeEngineMediaClient client;
    auto source = client.createAudioSource({});
    // 480 samples of value 7, which is 10 ms of mono audio at 48000 Hz.
    std::vector<std::int16_t> frame(480, 7);
    int ok = 0, refused = 0;
    auto count = [&](MediaResult<void> r) { r.ok() ? ++ok : ++refused; };
    // Three captures: 48000 Hz is accepted, 44100 Hz is refused, and any capture after close is
    // refused, so ok is 1 and refused is 2.
    source->captureFrame(frame, 48000, 1, count);
    source->captureFrame(frame, 44100, 1, count);
    source->close();
    source->captureFrame(frame, 48000, 1, count);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 2);
    // Only the accepted frame's 480 samples are recorded; refused frames add nothing.
    EXPECT_EQ(client.sources().at(0)->samples().size(), 480u);
}

} // namespace
} // namespace qv
