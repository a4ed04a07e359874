#pragma once

// What the console-model end-to-end tests share: bounded waits on the Qt loop, the stack's environment,
// simulated participants as processes, and a private media server that a test may stop without
// disturbing the others. The including target defines QV_MEDIA_CREDENTIALS (the meetings file with the
// stack's keys), QV_MEDIA_SERVER (the pinned server program) and QV_NGINX_CONFIG (the front's template).

#include "core/StrictJson.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::e2e {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Bounded so that a fault fails the test instead of hanging it.
inline bool runUntil(const std::function<bool()>& done, int limitMs = 30000) {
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

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stack's media credentials, from the meetings file the platform stand-in reads.
inline Json mediaCredentials() { return Json::parse(readText(QV_MEDIA_CREDENTIALS)).at("media"); }

inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A simulated participant (tools/booth) in `room` of the shared stack, as a process; its JSON report
// lines are collected as they come.
class ParticipantProcess {
public:
    // `url` is the server to join, the shared stack's when empty.
    ParticipantProcess(const char* program, const std::string& room, const std::string& language,
                       const QStringList& extra, const std::string& url = "") {
        process_.setProgram(program);
        process_.setArguments(QStringList{"--url", QString::fromStdString(url.empty() ? env("QV_MEDIA_URL") : url), "--ca",
                                          QString::fromStdString(env("QV_MEDIA_CA")), "--credentials",
                                          QV_MEDIA_CREDENTIALS, "--room", QString::fromStdString(room),
                                          "--language", QString::fromStdString(language)} +
                              extra);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_.push_back(Json::parse(process_.readLine().toStdString()));
        });
        process_.start();
    }
    ~ParticipantProcess() { leave(); }
    ParticipantProcess(const ParticipantProcess&) = delete;
    ParticipantProcess& operator=(const ParticipantProcess&) = delete;

    void leave() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(10000);
    }
    void send(const char* line) { process_.write(QByteArray(line) + "\n"); }
    const std::vector<Json>& lines() const { return lines_; }
    int exitCode() const { return process_.exitCode(); }

private:
    QProcess process_;
    std::vector<Json> lines_;
};

// A second LiveKit server behind a TLS front of its own, on ports of its own, started and stopped by the
// test: stopping the shared stack's server would disturb the other end-to-end tests running beside it.
// Its configuration is the stack's own with the ports moved, so keys and network rules stay the same.
// Each test that runs one takes its own ports, since ctest runs the tests side by side.
class PrivateStack {
public:
    struct Ports {
        int server;
        int front;
        int udpFirst; // four UDP ports from here
    };
    // The standard link's failure test.
    static constexpr Ports failurePorts{7890, 7453, 7892};

    explicit PrivateStack(Ports ports = failurePorts) : ports_(ports) {
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther);
        QDir(dir_.path()).mkpath("tmp");
        std::string server = readText(env("QV_MEDIA_CONFIG"));
        replaceAll(server, "port: 7880", "port: " + std::to_string(ports.server));
        replaceAll(server, "udp_port: 7882-7885",
                   "udp_port: " + std::to_string(ports.udpFirst) + "-" + std::to_string(ports.udpFirst + 3));
        write("livekit.yaml", server);

        const std::string certs = QFileInfo(QString::fromStdString(env("QV_MEDIA_CA"))).path().toStdString();
        std::string front = readText(QV_NGINX_CONFIG);
        replaceAll(front, "@RUN@", dir_.path().toStdString());
        replaceAll(front, "@CERT@", certs + "/server.crt");
        replaceAll(front, "@KEY@", certs + "/server.key");
        replaceAll(front, "@USER@", getuid() == 0 ? "user nobody nogroup;" : "");
        replaceAll(front, "127.0.0.1:7443", "127.0.0.1:" + std::to_string(ports.front));
        replaceAll(front, "127.0.0.1:7880", "127.0.0.1:" + std::to_string(ports.server));
        write("nginx.conf", front);

        front_.setProgram("nginx");
        front_.setArguments({"-p", dir_.path(), "-e", dir_.path() + "/nginx-error.log", "-c", dir_.path() + "/nginx.conf"});
        front_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        front_.start();
    }
    ~PrivateStack() {
        thawServer();
        stopServer();
        stop(front_);
    }
    PrivateStack(const PrivateStack&) = delete;
    PrivateStack& operator=(const PrivateStack&) = delete;

    // The address clients dial: the private front.
    std::string url() const { return "wss://127.0.0.1:" + std::to_string(ports_.front); }

    bool startServer() {
        server_.setProgram(QV_MEDIA_SERVER);
        server_.setArguments({"--config", dir_.path() + "/livekit.yaml"});
        server_.setStandardOutputFile(dir_.path() + "/livekit.log", QIODevice::Append);
        server_.setStandardErrorFile(dir_.path() + "/livekit.log", QIODevice::Append);
        server_.start();
        return runUntil([this] { return portOpen(ports_.server) && portOpen(ports_.front); }, 15000);
    }
    void stopServer() { stop(server_); }
    // The server dies at once, as in a crash: no goodbye reaches the participants.
    void killServer() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.kill();
        server_.waitForFinished(5000);
    }

    // The server stops answering but keeps its sockets: connections are accepted and then hang.
    void freezeServer() { signalServer(SIGSTOP); }
    void thawServer() { signalServer(SIGCONT); }

private:
    void signalServer(int signal) {
        if (server_.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(server_.processId()), signal);
    }
    static bool portOpen(int port) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", quint16(port));
        return socket.waitForConnected(200);
    }
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void write(const char* name, const std::string& text) {
        std::ofstream(dir_.path().toStdString() + "/" + name) << text;
    }

    Ports ports_;
    QTemporaryDir dir_;
    QProcess front_;
    QProcess server_;
};

} // namespace qv::e2e
