#pragma once

#include "core/Executor.h"
#include "platform/net/HttpClient.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

namespace qv {

// HttpClient on Qt Network. Lives on the main thread, as does the executor it delivers on.
class QtHttpClient : public HttpClient {
public:
    explicit QtHttpClient(Executor& main, std::chrono::milliseconds timeout = std::chrono::milliseconds(8000));
    ~QtHttpClient() override;

    void post(const HttpRequest& request, std::function<void(HttpResult)> done) override;

private:
    Executor& main_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
