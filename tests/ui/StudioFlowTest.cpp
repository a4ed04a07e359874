// The whole window on fakes and virtual time: admission, sessions, sources and routing changes.

#include "StudioOnFakes.h"

#include "ui/MonitoringPanel.h"
#include "video/VideoSurface.h"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;

const QString interrupted = "Errore · QL-MAC-202";

TEST_F(StudioOnFakes, ReturnWithABlankCodeReachesThePlatformClientsOwnRule) {
    make();
    QTest::keyClicks(view->entryCard()->field(), "   ");
    settle();
    EXPECT_FALSE(view->entryCard()->enterButton()->isEnabled());
    QTest::keyClick(view->entryCard()->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view->entryCard()->message()->text(), "Inserisci un codice riunione valido.");
    EXPECT_EQ(platform.count("resolve"), 0);
    EXPECT_FALSE(view->navigation().admitted());
}

TEST_F(StudioOnFakes, ChangeRoomInSessionEndsTheLinkAsClosedNotAsAnInputLoss) {
    make();
    goLive();
    view->navigation().setSelectedTab("Collegamento");
    settle();

    view->header()->changeRoom()->click();
    settle();
    // The action's disconnect was queued before the capture's change was seen, so the session was
    // already stopping when the input loss came.
    EXPECT_EQ(view->network().status(), "Non collegato");
    EXPECT_EQ(view->network().message(), "Collegamento chiuso. Acquisizioni locali disponibili.");
    EXPECT_EQ(view->network().errorCode(), std::nullopt);
    EXPECT_EQ(platform.count("release"), 1);
    EXPECT_FALSE(view->navigation().admitted());
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    EXPECT_FALSE(console->capturing());
    EXPECT_FALSE(view->video().active());
    EXPECT_EQ(view->navigation().selectedTab(), "Collegamento");
    EXPECT_EQ(view->entryCard()->field()->text(), "ABC-1");
    EXPECT_EQ(view->header()->badge()->text(), "Solo locale");

    // The next room starts on the first tab again.
    view->entryCard()->enterButton()->click();
    settle();
    EXPECT_TRUE(view->navigation().admitted());
    EXPECT_EQ(view->navigation().selectedTab(), "Ingressi audio");
}

TEST_F(StudioOnFakes, ASourceStoppedInSessionEndsTheLinkAsAnInputLoss) {
    make();
    struct Case {
        const char* what;
        std::function<void(ContentView&)> press;
    } cases[] = {
        {"Ferma ingresso", [](ContentView& v) { v.inputsPanel()->startStop()->click(); }},
        // Not locked in session: re-listing the devices ends the capture.
        {"Aggiorna dispositivi", [](ContentView& v) { v.inputsPanel()->refreshButton()->click(); }},
        {"Ferma video", [](ContentView& v) { v.videoPanel()->startStop()->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        goLive();
        c.press(*view);
        settle();
        EXPECT_EQ(view->network().status(), interrupted);
        EXPECT_FALSE(view->network().sessionActive());
        EXPECT_EQ(view->networkPanel()->mainButton()->text(), "Collega sala");
        EXPECT_TRUE(view->navigation().admitted());
    }
}

// The window's tasks that wait on the link end with it: an answer that comes after the window and its
// link are gone resumes nothing, and a new window on the same fakes works as before.
TEST_F(StudioOnFakes, WindowTasksWaitingOnTheLinkEndWithIt) {
    std::shared_ptr<FakeRoom> room;
    auto holdTheLeave = [&] {
        goLive();
        room = rooms.lastRoom();
        room->disconnectOutcome = FakeOutcome::held();
    };
    struct Case {
        const char* what;
        std::function<void()> reach; // leaves a window task waiting inside a link operation
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"Entra, the platform not yet answering",
         [&] {
             platform.holdResolve = true;
             QTest::keyClicks(view->entryCard()->field(), "abc-1");
             settle();
             view->entryCard()->enterButton()->click();
             settle();
             ASSERT_EQ(platform.heldResolves.size(), 1u);
         },
         [&] {
             for (auto& done : platform.heldResolves) done(HttpResult{HttpAnswer{200, platform.resolve}, {}});
             platform.heldResolves.clear();
             platform.holdResolve = false;
         }},
        {"Ferma collegamento, the room not yet left",
         [&] {
             holdTheLeave();
             view->networkPanel()->mainButton()->click();
             settle();
             ASSERT_GE(room->held(), 1u);
         },
         [&] { while (room->release()) {} }},
        // What the program does once its quit limit has passed.
        {"the window closed, its disconnect not yet over",
         [&] {
             holdTheLeave();
             view->close();
             settle();
             ASSERT_TRUE(view->closing());
             ASSERT_FALSE(view->closing().isFinished());
         },
         [&] { while (room->release()) {} }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        c.reach();
        view.reset();
        c.answer();
        ex.advance(30s);
        settle();
        room.reset();
        rooms.rooms.clear();

        make();
        admit();
        EXPECT_EQ(view->network().meetingTitle(), "Assemblea");
    }
}

TEST_F(StudioOnFakes, ARoutingChangeStopsTheToneAndLeavesTheLinkAlone) {
    make();
    readyToLink();
    const QString status = view->network().status();
    view->outputsPanel()->rows()[0].test->click();
    settle();
    ASSERT_TRUE(console->testing());
    view->outputsPanel()->rows()[1].channels[0]->click(); // takes OUT 1 from the first row
    settle();
    EXPECT_FALSE(console->testing());
    EXPECT_EQ(console->config().routes[1].channel, 1);
    EXPECT_EQ(platform.count("release"), 0);
    EXPECT_EQ(view->network().status(), status);
    EXPECT_TRUE(console->capturing()); // the input is not the routing
}

TEST_F(StudioOnFakes, AutofloorSlidersWriteOnlyWhatTheOperatorMoves) {
    make();
    admit();
    InputsPanel* in = view->inputsPanel();
    in->distribution()->click();
    settle();
    ASSERT_TRUE(console->config().externalModeOn());
    ASSERT_FALSE(in->rows().empty());
    choose(in->rows()[0]->mode(), 1); // "Autofloor Quorvel"
    settle();
    ASSERT_EQ(console->config().externalInputs->at(0).mode, "quorvel");
    ASSERT_TRUE(in->autofloorLine()->isVisible());
    EXPECT_EQ(in->thresholdReadout()->text(), "-42 dBFS");
    EXPECT_EQ(in->holdReadout()->text(), "6 s");
    // Showing the defaults stores nothing.
    EXPECT_EQ(console->config().externalThreshold, std::nullopt);
    EXPECT_EQ(console->config().externalHold, std::nullopt);

    // A stored threshold beyond the slider (an edited preference) is shown, not written back.
    Configuration c = console->config();
    c.externalThreshold = -70;
    console->setConfig(c);
    settle();
    EXPECT_EQ(in->thresholdSlider()->value(), -60);
    EXPECT_EQ(in->thresholdReadout()->text(), "-70 dBFS");
    EXPECT_EQ(console->config().externalThreshold, std::optional<double>(-70));

    // Moving the hold stores it; the pair is out of range, so the link keeps its own.
    QTest::keyClick(in->holdSlider(), Qt::Key_Right);
    settle();
    EXPECT_EQ(console->config().externalHold, std::optional<double>(7));
    EXPECT_EQ(console->config().externalThreshold, std::optional<double>(-70));
    EXPECT_EQ(in->holdReadout()->text(), "7 s");
    EXPECT_EQ(view->network().externalThreshold(), -42);
    EXPECT_EQ(view->network().externalHold(), 6);

    // Moving the threshold stores it and hands the pair to the link.
    QTest::keyClick(in->thresholdSlider(), Qt::Key_Right);
    settle();
    EXPECT_EQ(console->config().externalThreshold, std::optional<double>(-59));
    EXPECT_EQ(view->network().externalThreshold(), -59);
    EXPECT_EQ(view->network().externalHold(), 7);

    // A value that reaches the sliders from the model is not handed on as if the operator moved them.
    c = console->config();
    c.externalThreshold = -30;
    c.externalHold = 12;
    console->setConfig(c);
    settle();
    EXPECT_EQ(in->thresholdSlider()->value(), -30);
    EXPECT_EQ(in->holdSlider()->value(), 12);
    EXPECT_EQ(view->network().externalThreshold(), -59);
    EXPECT_EQ(view->network().externalHold(), 7);
}

TEST_F(StudioOnFakes, VideoSourcePickerAndPreviewHandOver) {
    store.values[VideoConsole::uidKey] = "cam-b"; // saved, not plugged in
    make();
    admit();
    view->navigation().setSelectedTab("Video palco");
    settle();
    VideoPanel* panel = view->videoPanel();
    QComboBox* source = panel->sourcePicker();
    ASSERT_EQ(source->count(), 3);
    EXPECT_EQ(source->currentText(), "Sorgente salvata non collegata");
    EXPECT_FALSE(panel->startStop()->isEnabled());

    cameras.setDevices({{"cam-a", "Camera A"}, {"cam-b", "Camera B"}});
    panel->refreshButton()->click();
    settle();
    ASSERT_EQ(source->count(), 3);
    EXPECT_EQ(source->currentText(), "Camera B");
    EXPECT_TRUE(panel->startStop()->isEnabled());

    // Choosing the entry already chosen changes nothing; another one is stored at once.
    const int writes = store.writes;
    choose(source, source->currentIndex());
    settle();
    EXPECT_EQ(store.writes, writes);
    choose(source, 1);
    settle();
    EXPECT_EQ(view->video().selectedUID(), "cam-a");
    EXPECT_EQ(store.values[VideoConsole::uidKey], "cam-a");

    panel->startStop()->click();
    settle();
    ASSERT_TRUE(view->video().active());
    EXPECT_EQ(panel->startStop()->text(), "Ferma video");
    ASSERT_TRUE(panel->stage()->surface());
    EXPECT_TRUE(panel->stage()->surface()->hostsPreview());

    // The preview follows the tab on screen, and comes back.
    view->tabPicker()->button(4)->click();
    settle();
    ASSERT_TRUE(view->monitoringPanel()->stage()->surface());
    EXPECT_TRUE(view->monitoringPanel()->stage()->surface()->hostsPreview());
    EXPECT_FALSE(panel->stage()->surface());
    view->tabPicker()->button(2)->click();
    settle();
    ASSERT_TRUE(panel->stage()->surface());
    EXPECT_TRUE(panel->stage()->surface()->hostsPreview());
    EXPECT_FALSE(view->monitoringPanel()->stage()->surface());

    // Choosing "Seleziona sorgente" stores the empty choice and stops the camera.
    choose(source, 0);
    settle();
    EXPECT_EQ(view->video().selectedUID(), "");
    EXPECT_EQ(store.values[VideoConsole::uidKey], "");
    EXPECT_FALSE(view->video().active());
    EXPECT_FALSE(panel->stage()->surface());
    EXPECT_EQ(panel->startStop()->text(), "Avvia video");
    EXPECT_FALSE(panel->startStop()->isEnabled());
}

} // namespace
} // namespace qv::ui
