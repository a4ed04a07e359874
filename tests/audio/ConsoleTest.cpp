/*
 * Exercises Console through its public calls while every service it needs (executor, device
 * listing, preference store, capture, output and microphone permission) is a fixture member the
 * test can steer and inspect. The fixture lists two devices, builds the console on demand and
 * pumps the virtual executor and the capture queue so that queued work and timers run. Tests
 * follow one shape: set up the hardware, call Console, run time forward with settle or advance,
 * then check its messages, flags, levels and the counters kept by the hardware objects. Several
 * tests depend on call order across the two queues, for example a stop queued behind a start.
 */
#include "audio/Console.h"

#include "audio/ConsoleTexts.h"
#include "core/VirtualExecutor.h"
#include "fakes/FakeAudioHardware.h"
#include "fakes/FakeCaptureHardware.h"
#include "fakes/FakeMicrophonePermission.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/MemoryPreferenceStore.h"

#include <gtest/gtest.h>

#include <future>

namespace qv {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAudioHardware;

const std::string cardUID = "uid-Card";

class ConsoleTest : public ::testing::Test {
protected:
    // "Card" (id 7) has 8 inputs and 8 outputs, and "Mic" (id 3) has 2 inputs and none out.
    // Capture can open both UIDs, but the output side reports channels for the card alone.
    ConsoleTest() {
        devices.devices = {FakeAudioHardware::device(7, "Card", 8, 8), FakeAudioHardware::device(3, "Mic", 2, 0)};
        capture.devices = {cardUID, "uid-Mic"};
        output.channels[cardUID] = 8;
    }

    // Builds the new Console before the old one is released, so a test can call make() again to
    // simulate a restart over the same store. The console member is declared last, so at teardown
    // it is destroyed before the services it refers to.
    Console& make() {
        console = std::make_unique<Console>(Console::Services{ex, devices, store, capture, output, microphone});
        return *console;
    }

    // Lets the capture queue and the main executor run until both are quiet.
    void settle() {
        // Each round drains the capture queue and then the main executor, so work handed from one
        // to the other is run. A chain of hand-offs that is more than six rounds deep would still
        // be pending when this returns.
        for (int i = 0; i < 6; ++i) {
            if (console)
                console->capture().queue().sync([] {});
            ex.runUntilIdle();
        }
    }

    void advance(std::chrono::milliseconds delta) {
        // Moves the clock in 50 ms steps and settles after each one, so a timer fires no more than
        // one step late. A delta that is not a multiple of 50 rounds up, so 120ms runs three
        // steps, or 150 ms.
        for (auto step = 0ms; step < delta; step += 50ms) {
            ex.advance(50ms);
            settle();
        }
    }

    // Cards chosen, routes playable on the card.
    void useCard(Console& c, bool external = false) {
        // Starts from the current configuration so that any field the test does not set keeps its
        // value through setConfig.
        Configuration cfg = c.config();
        cfg.inputUID = cardUID;
        cfg.outputUID = cardUID;
        if (external) {
            cfg.externalMode = true;
            // The floor stays on IN 1, while "en" is read from IN 2 and "fr" from IN 3.
            cfg.externalInputs = std::vector<ExternalInput>{{"en", 2, "system"}, {"fr", 3, "dry"}};
        }
        c.setConfig(cfg);
    }

    // One interleaved block of the card's 8 channels, channel c (0-based) at level(c).
    bool deliver(const std::function<float(int)>& level) {
        // 480 frames at 48000 Hz is 10 ms of audio. Every sample of a channel gets the same value,
        // so that value is also the channel's peak.
        return capture.deliver(test::FakeCaptureHardware::interleaved(48000, 8, 480, [&](int, int ch) { return level(ch); }));
    }

    // A console capturing its card while a test tone plays.
    Console& capturingAndTesting() {
        Console& c = make();
        useCard(c);
        c.startInput();
        settle();
        // Tests the first route, which was made playable by selecting the card. The EXPECT records
        // a failure in the calling test without stopping it.
        c.test(c.config().routes[0]);
        EXPECT_TRUE(c.capturing() && c.testing());
        return c;
    }

    std::string message() const { return console->message().toStdString(); }
    std::string inputMessage() const { return console->inputMessage().toStdString(); }

    // The executor comes first in the Services list and drives every timer the console sets.
    VirtualExecutor ex;
    FakeAudioHardware devices;
    fakes::MemoryPreferenceStore store;
    test::FakeCaptureHardware capture;
    test::FakeOutputHardware output;
    fakes::FakeMicrophonePermission microphone;
    std::unique_ptr<Console> console;
};

// --- creation, refresh, keys -------------------------------------------------------------------

TEST_F(ConsoleTest, FirstStartUsesTheDefaultRoutesAndCountsDevices) {
    // Building the console only lists devices and reads the store. The counters checked below show
    // that it writes nothing, opens no capture or output and asks for no permission.
    Console& c = make();
    ASSERT_EQ(c.config().routes.size(), 2u);
    EXPECT_EQ(c.config().routes[0].language, "Italiano");
    EXPECT_EQ(c.config().routes[0].channel, 1);
    EXPECT_EQ(c.config().routes[1].language, "Inglese");
    EXPECT_EQ(c.config().routes[1].channel, 2);
    EXPECT_EQ(message(), "2 dispositivi rilevati. Nessun flusso collegato.");
    EXPECT_EQ(inputMessage(), "Originale fermo");
    EXPECT_EQ(c.devices().size(), 2u);
    EXPECT_EQ(c.devices()[0].name, "Card");
    EXPECT_FALSE(c.testing() || c.capturing() || c.startingInput() || c.clipHold());
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(capture.sessionsCreated, 0);
    EXPECT_EQ(output.unitsCreated, 0);
    EXPECT_EQ(microphone.requests, 0);
}

TEST_F(ConsoleTest, StoredConfigurationLoadsAndUnreadableFormsFallBackSilently) {
    Configuration saved = Configuration::defaultConfiguration();
    saved.inputUID = cardUID;
    saved.routes[0].language = "Francese";
    store.values[Console::storageKey] = saved.toJson();
    EXPECT_EQ(make().config(), saved);

    // Covers text that is not JSON, JSON whose UIDs are empty and JSON with an empty route list.
    // Each one falls back to the default routes with no error in the message.
    for (const std::string bad : {"not json", R"({"inputUID":"","outputUID":""})", R"({"routes":[]})"}) {
        SCOPED_TRACE(bad);
        store.values[Console::storageKey] = bad;
        Console& c = make();
        EXPECT_EQ(c.config().routes.size(), 2u);
        EXPECT_EQ(c.config().routes[0].language, "Italiano");
        EXPECT_EQ(message(), "2 dispositivi rilevati. Nessun flusso collegato.");
    }
}

TEST_F(ConsoleTest, ListingFailureShowsItsTextWithNoDevices) {
    // The listing status is put into the message as a number, and the device list stays empty.
    devices.status = -50;
    Console& c = make();
    EXPECT_TRUE(c.devices().empty());
    EXPECT_EQ(message(), "Impossibile leggere i dispositivi (-50).");
    devices.status = 0;
    c.refresh();
    EXPECT_EQ(c.devices().size(), 2u);
    // A successful listing that finds no devices still counts them, giving "0 dispositivi".
    devices.devices.clear();
    c.refresh();
    EXPECT_EQ(message(), "0 dispositivi rilevati. Nessun flusso collegato.");
}

TEST_F(ConsoleTest, RoomKeyIsTheHexDigestOfTheCodeAsGiven) {
    // The key is a fixed prefix followed by a lowercase hex digest of the code. The three checks
    // below show that the same code always gives the same key, and that case or a leading space
    // changes it.
    EXPECT_EQ(Console::roomKey("abc"),
              "quorvel.routing.room.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Console::roomKey("abc"), Console::roomKey("abc"));
    EXPECT_NE(Console::roomKey("ABC"), Console::roomKey("abc"));
    EXPECT_NE(Console::roomKey(" abc"), Console::roomKey("abc"));
}

TEST_F(ConsoleTest, DerivedCardsNeedChannelsInTheirDirection) {
    Console& c = make();
    Configuration cfg = c.config();
    // A card counts as the input only if it has input channels, and as the output only if it has
    // output channels. Mic has 2 inputs and no outputs, so it is taken as the input but not as the
    // output.
    cfg.inputUID = "uid-Mic";
    cfg.outputUID = "uid-Mic"; // listed, but with no outputs
    c.setConfig(cfg);
    EXPECT_EQ(c.input()->id, 3u);
    EXPECT_FALSE(c.output());
    useCard(c);
    EXPECT_EQ(c.output()->id, 7u);
}

// --- prepare -------------------------------------------------------------------------------------

TEST_F(ConsoleTest, PrepareForANewRoomKeepsCardsAndRebuildsRoutesAndInputs) {
    Console& c = make();
    useCard(c);
    Configuration cfg = c.config();
    cfg.externalInputs = std::vector<ExternalInput>{{"fr", 6, "dry"}, {"xx", 4, "system"}};
    cfg.standardRoutes = cfg.routes;
    c.setConfig(cfg);

    // Neither card changes, because nothing is stored under this room key.
    c.prepare({{"it", "Italiano"}, {"fr", "Francese"}, {"de", "Tedesco"}}, "ROOM-1");
    EXPECT_EQ(c.roomStorageKey(), Console::roomKey("ROOM-1"));
    EXPECT_EQ(c.config().inputUID, cardUID);
    EXPECT_EQ(c.config().outputUID, cardUID);
    ASSERT_TRUE(c.config().externalInputs);
    // "fr" keeps its channel 6. "it" is new at index 0 and gets 0 + 2 = 2, "de" is new at index 2
    // and gets 4, and "xx" is not in the room's list, so it is dropped.
    const std::vector<ExternalInput> expected{{"it", 2, "system"}, {"fr", 6, "dry"}, {"de", 4, "system"}};
    EXPECT_EQ(*c.config().externalInputs, expected); // kept by code, new at i + 2, unknown dropped
    ASSERT_EQ(c.config().routes.size(), 6u);
    EXPECT_EQ(c.config().routes[1].code, "it");
    EXPECT_EQ(c.config().routes[1].channel, 1);
    ASSERT_TRUE(c.config().standardRoutes);
    EXPECT_EQ(c.config().standardRoutes->size(), 6u);
    EXPECT_EQ(store.writes, 0); // prepare stores nothing
}

TEST_F(ConsoleTest, PrepareWithoutInputsNumbersThemFromTwo) {
    Console& c = make();
    // With no inputs configured, each language is put at its index + 2: en 2, fr 3 and de 4.
    // External mode stays off.
    c.prepare({{"en", "Inglese"}, {"fr", "Francese"}, {"de", "Tedesco"}}, "x");
    const std::vector<ExternalInput> expected{{"en", 2, "system"}, {"fr", 3, "system"}, {"de", 4, "system"}};
    EXPECT_EQ(c.config().externalInputs, expected);
    EXPECT_FALSE(c.config().externalModeOn());
}

TEST_F(ConsoleTest, PrepareForASavedRoomRestoresItWhole) {
    Configuration room = Configuration::defaultConfiguration();
    room.inputUID = "uid-Mic";
    room.outputUID = "uid-Other";
    room.inputChannel = 2;
    room.routes = RoomRouting::reconcile(room.routes, {{"it", "Italiano"}});
    // The room entry names cards that differ from the ones useCard selects, so the checks can tell
    // a restore from the current state. "uid-Other" is not listed and is still taken as it stands.
    store.values[Console::roomKey("SALA")] = room.toJson();
    Console& c = make();
    useCard(c);
    c.prepare({{"it", "Italiano"}}, "SALA");
    EXPECT_EQ(c.config().inputUID, "uid-Mic");
    EXPECT_EQ(c.config().outputUID, "uid-Other");
    EXPECT_EQ(c.config().inputChannel, 2);
    EXPECT_EQ(c.config().routes, room.routes);

    // An unreadable room entry: the current configuration goes on.
    store.values[Console::roomKey("BAD")] = "{";
    c.prepare({{"it", "Italiano"}}, "BAD");
    EXPECT_EQ(c.config().inputUID, "uid-Mic");
}

// --- save ----------------------------------------------------------------------------------------

TEST_F(ConsoleTest, SaveRefusesInvalidRoutesAndStoresNothing) {
    // The default routes send to outputs, but no output card is selected, so validation fails and
    // nothing reaches the store.
    Console& c = make(); // no output card chosen, routes enabled
    c.save();
    EXPECT_EQ(message(), "Assegna uscite diverse alle lingue da inviare alla scheda, oppure scegli NO OUT.");
    EXPECT_EQ(store.writes, 0);
}

TEST_F(ConsoleTest, SaveWritesBothKeysOnlyAfterPrepare) {
    Console& c = make();
    Configuration cfg = c.config();
    for (auto& r : cfg.routes)
        r.outputEnabled = false; // all NO OUT: valid without a card
    c.setConfig(cfg);
    c.save();
    EXPECT_EQ(message(), "Configurazione della sala salvata su questo computer.");
    EXPECT_EQ(store.values.size(), 1u);
    EXPECT_EQ(Configuration::fromJson(store.values.at(Console::storageKey)), c.config());

    // Once prepare has set a room key, save writes the same JSON under that key and under the
    // general storage key.
    c.prepare({{"it", "Italiano"}}, "abc");
    for (auto& r : cfg.routes)
        r.outputEnabled = false;
    c.save();
    EXPECT_EQ(store.values.size(), 2u);
    EXPECT_EQ(store.values.at(Console::roomKey("abc")), store.values.at(Console::storageKey));
}

TEST_F(ConsoleTest, FailedSaveSaysSoAndKeepsWhatWasStored) {
    Console& c = make();
    useCard(c);
    c.save();
    // Keeps the stored text so the test can show that a failed write leaves it unchanged.
    const std::string before = store.values.at(Console::storageKey);

    Configuration cfg = c.config();
    cfg.routes[0].language = "Spagnolo";
    c.setConfig(cfg);
    store.failWrites = true;
    c.save();
    EXPECT_EQ(message(), "Salvataggio della configurazione non riuscito.");
    EXPECT_EQ(store.values.at(Console::storageKey), before);

    // A text the JSON writer cannot write fails the same way, before the store is asked.
    store.failWrites = false;
    // Counts the writes so far, to show that the store is never called once encoding has failed.
    const int writes = store.writes;
    cfg.routes[0].language = std::string("Sp\xc3\x28");
    c.setConfig(cfg);
    c.save();
    EXPECT_EQ(message(), "Salvataggio della configurazione non riuscito.");
    EXPECT_EQ(store.writes, writes);
}

// --- distribution --------------------------------------------------------------------------------

TEST_F(ConsoleTest, DistributionParksAndRestoresTheStandardRoutes) {
    Console& c = make();
    useCard(c);
    const auto standard = c.config().routes;

    // Turning distribution on parks the current routes in standardRoutes and disables every route
    // but keeps its channel.
    c.setDistribution(true);
    EXPECT_EQ(c.config().externalMode, true);
    EXPECT_EQ(c.config().standardRoutes, standard);
    for (const auto& r : c.config().routes) {
        EXPECT_FALSE(r.enabled());
        EXPECT_NE(r.channel, 0); // channels stay
    }
    // A second "on" would otherwise copy the disabled table over the parked one and lose the
    // original routes.
    c.setDistribution(true); // must not park the all-NO-OUT table
    EXPECT_EQ(c.config().standardRoutes, standard);

    c.setDistribution(false);
    EXPECT_EQ(c.config().externalMode, false);
    EXPECT_EQ(c.config().routes, standard);
    EXPECT_FALSE(c.config().standardRoutes);

    const Configuration before = c.config();
    c.setDistribution(false); // never on: nothing but the flag
    EXPECT_EQ(c.config(), before);
}

TEST_F(ConsoleTest, ParkedRoutesTravelThroughASaveAndARestart) {
    Console& c = make();
    useCard(c);
    const auto standard = c.config().routes;
    c.setDistribution(true);
    // The parked routes are part of the saved JSON, so a new console built from the store can
    // restore them.
    c.save();
    EXPECT_EQ(message(), "Configurazione della sala salvata su questo computer.");
    Console& again = make();
    again.setDistribution(false);
    EXPECT_EQ(again.config().routes, standard);
}

// --- inputValid ----------------------------------------------------------------------------------

TEST_F(ConsoleTest, InputValidTable) {
    // Each optional field left as nullopt is stored as absent, not as a default value.
    struct Case {
        const char* name;
        std::string uid;
        std::optional<int> floor;
        std::optional<bool> external;
        std::optional<std::vector<ExternalInput>> inputs;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no card", "", 1, std::nullopt, std::nullopt, false},
        {"card with no inputs", "uid-Nothing", 1, std::nullopt, std::nullopt, false},
        {"floor absent counts as 1", cardUID, std::nullopt, std::nullopt, std::nullopt, true},
        {"floor past the card", "uid-Mic", 3, std::nullopt, std::nullopt, false},
        {"floor 0", cardUID, 0, std::nullopt, std::nullopt, false},
        {"external without inputs", cardUID, 1, true, std::nullopt, false},
        {"external with empty inputs", cardUID, 1, true, std::vector<ExternalInput>{}, false},
        {"input on the floor channel", cardUID, 2, true, std::vector<ExternalInput>{{"en", 2, "system"}}, false},
        {"two inputs on one channel", cardUID, 1, true, std::vector<ExternalInput>{{"en", 3, "system"}, {"fr", 3, "system"}}, false},
        {"input past the card", cardUID, 1, true, std::vector<ExternalInput>{{"en", 9, "system"}}, false},
        {"external ok", cardUID, 1, true, std::vector<ExternalInput>{{"en", 2, "system"}, {"fr", 8, "dry"}}, true},
        {"inputs ignored outside external mode", cardUID, 1, false, std::vector<ExternalInput>{{"en", 1, "system"}}, true},
    };
    // Added before make() so that it is listed: 0 inputs and 2 outputs, to cover a known card that
    // has no inputs.
    devices.devices.push_back(FakeAudioHardware::device(9, "Nothing", 0, 2));
    Console& c = make();
    // The one console is reused across cases, and every case overwrites all four input fields, so
    // no state carries over from the previous case.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Configuration cfg = c.config();
        cfg.inputUID = k.uid;
        cfg.inputChannel = k.floor;
        cfg.externalMode = k.external;
        cfg.externalInputs = k.inputs;
        c.setConfig(cfg);
        EXPECT_EQ(c.inputValid(), k.expected);
    }
}

// --- startInput ----------------------------------------------------------------------------------

TEST_F(ConsoleTest, CaptureStartsOnceAndReportsTheFloorChannel) {
    // With IN 2 as the floor, the message below names it. The clip hold is set first so the test
    // can show that a new capture clears it.
    Console& c = make();
    useCard(c);
    Configuration cfg = c.config();
    cfg.inputChannel = 2;
    c.setConfig(cfg);
    c.setClipHold(true);

    // The second call returns false because a start is already under way, so a repeated press
    // never opens two sessions.
    EXPECT_TRUE(c.startInput());
    EXPECT_FALSE(c.startInput()); // already starting
    EXPECT_TRUE(c.startingInput());
    EXPECT_EQ(inputMessage(), "Apertura ingresso…");
    settle();
    EXPECT_EQ(capture.sessionsCreated, 1);
    EXPECT_EQ(microphone.requests, 1);
    EXPECT_TRUE(c.capturing());
    EXPECT_FALSE(c.startingInput());
    EXPECT_FALSE(c.clipHold()); // a new capture clears the hold
    EXPECT_EQ(inputMessage(), "Acquisizione locale · IN 2 · nessun invio in rete");
    EXPECT_FALSE(c.startInput()); // already capturing

    c.stopInput();
    settle();
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(capture.sessionsRunning, 0);
    EXPECT_EQ(inputMessage(), "Originale fermo");
}

TEST_F(ConsoleTest, StartRefusalsAndFailures) {
    Console& c = make();
    // Without an input card it returns false at once. The message stays the same and no permission
    // is asked for.
    EXPECT_FALSE(c.startInput()); // no input card: nothing happens
    EXPECT_EQ(inputMessage(), "Originale fermo");
    EXPECT_EQ(microphone.requests, 0);
    useCard(c);

    // If permission is refused, no capture session is created.
    microphone.answer = false;
    c.startInput();
    settle();
    EXPECT_FALSE(c.startingInput());
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(inputMessage(),
              "Accesso negato: abilita Quorvel Studio in Impostazioni di Sistema → Privacy e sicurezza → Microfono.");
    EXPECT_EQ(capture.sessionsCreated, 0);

    microphone.answer = true;
    // Permission is granted, but the session cannot open, so the console falls back to stopped
    // with a text that names the cause.
    capture.refuseInput = true;
    c.startInput();
    settle();
    EXPECT_FALSE(c.startingInput());
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(inputMessage(), "Impossibile aprire questo ingresso.");
}

TEST_F(ConsoleTest, MissingUsageDescriptionStopsBeforeAsking) {
    // The final Services flag set to false means the console does not ask for permission. The
    // input generation stays the same, which shows that no start was counted.
    console = std::make_unique<Console>(Console::Services{ex, devices, store, capture, output, microphone, false});
    useCard(*console);
    const Generation before = console->inputGeneration();
    console->startInput();
    settle();
    EXPECT_EQ(inputMessage(), "Apri Quorvel Studio.app dal Finder per autorizzare l’ingresso audio.");
    EXPECT_EQ(console->inputGeneration(), before);
    EXPECT_FALSE(console->startingInput());
    EXPECT_EQ(microphone.requests, 0);
}

TEST_F(ConsoleTest, StopWhileThePermissionIsPendingWins) {
    Console& c = make();
    useCard(c);
    // With no answer set, the request stays pending until respond() is called, so stopInput runs
    // while the prompt is still open.
    microphone.answer.reset(); // hold the prompt open
    c.startInput();
    settle();
    ASSERT_EQ(microphone.pending.size(), 1u);
    c.stopInput();
    microphone.respond(true);
    settle();
    EXPECT_EQ(capture.sessionsCreated, 0);
    EXPECT_FALSE(c.capturing());
    EXPECT_FALSE(c.startingInput());
    EXPECT_EQ(inputMessage(), "Originale fermo");
}

TEST_F(ConsoleTest, StopWhileTheCaptureStartsDropsItsOutcome) {
    Console& c = make();
    useCard(c);
    std::promise<void> release;
    auto released = release.get_future().share();
    // This blocking job sits at the head of the capture queue. The start job lands behind it, and
    // the stop job lands behind the start job.
    c.capture().queue().async([released] { released.wait(); }); // the start job waits behind this
    c.startInput();
    // Runs only the main executor, since settle() would block on the capture queue's sync call
    // while the release is still held.
    ex.runUntilIdle(); // permission granted, start job queued
    c.stopInput();     // queued after the start
    release.set_value();
    settle();
    EXPECT_EQ(capture.sessionsCreated, 1);
    EXPECT_EQ(capture.sessionsRunning, 0); // started, then stopped in queue order
    EXPECT_FALSE(c.capturing());
    EXPECT_FALSE(c.startingInput());
    EXPECT_EQ(inputMessage(), "Originale fermo");
    // A later meter loop would have changed the message to the no-data text after 3 s. Because the
    // message is still unchanged, no loop ran.
    advance(4000ms);
    EXPECT_EQ(inputMessage(), "Originale fermo"); // no meter loop was started
}

TEST_F(ConsoleTest, NoDataForThreeSecondsStopsTheCapture) {
    Console& c = make();
    useCard(c);
    c.startInput();
    settle();
    ASSERT_TRUE(c.capturing());
    // The 3 s window starts at capture start. At 2950 ms it is still inside the window, and
    // advancing 200 ms more to 3150 ms crosses it.
    advance(2950ms);
    EXPECT_TRUE(c.capturing());
    advance(200ms);
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(inputMessage(),
              "Ingresso interrotto: nessun dato audio. Controlla la scheda e riavvia l’acquisizione.");
    EXPECT_EQ(capture.sessionsRunning, 0);
}

TEST_F(ConsoleTest, DataEveryTwoPointNineSecondsKeepsRunningALongerGapStops) {
    Console& c = make();
    useCard(c);
    c.startInput();
    settle();
    for (int i = 0; i < 3; ++i) {
        // A delivery every 2900 ms, which is under 3 s, restarts the window each time, so the
        // capture keeps running across all three.
        advance(2900ms);
        ASSERT_TRUE(deliver([](int) { return 0.1f; }));
        settle();
        EXPECT_TRUE(c.capturing()) << i;
    }
    advance(100ms);
    // The last block arrived 100 ms ago. The 0.06 s tolerance allows for the 50 ms step size of
    // advance.
    EXPECT_NEAR(c.levels().input().receivedAt, ex.now() - 0.1, 0.06); // stamped on the console's clock
    // The gap is now 100 + 2850 = 2950 ms, which is still inside the window. The 200 ms that
    // follows takes it to 3150 ms.
    advance(2850ms);
    EXPECT_TRUE(c.capturing());
    advance(200ms);
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(inputMessage(),
              "Ingresso interrotto: nessun dato audio. Controlla la scheda e riavvia l’acquisizione.");
}

TEST_F(ConsoleTest, MetersFeedLevelsAndHoldAClip) {
    Console& c = make();
    useCard(c);
    c.startInput();
    settle();
    // A full-scale sample on channel 0, the floor IN 1, counts as a clip.
    ASSERT_TRUE(deliver([](int ch) { return ch == 0 ? 1.0f : 0.0f; }));
    advance(100ms);
    EXPECT_TRUE(c.levels().input().clipped);
    EXPECT_TRUE(c.clipHold());
    ASSERT_TRUE(deliver([](int) { return 0.01f; }));
    advance(100ms);
    EXPECT_FALSE(c.levels().input().clipped);
    // A peak of 0.01 is 20·log10(0.01) = −40 dBFS.
    EXPECT_NEAR(c.levels().input().peakDB, -40.0, 0.01);
    EXPECT_TRUE(c.clipHold()); // stays after the level falls
    EXPECT_TRUE(c.levels().external().empty()); // not in external mode
    c.setClipHold(false);
    EXPECT_FALSE(c.clipHold());
}

TEST_F(ConsoleTest, ReadErrorStopsWithItsText) {
    Console& c = make();
    useCard(c);
    c.startInput();
    settle();
    test::FakeCaptureHardware::interleaved(48000, 8, 480, [](int, int) { return 0.0f; });
    // A block with no format is a read error, and the capture stops with its own text instead of
    // going on.
    auto bad = test::FakeCaptureHardware::interleaved(48000, 8, 480, [](int, int) { return 0.0f; });
    bad.format.reset();
    ASSERT_TRUE(capture.deliver(bad));
    advance(100ms);
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(inputMessage(), "La scheda non fornisce il canale o il formato audio richiesto.");
}

TEST_F(ConsoleTest, ExternalLevelsPairCodesWithTheirInputsNeverTheFloor) {
    Console& c = make();
    useCard(c, true); // floor IN 1, en IN 2, fr IN 3
    c.startInput();
    settle();
    ASSERT_TRUE(c.capturing());
    // Index 0 is the floor (0.9), index 1 is en (0.5, about −6.02 dB) and index 2 is fr (0.25,
    // about −12.04 dB). The test checks that the floor never shows up among the external levels.
    ASSERT_TRUE(deliver([](int ch) { return ch == 0 ? 0.9f : ch == 1 ? 0.5f : ch == 2 ? 0.25f : 0.0f; }));
    advance(100ms);
    const auto& external = c.levels().external();
    ASSERT_EQ(external.size(), 2u);
    EXPECT_NEAR(external.at("en").peakDB, 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(external.at("fr").peakDB, 20 * std::log10(0.25), 0.01);
    EXPECT_NEAR(c.levels().input().peakDB, 20 * std::log10(0.9), 0.01);

    // Stopping empties the external levels at once and puts the input back at −80 dB, with no
    // settle needed.
    c.stopInput();
    EXPECT_TRUE(c.levels().external().empty());
    EXPECT_EQ(c.levels().input().peakDB, -80.0);
}

TEST_F(ConsoleTest, RepeatedExternalCodeDoesNotFail) {
    Console& c = make();
    useCard(c, true);
    Configuration cfg = c.config();
    cfg.externalInputs = std::vector<ExternalInput>{{"en", 2, "system"}, {"en", 3, "system"}};
    c.setConfig(cfg);
    c.startInput();
    settle();
    // Both inputs are coded "en". Levels are kept by code, so IN 3 (0.25), the later entry,
    // overwrites IN 2 (0.5).
    ASSERT_TRUE(deliver([](int ch) { return ch == 1 ? 0.5f : ch == 2 ? 0.25f : 0.0f; }));
    advance(100ms);
    ASSERT_EQ(c.levels().external().size(), 1u);
    EXPECT_NEAR(c.levels().external().at("en").peakDB, 20 * std::log10(0.25), 0.01); // the last one wins
}

// --- test tone -----------------------------------------------------------------------------------

TEST_F(ConsoleTest, TestIsRefusedWithoutAPlayableRow) {
    Console& c = make();
    const Route first = c.config().routes[0];
    // The test is refused in three cases: no output card, a route set to NO OUT, and another row
    // that is invalid (OUT 9 on an 8-output card). No output unit is created in any of them.
    c.test(first); // no output card
    EXPECT_EQ(message(), "Controlla scheda e assegnazioni prima del test.");
    useCard(c);
    Route off = first;
    off.outputEnabled = false;
    c.test(off);
    EXPECT_EQ(message(), "Controlla scheda e assegnazioni prima del test.");
    Configuration cfg = c.config();
    cfg.routes[1].channel = 9; // another row is invalid
    c.setConfig(cfg);
    c.test(first);
    EXPECT_EQ(message(), "Controlla scheda e assegnazioni prima del test.");
    EXPECT_FALSE(c.testing());
    EXPECT_EQ(output.unitsCreated, 0);
}

TEST_F(ConsoleTest, ToneFailureShowsItsText) {
    Console& c = make();
    useCard(c);
    // The output component is missing, so the tone fails and shows the failure's text.
    output.component = false;
    c.test(c.config().routes[0]);
    EXPECT_EQ(message(), "Uscita audio JACK non disponibile.");
    EXPECT_FALSE(c.testing());
}

TEST_F(ConsoleTest, TestPlaysMetersAndEndsAfterOnePointOneSeconds) {
    Console& c = make();
    useCard(c);
    Route route = c.config().routes[1]; // Inglese on OUT 2
    Configuration cfg = c.config();
    cfg.routes[0].language = "Italiano";
    // Swaps the two channels so that Italiano plays on OUT 2, which the message below has to show.
    cfg.routes[0].channel = 2;
    cfg.routes[1].channel = 1;
    c.setConfig(cfg);
    route = c.config().routes[0];
    c.test(route);
    EXPECT_TRUE(c.testing());
    EXPECT_EQ(message(), "Test Italiano \xe2\x86\x92 OUT 2 \xc2\xb7 440 Hz \xc2\xb7 \xe2\x88\x92"
                         "30 dBFS");

    std::vector<std::vector<float>> buffers;
    // Renders one block so the tone meter has samples. Its next pass reports a level for the
    // tested route.
    ASSERT_EQ(output.render(4800, buffers), 0);
    advance(100ms);
    ASSERT_EQ(c.levels().outputs().size(), 1u);
    EXPECT_GT(c.levels().outputs().at(route.id).peakDB, -40.0);
    advance(100ms); // a pass with no samples changes nothing
    EXPECT_EQ(c.levels().outputs().size(), 1u);

    // 100 + 100 + 850 = 1050 ms after the start, the tone is still playing. One more 100 ms step,
    // to 1150 ms, passes 1.1 s and ends it, which releases the output unit.
    advance(850ms);
    EXPECT_TRUE(c.testing());
    advance(100ms);
    EXPECT_FALSE(c.testing());
    EXPECT_TRUE(c.levels().outputs().empty());
    EXPECT_EQ(message(), "Test terminato. Verifica fisicamente che abbia suonato solo l’uscita assegnata.");
    EXPECT_EQ(output.unitsAlive, 0);
}

TEST_F(ConsoleTest, TwoQuickTestsEndOnceAfterTheSecond) {
    Console& c = make();
    useCard(c);
    int endings = 0;
    QObject::connect(&c, &Console::messageChanged, [&] {
        // rfind with position 0 works as a "starts with" test, so only messages that begin with
        // the end text are counted.
        if (message().rfind("Test terminato", 0) == 0)
            ++endings;
    });
    c.test(c.config().routes[0]);
    std::vector<std::vector<float>> buffers;
    ASSERT_EQ(output.render(480, buffers), 0);
    advance(500ms);
    // Started 500 ms after the first one. It replaces the first tone, so only the second route has
    // an output level.
    c.test(c.config().routes[1]);
    ASSERT_EQ(output.render(480, buffers), 0);
    advance(200ms);
    ASSERT_EQ(c.levels().outputs().size(), 1u);
    EXPECT_EQ(c.levels().outputs().count(c.config().routes[1].id), 1u);
    // At 1500 ms the first test's deadline (1100 ms) has passed, but it did not end anything. The
    // second test ends at 500 + 1100 = 1600 ms, between this check and the next.
    advance(800ms); // 1.5 s after the first test
    EXPECT_EQ(endings, 0);
    EXPECT_TRUE(c.testing());
    advance(200ms);
    EXPECT_EQ(endings, 1);
    // Two more seconds add no second ending, so the first test's end timer never fires.
    advance(2000ms);
    EXPECT_EQ(endings, 1);
}

TEST_F(ConsoleTest, StopDuringATestClearsAtOnce) {
    Console& c = make();
    useCard(c);
    c.test(c.config().routes[0]);
    std::vector<std::vector<float>> buffers;
    ASSERT_EQ(output.render(480, buffers), 0);
    advance(100ms);
    ASSERT_FALSE(c.levels().outputs().empty());
    // stop() clears testing and the output levels at once. The later end timer finds nothing left
    // to report.
    c.stop();
    EXPECT_FALSE(c.testing());
    EXPECT_TRUE(c.levels().outputs().empty());
    advance(2000ms);
    EXPECT_NE(message(), "Test terminato. Verifica fisicamente che abbia suonato solo l’uscita assegnata.");
}

TEST_F(ConsoleTest, RefreshAndDistributionStopCaptureAndTest) {
    // A console that is both capturing and testing is built anew for each call, and each of the
    // two calls ends both activities.
    capturingAndTesting().refresh();
    EXPECT_FALSE(console->capturing() || console->testing());
    capturingAndTesting().setDistribution(true);
    EXPECT_FALSE(console->capturing() || console->testing());
}

TEST_F(ConsoleTest, DestroyedWithTasksPendingNothingTouchesIt) {
    {
        capturingAndTesting();
        // The console is destroyed while its meter loop, tone meter and test-end task are still
        // queued.
        console.reset();
        advance(3000ms); // meter loop, tone meter and stop task all wake to find it gone
    }
    {
        Console& c = make();
        useCard(c);
        microphone.answer.reset();
        c.startInput();
        settle();
        console.reset();
        // The capture session count shows that a permission answer arriving after the console is
        // gone opens nothing for it.
        microphone.respond(true);
        settle();
        EXPECT_EQ(capture.sessionsCreated, 1); // only the first console's
    }
}

} // namespace
} // namespace qv
