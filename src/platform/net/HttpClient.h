#pragma once

#include "core/Task.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

// One POST of a JSON body.
struct HttpRequest {
    QUrl url;
    std::string body;
};

// An HTTP answer received whole, with its status (any status, 3xx included: redirects are never followed).
struct HttpAnswer {
    int status = 0;
    std::string body;
};

// The outcome of one request: an answer, or the transport's Italian description of why there is none
// (refused, time-out, host not found, TLS failure, an answer cut off or refused for its size or encoding).
struct HttpResult {
    std::optional<HttpAnswer> answer;
    std::string transportError;
};

// A request that got no whole HTTP answer.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's HTTP client. post sends with "Content-Type" "application/json"; done runs exactly once,
// on the main executor, unless the client is destroyed first.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual void post(const HttpRequest& request, std::function<void(HttpResult)> done) = 0;
};

// Inside a task: sends request and returns its answer; throws HttpTransportError when there is none.
// Cancellation does not abort the request: it ends within the client's time-out.
Task<HttpAnswer> postJson(HttpClient& client, HttpRequest request);

} // namespace qv
