// The room link in standard mode on the local media stack: the real platform stand-in minting real
// tokens, the LiveKit core trusting the local authority, and a simulated booth as a separate process.

#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/NetworkLink.h"
#include "platform/net/QtHttpClient.h"
#include "platform/room/LiveKitClient.h"
#include "tools/DevPlatformProcess.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qv::testing;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Bounded so that a fault fails the test instead of hanging it.
bool runUntil(const std::function<bool()>& done, int limitMs = 30000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

Json mediaCredentials() {
    std::ifstream in(QV_MEDIA_CREDENTIALS);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str()).at("media");
}

// A simulated booth process; its JSON report lines are collected as they come.
class Booth {
public:
    Booth(const std::string& room, const std::string& code) {
        process_.setProgram(QV_BOOTH);
        process_.setArguments({"--url", QString::fromStdString(env("QV_MEDIA_URL")), "--ca",
                               QString::fromStdString(env("QV_MEDIA_CA")), "--credentials", QV_MEDIA_CREDENTIALS,
                               "--room", QString::fromStdString(room), "--language", QString::fromStdString(code),
                               "--listen-floor"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_.push_back(Json::parse(process_.readLine().toStdString()));
        });
        process_.start();
    }
    ~Booth() { leave(); }
    void leave() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(10000);
    }
    const std::vector<Json>& lines() const { return lines_; }
    int exitCode() const { return process_.exitCode(); }

private:
    QProcess process_;
    std::vector<Json> lines_;
};

class StandardLinkE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running: scripts/test starts it";
        qtApp();
        platform = std::make_unique<DevPlatformProcess>(
            Json{{"E2E-1", {{"title", "Assemblea"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", env("QV_MEDIA_URL")}}}},
            mediaCredentials());
        resources = std::make_unique<ResourceDir>(ResourceDir::platformFor(platform->base().toStdString()));
        rooms = makeLiveKitRoomClient({env("QV_MEDIA_CA")});
        link = std::make_unique<NetworkLink>(
            LinkEnvironment{ex, http, resources->locator(), *rooms, [] { return nullptr; }, nullptr});
        link->setMeetingCode("e2e-1");
    }

    void TearDown() override {
        floorRunning = false;
        if (floor.joinable()) floor.join();
        if (link) {
            auto done = spawn(ex, link->disconnect());
            runUntil([&] { return done.isFinished(); });
        }
    }

    // The floor as the media feed pushes it: a 440 Hz tone at -20 dBFS peak, 10 ms blocks.
    void startFloor() {
        floor = std::thread([this] {
            std::vector<float> block(480);
            double phase = 0.0;
            auto next = std::chrono::steady_clock::now();
            while (floorRunning) {
                for (float& s : block) {
                    s = float(0.1 * std::sin(phase));
                    phase = std::fmod(phase + 2.0 * M_PI * 440.0 / 48000.0, 2.0 * M_PI);
                }
                rooms->applicationAudio().push(block.data(), block.size(), 48000);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }

    static NetworkLink::Routes noOut(const std::string& code) {
        Route r;
        r.id = QUuid::createUuid();
        r.code = code;
        r.language = "Italiano";
        r.channel = 1;
        r.outputEnabled = false;
        return {{uuidText(r.id), r}};
    }

    std::string returnStatus(const std::string& code) const {
        auto it = link->returnStatuses().find(code);
        return it == link->returnStatuses().end() ? "" : it->second;
    }

    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    std::unique_ptr<DevPlatformProcess> platform;
    std::unique_ptr<ResourceDir> resources;
    std::unique_ptr<RoomClient> rooms;
    std::unique_ptr<NetworkLink> link;
    std::thread floor;
    std::atomic<bool> floorRunning{true};
};

TEST_F(StandardLinkE2E, LinksTheRoomReceivesTheBoothAndSendsTheFloor) {
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
        << link->status().toStdString();
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 0 ritorni alla scheda · audio 128 kbps");
    EXPECT_EQ(link->meetingTitle().toStdString(), "Assemblea");
    startFloor();

    Booth booth("E2E-1", "it");
    EXPECT_TRUE(runUntil([&] { return returnStatus("it") == "Traduzione ricevuta"; })) << returnStatus("it");

    // The booth hears the floor: 440 Hz at about -23 dBFS RMS (a -20 dBFS peak sine).
    Json heard;
    EXPECT_TRUE(runUntil([&] {
        int full = 0;
        for (const auto& l : booth.lines())
            if (l.value("event", "") == "level" && l.value("track", "") == "floor-audio" &&
                l.value("seconds", 0.0) >= 0.9 && ++full >= 2)
                heard = l;
        return !heard.is_null();
    }));
    if (!heard.is_null()) {
        EXPECT_NEAR(heard["frequencyHz"].get<double>(), 440.0, 10.0) << heard.dump();
        EXPECT_NEAR(heard["rmsDbfs"].get<double>(), -23.0, 2.0) << heard.dump();
        EXPECT_EQ(heard["participant"].get<std::string>().rfind("stage-", 0), 0u) << heard.dump();
    }

    booth.leave();
    EXPECT_EQ(booth.exitCode(), 0);
    EXPECT_TRUE(runUntil([&] { return returnStatus("it") == "In attesa"; })) << returnStatus("it");
    EXPECT_TRUE(link->connected());

    // Heartbeats went out while linked.
    int heartbeats = 0;
    for (const auto& r : platform->requests())
        if (r["endpoint"] == "heartbeat") ++heartbeats;
    EXPECT_GE(heartbeats, 1);
}

} // namespace
