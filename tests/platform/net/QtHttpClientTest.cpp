// The Qt Network client against the local stand-in, over real HTTP on loopback.

#include "core/qt/QtExecutor.h"
#include "platform/net/QtHttpClient.h"
#include "tools/DevPlatformProcess.h"

#include <QEventLoop>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <thread>

using namespace qv;
using namespace qv::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// An executor that counts the jobs it is given, to show completions go through it.
class CountingExecutor : public Executor {
public:
    explicit CountingExecutor(QObject* ctx) : inner_(ctx) {}
    // Only post is counted, so posts shows how many completions went through this executor; timers
    // are passed on uncounted.
    void post(Job job) override {
        ++posts;
        inner_.post(std::move(job));
    }
    TimerId postAfter(std::chrono::milliseconds d, Job job) override { return inner_.postAfter(d, std::move(job)); }
    void cancelTimer(TimerId id) override { inner_.cancelTimer(id); }
    double now() const override { return inner_.now(); }
    int posts = 0;

private:
    QtExecutor inner_;
};

class QtHttpClientTest : public ::testing::Test {
protected:
    QtHttpClientTest() { qtApp(); }
    // Starts the platform with one meeting, under code "M", titled "T" and with no languages; this
    // is what the resolve call below returns.
    DevPlatformProcess platform{json{{"M", {{"title", "T"}, {"languages", json::array()}}}}};
    QObject context;
    CountingExecutor ex{&context};

    // Posts, then runs a local event loop until the completion arrives or 10 s pass. It requires
    // the completion to come later rather than inside post, and on the calling thread.
    HttpResult post(QtHttpClient& client, const QString& url, const std::string& body) {
        std::optional<HttpResult> result;
        bool inline_ = true;
        auto loopThread = std::this_thread::get_id();
        QEventLoop loop;
        client.post({QUrl(url), body}, [&](HttpResult r) {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            result = std::move(r);
            loop.quit();
        });
        // If result is already set here, the callback ran inside post.
        inline_ = result.has_value();
        // The 10 s guard ends the loop so that a lost completion fails the test instead of hanging
        // it.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!result) loop.exec();
        EXPECT_FALSE(inline_);
        EXPECT_TRUE(result);
        // A default HttpResult is returned when nothing arrived, after the failures above have
        // been recorded.
        return result.value_or(HttpResult{});
    }
};

TEST_F(QtHttpClientTest, PostsJsonAndReturnsAnyStatusWithItsBody) {
    QtHttpClient client(ex, 5000ms);
    const std::string body = R"({"role":"stage","clientId":"C","meetingCode":"M"})";
    HttpResult ok = post(client, platform.base() + "resolve", body);
    ASSERT_TRUE(ok.answer);
    EXPECT_EQ(ok.answer->status, 200);
    EXPECT_EQ(json::parse(ok.answer->body)["meeting"]["title"], "T");

    // next scripts the reply to the next request on that path; a 404 still arrives as an answer
    // with its body, not as a transport error.
    platform.next("token", {{"status", 404}, {"body", R"({"error":"X"})"}});
    HttpResult notFound = post(client, platform.base() + "token", body);
    ASSERT_TRUE(notFound.answer);
    EXPECT_EQ(notFound.answer->status, 404);
    EXPECT_EQ(notFound.answer->body, R"({"error":"X"})");

    json requests = platform.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    EXPECT_EQ(requests[0]["body"], json::parse(body));
    // At least two posts, one per completion, show that completions were delivered through the
    // executor.
    EXPECT_GE(ex.posts, 2);
}

TEST_F(QtHttpClientTest, RedirectsAreAnswersNotFollowed) {
    QtHttpClient client(ex, 5000ms);
    platform.next("heartbeat", {{"status", 301}, {"headers", {{"Location", platform.base().toStdString() + "release"}}}});
    HttpResult r = post(client, platform.base() + "heartbeat", "{}");
    ASSERT_TRUE(r.answer);
    EXPECT_EQ(r.answer->status, 301);
    // A single recorded request shows that the client did not follow the Location header.
    EXPECT_EQ(platform.requests().size(), 1u);
}

TEST_F(QtHttpClientTest, TimeOutAndRefusalAreTransportErrors) {
    // The client's 200 ms limit is far below the 3000 ms reply delay, so the request times out.
    QtHttpClient client(ex, 200ms);
    platform.next("token", {{"delayMs", 3000}});
    HttpResult slow = post(client, platform.base() + "token", "{}");
    EXPECT_FALSE(slow.answer);
    EXPECT_EQ(slow.transportError, QtHttpClient::kTimedOut);

    quint16 closedPort;
    {
        // The probe takes a free loopback port and releases it when the block ends, so nothing is
        // listening there for the next request.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    HttpResult refused = post(client, QString("http://127.0.0.1:%1/token").arg(closedPort), "{}");
    EXPECT_FALSE(refused.answer);
    EXPECT_EQ(refused.transportError, "Connessione alla piattaforma rifiutata."); // Qt's own text is English
}

// The client is destroyed 50 ms after posting, while the reply is held back 500 ms. The later loop
// gives any completion already queued the chance to run; none must.
TEST_F(QtHttpClientTest, DestroyingTheClientDropsPendingCompletions) {
    platform.next("token", {{"delayMs", 500}});
    bool called = false;
    {
        QtHttpClient client(ex, 5000ms);
        client.post({QUrl(platform.base() + "token"), "{}"}, [&](HttpResult) { called = true; });
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(called);
}

} // namespace
