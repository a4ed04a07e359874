/*
 * Tests VideoConsole on a virtual executor, with fake camera, permission and preference services
 * passed in through Services. The console reads its source and quality from preferences, asks
 * permission, and opens the camera through its VideoCapture. It then runs a monitor that
 * republishes the reading on each 250 ms tick and stops the video once more than 5 s pass without
 * a frame. Every messageChanged is appended to messages, so tests can check the whole sequence of
 * texts. settle() drains the main loop, then the capture queue, then the main loop again.
 */
#include "video/VideoConsole.h"

#include "core/VirtualExecutor.h"
#include "fakes/FakeCamera.h"
#include "fakes/MemoryPreferenceStore.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

const QString waiting = QStringLiteral("In attesa dei primi fotogrammi…");
const QString live = QStringLiteral("Video attivo · anteprima locale");
const QString stopped = QStringLiteral("Video fermo.");
const QString interrupted =
    QStringLiteral("Video interrotto: nessun fotogramma ricevuto. Controlla la sorgente e riavvia.");

class VideoConsoleTest : public ::testing::Test {
protected:
    VirtualExecutor ex;
    fakes::FakeCameraBackend cameras;
    fakes::FakeCameraPermission permission;
    fakes::MemoryPreferenceStore preferences;
    std::unique_ptr<VideoConsole> video;
    QStringList messages;

    VideoConsoleTest() {
        test::qtApp();
        // With automatic set, the fake answers each prompt at once with that value. After reset(),
        // the prompt stays open until answer().
        permission.automatic = true;
        cameras.setDevices({{"cam-a", "Camera A"}, {"cam-b", "Camera B"}});
        preferences.values[VideoConsole::uidKey] = "cam-a";
    }

    // usageDeclared false makes every start stop before any prompt.
    void make(bool usageDeclared = true) {
        video = std::make_unique<VideoConsole>(
            VideoConsole::Services{ex, cameras, permission, preferences, usageDeclared});
        QObject::connect(video.get(), &VideoConsole::messageChanged, [this] { messages << video->message(); });
    }
    void settle() {
        ex.runUntilIdle();
        video->capture().queue().sync([] {});
        ex.runUntilIdle();
    }
    void start() {
        spawn(ex, video->start());
        settle();
    }
    void frame() {
        cameras.deliver(solidFrame(1280, 720, 0, 100, 128, 128));
        settle();
    }
};

} // namespace

// A missing, empty or unknown stored quality, including "HD" in the wrong case, gives hd. Building
// the console neither opens a camera nor asks permission.
TEST_F(VideoConsoleTest, InitialStateFromPreferences) {
    struct Case {
        std::optional<std::string> stored;
        VideoQuality expected;
    };
    for (const Case& c : {Case{"fullHD", VideoQuality::fullHD}, Case{"automatic", VideoQuality::automatic},
                          Case{"hd", VideoQuality::hd}, Case{"HD", VideoQuality::hd}, Case{"", VideoQuality::hd},
                          Case{std::nullopt, VideoQuality::hd}}) {
        if (c.stored)
            preferences.values[VideoConsole::qualityKey] = *c.stored;
        else
            preferences.values.erase(VideoConsole::qualityKey);
        // A fresh console for each stored value, since the quality is read at construction.
        make();
        EXPECT_EQ(video->quality(), c.expected) << c.stored.value_or("(missing)");
    }
    EXPECT_EQ(video->selectedUID(), "cam-a");
    EXPECT_TRUE(video->available());
    EXPECT_EQ(video->devices().size(), 2u);
    EXPECT_FALSE(video->starting());
    EXPECT_FALSE(video->active());
    EXPECT_EQ(video->message(), "Video fermo. Seleziona una sorgente.");
    EXPECT_EQ(video->levels()->reading(), VideoReading{});
    EXPECT_EQ(cameras.openAttempts(), 0);
    EXPECT_TRUE(permission.asked.empty());
}

// With no cameras and no saved choice, the message asks for a source until refresh() reports that
// none was found.
TEST_F(VideoConsoleTest, NoCameraAndNoSavedChoice) {
    cameras.setDevices({});
    preferences.values.clear();
    make();
    EXPECT_TRUE(video->devices().empty());
    EXPECT_EQ(video->selectedUID(), "");
    EXPECT_FALSE(video->available());
    EXPECT_EQ(video->message(), "Video fermo. Seleziona una sorgente.");
    video->refresh();
    EXPECT_EQ(video->message(), "Nessuna webcam o scheda video rilevata.");
}

// refresh() reports the new count but keeps the saved "cam-a" even when it is missing from the
// list. That is why available() stays false for every case here.
TEST_F(VideoConsoleTest, RefreshCountsTheCameras) {
    make();
    struct Case {
        int count;
        QString text;
    };
    for (const Case& c : {Case{1, "1 sorgenti video disponibili."}, Case{3, "3 sorgenti video disponibili."},
                          Case{0, "Nessuna webcam o scheda video rilevata."}}) {
        std::vector<CameraDevice> list;
        for (int i = 0; i < c.count; ++i) list.push_back({"id" + std::to_string(i), "Cam " + std::to_string(i)});
        cameras.setDevices(list);
        video->refresh();
        EXPECT_EQ(video->message(), c.text);
        EXPECT_EQ(int(video->devices().size()), c.count);
        EXPECT_EQ(video->selectedUID(), "cam-a") << "a refresh keeps the choice";
        EXPECT_FALSE(video->available());
    }
}

TEST_F(VideoConsoleTest, NormalStartPublishesTheMessageSequence) {
    make();
    int readings = 0;
    QObject::connect(video->levels(), &VideoLevels::readingChanged, [&] { ++readings; });
    start();
    EXPECT_TRUE(video->active());
    EXPECT_FALSE(video->starting());
    ASSERT_TRUE(video->session());
    EXPECT_EQ(video->preview()->session(), video->session());
    EXPECT_EQ(permission.asked, (std::vector<std::string>{"cam-a"}));
    // Nothing stored a quality, so the default hd opens the camera at 1280×720.
    EXPECT_EQ(cameras.opened().at(0).size, (CaptureSize{1280, 720})) << "the default quality is hd";
    ex.advance(250ms);
    EXPECT_EQ(video->message(), waiting);
    frame();
    for (int i = 0; i < 8; ++i) {
        ex.advance(250ms);
        frame();
    }
    EXPECT_EQ(messages, (QStringList{"Apertura video…", waiting, live}));
    EXPECT_EQ(readings, 9) << "republished on every tick";
    EXPECT_EQ(video->levels()->reading().width, 1280);
    EXPECT_DOUBLE_EQ(video->levels()->reading().fps, 4.0);
}

// stop() clears the session from both the console and the preview, resets the reading and ends the
// monitor's timer. Ten more seconds therefore change nothing.
TEST_F(VideoConsoleTest, StopResetsEverything) {
    make();
    start();
    frame();
    ex.advance(250ms);
    ASSERT_NE(video->levels()->reading(), VideoReading{});
    auto session = video->session();
    video->stop();
    settle();
    EXPECT_FALSE(video->active());
    EXPECT_FALSE(video->session());
    EXPECT_FALSE(video->preview()->session());
    EXPECT_FALSE(session->running());
    EXPECT_FALSE(cameras.running());
    EXPECT_EQ(video->levels()->reading(), VideoReading{});
    EXPECT_EQ(video->message(), stopped);
    ex.advance(10s);
    EXPECT_EQ(video->message(), stopped) << "the monitor is gone";
    EXPECT_EQ(ex.pendingTimers(), 0u);
}

// A selection change while active stops the video without a restart and stores the uid and the
// quality's raw value.
TEST_F(VideoConsoleTest, SelectionChangeStopsAndStoresBoth) {
    make();
    start();
    ASSERT_TRUE(video->active());
    video->setSelectedUID("cam-b");
    video->setQuality(VideoQuality::automatic);
    video->selectionChanged();
    settle();
    EXPECT_FALSE(video->active());
    EXPECT_EQ(video->message(), stopped);
    EXPECT_EQ(preferences.values[VideoConsole::uidKey], "cam-b");
    EXPECT_EQ(preferences.values[VideoConsole::qualityKey], "automatic");
    EXPECT_EQ(cameras.opened().size(), 1u) << "no restart";
    EXPECT_FALSE(cameras.running());

    // When the write fails, the message adds a failure note and the stored uid stays "cam-b".
    preferences.failWrites = true;
    video->setSelectedUID("");
    video->selectionChanged();
    EXPECT_EQ(video->message(), "Video fermo. Impossibile salvare la sorgente e la qualità scelte.");
    EXPECT_EQ(preferences.values[VideoConsole::uidKey], "cam-b");
}

// start() does nothing for an unknown source, while a prompt is open, or while active. In all, one
// prompt and one open attempt happen.
TEST_F(VideoConsoleTest, StartIsIgnoredWhenUnavailableStartingOrActive) {
    make();
    video->setSelectedUID("gone");
    start();
    EXPECT_TRUE(permission.asked.empty());
    EXPECT_EQ(video->message(), "Video fermo. Seleziona una sorgente.");

    video->setSelectedUID("cam-a");
    permission.automatic.reset();
    spawn(ex, video->start());
    ex.runUntilIdle();
    ASSERT_TRUE(video->starting());
    start(); // while starting
    EXPECT_EQ(permission.asked.size(), 1u);
    permission.answer(true);
    settle();
    ASSERT_TRUE(video->active());
    start(); // while active
    EXPECT_EQ(permission.asked.size(), 1u);
    EXPECT_EQ(cameras.openAttempts(), 1);
}

// Without the usage declaration the message explains how to authorise, and no prompt is shown.
TEST_F(VideoConsoleTest, WithoutUsageDeclarationNothingStarts) {
    make(false);
    start();
    EXPECT_EQ(video->message(), "Apri Quorvel Studio.app dal Finder per autorizzare la videocamera.");
    EXPECT_FALSE(video->starting());
    EXPECT_TRUE(permission.asked.empty());
}

// A refusal shows the settings hint and never opens the camera.
TEST_F(VideoConsoleTest, RefusalsAndFailuresShowTheirTexts) {
    permission.automatic = false;
    make();
    start();
    EXPECT_EQ(video->message(), "Accesso negato: abilita Quorvel Studio in Impostazioni di Sistema → Privacy e "
                                "sicurezza → Fotocamera.");
    EXPECT_FALSE(video->starting());
    EXPECT_EQ(cameras.openAttempts(), 0);

    permission.automatic = true;
    struct Case {
        CameraOpenStep step;
        std::string platform;
        QString text;
    };
    // Failures at open leave no session. Starting and active are both cleared, and each failure
    // shows its own text.
    for (const Case& c :
         {Case{CameraOpenStep::sizeRefused, "", "La sorgente non supporta questa qualità. Prova Automatico o HD 720p."},
          Case{CameraOpenStep::inputFailed, "Device '/dev/video0' is busy", "Device '/dev/video0' is busy"},
          Case{CameraOpenStep::deviceMissing, "",
               "Sorgente video non disponibile. Aggiorna l’elenco e riselezionala."}}) {
        cameras.failAt("cam-a", c.step, c.platform);
        start();
        EXPECT_EQ(video->message(), c.text);
        EXPECT_FALSE(video->starting());
        EXPECT_FALSE(video->active());
        EXPECT_FALSE(video->session());
    }
}

// stop() during the open prompt wins: the later grant opens nothing and the message is the stopped
// text.
TEST_F(VideoConsoleTest, StopWhileThePromptIsOpenWins) {
    permission.automatic.reset();
    make();
    spawn(ex, video->start());
    ex.runUntilIdle();
    ASSERT_TRUE(video->starting());
    video->stop();
    permission.answer(true);
    settle();
    EXPECT_FALSE(video->starting());
    EXPECT_FALSE(video->active());
    EXPECT_EQ(video->message(), stopped);
    EXPECT_EQ(cameras.openAttempts(), 0);
}

// The stop job runs after the set-up, so the session that set-up made is dropped and stopped, not
// kept.
TEST_F(VideoConsoleTest, StopDuringSetUpDropsTheLateSessionAndStopsIt) {
    make();
    spawn(ex, video->start());
    ex.runUntilIdle(); // permission granted, set-up queued
    video->stop();     // its stop job queued behind the set-up
    settle();
    EXPECT_FALSE(video->active());
    EXPECT_FALSE(video->session());
    EXPECT_EQ(video->message(), stopped);
    ASSERT_EQ(cameras.opened().size(), 1u);
    EXPECT_TRUE(cameras.opened()[0].stopped);
}

// The watchdog fires only when the gap is over 5 s. At 5.0 s it holds, and at the 5.25 s tick it
// stops the video. settle() lets that stop pass through the capture queue.
TEST_F(VideoConsoleTest, WatchdogWithoutAnyFrame) {
    make();
    start();
    ex.advance(5000ms); // exactly 5.0 s after the start: not yet
    EXPECT_TRUE(video->active());
    EXPECT_EQ(video->message(), waiting);
    ex.advance(250ms);
    settle();
    EXPECT_FALSE(video->active());
    EXPECT_EQ(video->message(), interrupted);
    EXPECT_EQ(video->levels()->reading(), VideoReading{});
    EXPECT_FALSE(cameras.running());
    EXPECT_EQ(ex.pendingTimers(), 0u) << "the monitor ended";
}

// The gap is measured from the last frame: a frame at 1.0 s keeps the video alive at 6.0 s, and
// the stop comes at 6.25 s.
TEST_F(VideoConsoleTest, WatchdogCountsFromTheLastFrame) {
    make();
    start();
    ex.advance(1000ms);
    frame(); // the last frame, 1.0 s after the start
    ex.advance(5000ms);
    EXPECT_TRUE(video->active()) << "exactly 5.0 s after the last frame";
    EXPECT_EQ(video->message(), live);
    ex.advance(250ms);
    settle();
    EXPECT_FALSE(video->active());
    EXPECT_EQ(video->message(), interrupted);
}

// After a watchdog stop, a new start opens a second camera session with its own monitor, which
// reaches live after one frame and one tick.
TEST_F(VideoConsoleTest, RestartAfterWatchdogRunsANewMonitor) {
    make();
    start();
    ex.advance(5250ms);
    settle();
    ASSERT_FALSE(video->active());
    start();
    ASSERT_TRUE(video->active());
    frame();
    ex.advance(250ms);
    EXPECT_EQ(video->message(), live);
    EXPECT_EQ(cameras.opened().size(), 2u);
}
