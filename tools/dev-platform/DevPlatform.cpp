/*
 * Serves, on localhost only, four POST endpoints that answer from a JSON table of meetings, plus
 * /_control/ commands that script them. Each connection's bytes accumulate until parseRequest
 * decides. handle then records the request and either serves it normally or applies the next
 * queued override for that endpoint. Overrides can replace status, body and headers, delay the
 * answer or cut its body short. One answer is written per connection, then it is closed. Recorded
 * requests are kept for /_control/requests and, when a path was given, appended to a file as JSON
 * lines.
 */
#include "DevPlatform.h"

#include "TokenMinter.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <set>

namespace devplatform {

namespace {

// Checked both when serving and when queueing an override through /_control/next.
const std::set<std::string> endpoints = {"resolve", "token", "heartbeat", "release"};

WireAnswer json(int status, const Json& body) { return WireAnswer{status, body.dump(), {}}; }
WireAnswer error(int status, const std::string& text) { return json(status, Json{{"error", text}}); }

} // namespace

// clock_ starts here, so recorded times are seconds since construction. If the record file cannot
// be opened, records stay in memory only.
DevPlatform::DevPlatform(Json meetings, QString recordPath, QObject* parent)
    : QObject(parent), meetings_(std::move(meetings)) {
    clock_.start();
    if (!recordPath.isEmpty()) {
        recordFile_.setFileName(recordPath);
        recordFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    connect(&server_, &QTcpServer::newConnection, this, &DevPlatform::accept);
}

bool DevPlatform::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

// Drains every pending connection. Each one gets its own buffer, held by the lambda, so partial
// reads accumulate until a request is complete.
void DevPlatform::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            WireRequest request;
            ParseState state = parseRequest(*buffer, request);
            if (state == ParseState::incomplete) return;
            // After the first decided request, later bytes on this connection are never parsed, so
            // only one answer is ever sent.
            disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            WireAnswer answer;
            Delivery delivery;
            if (state == ParseState::malformed)
                answer = error(400, "Richiesta non valida.");
            else if (state == ParseState::tooLarge)
                answer = error(413, "Richiesta troppo grande.");
            else
                answer = handle(request, delivery);
            QByteArray bytes = formatAnswer(answer);
            // A cut answer keeps its full Content-Length and stops partway through its body, as a
            // dropped connection or a restarting proxy leaves it.
            if (delivery.cutBodyAt) {
                const long long body = static_cast<long long>(answer.body.size());
                // Chops from the end of the formatted bytes: a 100-byte body with cutBodyAt 40
                // loses 60 bytes. Values below 0 or above the body size are clamped, so 0 sends
                // headers only.
                bytes.chop(body - std::clamp(*delivery.cutBodyAt, 0LL, body));
            }
            // A delayed send may fire after the socket was deleted; the QPointer and the timer's
            // socket context both stop it from writing to a freed socket.
            QPointer<QTcpSocket> guarded(socket);
            auto send = [guarded, bytes] {
                if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
                guarded->write(bytes);
                guarded->disconnectFromHost();
            };
            if (delivery.delayMs > 0)
                QTimer::singleShot(delivery.delayMs, socket, send);
            else
                send();
        });
    }
}

WireAnswer DevPlatform::handle(const WireRequest& request, Delivery& delivery) {
    const std::string& path = request.path;
    // Control paths are neither recorded nor subject to overrides.
    if (path.rfind("/_control/", 0) == 0) return control(path.substr(10), request);
    std::string endpoint = path.size() > 1 ? path.substr(1) : "";
    // Recorded before the 404 and 405 checks, so unknown paths and non-POST requests also appear
    // in the log; "/" records an empty endpoint.
    record(endpoint, request);
    if (!endpoints.count(endpoint)) return error(404, "Indirizzo sconosciuto.");
    if (request.method != "POST") return error(405, "Metodo non consentito.");

    // Overrides are consumed first in, first out, one per request.
    auto& queue = overrides_[endpoint];
    if (queue.empty()) return serve(endpoint, request);
    Override o = queue.front();
    queue.pop_front();
    delivery = o.delivery;
    WireAnswer answer;
    // serve runs only when no status or 200 is given. An override with another status skips
    // validation and, without a body, answers empty: 503 alone gives a 503 with no body. A 200
    // override also turns serve's own 400 or 404 into 200. The override's headers replace any set
    // earlier.
    if (!o.status || *o.status == 200) answer = serve(endpoint, request);
    if (o.status) answer.status = *o.status;
    if (o.body) answer.body = *o.body;
    else if (o.status && *o.status != 200) answer.body.clear();
    answer.headers = o.headers;
    return answer;
}

WireAnswer DevPlatform::serve(const std::string& endpoint, const WireRequest& request) {
    // A body that is not JSON parses to a discarded value, which is not an object, so it gets 400.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("role", Json()) != "stage" || !body.contains("clientId") ||
        !body["clientId"].is_string() || !body.contains("meetingCode") || !body["meetingCode"].is_string())
        return error(400, "Richiesta non valida.");
    std::string code = body["meetingCode"].get<std::string>();
    // release needs only a valid request and does not look the meeting up.
    if (endpoint == "release") return json(200, Json::object());
    auto it = meetings_.find(code);
    if (it == meetings_.end() || !it->is_object()) return error(404, "Sala non trovata.");
    const Json& config = *it;
    Json meeting = meetingAnswer(config);

    if (endpoint == "resolve") return json(200, Json{{"meeting", meeting}});
    if (endpoint == "token") {
        // Used when the meeting config has no mediaURL.
        std::string url = config.value("mediaURL", std::string("wss://127.0.0.1:7443"));
        return json(200, Json{{"token", mintToken(config, code, body["clientId"].get<std::string>(), mediaCredentials_)},
                              {"url", url},
                              {"meeting", meeting}});
    }
    // What remains here is heartbeat, which adds audience only when configured.
    Json answer{{"meeting", meeting}};
    if (config.contains("audience")) answer["audience"] = config["audience"];
    return json(200, answer);
}

Json DevPlatform::meetingAnswer(const Json& config) const {
    // title and languages become null when absent from the config.
    Json meeting{{"title", config.value("title", Json())}, {"languages", config.value("languages", Json())}};
    // Absent, null and any other value are all passed on as configured.
    if (config.contains("externalAudioVersion")) meeting["externalAudioVersion"] = config["externalAudioVersion"];
    return meeting;
}

WireAnswer DevPlatform::control(const std::string& action, const WireRequest& request) {
    // requests and reset ignore the body, so a malformed one matters only to the commands below.
    Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
    if (action == "requests") return json(200, records_);
    if (action == "reset") {
        overrides_.clear();
        records_ = Json::array();
        return json(200, Json::object());
    }
    if (!body.is_object()) return error(400, "Richiesta non valida.");
    if (action == "next") {
        // {"endpoint": "resolve", "status": 503, "body": "...", "headers": {...}, "delayMs": 0, "cutBodyAt": 40,
        //  "times": 1}
        std::string endpoint = body.value("endpoint", std::string());
        if (!endpoints.count(endpoint)) return error(400, "Endpoint sconosciuto.");
        Override o;
        if (body.contains("status") && body["status"].is_number_integer()) o.status = body["status"].get<int>();
        // A non-string body is sent as its JSON text.
        if (body.contains("body")) o.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
        if (body.contains("headers") && body["headers"].is_object())
            for (auto& [name, value] : body["headers"].items())
                if (value.is_string()) o.headers[name] = value.get<std::string>();
        o.delivery.delayMs = body.value("delayMs", 0);
        if (body.contains("cutBodyAt") && body["cutBodyAt"].is_number_integer())
            o.delivery.cutBodyAt = body["cutBodyAt"].get<long long>();
        int times = body.value("times", 1);
        // times 3 queues three copies; zero or negative queues none, yet still answers 200.
        for (int i = 0; i < times; ++i) overrides_[endpoint].push_back(o);
        return json(200, Json::object());
    }
    if (action == "meeting") {
        // {"code": "ABC-123", "meeting": {...}}: adds or replaces a meeting, e.g. to change its languages.
        if (!body.contains("code") || !body["code"].is_string() || !body.contains("meeting") ||
            !body["meeting"].is_object())
            return error(400, "Richiesta non valida.");
        // Replaces the whole meeting object, with no merging with the old one.
        meetings_[body["code"].get<std::string>()] = body["meeting"];
        return json(200, Json::object());
    }
    return error(404, "Comando sconosciuto.");
}

void DevPlatform::record(const std::string& endpoint, const WireRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    // Looked up under the lowercase name; a missing header records an empty string.
    auto contentType = request.headers.find("content-type");
    // A JSON body is stored parsed, anything else as the raw string; time has millisecond
    // resolution.
    Json entry{{"endpoint", endpoint},
               {"method", request.method},
               {"contentType", contentType == request.headers.end() ? "" : contentType->second},
               {"body", body.is_discarded() ? Json(request.body) : body},
               {"time", static_cast<double>(clock_.elapsed()) / 1000.0}};
    records_.push_back(entry);
    if (recordFile_.isOpen()) {
        recordFile_.write(QByteArray::fromStdString(entry.dump() + "\n"));
        recordFile_.flush();
    }
}

} // namespace devplatform
