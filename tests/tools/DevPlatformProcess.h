#pragma once

// Runs tools/dev-platform as a real child process on a free loopback port, with a blocking HTTP helper
// for its control endpoints. Needs a QCoreApplication (see qtApp()).

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace qv::testing {

// One application object for the whole test program.
inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

struct PlainAnswer {
    int status = 0; // 0: no HTTP answer
    std::string body;
};

// A blocking POST (or GET with an empty method body) on loopback, for test set-up only.
inline PlainAnswer blockingHttp(const QString& url, const std::string& body, bool get = false) {
    qtApp();
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = get ? manager.get(request) : manager.post(request, QByteArray::fromStdString(body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    PlainAnswer answer;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer = {status.toInt(), reply->readAll().toStdString()};
    delete reply;
    return answer;
}

class DevPlatformProcess {
public:
    // media: the meetings file's optional "media" credentials (real access tokens in "token" answers).
    explicit DevPlatformProcess(const nlohmann::json& meetings, const nlohmann::json& media = nullptr) {
        qtApp();
        if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
        QString meetingsPath = dir_.filePath("meetings.json");
        QFile file(meetingsPath);
        file.open(QIODevice::WriteOnly);
        nlohmann::json config{{"meetings", meetings}};
        if (!media.is_null()) config["media"] = media;
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        recordPath_ = dir_.filePath("requests.jsonl");
        process_.setProgram(QV_DEV_PLATFORM);
        process_.setArguments({"--meetings", meetingsPath, "--port", "0", "--record", recordPath_});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000)) throw std::runtime_error("dev-platform did not start");
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000)) throw std::runtime_error("dev-platform did not listen");
        QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("listening ")) throw std::runtime_error("dev-platform: " + line.toStdString());
        port_ = line.mid(10).toInt();
    }
    ~DevPlatformProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QString base() const { return QString("http://127.0.0.1:%1/").arg(port_); }
    QString recordPath() const { return recordPath_; }

    // Scripts the next answer of one endpoint: {"status", "body", "headers", "delayMs", "times"}.
    void next(const std::string& endpoint, nlohmann::json knobs) {
        knobs["endpoint"] = endpoint;
        control("next", knobs);
    }
    void setMeeting(const std::string& code, const nlohmann::json& meeting) {
        control("meeting", {{"code", code}, {"meeting", meeting}});
    }
    // Every request the stand-in got, in order.
    nlohmann::json requests() const {
        return nlohmann::json::parse(blockingHttp(base() + "_control/requests", "", true).body);
    }

private:
    void control(const std::string& action, const nlohmann::json& body) const {
        PlainAnswer a = blockingHttp(base() + "_control/" + QString::fromStdString(action), body.dump());
        if (a.status != 200) throw std::runtime_error("dev-platform control " + action + " failed");
    }

    QTemporaryDir dir_;
    QString recordPath_;
    QProcess process_;
    int port_ = 0;
};

} // namespace qv::testing
