#include "UiTestApp.h"

#include "audio/Console.h"
#include "core/qt/QtExecutor.h"
#include "fakes/FakeAudioHardware.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeCaptureHardware.h"
#include "fakes/FakeMicrophonePermission.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/FakeRoomClient.h"
#include "fakes/MemoryPreferenceStore.h"
#include "link/AdmissionFixture.h"
#include "platform/net/QtHttpClient.h"
#include "tools/DevPlatformProcess.h"
#include "ui/ContentView.h"
#include "ui/InputsPanel.h"
#include "ui/OutputsPanel.h"
#include "ui/Presenters.h"
#include "ui/WindowParts.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

using Json = nlohmann::json;

Json meetings() {
    return Json{{"DEMO",
                 {{"title", "Assemblea <b>generale</b>"},
                  {"languages", Json::array({Json{{"code", "en"}, {"label", "English"}},
                                             Json{{"code", "fr"}, {"label", "Français"}}})},
                  {"externalAudioVersion", 1},
                  {"audience", {{"total", 12}, {"byLanguage", {{"floor", 4}, {"en", 5}, {"fr", 3}}}}},
                  {"mediaURL", "wss://127.0.0.1:9"},
                  {"token", "not-a-real-token"}}}};
}

bool runUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        test::uiApp();
        devices.devices = {fakes::FakeAudioHardware::device(7, "Card", 8, 8)};
        console = std::make_unique<Console>(Console::Services{ex, devices, store, capture, output, microphone});
        view = std::make_unique<ContentView>(
            *console, StudioServices{ex,
                                     {ex, cameras, cameraPermission, store},
                                     LinkEnvironment{ex, http, resources.locator(), rooms, [] { return nullptr; }, nullptr},
                                     [] { return 100.0; },
                                     [this](const QUrl& url) { opened.push_back(url); }});
        view->show();
        runUntil([] { return false; }, 50);
    }
    ~WindowTest() override {
        view.reset();
        runUntil([] { return false; }, 20);
    }

    void typeAndEnter(const QString& code) {
        QLineEdit* field = view->entryCard()->field();
        field->setFocus();
        QTest::keyClicks(field, code);
        QTest::keyClick(field, Qt::Key_Return);
    }

    testing::DevPlatformProcess platform{meetings()};
    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    testing::ResourceDir resources{testing::ResourceDir::platformFor(platform.base().toStdString())};
    fakes::FakeAudioHardware devices;
    fakes::MemoryPreferenceStore store;
    test::FakeCaptureHardware capture;
    test::FakeOutputHardware output;
    fakes::FakeMicrophonePermission microphone;
    fakes::FakeCameraBackend cameras;
    fakes::FakeCameraPermission cameraPermission;
    FakeRoomClient rooms;
    std::vector<QUrl> opened;
    std::unique_ptr<Console> console;
    std::unique_ptr<ContentView> view;
};

TEST_F(WindowTest, StartsOnTheEntryCardWithTheStatusRowStopped) {
    EXPECT_EQ(view->windowTitle(), "Quorvel · Regia");
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    EXPECT_EQ(view->header()->title()->text(), "Quorvel / REGIA");
    EXPECT_FALSE(view->header()->changeRoom()->isVisible());
    EXPECT_EQ(view->statusRow()->audio()->text(), "Audio fermo");
    EXPECT_EQ(view->statusRow()->video()->text(), "Video fermo");
    EXPECT_FALSE(view->entryCard()->enterButton()->isEnabled());
    EXPECT_EQ(view->size(), QSize(560, 480));
}

TEST_F(WindowTest, AGoodCodeAdmitsAndShowsTheTabs) {
    view->navigation().setSelectedTab("Monitoraggio");
    typeAndEnter(" demo ");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    runUntil([] { return false; }, 100);
    EXPECT_EQ(view->mainArea()->currentIndex(), 1);
    EXPECT_EQ(view->navigation().selectedTab(), "Ingressi audio");
    EXPECT_EQ(view->entryCard()->field()->text(), "DEMO");
    // Outside text is shown literally.
    EXPECT_EQ(view->header()->title()->text(), "Assemblea <b>generale</b>");
    EXPECT_EQ(view->header()->title()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view->header()->changeRoom()->isVisible());
    EXPECT_EQ(view->network().routeIDs(), routeIDMap(console->config().routes));
    EXPECT_EQ(console->config().routes.size(), 4u);
    EXPECT_EQ(view->size(), QSize(1000, 800));

    // One picture of each tab for a person to look at.
    QDir().mkpath(QV_SHOTS_DIR);
    for (std::size_t i = 0; i < tabNames().size(); ++i) {
        view->tabPicker()->button(static_cast<int>(i))->click();
        runUntil([] { return false; }, 60);
        EXPECT_EQ(view->tabs()->currentIndex(), static_cast<int>(i));
        view->grab().save(QString(QV_SHOTS_DIR) + QString("/tab-%1.png").arg(i + 1));
    }
}

TEST_F(WindowTest, ABadCodeShowsThePlatformsMessage) {
    const QString initial = view->network().message();
    typeAndEnter("NOPE");
    ASSERT_TRUE(runUntil([&] { return !view->network().busy() && view->network().message() != initial; }));
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(view->navigation().admitted());
    EXPECT_EQ(view->entryCard()->message()->text(), view->network().message());
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    EXPECT_TRUE(view->network().routeIDs() == routeIDMap(console->config().routes));
}

TEST_F(WindowTest, ChangeRoomReturnsToTheCardKeepingTheTab) {
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    view->navigation().setSelectedTab("Collegamento");
    runUntil([] { return false; }, 50);
    view->header()->changeRoom()->click();
    ASSERT_TRUE(runUntil([&] { return !view->navigation().admitted(); }));
    runUntil([] { return false; }, 100);
    EXPECT_EQ(view->navigation().selectedTab(), "Collegamento");
    EXPECT_EQ(view->network().meetingCode(), "DEMO");
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    EXPECT_EQ(view->network().status(), "Non collegato");
}

TEST_F(WindowTest, RouteMapFollowsTheRoutesWhenExternalModeIsSwitchedOff) {
    console->setDistribution(true);
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    runUntil([] { return false; }, 50);
    view->inputsPanel()->distribution()->click();
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(console->config().externalModeOn());
    // Every configured route reaches the link: no language is left out.
    EXPECT_EQ(view->network().routeIDs(), routeIDMap(console->config().routes));
    EXPECT_EQ(routesToLink(view->snapshot()).size(), console->config().routes.size());
}

TEST_F(WindowTest, MatrixClickAssignsAndTheWatcherStopsTheTone) {
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    Configuration c = console->config();
    c.outputUID = console->devices().at(0).uid;
    console->setConfig(c);
    runUntil([] { return false; }, 50);
    const auto& rows = view->outputsPanel()->rows();
    ASSERT_GE(rows.size(), 2u);
    const QUuid first = rows[0].id;
    const int second = console->config().routes[1].channel;
    ASSERT_GE(static_cast<int>(rows[0].channels.size()), second) << console->output().has_value();
    rows[0].channels[second - 1]->click(); // the channel held by the second row: a swap
    runUntil([] { return false; }, 50);
    EXPECT_EQ(console->config().routes[0].channel, second);
    view->outputsPanel()->rows()[0].noOut->click();
    runUntil([] { return false; }, 50);
    EXPECT_EQ(console->config().routes[0].id, first);
    EXPECT_FALSE(console->config().routes[0].enabled());
    EXPECT_EQ(console->config().routes[0].channel, second); // NO OUT keeps the channel number
}

TEST_F(WindowTest, ClosingDisconnectsAfterTheHookReturns) {
    view->close();
    TaskHandle<void> closing = view->closing();
    ASSERT_TRUE(closing);
    EXPECT_FALSE(closing.isFinished());
    ASSERT_TRUE(runUntil([&] { return closing.isFinished(); }));
}

} // namespace
} // namespace qv::ui
