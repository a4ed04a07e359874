#pragma once

#include "core/Executor.h"
#include "platform/net/HttpClient.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

namespace qv {

// HttpClient on Qt Network. Lives on the main thread, as does the executor it delivers on. Each call ends
// within timeout of its start, however slowly bytes trickle in, and an answer body over kBodyLimit is
// refused as a transport failure without reading the rest. Only an answer whose transfer completed is an
// answer: one cut off by the network is a transport failure. Answers are asked for uncompressed, so the
// limit holds for the body as decoded; a compressed one is refused.
class QtHttpClient : public HttpClient {
public:
    static constexpr qint64 kBodyLimit = 1 << 20;
    static constexpr const char* kTimedOut = "La piattaforma non ha risposto in tempo.";
    static constexpr const char* kTooLarge = "Risposta della piattaforma troppo grande.";
    static constexpr const char* kCutOff = "Risposta della piattaforma interrotta.";
    static constexpr const char* kEncoded = "Risposta della piattaforma in una codifica non supportata.";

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
