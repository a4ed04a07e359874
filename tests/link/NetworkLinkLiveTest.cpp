// The room link on the real components this machine has: the platform stand-in over real HTTP, the
// LiveKit core joining a loopback port where nothing listens, and the real engine as a child process.

#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/NetworkLink.h"
#include "platform/net/QtHttpClient.h"
#include "platform/room/LiveKitClient.h"
#include "tools/DevPlatformProcess.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

using namespace qv;
using namespace qv::testing;
using namespace std::chrono_literals;

namespace {

// A loopback port with nobody behind it.
int closedPort() {
    // Listening on port 0 lets the system pick a free port. Closing at once leaves it unbound, so
    // a connection is refused unless another process takes the port in the meantime.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    int port = probe.serverPort();
    probe.close();
    return port;
}

// The meeting declares external audio support and points its media address at the closed port, so
// the join cannot succeed.
Json meeting(int mediaPort) {
    return Json{{"title", "Assemblea"},
                {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                {"externalAudioVersion", 1},
                {"mediaURL", "wss://127.0.0.1:" + std::to_string(mediaPort)},
                {"token", "not-a-real-token"}};
}

// Runs the Qt loop until done() holds, bounded so a fault cannot hang the suite.
void runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    // Polls every 20 ms. The 40 s single shot quits the loop in any case, and the check before
    // exec skips the loop when done already holds.
    poll.start(20);
    QTimer::singleShot(40000, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
}

class NetworkLinkLive : public ::testing::Test {
protected:
    NetworkLinkLive() { qtApp(); }

    DevPlatformProcess platform{Json{{"ABC-1", meeting(closedPort())}}};
    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    ResourceDir resources{ResourceDir::platformFor(platform.base().toStdString())};
    std::unique_ptr<RoomClient> rooms = makeLiveKitRoomClient();
    std::unique_ptr<NetworkLink> link;

    void make(const ResourceLocator& locator) {
        // The return factory yields nullptr and no engine launcher is given; the routes used here
        // have output disabled.
        link = std::make_unique<NetworkLink>(LinkEnvironment{ex, http, locator, *rooms, [] { return nullptr; }, nullptr});
        link->setMeetingCode("abc-1");
    }

    void disconnect() {
        auto done = spawn(ex, link->disconnect());
        runUntil([&] { return done.isFinished(); });
        EXPECT_TRUE(done.isFinished());
    }

    // One route with code it on channel 1 and output disabled.
    static NetworkLink::Routes noOut() {
        Route it;
        it.id = QUuid::createUuid();
        it.code = "it";
        it.language = "Italiano";
        it.channel = 1;
        it.autofloor = false;
        it.outputEnabled = false;
        return {{uuidText(it.id), it}};
    }
};

} // namespace

TEST_F(NetworkLinkLive, RefusedMediaServerIsRetriedAfterTheCountdown) {
    make(resources.locator());
    link->connect(std::nullopt, noOut(), std::nullopt, -42, 6, [] { return true; });
    // Waits for the countdown, then expects the refused join to be a recoverable interruption with
    // 10 s to the retry.
    runUntil([&] { return link->retrySeconds().has_value(); });
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-102"));
    EXPECT_EQ(link->message().toStdString(), "QL-MAC-102 · Collegamento cloud interrotto.");
    EXPECT_EQ(link->status().toStdString(), "Riconnessione tra 10 s");
    disconnect();
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    int releases = 0;
    for (const auto& r : platform.requests())
        if (r["endpoint"] == "release") ++releases;
    EXPECT_EQ(releases, 1);
}

TEST_F(NetworkLinkLive, EngineThatCannotReachTheRoomGivesTheDistributionFailure) {
    // QV_APP_DIR gives the built application's directory. Without the engine binary the test is
    // skipped instead of failed.
    const std::filesystem::path engine = std::filesystem::path(QV_APP_DIR) / "Distribution" / "QuorvelDistribution";
    if (!std::filesystem::exists(engine)) GTEST_SKIP() << "engine not built";
    // The console's resources: the platform file beside the real engine.
    QTemporaryDir dir;
    std::filesystem::create_directories(std::filesystem::path(dir.path().toStdString()) / "Distribution");
    std::filesystem::create_symlink(engine, std::filesystem::path(dir.path().toStdString()) / "Distribution" /
                                                "QuorvelDistribution");
    QFile f(QDir(dir.path()).filePath("platform.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(ResourceDir::platformFor(platform.base().toStdString())));
    f.close();
    make(ResourceLocator(dir.path()));

    link->connect(std::nullopt, noOut(), std::vector<ExternalInput>{{"it", 2, "system"}}, -42, 6, [] { return true; });
    // Capture is not running here: frames go nowhere, and the engine ends its run without a room.
    runUntil([&] { return link->retrySeconds().has_value() || !link->sessionActive(); });
    EXPECT_EQ(link->errorCode(), std::optional<std::string>("QL-MAC-208"));
    EXPECT_TRUE(link->retrySeconds().has_value());
    disconnect();
    EXPECT_EQ(link->externalPublisher().state(), "stopped");
}
