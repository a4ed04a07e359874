#include "platform/net/QtHttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

namespace qv {

namespace {

// Qt's own descriptions are English; the operator reads these. answered: the reply carried a status.
const char* transportText(QNetworkReply::NetworkError error, bool answered) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return "Connessione alla piattaforma rifiutata.";
    case QNetworkReply::RemoteHostClosedError:
        return answered ? QtHttpClient::kCutOff : "La piattaforma ha chiuso la connessione senza rispondere.";
    case QNetworkReply::HostNotFoundError: return "Indirizzo della piattaforma non trovato.";
    case QNetworkReply::TimeoutError: return QtHttpClient::kTimedOut;
    case QNetworkReply::SslHandshakeFailedError: return "Connessione sicura con la piattaforma non riuscita.";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return "Rete non disponibile.";
    default: break;
    }
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        return "Proxy di rete non raggiungibile o non autorizzato.";
    return answered ? "Risposta della piattaforma non valida."
                    : "Comunicazione con la piattaforma non riuscita.";
}

// Qt turns a 4xx or 5xx status into an error of its own (content, server or protocol kind): such an answer
// is still whole. Below 400 any error, and above it an error of the connection itself, means the
// transfer did not complete.
bool transferFailed(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError) return false;
    if (status < 400) return true;
    return error < QNetworkReply::ProxyConnectionRefusedError || error == QNetworkReply::ProtocolFailure;
}

// The answer came compressed although an uncompressed one was asked for.
bool encoded(const QNetworkReply& reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

// A JSON text that stops before its end. Qt ends a chunked or close-delimited reply whose connection
// closed mid-body as if it were whole, about half the time; its answers are JSON, so a body that breaks
// off mid-text tells the cut. A body that is not JSON at all (an HTML error page) is left to its status.
bool endsMidJson(const QByteArray& body) {
    struct Probe : nlohmann::json_sax<nlohmann::json> {
        std::size_t size = 0;
        bool cut = false;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
            cut = position > size;
            return false;
        }
    } probe;
    if (body.trimmed().isEmpty()) return false;
    probe.size = std::size_t(body.size());
    nlohmann::json::sax_parse(body.constData(), body.constData() + body.size(), &probe);
    return probe.cut;
}

// Why a reply that carries a status is no answer, or nullptr when it is one. Every check is on what
// was received, so a transfer that Qt ends without an error but short of its length is caught too.
const char* refusal(QNetworkReply& reply, int status) {
    if (transferFailed(reply.error(), status)) return transportText(reply.error(), true);
    if (encoded(reply)) return QtHttpClient::kEncoded;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    const bool bodyless = status < 200 || status == 204 || status == 304;
    if (!bodyless && length.isValid() && reply.bytesAvailable() < length.toLongLong())
        return QtHttpClient::kCutOff;
    if (reply.bytesAvailable() > QtHttpClient::kBodyLimit) return QtHttpClient::kTooLarge;
    if (!length.isValid() && endsMidJson(reply.peek(reply.bytesAvailable())))
        return QtHttpClient::kCutOff;
    return nullptr;
}

} // namespace

QtHttpClient::QtHttpClient(Executor& main, std::chrono::milliseconds timeout)
    : main_(main), timeout_(timeout), manager_(std::make_unique<QNetworkAccessManager>()) {
    // Never follow a redirect: a 3xx is just a status other than 200, and no downgrade can happen.
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpClient::~QtHttpClient() {
    *alive_ = false;
    // Replies still running are aborted and deleted with the manager; their callbacks see alive_ false.
    manager_.reset();
}

void QtHttpClient::post(const HttpRequest& request, std::function<void(HttpResult)> done) {
    QNetworkRequest call(request.url);
    call.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Naming an encoding also stops Qt inflating answers itself, so the body limit counts decoded bytes.
    call.setRawHeader("Accept-Encoding", "identity");
    call.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt's transfer time-out restarts with every byte; the call's own timer below bounds it as a whole.
    call.setTransferTimeout(0);
    QNetworkReply* reply = manager_->post(call, QByteArray::fromStdString(request.body));
    // Never buffer more than the limit plus one byte: a larger answer stalls there and is refused.
    reply->setReadBufferSize(kBodyLimit + 1);

    // Why the call was cut short, if it was.
    auto cut = std::make_shared<const char*>(nullptr);
    auto stop = [reply, cut](const char* why) {
        if (*cut) return;
        *cut = why;
        reply->abort();
    };
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, reply, [stop] { stop(kTimedOut); });
    timer->start(static_cast<int>(timeout_.count()));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stop] {
        QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (encoded(*reply)) stop(kEncoded);
        else if (length.isValid() && length.toLongLong() > kBodyLimit) stop(kTooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [stop](qint64 received, qint64) {
        if (received > kBodyLimit) stop(kTooLarge);
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, cut, done = std::move(done),
                                                             alive = alive_]() mutable {
        reply->deleteLater();
        if (!*alive) return;
        HttpResult result;
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*cut)
            result.transportError = *cut;
        else if (!status.isValid())
            result.transportError = transportText(reply->error(), false);
        else if (const char* why = refusal(*reply, status.toInt()))
            result.transportError = why;
        else
            result.answer = HttpAnswer{status.toInt(), reply->readAll().toStdString()};
        main_.post([done = std::move(done), result = std::move(result), alive] {
            if (*alive) done(std::move(result));
        });
    });
}

} // namespace qv
