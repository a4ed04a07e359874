#include "platform/net/QtHttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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
    call.setTransferTimeout(static_cast<int>(timeout_.count()));
    QNetworkReply* reply = manager_->post(call, QByteArray::fromStdString(request.body));

    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done),
                                                             alive = alive_]() mutable {
        reply->deleteLater();
        if (!*alive) return;
        HttpResult result;
        // Qt reports 4xx and 5xx as errors too; an HTTP answer is whatever carries a status.
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            result.answer = HttpAnswer{status.toInt(), reply->readAll().toStdString()};
        else
            result.transportError = reply->errorString().toStdString();
        main_.post([done = std::move(done), result = std::move(result), alive] {
            if (*alive) done(std::move(result));
        });
    });
}

} // namespace qv
