/*
 * Runs the development platform server as a child process and checks its HTTP behaviour from
 * outside. Each test owns a fresh `DevPlatformProcess` seeded with one meeting under the code
 * ABC-123 and sends requests to it through `post`. The tests cover four things: the normal answers
 * of the resolve, token, heartbeat and release endpoints; refusals for unknown meetings, roles and
 * bodies; how every request is recorded in memory and in a file; and the per-endpoint answers
 * queued with `next()`, which are each used once. The last test replaces the meeting with
 * `setMeeting` while the server runs.
 */
#include "tools/DevPlatformProcess.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace qv::testing;
using nlohmann::json;

namespace {

// The full meeting record given to the server. The audience counts add up, 4 + 5 + 3 = 12. The
// `mediaURL` field comes back as the token answer's `url`.
json assemblea() {
    return {{"title", "Assemblea"},
            {"languages", {{{"code", "en"}, {"label", "English"}}, {{"code", "fr"}, {"label", "Français"}}}},
            {"externalAudioVersion", 1},
            {"audience", {{"total", 12}, {"byLanguage", {{"floor", 4}, {"en", 5}, {"fr", 3}}}}},
            {"mediaURL", "wss://media.example:443"}};
}

// Builds the JSON body that every stage request sends. Only the meeting code changes between
// calls; the role and the client ID are fixed.
std::string stageBody(const std::string& code) {
    return json{{"role", "stage"}, {"clientId", "C0FFEE00-0000-4000-8000-000000000001"}, {"meetingCode", code}}.dump();
}

class DevPlatformTest : public ::testing::Test {
protected:
    // Built for each test, so scripted answers, recorded requests and meeting changes do not carry
    // over from one test to the next.
    DevPlatformProcess platform{json{{"ABC-123", assemblea()}}};
    PlainAnswer post(const std::string& endpoint, const std::string& body) {
        // The `base()` address is expected to end where an endpoint name can be appended directly,
        // as in "resolve".
        return blockingHttp(platform.base() + QString::fromStdString(endpoint), body);
    }
};

TEST_F(DevPlatformTest, AnswersEachEndpointForAKnownMeeting) {
    // The meeting as the client should see it. This is the seeded record without `audience` and
    // `mediaURL`, which reach the client only through heartbeat and token.
    json meeting = {{"title", "Assemblea"},
                    {"languages", assemblea()["languages"]},
                    {"externalAudioVersion", 1}};
    auto resolve = post("resolve", stageBody("ABC-123"));
    EXPECT_EQ(resolve.status, 200);
    EXPECT_EQ(json::parse(resolve.body), (json{{"meeting", meeting}}));

    auto token = json::parse(post("token", stageBody("ABC-123")).body);
    EXPECT_EQ(token["url"], "wss://media.example:443");
    // The token value is generated by the server, so the test checks only that it is a non-empty
    // string.
    EXPECT_TRUE(token["token"].is_string() && !token["token"].get<std::string>().empty());
    EXPECT_EQ(token["meeting"], meeting);

    auto heartbeat = json::parse(post("heartbeat", stageBody("ABC-123")).body);
    EXPECT_EQ(heartbeat["audience"], assemblea()["audience"]);
    EXPECT_EQ(post("release", stageBody("ABC-123")).status, 200);
}

TEST_F(DevPlatformTest, RefusesUnknownMeetingsAndBadBodies) {
    auto unknown = post("resolve", stageBody("NOPE"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(json::parse(unknown.body)["error"].is_string());
    // Every field is present but the role is "booth" instead of "stage", and that alone must give
    // 400.
    EXPECT_EQ(post("token", R"({"role":"booth","clientId":"x","meetingCode":"ABC-123"})").status, 400);
    EXPECT_EQ(post("heartbeat", "not json").status, 400);
    // An endpoint that does not exist answers 404, even with a valid body.
    EXPECT_EQ(post("elsewhere", stageBody("ABC-123")).status, 404);
}

TEST_F(DevPlatformTest, RecordsEveryRequestInMemoryAndInTheFile) {
    post("resolve", stageBody("ABC-123"));
    post("heartbeat", "not json");
    // Both requests are recorded, in the order they were sent, including the one refused with 400.
    json records = platform.requests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["endpoint"], "resolve");
    EXPECT_EQ(records[0]["contentType"], "application/json");
    EXPECT_EQ(records[0]["body"]["meetingCode"], "ABC-123");
    // A body that does not parse as JSON is recorded as its raw text. The JSON body above is
    // stored as an object, which is why `["meetingCode"]` works on it.
    EXPECT_EQ(records[1]["body"], "not json");

    QFile file(platform.recordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The record file holds one JSON document per line. Trimming removes the final newline so that
    // the split gives exactly two lines.
    auto lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(json::parse(lines[0].toStdString()), records[0]);
}

TEST_F(DevPlatformTest, ScriptedAnswersApplyOnceToTheirEndpoint) {
    // Each endpoint gets its own queued answer. Fields left out of an answer fall back to
    // defaults: no body means an empty body, and no status means 200.
    platform.next("resolve", {{"status", 503}});
    platform.next("heartbeat", {{"status", 404}, {"body", R"({"error":"X"})"}});
    platform.next("token", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/x"}}}});
    platform.next("release", {{"body", "not json"}});

    auto resolve = post("resolve", stageBody("ABC-123"));
    EXPECT_EQ(resolve.status, 503);
    EXPECT_EQ(resolve.body, "");
    auto heartbeat = post("heartbeat", stageBody("ABC-123"));
    EXPECT_EQ(heartbeat.status, 404);
    EXPECT_EQ(heartbeat.body, R"({"error":"X"})");
    EXPECT_EQ(post("token", stageBody("ABC-123")).status, 302);
    auto release = post("release", stageBody("ABC-123"));
    // Only a body was scripted here, so the status defaults to 200 and the non-JSON text is sent
    // unchanged.
    EXPECT_EQ(release.status, 200);
    EXPECT_EQ(release.body, "not json");
    // Used up: the next request gets the normal answer.
    EXPECT_EQ(post("resolve", stageBody("ABC-123")).status, 200);
}

// A cut answer announces its whole body and sends only the first bytes of it before closing.
TEST_F(DevPlatformTest, CutAnswerStopsPartwayThroughItsBody) {
    // Fetches the normal heartbeat body first, so its length and first bytes can be compared with
    // the cut answer.
    const std::string whole = post("heartbeat", stageBody("ABC-123")).body;
    platform.next("heartbeat", {{"cutBodyAt", 10}});
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(platform.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    const std::string body = stageBody("ABC-123");
    // A hand-written HTTP request over a raw socket gives back the exact bytes sent. That way both
    // the announced Content-Length and the shortened body can be checked.
    socket.write(QByteArray::fromStdString("POST /heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body));
    QByteArray received;
    // Reads until the server closes the connection or nothing arrives for five seconds. The read
    // after the loop picks up any bytes still buffered after the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0) << received.toStdString();
    // The header still announces the full body length even though fewer bytes follow. This is what
    // makes the answer a cut one rather than a short one.
    EXPECT_TRUE(received.left(end).contains("Content-Length: " + QByteArray::number(qsizetype(whole.size()))))
        << received.toStdString();
    // The body starts after the blank line, 4 bytes past `end`. With `cutBodyAt` 10 it must hold
    // exactly the first 10 bytes of the normal body.
    EXPECT_EQ(received.mid(end + 4).toStdString(), whole.substr(0, 10));
}

TEST_F(DevPlatformTest, MeetingsCanChangeMidSession) {
    json changed = assemblea();
    changed["languages"] = json::array({{{"code", "de"}, {"label", "Deutsch"}}});
    // A null version must pass through to the client as null rather than be dropped or replaced.
    changed["externalAudioVersion"] = nullptr;
    // A `token` field in the meeting record replaces the generated token, even when it is empty,
    // as the check below expects.
    changed["token"] = "";
    // Without `audience` in the record, the heartbeat answer leaves the key out entirely.
    changed.erase("audience");
    platform.setMeeting("ABC-123", changed);

    auto token = json::parse(post("token", stageBody("ABC-123")).body);
    EXPECT_EQ(token["token"], "");
    EXPECT_EQ(token["meeting"]["languages"], changed["languages"]);
    EXPECT_TRUE(token["meeting"]["externalAudioVersion"].is_null());
    EXPECT_FALSE(json::parse(post("heartbeat", stageBody("ABC-123")).body).contains("audience"));
}

} // namespace
