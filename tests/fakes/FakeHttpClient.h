#pragma once

// Scripted HttpClient: records every request; answers at once (through the executor) from a scripted
// queue, or holds the request until the test calls respond(i) / fail(i).

#include "core/Executor.h"
#include "platform/net/HttpClient.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::fakes {

class FakeHttpClient : public HttpClient {
public:
    struct Call {
        HttpRequest request;
        std::function<void(HttpResult)> done;
        bool answered = false;
    };

    explicit FakeHttpClient(Executor& main) : main_(main) {}

    // Queues the outcome of the next request; without one queued, a request waits for respond/fail.
    void answerNext(int status, std::string body = {}) { script_.push_back({HttpAnswer{status, std::move(body)}, {}}); }
    void failNext(std::string transportError) { script_.push_back({std::nullopt, std::move(transportError)}); }

    void post(const HttpRequest& request, std::function<void(HttpResult)> done) override {
        calls_.push_back({request, std::move(done)});
        if (!script_.empty()) {
            HttpResult r = std::move(script_.front());
            script_.pop_front();
            deliver(calls_.size() - 1, std::move(r));
        }
    }

    void respond(std::size_t i, int status, std::string body = {}) {
        deliver(i, HttpResult{HttpAnswer{status, std::move(body)}, {}});
    }
    void fail(std::size_t i, std::string transportError) { deliver(i, HttpResult{std::nullopt, std::move(transportError)}); }

    const std::vector<Call>& calls() const { return calls_; }
    std::string endpoint(std::size_t i) const { return calls_.at(i).request.url.path().toStdString(); }

private:
    void deliver(std::size_t i, HttpResult r) {
        Call& c = calls_.at(i);
        if (c.answered) throw std::logic_error("request answered twice");
        c.answered = true;
        main_.post([done = c.done, r = std::move(r)]() mutable { done(std::move(r)); });
    }

    Executor& main_;
    std::deque<HttpResult> script_;
    std::vector<Call> calls_;
};

} // namespace qv::fakes
