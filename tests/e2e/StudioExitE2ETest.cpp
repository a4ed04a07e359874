// The console program asked to end while it distributes through the real engine in the local media
// stack, by each way it can end (SIGTERM, SIGINT, its window closed, its event loop ended): no engine
// outlives it, a frozen one is killed after its bound and a healthy one ends by its termination signal.
// The program is studio-exit-driver: the console as ZRVRegia builds it, ending by the same run, driven to
// a live distribution through the window's own actions.

#include "tools/DevPlatformProcess.h"

#include "E2ESupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace qv;
using namespace qv::testing;
using namespace qv::e2e;

namespace {

bool processExists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The driver as a process: the platform stand-in with one external-audio meeting, the resources beside
// the real engine, and a home of its own for the preferences.
class ConsoleProgram {
public:
    explicit ConsoleProgram(const std::string& code) {
        Json meeting{{"title", "Assemblea con interpretariato in sala"},
                     {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                     {"externalAudioVersion", 1},
                     {"mediaURL", env("QV_MEDIA_URL")}};
        platform_ = std::make_unique<DevPlatformProcess>(Json{{code, meeting}}, mediaCredentials());
        const std::filesystem::path dir = resources_.path().toStdString();
        std::filesystem::create_directories(dir / "Distribution");
        std::filesystem::create_symlink(QV_ENGINE, dir / "Distribution" / "QuorvelDistribution");
        std::ofstream(dir / "platform.json") << R"({"apiURL":")" << platform_->base().toStdString()
                                             << R"(","consoleURL":"http://127.0.0.1/console"})";

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home_.path());
        environment.insert("XDG_CONFIG_HOME", home_.path());
        // The engine inherits the console's environment: this is how it trusts the stack's authority.
        environment.insert("SSL_CERT_FILE", QString::fromStdString(env("QV_MEDIA_CA")));
        environment.insert("QV_MEDIA_TRUST_ANCHORS", QString::fromStdString(env("QV_MEDIA_CA")));
        process_.setProcessEnvironment(environment);
        process_.setProgram(QV_STUDIO_DRIVER);
        process_.setArguments({resources_.path(), QString::fromStdString(code)});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted(10000);
    }
    ~ConsoleProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // The next line the console prints, waiting at most limitMs.
    std::optional<std::string> line(int limitMs) {
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine()) {
            if (process_.state() == QProcess::NotRunning || t.elapsed() > limitMs) return std::nullopt;
            process_.waitForReadyRead(100);
        }
        return process_.readLine().trimmed().toStdString();
    }
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        while (process_.canReadLine()) lines.push_back(process_.readLine().trimmed().toStdString());
        return lines;
    }
    // Asks the console to end: by a signal, or by a command to its window ("close") or its loop ("quit").
    bool askToEnd(int signal, const char* command) {
        if (signal) return ::kill(static_cast<pid_t>(process_.processId()), signal) == 0;
        return process_.write(QByteArray(command) + "\n") > 0 && process_.waitForBytesWritten(5000);
    }
    QProcess& process() { return process_; }
    int releases() const {
        int n = 0;
        for (const auto& r : platform_->requests()) n += r["endpoint"] == "release";
        return n;
    }

private:
    std::unique_ptr<DevPlatformProcess> platform_;
    QTemporaryDir resources_;
    QTemporaryDir home_;
    QProcess process_;
};

TEST(StudioExitE2E, NoEngineOutlivesTheConsoleAskedToEnd) {
    if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running: scripts/test starts it";
    qtApp();
    struct Case {
        const char* name;
        bool frozen;
        int signal;          // how the console is asked to end: a signal,
        const char* command; // or else a command to the driver
        int engineSignal;    // what ends the engine
    } cases[] = {
        {"engine frozen, SIGTERM", true, SIGTERM, nullptr, SIGKILL},
        {"engine healthy, SIGTERM", false, SIGTERM, nullptr, SIGTERM},
        {"engine frozen, SIGINT", true, SIGINT, nullptr, SIGKILL},
        {"engine frozen, window closed", true, 0, "close", SIGKILL},
        {"engine healthy, window closed", false, 0, "close", SIGTERM},
        {"engine frozen, event loop ended", true, 0, "quit", SIGKILL},
    };
    int room = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleProgram console("EXIT-" + std::to_string(++room));
        std::optional<std::string> live;
        while ((live = console.line(90000)) && live->rfind("live ", 0) != 0 && live->rfind("stuck", 0) != 0) {
        }
        ASSERT_TRUE(live && live->rfind("live ", 0) == 0) << live.value_or("(the console ended)");
        const pid_t engine = std::stoi(live->substr(5));
        ASSERT_GT(engine, 0) << *live;
        if (c.frozen) {
            ASSERT_EQ(::kill(engine, SIGSTOP), 0);
            ASSERT_TRUE(runUntil([&] { return processState(engine) == 'T'; }, 10000));
        }

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(console.askToEnd(c.signal, c.command));
        ASSERT_TRUE(console.process().waitForFinished(30000)) << "the console did not end";
        const double exitMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        const bool leftAtExit = processExists(engine);
        QThread::msleep(1000);
        const bool leftAfter = processExists(engine);
        if (leftAfter) ::kill(engine, SIGKILL); // leave nothing behind for the other tests

        EXPECT_EQ(console.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(console.process().exitCode(), 0);
        EXPECT_FALSE(leftAtExit) << "the console exited before reaping its engine";
        EXPECT_FALSE(leftAfter) << "an engine outlived the console";
        EXPECT_GE(console.releases(), 1) << "the link left the room before the console ended";
        const std::string ended = "ended " + std::to_string(engine) + " signal ";
        std::optional<int> signal;
        for (const std::string& l : console.rest())
            if (l.rfind(ended, 0) == 0) signal = std::stoi(l.substr(ended.size()));
        EXPECT_EQ(signal, std::optional<int>(c.engineSignal)) << "how the engine ended, seen by the console";
        // A frozen engine is killed only once its bound (2 s from its termination) has passed; every
        // exit stays within its bound (11 s for the children, then the media core's 1 s).
        if (c.frozen) {
            EXPECT_GE(exitMs, 2000.0);
        }
        EXPECT_LT(exitMs, 12500.0);
        std::printf("%s: console gone %.0f ms after it was asked, engine ended by signal %d, engine left at "
                    "the console's exit: %s, 1 s later: %s\n",
                    c.name, exitMs, signal.value_or(0), leftAtExit ? "yes" : "no", leftAfter ? "yes" : "no");
        RecordProperty(std::string("exitMs ") + c.name, std::to_string(exitMs));
    }
}

} // namespace
