#pragma once

// The whole window on fakes and virtual time: the platform answers by endpoint, the media room, the sound
// card, the microphone and the camera are fakes, so a live session can be reached and ended without a
// server and nothing waits on the clock.

#include "UiTestApp.h"

#include "StudioFakes.h"

#include "AdmissionFixture.h"
#include "LinkFixture.h"
#include "audio/Console.h"
#include "audio/ReturnAudio.h"
#include "core/VirtualExecutor.h"
#include "ui/ContentView.h"
#include "ui/InputsPanel.h"
#include "ui/NetworkPanel.h"
#include "ui/OutputsPanel.h"
#include "ui/VideoPanel.h"
#include "ui/WindowParts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qv::ui {

inline const std::string cardUID = "uid-Card";
inline const char* const languagesJson = R"([{"code":"en","label":"English"},{"code":"fr","label":"Français"}])";

// What the operator does with a picker: choose an entry.
inline void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The scripted platform, whose "resolve" can also fail with a status and an error text, or wait until
// the test answers it.
class StudioPlatform : public ScriptedPlatform {
public:
    explicit StudioPlatform(Executor& ex) : ScriptedPlatform(ex), ex_(ex) {}
    int resolveStatus = 200;
    bool holdResolve = false;
    std::vector<std::function<void(HttpResult)>> heldResolves;

    void post(const HttpRequest& request, std::function<void(HttpResult)> done) override {
        const bool resolving = request.url.path().section('/', -1) == "resolve";
        if (resolving && holdResolve) {
            calls.push_back("resolve");
            heldResolves.push_back(std::move(done));
            return;
        }
        if (resolveStatus == 200 || !resolving) return ScriptedPlatform::post(request, std::move(done));
        calls.push_back("resolve");
        ex_.post([done = std::move(done), answer = HttpAnswer{resolveStatus, resolve}] { done(HttpResult{answer, {}}); });
    }

private:
    Executor& ex_;
};

class StudioOnFakes : public ::testing::Test, protected StudioFakes {
protected:
    StudioOnFakes() {
        test::uiApp();
        devices.devices = {fakes::FakeAudioHardware::device(7, "Card", 8, 8)};
        capture.devices = {cardUID};
        output.channels[cardUID] = 8;
        cameraPermission.automatic = true;
        cameras.setDevices({{"cam-a", "Camera A"}});
        meeting("Assemblea", languagesJson);
    }
    ~StudioOnFakes() override {
        if (view) view->close();
        settle();
        view.reset();
        settle();
    }

    // The meeting every platform answer carries: its title (JSON-escaped by the caller) and languages.
    void meeting(const std::string& title, const std::string& languages) {
        const std::string m = R"({"title":")" + title + R"(","languages":)" + languages + "}";
        platform.resolve = R"({"meeting":)" + m + "}";
        platform.token = R"({"token":"tok","url":"wss://media.example","meeting":)" + m + "}";
        platform.heartbeat = R"({"meeting":)" + m + "}";
    }

    void make() {
        console = std::make_unique<Console>(Console::Services{ex, devices, store, capture, output, microphone});
        view = std::make_unique<ContentView>(
            *console, StudioServices{ex,
                                     {ex, cameras, cameraPermission, store},
                                     LinkEnvironment{ex, platform, resources.locator(), rooms,
                                                     [this] { return std::make_shared<ReturnAudio>(output); }, nullptr},
                                     [this] { return ex.now(); },
                                     [](const QUrl&) {}});
        view->show();
        settle();
    }

    // Runs the main executor, the capture queues and Qt's events until all are quiet; time stands still.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            if (console) console->capture().queue().sync([] {});
            if (view) view->video().capture().queue().sync([] {});
            ex.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }

    void admit() {
        if (view->entryCard()->field()->text().isEmpty()) QTest::keyClicks(view->entryCard()->field(), "abc-1");
        settle();
        view->entryCard()->enterButton()->click();
        settle();
        ASSERT_TRUE(view->navigation().admitted()) << view->network().message().toStdString();
    }

    // Cards chosen, the first row on OUT 1, capture and camera running: "Collega sala" can be pressed.
    void readyToLink() {
        if (!view->navigation().admitted()) admit();
        InputsPanel* in = view->inputsPanel();
        if (console->config().inputUID != cardUID) choose(in->cardPicker(), 1);
        if (console->config().outputUID != cardUID) choose(view->outputsPanel()->cardPicker(), 1);
        settle();
        if (!console->config().routes[0].enabled()) view->outputsPanel()->rows()[0].channels[0]->click();
        settle();
        if (!console->capturing()) in->startStop()->click();
        settle();
        ASSERT_TRUE(console->capturing());
        if (view->video().selectedUID().isEmpty()) choose(view->videoPanel()->sourcePicker(), 1);
        settle();
        if (!view->video().active()) view->videoPanel()->startStop()->click();
        settle();
        ASSERT_TRUE(view->video().active());
    }

    void goLive() {
        readyToLink();
        ASSERT_TRUE(view->networkPanel()->mainButton()->isEnabled());
        view->networkPanel()->mainButton()->click();
        settle();
        ASSERT_TRUE(view->network().connected()) << view->network().message().toStdString();
        ASSERT_EQ(view->networkPanel()->mainButton()->text(), "Ferma collegamento");
    }

    VirtualExecutor ex;
    StudioPlatform platform{ex};
    testing::ResourceDir resources{testing::ResourceDir::platformFor("http://127.0.0.1:9/")};
    std::unique_ptr<Console> console;
    std::unique_ptr<ContentView> view;
};

} // namespace qv::ui
