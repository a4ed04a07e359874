/*
 * Builds a NetworkLink on virtual time with every outside dependency replaced. reset writes a
 * platform file and an empty engine file into a temporary directory, then constructs a fresh link.
 * Every test and every table case therefore starts from the same state. Returns the link asks for
 * are built on the fake hardware and tracked weakly, and EngineScript writes lines to the engine
 * process the fake launcher spawned. connectStandard is the usual way in, and TearDown drains any
 * open session before the link is destroyed.
 */
#pragma once

// A NetworkLink on fakes and virtual time: a scripted platform answering by endpoint, the fake room
// client, returns on fake output hardware and a scripted engine process.

#include "core/VirtualExecutor.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/FakeProcess.h"
#include "fakes/FakeRoomClient.h"
#include "link/NetworkLink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Answers each platform call by its endpoint, through the executor.
class ScriptedPlatform : public HttpClient {
public:
    explicit ScriptedPlatform(Executor& ex) : ex_(ex) {}

    std::string resolve;
    std::string token;
    std::string heartbeat;
    int heartbeatStatus = 200;
    std::string externalAudioVersion; // JSON value or empty for absent
    std::vector<std::string> calls;

    // Each answer is posted to the executor instead of delivered inline, so a reply arrives only
    // when the virtual executor runs.
    void post(const HttpRequest& request, std::function<void(HttpResult)> done) override {
        // The endpoint is the last segment of the URL path, so a path ending in /api/token gives
        // token.
        std::string endpoint = request.url.path().section('/', -1).toStdString();
        calls.push_back(endpoint);
        HttpAnswer answer{200, "{}"};
        if (endpoint == "token") answer.body = token;
        // A non-200 heartbeat comes with an empty body. Endpoints not named here answer 200 with
        // {}.
        if (endpoint == "heartbeat") answer = {heartbeatStatus, heartbeatStatus == 200 ? heartbeat : ""};
        if (endpoint == "resolve") answer.body = resolve;
        ex_.post([done = std::move(done), answer] { done(HttpResult{answer, {}}); });
    }
    int count(const std::string& endpoint) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), endpoint));
    }
    std::vector<std::string> endpoints() const { return calls; }

private:
    Executor& ex_;
};

// Drives the publisher's scripted engine.
struct EngineScript {
    fake::FakeProcessLauncher* launcher = nullptr;
    // started holds once the launcher has spawned a child. say needs one to exist, and writes a
    // single newline-terminated line to the output of the most recent child.
    bool started() const { return launcher && !launcher->children.empty(); }
    void say(const std::string& line) { launcher->last().out().print(line + "\n"); }
};

class LinkFixture : public ::testing::Test {
public:
    static constexpr const char* kLanguages = R"([{"code":"it","label":"Italiano"}])";

    VirtualExecutor ex;
    ScriptedPlatform platform{ex};
    FakeRoomClient rooms;
    test::FakeOutputHardware hardware;
    std::shared_ptr<fake::FakeProcessLauncher> launcher = std::make_shared<fake::FakeProcessLauncher>();
    EngineScript engine{launcher.get()};
    QTemporaryDir dir;
    std::unique_ptr<NetworkLink> link;
    // Weak pointers let tests look at the returns the link built without keeping them alive.
    std::vector<std::weak_ptr<ReturnAudio>> made;

    NetworkLink::Routes routes;
    // When set, connectStandard connects in distribution mode with these external inputs.
    std::optional<std::vector<ExternalInput>> distribution;
    // Returned by the readiness callback given to connect; tests set it false to make the sources
    // not ready.
    bool ready = true;
    AudioDevice card{1, "jack:system", "system", 8, 8};

    void SetUp() override { reset(); }

    // externalAudioVersion is spliced in as a raw JSON value only when non-empty, so "1" adds ,
    // "externalAudioVersion": 1 and an empty field leaves the key out.
    std::string tokenAnswer(const std::string& url, const std::string& tok, const std::string& languages = kLanguages) {
        std::string version = platform.externalAudioVersion.empty()
                                  ? ""
                                  : R"(, "externalAudioVersion": )" + platform.externalAudioVersion;
        return R"({"token": ")" + tok + R"(", "url": ")" + url + R"(", "meeting": {"title": "Assemblea", "languages": )" +
               languages + version + "}}";
    }

    // The version must be set before the token is rebuilt, since tokenAnswer reads it while
    // building; the other order would leave the key out.
    void supportExternal() {
        platform.externalAudioVersion = "1";
        platform.token = tokenAnswer("wss://media.example", "tok");
    }

    void writePlatform(const std::string& json) {
        QFile f(QDir(dir.path()).filePath("platform.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json.data(), static_cast<qint64>(json.size()));
    }

    void reset() {
        // The old link is destroyed before any fake is reset, so the new link never exists next to
        // it.
        link.reset();
        made.clear();
        launcher->children.clear();
        platform.calls.clear();
        platform.heartbeatStatus = 200;
        platform.externalAudioVersion.clear();
        // component true lets returns open; the return-cannot-open case turns it off.
        hardware.component = true;
        hardware.channels["jack:system"] = 8;
        platform.token = tokenAnswer("wss://media.example", "tok");
        platform.heartbeat =
            R"({"meeting": {"title": "Assemblea", "languages": [{"code":"it","label":"Italiano"}]},
                "audience": {"total": 12, "byLanguage": {"floor": 4, "it": 8}}})";
        distribution.reset();
        ready = true;
        Route it;
        it.id = QUuid::createUuid();
        it.code = "it";
        it.language = "Italiano";
        it.channel = 1;
        it.autofloor = false;
        it.outputEnabled = true;
        // One route with code it on channel 1 and output enabled, keyed by the text of its id.
        routes = {{uuidText(it.id), it}};

        // ScriptedPlatform looks only at the last path segment, so this address is never actually
        // contacted.
        writePlatform(R"({"apiURL": "http://127.0.0.1:9/", "consoleURL": "http://127.0.0.1:9/console"})");
        std::filesystem::path engineDir = std::filesystem::path(dir.path().toStdString()) / "Distribution";
        std::filesystem::create_directories(engineDir);
        QFile engineFile(QString::fromStdString((engineDir / "QuorvelDistribution").string()));
        ASSERT_TRUE(engineFile.open(QIODevice::WriteOnly));
        // An empty file with owner execute permission sits where the engine is looked up.
        engineFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        LinkEnvironment env{ex, platform, ResourceLocator(dir.path()), rooms,
                            [this] {
                                // Every return the link asks for is recorded in made before it is
                                // handed over.
                                auto ret = std::make_shared<ReturnAudio>(hardware);
                                made.push_back(ret);
                                return ret;
                            },
                            launcher};
        link = std::make_unique<NetworkLink>(std::move(env));
        link->setMeetingCode("abc-1");
    }

    void connectStandard() {
        // External inputs in distribution mode; every route then plays nothing.
        NetworkLink::Routes playing = routes;
        if (distribution)
            for (auto& [key, route] : playing) route.outputEnabled = false;
        link->connect(card, playing, distribution, -42, 6, [this] { return ready; });
    }

    void TearDown() override {
        // A session still active at teardown is disconnected and drained first. Destruction and a
        // final drain then let already posted work finish before the fakes go.
        if (link && link->sessionActive()) {
            spawn(ex, link->disconnect());
            ex.runUntilIdle();
        }
        link.reset();
        ex.runUntilIdle();
    }
};

} // namespace qv
