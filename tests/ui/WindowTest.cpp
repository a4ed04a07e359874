/*
 * Drives the whole studio window against a local platform process that serves one meeting, with
 * fake audio hardware and real HTTP. The fixture builds a Console and a ContentView over one
 * QtExecutor, shows the window and settles it. Each test types a meeting code, waits with runUntil
 * for the network answer, then settles before checking widgets and console config. runUntil
 * watches the clock for network results, while settle drains executor work by order alone.
 */
#include "UiTestApp.h"

#include "StudioFakes.h"

#include "audio/Console.h"
#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "platform/net/QtHttpClient.h"
#include "tools/DevPlatformProcess.h"
#include "ui/ContentView.h"
#include "ui/InputsPanel.h"
#include "ui/OutputsPanel.h"
#include "ui/Presenters.h"
#include "ui/WindowParts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

using Json = nlohmann::json;

// One meeting keyed DEMO with two languages, en and fr. Its title carries markup so the header can
// be checked for literal text.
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

// Waits for what real HTTP brings, processing events; the bound is only a safety net for a loaded machine.
bool runUntil(const std::function<bool()>& done, int limitMs = 60000) {
    // done() is asked once more after the loop, so a result that lands in the last 20 ms slice
    // still counts even when time ran out.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs what is queued now and what that queues in turn, a few rounds deep, without looking at the clock:
// each round ends when a marker posted behind everything queued so far has run.
void settle(Executor& ex) {
    // Six rounds reach work queued six levels deep. For example, a task that posts a follow-up
    // runs in round one, and the follow-up runs by the end of round two.
    for (int round = 0; round < 6; ++round) {
        bool reached = false;
        ex.post([&reached] { reached = true; });
        while (!reached) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

class WindowTest : public ::testing::Test, protected StudioFakes {
protected:
    WindowTest() {
        test::uiApp();
        // One card with 8 inputs and 8 outputs; the matrix test relies on each row having 8
        // channel cells.
        devices.devices = {fakes::FakeAudioHardware::device(7, "Card", 8, 8)};
        console = std::make_unique<Console>(Console::Services{ex, devices, store, capture, output, microphone});
        // The clock always returns 100.0, and links are recorded in opened instead of being
        // launched.
        view = std::make_unique<ContentView>(
            *console, StudioServices{ex,
                                     {ex, cameras, cameraPermission, store},
                                     LinkEnvironment{ex, http, resources.locator(), rooms, [] { return nullptr; }, nullptr},
                                     [] { return 100.0; },
                                     [this](const QUrl& url) { opened.push_back(url); }});
        view->show();
        // Startup work posted by show() finishes before any test looks at the window.
        settle(ex);
    }
    ~WindowTest() override {
        // The view goes first and is then settled, so work it queued while closing runs while ex
        // still exists.
        view.reset();
        settle(ex);
    }

    // Focus comes first so the key clicks reach the field; Return submits the code.
    void typeAndEnter(const QString& code) {
        QLineEdit* field = view->entryCard()->field();
        field->setFocus();
        QTest::keyClicks(field, code);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Members are built in declaration order: platform before resources, which reads
    // platform.base(), and context before ex, which is built before http.
    testing::DevPlatformProcess platform{meetings()};
    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    testing::ResourceDir resources{testing::ResourceDir::platformFor(platform.base().toStdString())};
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
    // This tab is chosen before admission; the check below shows that admission replaces it with
    // the inputs tab.
    view->navigation().setSelectedTab("Monitoraggio");
    // Spaces and lower case are entered on purpose; the field later reads DEMO.
    typeAndEnter(" demo ");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    settle(ex);
    EXPECT_EQ(view->mainArea()->currentIndex(), 1);
    EXPECT_EQ(view->navigation().selectedTab(), "Ingressi audio");
    EXPECT_EQ(view->entryCard()->field()->text(), "DEMO");
    // Outside text is shown literally.
    EXPECT_EQ(view->header()->title()->text(), "Assemblea <b>generale</b>");
    EXPECT_EQ(view->header()->title()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view->header()->changeRoom()->isVisible());
    EXPECT_EQ(view->network().routeIDs(), routeIDMap(console->config().routes));
    EXPECT_EQ(console->config().routes.size(), 4u);
    // Admission resizes the window from the 560 by 480 entry size.
    EXPECT_EQ(view->size(), QSize(1000, 800));

    // One picture of each tab for a person to look at.
    QDir().mkpath(QV_SHOTS_DIR);
    // Each picker button is clicked in turn; the stacked tabs and the picker must agree, and shots
    // are numbered from 1.
    for (std::size_t i = 0; i < tabNames().size(); ++i) {
        view->tabPicker()->button(static_cast<int>(i))->click();
        settle(ex);
        EXPECT_EQ(view->tabs()->currentIndex(), static_cast<int>(i));
        EXPECT_EQ(view->tabPicker()->checkedId(), static_cast<int>(i));
        view->grab().save(QString(QV_SHOTS_DIR) + QString("/tab-%1.png").arg(i + 1));
    }
}

TEST_F(WindowTest, ABadCodeShowsThePlatformsMessage) {
    // The old message is kept so the wait ends only once the platform's reply replaces it.
    const QString initial = view->network().message();
    typeAndEnter("NOPE");
    ASSERT_TRUE(runUntil([&] { return !view->network().busy() && view->network().message() != initial; }));
    settle(ex);
    EXPECT_FALSE(view->navigation().admitted());
    EXPECT_EQ(view->entryCard()->message()->text(), view->network().message());
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    // A refusal leaves the route map as it was.
    EXPECT_TRUE(view->network().routeIDs() == routeIDMap(console->config().routes));
}

TEST_F(WindowTest, ChangeRoomReturnsToTheCardKeepingTheTab) {
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    // The tab is set after admission, and it must survive leaving the room.
    view->navigation().setSelectedTab("Collegamento");
    settle(ex);
    view->header()->changeRoom()->click();
    // Leaving the room completes asynchronously, so this waits on the admitted flag.
    ASSERT_TRUE(runUntil([&] { return !view->navigation().admitted(); }));
    settle(ex);
    EXPECT_EQ(view->navigation().selectedTab(), "Collegamento");
    EXPECT_EQ(view->network().meetingCode(), "DEMO");
    EXPECT_EQ(view->mainArea()->currentIndex(), 0);
    EXPECT_EQ(view->network().status(), "Non collegato");
}

TEST_F(WindowTest, RouteMapFollowsTheRoutesWhenExternalModeIsSwitchedOff) {
    // Distribution is switched on before entering, so the click below switches external mode off.
    console->setDistribution(true);
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    settle(ex);
    view->inputsPanel()->distribution()->click();
    settle(ex);
    EXPECT_FALSE(console->config().externalModeOn());
    // Every configured route reaches the link: no language is left out.
    EXPECT_EQ(view->network().routeIDs(), routeIDMap(console->config().routes));
    EXPECT_EQ(routesToLink(view->snapshot()).size(), console->config().routes.size());
}

TEST_F(WindowTest, MatrixClicksSwapAndNoOutKeepsTheChannel) {
    typeAndEnter("DEMO");
    ASSERT_TRUE(runUntil([&] { return view->navigation().admitted(); }));
    // A room's new rows start as NO OUT; give the card and two rows a channel each.
    const std::string uid = console->devices().at(0).uid;
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to reach the
    // handler a user's choice would trigger.
    view->outputsPanel()->cardPicker()->setCurrentIndex(1);
    emit view->outputsPanel()->cardPicker()->activated(1);
    settle(ex);
    ASSERT_EQ(view->outputsPanel()->rows().at(0).channels.size(), 8u);
    EXPECT_EQ(console->config().outputUID, uid);
    // Channels are numbered from 1, so channel 3 is cell index 2.
    auto cell = [&](std::size_t row, int channel) { return view->outputsPanel()->rows().at(row).channels.at(channel - 1); };
    cell(0, 3)->click();
    cell(1, 5)->click();
    settle(ex);
    EXPECT_TRUE(cell(1, 5)->selected());
    EXPECT_TRUE(cell(0, 3)->selected());
    const QUuid first = console->config().routes[0].id;

    cell(0, 5)->click(); // the channel the second row holds: the two swap
    settle(ex);
    EXPECT_EQ(console->config().routes[0].channel, 5);
    EXPECT_EQ(console->config().routes[1].channel, 3);
    EXPECT_TRUE(cell(0, 5)->selected());
    EXPECT_TRUE(cell(1, 3)->selected());
    EXPECT_FALSE(cell(0, 3)->selected());

    view->outputsPanel()->rows()[0].noOut->click();
    settle(ex);
    EXPECT_TRUE(view->outputsPanel()->rows()[0].noOut->selected());
    // NO OUT disables the route in place: same id, and the channel stays stored.
    EXPECT_EQ(console->config().routes[0].id, first);
    EXPECT_FALSE(console->config().routes[0].enabled());
    EXPECT_EQ(console->config().routes[0].channel, 5); // NO OUT keeps the channel number
    EXPECT_FALSE(cell(0, 5)->selected());
}

TEST_F(WindowTest, ClosingDisconnectsAfterTheHookReturns) {
    // close() starts the closing hook, which returns a handle still unfinished because
    // disconnection goes on asynchronously.
    view->close();
    TaskHandle<void> closing = view->closing();
    ASSERT_TRUE(closing);
    EXPECT_FALSE(closing.isFinished());
    ASSERT_TRUE(runUntil([&] { return closing.isFinished(); }));
}

} // namespace
} // namespace qv::ui
