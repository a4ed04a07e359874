// The room link on fakes and virtual time: supervision, attempts, events and the external attempt.

#include "LinkFixture.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Message expected when an input stops during a session, shared by the in-session and the
// external-source tests.
const char* const kInterrupted = "QL-MAC-202 · Ingresso audio o video interrotto. Riavvia la sorgente prima di ricollegare.";

} // namespace

// Both refusals happen in connect itself. The first platform file is refused with QL-MAC-206. With
// a valid file, a code of only spaces sets a prompt message and leaves the previous code in place.
TEST_F(LinkFixture, ConnectRefusesABadPlatformOrABlankCodeWithoutStarting) {
    writePlatform(R"({"apiURL": "https://platform.example/api", "consoleURL": "https://c.example"})");
    link->setMeetingCode("ABC");
    connectStandard();
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-206"));
    EXPECT_EQ(link->message().toStdString(), "QL-MAC-206 · Configurazione della piattaforma non valida.");
    EXPECT_FALSE(link->sessionActive());

    writePlatform(R"({"apiURL": "http://localhost:8080", "consoleURL": "https://c.example"})");
    link->setMeetingCode("   ");
    connectStandard();
    EXPECT_EQ(link->message().toStdString(), "Inserisci il codice riunione.");
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-206")); // left as it was
    EXPECT_FALSE(link->sessionActive());
    // No request at all shows neither refusal reaches the platform.
    EXPECT_TRUE(platform.calls.empty());
}

// With the sources not ready the attempt makes only the release call, never token, and ends the
// session with QL-MAC-202 instead of counting down.
TEST_F(LinkFixture, SourcesNotReadyEndTheLinkAfterOneRelease) {
    ready = false;
    connectStandard();
    ex.runUntilIdle();
    EXPECT_EQ(platform.endpoints(), (std::vector<std::string>{"release"}));
    EXPECT_EQ(link->status().toStdString(), "Errore · QL-MAC-202");
    EXPECT_EQ(link->message().toStdString(),
              "QL-MAC-202 · Avvia gli ingressi audio e video prima di ricollegare.");
    EXPECT_FALSE(link->sessionActive());
    EXPECT_FALSE(link->busy());
}

// Each case breaks one thing on an otherwise working setup. Every failure here is final, with
// exactly one release, the code in the status and no active session.
TEST_F(LinkFixture, AttemptChecksFailInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(LinkFixture&)> arrange;
        const char* code;
    };
    const Case cases[] = {
        {"undecodable token answer", [](LinkFixture& f) { f.platform.token = R"({"token": 1})"; }, "QL-MAC-299"},
        {"languages changed",
         [](LinkFixture& f) {
             // The token lists only fr, while the fixture's single route is it.
             f.platform.token = f.tokenAnswer("wss://media.example", "tok", R"([{"code":"fr","label":"Francese"}])");
         },
         "QL-MAC-204"},
        {"route beyond the card", [](LinkFixture& f) { f.routes.begin()->second.channel = 9; }, "QL-MAC-205"},
        {"ws address", [](LinkFixture& f) { f.platform.token = f.tokenAnswer("ws://media.example", "tok"); },
         "QL-MAC-206"},
        {"empty token", [](LinkFixture& f) { f.platform.token = f.tokenAnswer("wss://media.example", ""); },
         "QL-MAC-206"},
        {"external without support",
         [](LinkFixture& f) { f.distribution = std::vector<ExternalInput>{{"it", 2, "system"}}; }, "QL-MAC-207"},
        {"return cannot open", [](LinkFixture& f) { f.hardware.component = false; }, "QL-MAC-205"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // reset rebuilds link and fakes, so the release count is per case.
        reset();
        c.arrange(*this);
        connectStandard();
        ex.runUntilIdle();
        EXPECT_EQ(link->errorCode(), std::optional<std::string>(c.code));
        EXPECT_EQ(link->status().toStdString(), std::string("Errore · ") + c.code);
        EXPECT_EQ(platform.count("release"), 1);
        EXPECT_FALSE(link->sessionActive());
    }
}

TEST_F(LinkFixture, StandardAttemptGoesLiveAndKeepsTheHeartbeat) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    ASSERT_TRUE(room);
    ASSERT_EQ(room->connects.size(), 1u);
    EXPECT_EQ(room->connects[0].url, "wss://media.example");
    EXPECT_EQ(room->connects[0].options.reconnectAttempts, 1);
    EXPECT_TRUE(room->connects[0].options.autoSubscribe);
    ASSERT_EQ(room->audioPublishes.size(), 1u);
    EXPECT_EQ(room->audioPublishes[0].second.name, "floor-audio");
    EXPECT_EQ(room->audioPublishes[0].second.stream, "stage");
    EXPECT_EQ(room->audioPublishes[0].second.maxBitrate, 128000);
    ASSERT_EQ(room->videoPublishes.size(), 1u);
    EXPECT_EQ(room->videoPublishes[0].first, "floor-video");

    EXPECT_TRUE(link->connected());
    EXPECT_FALSE(link->busy());
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 1 ritorni alla scheda · audio 128 kbps");
    EXPECT_EQ(link->connectionStarted(), std::optional<double>(1000.0));
    EXPECT_TRUE(link->feed().audioEnabled());
    EXPECT_EQ(link->feed().floorReturnCount(), 1u);

    // First heartbeat about 100 ms after live, then 5 s after the previous answer.
    EXPECT_EQ(platform.count("heartbeat"), 0);
    ex.advance(100ms);
    EXPECT_EQ(platform.count("heartbeat"), 1);
    ASSERT_TRUE(link->audience().snapshot());
    EXPECT_EQ(link->audience().snapshot()->total, 12);
    // The first heartbeat went at 100 ms and was answered at once. 4900 ms more is 5000 ms in all,
    // still short of 5 s after that answer. The extra 200 ms passes it and the second heartbeat
    // goes out.
    ex.advance(4900ms);
    EXPECT_EQ(platform.count("heartbeat"), 1);
    ex.advance(200ms);
    EXPECT_EQ(platform.count("heartbeat"), 2);

    // Disconnect undoes what the session set up: error code, feed audio and returns, audience
    // snapshot and levels. It releases once and disconnects the room at least once.
    auto done = spawn(ex, link->disconnect());
    ex.runUntilIdle();
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(link->message().toStdString(), "Collegamento chiuso. Acquisizioni locali disponibili.");
    EXPECT_EQ(link->errorCode(), std::nullopt);
    EXPECT_EQ(platform.count("release"), 1);
    EXPECT_FALSE(link->feed().audioEnabled());
    EXPECT_EQ(link->feed().floorReturnCount(), 0u);
    EXPECT_FALSE(link->audience().snapshot());
    EXPECT_TRUE(link->levels().values().empty());
    EXPECT_GE(room->disconnects, 1);
}

// A 503 heartbeat is recoverable. The countdown starts at 10 and drops by one per second: 9 after
// 1 s, 1 after 9 s. The retry asks for a second token when it runs out. Setting status 200 before
// that last second lets the second attempt go live and clears the error code.
TEST_F(LinkFixture, RecoverableFailureCountsDownAndRetries) {
    platform.heartbeatStatus = 503;
    connectStandard();
    ex.advance(100ms); // the first heartbeat fails
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-103"));
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 10 s");
    EXPECT_EQ(link->retrySeconds(), std::optional<int>(10));
    EXPECT_FALSE(link->busy());
    ex.advance(1000ms);
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 9 s");
    ex.advance(8000ms);
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 1 s");
    EXPECT_EQ(platform.count("token"), 1);
    platform.heartbeatStatus = 200;
    ex.advance(1000ms);
    EXPECT_EQ(platform.count("token"), 2);
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_EQ(link->errorCode(), std::nullopt);
}

TEST_F(LinkFixture, ReconnectNowCutsTheCountdownAndDisconnectEndsIt) {
    platform.heartbeatStatus = 503;
    connectStandard();
    ex.advance(100ms);
    ex.advance(2000ms);
    EXPECT_EQ(platform.count("token"), 1);
    // Two seconds into the countdown, reconnectNow brings the second token request within 100 ms
    // instead of waiting the remaining eight.
    link->reconnectNow();
    ex.advance(100ms);
    EXPECT_EQ(platform.count("token"), 2);

    ex.advance(100ms); // second attempt's heartbeat fails too: countdown again
    EXPECT_TRUE(link->retrySeconds());
    // Disconnecting during the second countdown clears the retry and the error code; two releases
    // have been made by the end.
    auto done = spawn(ex, link->disconnect());
    ex.runUntilIdle();
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(link->errorCode(), std::nullopt);
    EXPECT_EQ(link->retrySeconds(), std::nullopt);
    EXPECT_EQ(platform.count("release"), 2);
}

TEST_F(LinkFixture, InputLostWhileLiveEndsWithTheInterruptionFailure) {
    connectStandard();
    ex.runUntilIdle();
    ASSERT_TRUE(link->connected());
    // Losing the input while live ends the session with the QL-MAC-202 interruption message.
    auto lost = spawn(ex, link->inputLost());
    ex.runUntilIdle();
    EXPECT_TRUE(lost.isFinished());
    EXPECT_EQ(link->status().toStdString(), "Errore · QL-MAC-202");
    EXPECT_EQ(link->message().toStdString(), kInterrupted);
    EXPECT_FALSE(link->sessionActive());

    // Without a link both do nothing.
    spawn(ex, link->inputLost());
    spawn(ex, link->disconnect());
    ex.runUntilIdle();
    // The status still showing the error proves the later inputLost and disconnect did not reset
    // it.
    EXPECT_EQ(link->status().toStdString(), "Errore · QL-MAC-202");
}

TEST_F(LinkFixture, ConnectThenDisconnectBeforeTheSupervisorRunsEndsCleanly) {
    connectStandard();
    // Two disconnects are spawned before the executor has run anything. Both complete and only one
    // release is made.
    auto first = spawn(ex, link->disconnect());
    auto second = spawn(ex, link->disconnect());
    ex.runUntilIdle();
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_FALSE(link->sessionActive());
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(platform.count("release"), 1);
}

TEST_F(LinkFixture, BoothPresenceOccupiesReturnsWithinALoopPass) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    // The one route gets one return, so made.at(0) is it.
    auto ret = made.at(0);
    ex.advance(100ms); // the first pass finds no booth
    EXPECT_FALSE(ret.lock()->occupied());
    room->addParticipant({"PA_b", "booth-1", "", "", {{"zrv.language", "it"}}});
    // en matches no route, so this participant never occupies the return.
    room->addParticipant({"PA_l", "listener-1", "", "", {{"zrv.language", "en"}}});
    // Occupancy follows participants present with a matching language attribute, checked on each
    // 100 ms loop pass, and removal frees the return on a later pass.
    ex.advance(100ms);
    EXPECT_TRUE(ret.lock()->occupied());
    room->removeParticipant("booth-1");
    ex.advance(100ms);
    EXPECT_FALSE(ret.lock()->occupied());
}

TEST_F(LinkFixture, TranslationTracksAttachToTheirReturns) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    room->addParticipant({"PA_b", "booth-1", "", "", {{"zrv.language", "it"}}});
    // listener-9 carries the same language attribute as the booth, so only its identity sets it
    // apart.
    room->addParticipant({"PA_x", "listener-9", "", "", {{"zrv.language", "it"}}});

    // Ignored: an attribute for another language, a listener, a video track.
    room->setAttributes("booth-1", {{"zrv.language", "fr"}});
    auto ignored = room->subscribeAudio("booth-1", "translation-it", "TR_0");
    room->subscribeAudio("listener-9", "translation-it", "TR_L");
    room->subscribeVideo("booth-1", "translation-it", "TR_V");
    ex.runUntilIdle();
    // A track named translation-it is ignored while booth-1's attribute says fr, and no return
    // status exists yet.
    EXPECT_TRUE(ignored->renderers().empty());
    EXPECT_TRUE(link->returnStatuses().empty());

    // Once the attribute is back to it, the next subscription attaches with one renderer and the
    // status is reported.
    room->setAttributes("booth-1", {{"zrv.language", "it"}});
    auto first = room->subscribeAudio("booth-1", "translation-it", "TR_1");
    ex.runUntilIdle();
    EXPECT_EQ(first->renderers().size(), 1u);
    EXPECT_EQ(link->returnStatuses().at("it"), "Traduzione ricevuta");

    // A second booth takes the returns; the replaced track's later events change nothing.
    room->addParticipant({"PA_c", "booth-2", "", "", {{"zrv.language", "it"}}});
    auto second = room->subscribeAudio("booth-2", "translation-it", "TR_2");
    ex.runUntilIdle();
    EXPECT_TRUE(first->renderers().empty());
    EXPECT_EQ(second->renderers().size(), 1u);
    room->mute("booth-1", "TR_1", true);
    room->unsubscribe("booth-1", "TR_1");
    ex.runUntilIdle();
    EXPECT_EQ(second->renderers().size(), 1u);
    EXPECT_EQ(link->returnStatuses().at("it"), "Traduzione ricevuta");

    // The status follows the playing track's mute state and falls back to waiting once its track
    // is gone.
    room->mute("booth-2", "TR_2", true);
    ex.runUntilIdle();
    EXPECT_EQ(link->returnStatuses().at("it"), "Microfono spento");
    room->mute("booth-2", "TR_2", false);
    ex.runUntilIdle();
    EXPECT_EQ(link->returnStatuses().at("it"), "Traduzione ricevuta");
    room->unsubscribe("booth-2", "TR_2");
    ex.runUntilIdle();
    EXPECT_TRUE(second->renderers().empty());
    EXPECT_EQ(link->returnStatuses().at("it"), "In attesa");
}

// Two booths of a language: when the one playing goes, the newest still there takes over with its own
// microphone state, however the events interleave (a booth that rejoins after a server restart may
// arrive after its successor and leave before it).
TEST_F(LinkFixture, WhenThePlayingTranslationGoesTheNewestLeftTakesOver) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    auto ret = made.at(0).lock();
    for (const char* booth : {"booth-1", "booth-2", "booth-3"})
        room->addParticipant({std::string("PA_") + booth, booth, "", "", {{"zrv.language", "it"}}});
    auto first = room->subscribeAudio("booth-1", "translation-it", "TR_1");
    auto second = room->subscribeAudio("booth-2", "translation-it", "TR_2");
    auto third = room->subscribeAudio("booth-3", "translation-it", "TR_3");
    room->mute("booth-2", "TR_2", true); // not playing: the status stays
    ex.runUntilIdle();
    EXPECT_EQ(link->returnStatuses().at("it"), "Traduzione ricevuta");
    // TR_3, the newest subscription, is the one playing.
    EXPECT_EQ(third->renderers().size(), 1u);

    const std::vector<float> block(480, 0.5f);
    // Audio queued before TR_3 goes lets the count check below see whether any of it survives the
    // handover.
    ret->ring().append(block.data(), 480, 5760);
    room->unsubscribe("booth-3", "TR_3");
    ex.runUntilIdle();
    EXPECT_TRUE(third->renderers().empty());
    // booth-2 is the newest left and takes over although muted, so the status reports the mute.
    // booth-1 stays detached and the return stays occupied.
    EXPECT_EQ(second->renderers().size(), 1u);
    EXPECT_TRUE(first->renderers().empty());
    EXPECT_EQ(ret->ring().state().count, 0); // nothing of the gone booth plays after it
    EXPECT_EQ(link->returnStatuses().at("it"), "Microfono spento");
    EXPECT_TRUE(ret->occupied());

    room->mute("booth-2", "TR_2", false);
    room->unsubscribe("booth-1", "TR_1"); // older than the one playing: nothing heard changes
    ex.runUntilIdle();
    EXPECT_EQ(second->renderers().size(), 1u);
    EXPECT_EQ(link->returnStatuses().at("it"), "Traduzione ricevuta");

    room->unsubscribe("booth-2", "TR_2");
    ex.runUntilIdle();
    // With every booth gone the status returns to waiting.
    EXPECT_TRUE(second->renderers().empty());
    EXPECT_EQ(link->returnStatuses().at("it"), "In attesa");
}

TEST_F(LinkFixture, QualityOnlyFollowsTheLocalParticipant) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    room->addParticipant({"PA_b", "booth-1", "", "", {}});
    // A remote booth's poor quality leaves the readout unavailable; only the local identity's
    // report changes it.
    room->quality("booth-1", ConnectionQuality::poor);
    ex.runUntilIdle();
    EXPECT_EQ(link->connectionQualityText().toStdString(), "Non disponibile");
    room->quality(room->local.identity, ConnectionQuality::lost);
    ex.runUntilIdle();
    EXPECT_EQ(link->connectionQualityText().toStdString(), "Collegamento perso");
}

TEST_F(LinkFixture, ReconnectingRoomBecomesARecoverableFailure) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    // A reconnecting room becomes a recoverable interruption. Feed audio stops at once, the room
    // is disconnected, and the countdown shows after the next 100 ms pass.
    room->changeState(ConnectionState::reconnecting);
    ex.runUntilIdle();
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-102"));
    EXPECT_FALSE(link->feed().audioEnabled());
    ex.advance(100ms);
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 10 s");
    EXPECT_GE(room->disconnects, 1);
}

TEST_F(LinkFixture, RoomRefusalEndsTheLinkAndStaleRoomsAreIgnored) {
    connectStandard();
    ex.runUntilIdle();
    auto room = rooms.lastRoom();
    // A participantRemoved disconnect is final: QL-MAC-203 and no active session.
    room->changeState(ConnectionState::disconnected, MediaError(MediaErrorKind::participantRemoved, "removed"));
    ex.advance(100ms);
    EXPECT_EQ(link->status().toStdString(), "Errore · QL-MAC-203");
    EXPECT_FALSE(link->sessionActive());
    // Events of the old room after the closing change nothing.
    room->quality(room->local.identity, ConnectionQuality::excellent);
    ex.runUntilIdle();
    EXPECT_EQ(link->connectionQualityText().toStdString(), "Non disponibile");
}

TEST_F(LinkFixture, ApplyAutofloorKeepsOnlyPairsInRange) {
    struct Case {
        double threshold, hold;
        bool kept;
    };
    const Case cases[] = {{-60, 2, true},          {-20, 15, true},         {-60.1, 6, false},
                          {-19.9, 6, false},       {-42, 1.9, false},       {-42, 15.1, false},
                          {std::nan(""), 6, false}, {-42, INFINITY, false}};
    for (const auto& c : cases) {
        // Each pair is applied after resetting to -42 and 6, so a refused pair shows as the old
        // values remaining. The kept cases set the accepted threshold at -60 to -20 and hold at 2
        // to 15, both inclusive; an infinite hold is refused.
        link->applyAutofloor(-42, 6);
        link->applyAutofloor(c.threshold, c.hold);
        EXPECT_EQ(link->externalThreshold() == c.threshold && link->externalHold() == c.hold, c.kept)
            << c.threshold << " " << c.hold;
    }
}

TEST_F(LinkFixture, ExternalAttemptWaitsForLiveAndWatchesTheEngine) {
    supportExternal();
    distribution = std::vector<ExternalInput>{{"it", 2, "quorvel"}, {"en", 3, "dry"}};
    connectStandard();
    ex.runUntilIdle();
    // In distribution mode the link stays connecting after the engine has started; only its live
    // state, checked after a 100 ms pass, makes it connected.
    EXPECT_EQ(link->status().toStdString(), "Collegamento…");
    ASSERT_TRUE(engine.started());
    // Each line is one JSON state message on the engine's output.
    engine.say(R"({"state": "ready"})");
    engine.say(R"({"state": "live"})");
    ex.advance(100ms);
    EXPECT_EQ(link->status().toStdString(), "Distribuzione collegata");
    EXPECT_EQ(link->message().toStdString(), "Originale + 2 lingue inviati · video spento · uscite NO OUT");
    EXPECT_EQ(link->errorCode(), std::nullopt);
    ex.advance(100ms);
    // The heartbeat runs in distribution mode as well, one pass after live.
    EXPECT_EQ(platform.count("heartbeat"), 1);

    engine.say(R"({"state": "ready"})"); // leaving live
    ex.advance(100ms);
    // Dropping back to ready after live is a recoverable QL-MAC-208 with the 10 s countdown.
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-208"));
    EXPECT_EQ(link->message().toStdString(), "QL-MAC-208 · Distribuzione interrotta. Riconnessione del flusso audio.");
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 10 s");
}

TEST_F(LinkFixture, ExternalAttemptGivesUpAfterTwentyFiveSeconds) {
    supportExternal();
    distribution = std::vector<ExternalInput>{{"it", 2, "system"}, {"en", 3, "system"}};
    connectStandard();
    ex.runUntilIdle();
    engine.say(R"({"state": "ready"})");
    // The engine reaches ready but never live: at 24.9 s the link still connects. By 25.1 s it
    // fails with the startup message of QL-MAC-208.
    ex.advance(24900ms);
    EXPECT_EQ(link->status().toStdString(), "Collegamento…");
    ex.advance(200ms);
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-208"));
    EXPECT_EQ(link->message().toStdString(),
              "QL-MAC-208 · Avvio distribuzione audio non riuscito. Verifica rete e ingressi.");
}

TEST_F(LinkFixture, ExternalSourcesLostWinOverTheEngine) {
    supportExternal();
    distribution = std::vector<ExternalInput>{{"it", 2, "system"}, {"en", 3, "system"}};
    connectStandard();
    ex.runUntilIdle();
    engine.say(R"({"state": "live"})");
    ex.advance(100ms);
    ASSERT_TRUE(link->connected());
    ready = false;
    // Sources stop and the engine reports an error in the same pass. The outcome is the input
    // interruption QL-MAC-202, not the engine's code.
    engine.say(R"({"state": "error"})");
    ex.advance(200ms);
    EXPECT_EQ(link->status().toStdString(), "Errore · QL-MAC-202");
    EXPECT_EQ(link->message().toStdString(), kInterrupted);
}

// The window may destroy its link at any point of a session: whatever the link's tasks were waiting for
// (a join, the live loop's sleep, a room event already posted, the countdown, the closing's leave) later
// resumes nothing of it. AddressSanitizer turns any touch of the destroyed link into a failure.
TEST_F(LinkFixture, LinkDestroyedAtAnyPointEndsItsTasksWithoutTouchingIt) {
    struct Phase {
        const char* name;
        std::function<void()> reach;
        std::function<void()> afterwards; // the outside world carrying on, with the link gone
    };
    std::shared_ptr<FakeRoom> room;
    const std::vector<Phase> phases{
        {"joining",
         [&] {
             // A held connect leaves the join pending until the room is released.
             rooms.onCreate = [](FakeRoom& r) { r.connectOutcome = FakeOutcome::held(); };
             connectStandard();
             ex.runUntilIdle();
             room = rooms.lastRoom();
             ASSERT_EQ(room->held(), 1u);
         },
         [&] { room->release(); }},
        {"live",
         [&] {
             connectStandard();
             ex.runUntilIdle();
             ASSERT_TRUE(link->connected());
             room = rooms.lastRoom();
             room->changeState(ConnectionState::reconnecting); // posted, not yet handled
         },
         [&] { room->changeState(ConnectionState::disconnected); }},
        {"counting down",
         [&] {
             platform.heartbeatStatus = 503;
             connectStandard();
             ex.advance(100ms);
             ASSERT_TRUE(link->retrySeconds());
         },
         [] {}},
        {"closing",
         [&] {
             // The held room disconnect stops the closing that the failed heartbeat starts, where
             // the status reads as closing.
             rooms.onCreate = [](FakeRoom& r) { r.disconnectOutcome = FakeOutcome::held(); };
             platform.heartbeatStatus = 503;
             connectStandard();
             ex.advance(100ms);
             room = rooms.lastRoom();
             ASSERT_EQ(link->status().toStdString(), "Chiusura collegamento…");
         },
         [&] { while (room->release()) {} }},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        reset();
        // Each phase starts from reset with onCreate cleared, so a hook from the previous phase
        // does not carry over.
        rooms.onCreate = nullptr;
        room.reset();
        phase.reach();
        ASSERT_TRUE(link->sessionActive());
        std::weak_ptr<Room> joined = rooms.lastRoom();
        link.reset();
        phase.afterwards();
        // 30 s of virtual time covers the 10 s join limit, the 10 s countdown and the 5 s
        // heartbeat interval, so any task that could resume gets its chance. One token request
        // means no retry began.
        ex.advance(30s);
        ex.runUntilIdle();
        EXPECT_EQ(platform.count("token"), 1);
        room.reset();
        // The test's own references to rooms are dropped first, so only a task of the destroyed
        // link could still keep the joined room alive.
        rooms.rooms.clear();
        EXPECT_TRUE(joined.expired()) << "the link's tasks still hold the room";
    }
}

// A media server that accepts and then never answers: the join fails at the connection time-out as a
// recoverable interruption, a stop during the wait ends the link within a loop pass, and the late
// completion of the abandoned join changes nothing.
TEST_F(LinkFixture, JoinThatNeverAnswersIsBoundedAndStoppable) {
    rooms.onCreate = [](FakeRoom& r) { r.connectOutcome = FakeOutcome::held(); };
    connectStandard();
    ex.advance(9900ms);
    EXPECT_EQ(link->status().toStdString(), "Collegamento…");
    // The join is bounded at 10 s. At 9.9 s the link still connects, and at 10.1 s it is a
    // recoverable QL-MAC-102 with a 10 s countdown.
    ex.advance(200ms);
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-102"));
    EXPECT_EQ(link->retrySeconds(), std::optional<int>(10));
    auto first = rooms.lastRoom();
    ASSERT_TRUE(first->release()); // the abandoned join completes late
    ex.runUntilIdle();
    // The countdown still at 10 and no connection show that the late completion was ignored.
    EXPECT_EQ(link->retrySeconds(), std::optional<int>(10));
    EXPECT_FALSE(link->connected());

    link->reconnectNow();
    ex.advance(3000ms); // the second attempt waits on its join
    ASSERT_EQ(rooms.rooms.size(), 2u);
    ASSERT_EQ(link->status().toStdString(), "Collegamento…");
    // The stop completes within one second of virtual time while the second join is still held,
    // making the second release.
    auto stop = spawn(ex, link->disconnect());
    ex.advance(1000ms);
    EXPECT_TRUE(stop.isFinished());
    EXPECT_FALSE(link->sessionActive());
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(platform.count("release"), 2);
    // The held join now fails with a network error. Thirty seconds on the link still shows not
    // connected with no code, so nothing was retried or counted down.
    rooms.lastRoom()->release(MediaError(MediaErrorKind::network, "late"));
    ex.advance(30s);
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(link->errorCode(), std::nullopt);
}
