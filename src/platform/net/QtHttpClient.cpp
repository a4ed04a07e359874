#include "platform/net/QtHttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace qv {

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
        if (length.isValid() && length.toLongLong() > kBodyLimit) stop(kTooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [stop](qint64 received, qint64) {
        if (received > kBodyLimit) stop(kTooLarge);
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, cut, done = std::move(done),
                                                             alive = alive_]() mutable {
        reply->deleteLater();
        if (!*alive) return;
        HttpResult result;
        // Qt reports 4xx and 5xx as errors too; an HTTP answer is whatever carries a status.
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*cut)
            result.transportError = *cut;
        else if (status.isValid() && reply->bytesAvailable() > kBodyLimit)
            result.transportError = kTooLarge;
        else if (status.isValid())
            result.answer = HttpAnswer{status.toInt(), reply->readAll().toStdString()};
        else
            result.transportError = reply->errorString().toStdString();
        main_.post([done = std::move(done), result = std::move(result), alive] {
            if (*alive) done(std::move(result));
        });
    });
}

} // namespace qv
