#pragma once

#include "HttpWire.h"
#include "media-token/AccessToken.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace devplatform {

using Json = nlohmann::json;

// A local stand-in for the platform HTTP service, on 127.0.0.1 only.
class DevPlatform : public QObject {
    Q_OBJECT

public:
    // meetings: {"<CODE>": {"title", "languages", ["externalAudioVersion"], ["audience"], ["mediaURL"], ["token"]}}
    DevPlatform(Json meetings, QString recordPath, QObject* parent = nullptr);

    // Credentials of the media server: "token" answers then carry real access tokens.
    void setMediaCredentials(qv::media::ApiCredentials credentials) { mediaCredentials_ = std::move(credentials); }

    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }

private:
    // How an answer goes out: after a delay, and possibly cut off after some bytes of its body.
    struct Delivery {
        int delayMs = 0;
        std::optional<long long> cutBodyAt;
    };

    // A scripted answer for the next request of one endpoint.
    struct Override {
        std::optional<int> status;
        std::optional<std::string> body;
        std::map<std::string, std::string> headers;
        Delivery delivery;
    };

    void accept();
    WireAnswer handle(const WireRequest& request, Delivery& delivery);
    WireAnswer serve(const std::string& endpoint, const WireRequest& request);
    WireAnswer control(const std::string& action, const WireRequest& request);
    void record(const std::string& endpoint, const WireRequest& request);
    Json meetingAnswer(const Json& config) const;

    QTcpServer server_;
    Json meetings_;
    std::map<std::string, std::deque<Override>> overrides_;
    Json records_ = Json::array();
    QFile recordFile_;
    QElapsedTimer clock_;
    std::optional<qv::media::ApiCredentials> mediaCredentials_;
};

} // namespace devplatform
