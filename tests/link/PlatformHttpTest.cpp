// The platform client over real HTTP against the local stand-in (tools/dev-platform).

#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/Classify.h"
#include "link/LinkFailure.h"
#include "link/PlatformService.h"
#include "platform/net/QtHttpClient.h"
#include "tools/DevPlatformProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <zlib.h>

using namespace qv;
using namespace qv::testing;
using namespace std::chrono_literals;

namespace {

Json assemblea() {
    return Json::parse(assembleaAnswer)["meeting"];
}

// Runs the Qt loop until task has finished (bounded).
template <class T> void runUntilFinished(const TaskHandle<T>& task) {
    QEventLoop loop;
    task.onFinished([&] { loop.quit(); });
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (!task.isFinished()) loop.exec();
    ASSERT_TRUE(task.isFinished());
}

// A loopback HTTP server that answers every request with `answer`, run on the test's Qt loop.
class RawServer {
public:
    // Called once per connection, when the request has arrived.
    using Answer = std::function<void(QTcpSocket&)>;
    explicit RawServer(Answer answer) : answer_(std::move(answer)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request_ += socket->readAll();
                    if (!answered_ && request_.contains("\r\n\r\n")) {
                        answered_ = true;
                        answer_(*socket);
                    }
                });
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1/").arg(server_.serverPort()); }
    // What the client sent, headers and body.
    const QByteArray& request() const { return request_; }

private:
    Answer answer_;
    QTcpServer server_;
    QByteArray request_;
    bool answered_ = false;
};

// The text of a transport error; a failure when error is something else.
std::string transportText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError& e) {
        return e.what();
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }
    return {};
}

class PlatformHttpTest : public ::testing::Test {
protected:
    PlatformHttpTest() { qtApp(); }

    DevPlatformProcess platform{Json{{"ABC-123", assemblea()}}};
    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex, 5000ms};
    ResourceDir resources{ResourceDir::platformFor(platform.base().toStdString())};
    PlatformService service{http, resources.locator()};
    RecordingAdmission link;

    bool resolve() {
        bool result = false;
        auto task = spawn(ex, [&]() -> Task<void> { result = co_await service.resolve(link); });
        runUntilFinished(task);
        return result;
    }
    // What request(endpoint) gave: the body it returned, or the error it threw.
    struct Outcome {
        std::optional<std::string> body;
        std::exception_ptr error;
    };
    // request(endpoint) with base as session address, with its own client and time-out.
    Outcome requestOutcome(const QString& base, const std::string& endpoint, std::chrono::milliseconds timeout) {
        QtHttpClient quick(ex, timeout);
        PlatformService service(quick, resources.locator());
        service.session().url = QUrl(base);
        service.session().code = "ABC-123";
        Outcome outcome;
        auto task = spawn(ex, [&]() -> Task<void> {
            try {
                outcome.body = co_await service.request(endpoint);
            } catch (...) {
                outcome.error = std::current_exception();
            }
        });
        runUntilFinished(task);
        return outcome;
    }
    // The error request(endpoint) threw; with a shortened time-out of 300 ms by default.
    std::exception_ptr requestError(const QString& base, const std::string& endpoint,
                                    std::chrono::milliseconds timeout = 300ms) {
        return requestOutcome(base, endpoint, timeout).error;
    }
};

TEST_F(PlatformHttpTest, ResolveSucceeds) {
    link.code = " abc-123\n";
    EXPECT_TRUE(resolve());
    EXPECT_EQ(link.code, "ABC-123");
    EXPECT_EQ(link.title, "Assemblea");
    EXPECT_EQ(link.languages.size(), 2u);
    EXPECT_EQ(link.message, "Sala verificata. Prepara gli ingressi e le uscite, poi collega la regia.");
    Json requests = platform.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["endpoint"], "resolve");
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    EXPECT_EQ(requests[0]["body"], (Json{{"role", "stage"},
                                         {"clientId", service.session().clientID},
                                         {"meetingCode", "ABC-123"}}));
}

TEST_F(PlatformHttpTest, ResolveFailureStates) {
    struct Case {
        Json knobs;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        {{{"status", 503}}, "ABC-123", "QL-MAC-103 · Servizio non disponibile."},
        {{{"status", 404}, {"body", R"({"error":"X"})"}}, "ABC-123", "QL-MAC-203 · X"},
        {{{"status", 500}, {"body", R"({"error":5})"}}, "ABC-123", "QL-MAC-103 · Servizio non disponibile."},
        {{{"status", 302}, {"headers", {{"Location", platform.base().toStdString() + "resolve"}}}}, "ABC-123",
         "QL-MAC-203 · Servizio non disponibile."}, // never followed
        {{{"body", R"({"meeting":{"title":" ","languages":[{"code":"en","label":"E"}]}})"}}, "ABC-123",
         "Dati della sala incompleti."},
        {Json::object(), "NOPE", "QL-MAC-203 · Sala non trovata."}, // the stand-in's own error text
        // The answer cut off by the network: the transport's own text, in Italian.
        {{{"cutBodyAt", 10}}, "ABC-123", "Risposta della piattaforma interrotta."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (!c.knobs.empty()) platform.next("resolve", c.knobs);
        link.code = c.code;
        EXPECT_FALSE(resolve());
        EXPECT_EQ(link.message.toStdString(), c.message);
        EXPECT_FALSE(link.busy_);
    }
    // The redirect was not followed: one request per case, and nothing else.
    EXPECT_EQ(platform.requests().size(), std::size(cases));
}

TEST_F(PlatformHttpTest, BodyCarriesTheDistributionOnlyWhenExternalInputsAreKept) {
    link.code = "ABC-123";
    ASSERT_TRUE(resolve());
    service.session().distribution.emplace();
    ASSERT_TRUE(resolve());
    service.session().distribution = std::vector<ExternalInput>{{"en", 3, "system"}, {"fr", 4, "dry"}};
    ASSERT_TRUE(resolve());
    Json requests = platform.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0]["body"].contains("distribution"));
    EXPECT_EQ(requests[1]["body"]["distribution"], Json::object());
    EXPECT_EQ(requests[2]["body"]["distribution"], (Json{{"en", "system"}, {"fr", "dry"}}));
}

TEST_F(PlatformHttpTest, UnreachableOrSlowPlatformIsCloudUnreachable) {
    // A port nobody listens on: bind one, then close it.
    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    std::exception_ptr refused = requestError(QString("http://127.0.0.1:%1/").arg(closedPort), "token");
    platform.next("token", {{"delayMs", 3000}});
    std::exception_ptr slow = requestError(platform.base(), "token");
    for (auto error : {refused, slow}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(classify(error).code(), "QL-MAC-101");
        EXPECT_NE(transportText(error), "");
    }
}

TEST_F(PlatformHttpTest, SecondResolveWhileTheFirstWaitsReturnsFalseAtOnce) {
    platform.next("resolve", {{"delayMs", 800}});
    link.code = "ABC-123";
    bool first = false;
    auto task = spawn(ex, [&]() -> Task<void> { first = co_await service.resolve(link); });
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(link.busy_);
    bool second = true;
    auto other = spawn(ex, [&]() -> Task<void> { second = co_await service.resolve(link); });
    runUntilFinished(other);
    EXPECT_FALSE(second);
    EXPECT_FALSE(task.isFinished());
    runUntilFinished(task);
    EXPECT_TRUE(first);
    EXPECT_EQ(platform.requests().size(), 1u);
}

// A platform that trickles one byte every 100 ms never restarts the call's clock: the call fails at its
// time-out, with the Italian text, and an attempt classifies it as the unreachable cloud.
TEST_F(PlatformHttpTest, TricklingAnswerFailsAtTheCallsTimeOut) {
    RawServer trickle([](QTcpSocket& socket) {
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
        auto* timer = new QTimer(&socket);
        QObject::connect(timer, &QTimer::timeout, &socket, [&socket] { socket.write(" "); });
        timer->start(100);
    });
    QElapsedTimer clock;
    clock.start();
    std::exception_ptr error = requestError(trickle.base(), "heartbeat", 1000ms);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(error);
    EXPECT_EQ(classify(error).description(),
              "QL-MAC-101 · Cloud non raggiungibile o risposta scaduta. Controlla la rete.");
    EXPECT_EQ(transportText(error), "La piattaforma non ha risposto in tempo.");
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 6000) << "the trickle kept the call open";
}

// Answers over 1 MiB are refused as transport failures, whether their length is announced or not.
TEST_F(PlatformHttpTest, AnswerOverOneMebibyteIsRefused) {
    const QByteArray big(2 << 20, 'x');
    RawServer announced([&big](QTcpSocket& socket) {
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n");
        socket.write(big);
    });
    RawServer unannounced([&big](QTcpSocket& socket) {
        socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        socket.write(big);
        socket.disconnectFromHost();
    });
    for (const RawServer* server : {&announced, &unannounced}) {
        std::exception_ptr error = requestError(server->base(), "token", 5000ms);
        ASSERT_TRUE(error);
        EXPECT_EQ(classify(error).code(), "QL-MAC-101");
        EXPECT_EQ(transportText(error), "Risposta della piattaforma troppo grande.");
    }
    // Exactly the limit is still an answer.
    RawServer limit([](QTcpSocket& socket) {
        const QByteArray body(1 << 20, ' ');
        socket.write("HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
        socket.write(body);
    });
    std::exception_ptr notFound = requestError(limit.base(), "token", 5000ms);
    ASSERT_TRUE(notFound);
    EXPECT_EQ(classify(notFound).description(), "QL-MAC-203 · Servizio non disponibile.");
}

// A body gzip-encoded as a server compresses it.
QByteArray gzip(const QByteArray& plain) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray packed(qsizetype(deflateBound(&stream, uLong(plain.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return packed;
}

// Only an answer whose transfer completed is an answer. One cut off by the network, whatever its framing
// or status, and one sent compressed although the client asks for an uncompressed body (so the 1 MiB
// limit counts decoded bytes) are transport failures with their Italian texts, which an attempt
// classifies as the unreachable cloud. Whole answers keep their bodies and statuses.
TEST_F(PlatformHttpTest, AnswerCutOffOrCompressedIsATransportFailure) {
    const std::string heartbeat = R"({"meeting":{"title":"Assemblea","languages":[{"code":"en","label":"English"}]}})";
    const QByteArray body = QByteArray::fromStdString(heartbeat);
    const QByteArray half = body.left(body.size() / 2);
    const QByteArray length = QByteArray::number(body.size());
    auto gzipAnswer = [](QByteArray packed) {
        return [packed](QTcpSocket& socket) {
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                         "Content-Length: " + QByteArray::number(packed.size()) + "\r\n\r\n" + packed);
        };
    };
    const std::string cutOff = "Risposta della piattaforma interrotta.";
    const std::string encoded = "Risposta della piattaforma in una codifica non supportata.";
    const std::string unreachable = "QL-MAC-101 · Cloud non raggiungibile o risposta scaduta. Controlla la rete.";
    struct Case {
        const char* name;
        RawServer::Answer answer;
        std::optional<std::string> body;  // a whole 200
        std::string failure;              // else the thrown LinkFailure's description,
        std::string transport;            // or the transport's text
    };
    const Case cases[] = {
        {"Content-Length answer cut after half its body",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + half);
             socket.disconnectFromHost();
         },
         {}, "", cutOff},
        {"chunked answer cut mid-chunk",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray::number(body.size(), 16) + "\r\n" + half);
             socket.disconnectFromHost();
         },
         {}, "", cutOff},
        // Without a length the body's end is the connection's: one that breaks off mid-JSON was cut.
        {"answer without a length cut mid-body",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half);
             socket.disconnectFromHost();
         },
         {}, "", cutOff},
        // An error page that is not JSON at all keeps its status.
        {"whole chunked 503 that is not JSON",
         [](QTcpSocket& socket) {
             const QByteArray page = "<html>Pausa</html>";
             socket.write("HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray::number(page.size(), 16) + "\r\n" + page + "\r\n0\r\n\r\n");
         },
         {}, "QL-MAC-103 · Servizio non disponibile.", ""},
        // Qt may report the status rather than the cut: the length still tells.
        {"503 cut after part of its body",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 40\r\n\r\n{\"error\"");
             socket.disconnectFromHost();
         },
         {}, "", cutOff},
        {"gzip answer inflating to 2 MiB", gzipAnswer(gzip(QByteArray(2 << 20, ' '))), {}, "",
         encoded},
        {"gzip answer inflating to 20 MiB", gzipAnswer(gzip(QByteArray(20 << 20, ' '))), {}, "",
         encoded},
        // Never handed on still packed, where it would read as an undecodable answer.
        {"small gzip answer", gzipAnswer(gzip(body)), {}, "", encoded},
        {"whole 200",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body);
         },
         heartbeat, "", ""},
        {"whole chunked 200",
         [&](QTcpSocket& socket) {
             socket.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n");
         },
         heartbeat, "", ""},
        {"whole 503",
         [](QTcpSocket& socket) {
             const QByteArray refusal = R"({"error":"Pausa."})";
             socket.write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
                          QByteArray::number(refusal.size()) + "\r\n\r\n" + refusal);
         },
         {}, "QL-MAC-103 · Pausa.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.answer);
        Outcome outcome = requestOutcome(server.base(), "heartbeat", 5000ms);
        EXPECT_TRUE(server.request().contains("\r\nAccept-Encoding: identity\r\n"))
            << server.request().toStdString();
        if (c.body) {
            EXPECT_EQ(outcome.body, c.body);
            EXPECT_FALSE(outcome.error);
            continue;
        }
        if (!outcome.error) {
            ADD_FAILURE() << "taken as an answer: " << outcome.body.value_or("");
            continue;
        }
        if (!c.failure.empty()) {
            EXPECT_EQ(classify(outcome.error).description(), c.failure);
        } else {
            EXPECT_EQ(transportText(outcome.error), c.transport);
            EXPECT_EQ(classify(outcome.error).description(), unreachable);
        }
    }
}

} // namespace
