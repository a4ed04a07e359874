/*
 * Bridges HttpClient's callback-style post into a task that resumes with the result once the
 * client calls back.
 */
#include "platform/net/HttpClient.h"

#include <memory>

namespace qv {

Task<HttpAnswer> postJson(HttpClient& client, HttpRequest request) {
    HttpResult result = co_await suspendUntil<HttpResult>([&client, &request](Resumer<HttpResult> resumer) {
        client.post(request, [resumer](HttpResult r) { resumer.resume(std::move(r)); });
    });
    // A missing answer becomes an exception carrying the transport's own text.
    if (!result.answer) throw HttpTransportError(result.transportError);
    co_return std::move(*result.answer);
}

} // namespace qv
