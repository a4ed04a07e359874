/*
 * Unit tests for PlatformService on a virtual executor with a fake HTTP client, so every call is
 * queued and then answered or failed by the test itself, never by a network. The fixture wires the
 * service to the fake client and to a resource directory that points the platform at a local
 * address. A RecordingAdmission captures the code, title, languages, messages and busy changes
 * that resolve publishes. The helpers spawn one coroutine, run the executor until idle and check
 * that the task finished, so each test reads as plain sequential calls. The tests cover how
 * request builds its body and maps answers to failures, and how resolve normalises codes, refuses
 * bad input or configuration, keeps the old meeting on failure and refuses while busy or active.
 */
#include "audio/AudioFailure.h"
#include "core/VirtualExecutor.h"
#include "fakes/FakeHttpClient.h"
#include "link/AdmissionFixture.h"
#include "link/LinkFailure.h"
#include "link/PlatformService.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::testing;

namespace {

class PlatformServiceTest : public ::testing::Test {
protected:
    VirtualExecutor ex;
    fakes::FakeHttpClient http{ex};
    // The service reads its platform configuration through this directory's locator; the refusal
    // test swaps in unusable ones.
    ResourceDir resources{ResourceDir::platformFor("http://127.0.0.1:8787/")};
    PlatformService service{http, resources.locator()};
    RecordingAdmission link;

    // Runs request(endpoint) to its end; returns the body, or stores the error.
    std::optional<std::string> request(const std::string& endpoint, std::exception_ptr& error) {
        std::optional<std::string> body;
        auto task = spawn(ex, [&]() -> Task<void> {
            try {
                body = co_await service.request(endpoint);
            } catch (...) {
                error = std::current_exception();
            }
        });
        ex.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
        return body;
    }

    // Leaves the call pending so the test can answer it later with respond; the result is
    // discarded.
    TaskHandle<void> startResolve() {
        return spawn(ex, [this]() -> Task<void> { (void)co_await service.resolve(link); });
    }
    bool resolve() {
        bool result = false;
        auto task = spawn(ex, [&]() -> Task<void> { result = co_await service.resolve(link); });
        ex.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
        return result;
    }
};

TEST_F(PlatformServiceTest, RequestWithoutAnAddressFailsBeforeSending) {
    std::exception_ptr error;
    EXPECT_FALSE(request("token", error));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const AudioFailure& e) {
        EXPECT_EQ(e.message(), "Configura il server prima di collegarti.");
    }
    // No call reached the fake client, so the missing address is caught before anything is sent.
    EXPECT_TRUE(http.calls().empty());
}

TEST_F(PlatformServiceTest, RequestPostsTheBodyAndReturnsA200BodyUnchanged) {
    service.session().url = QUrl("http://127.0.0.1:8787/");
    service.session().code = "ABC-123";
    http.answerNext(200, "anything at all");
    std::exception_ptr error;
    EXPECT_EQ(request("heartbeat", error), "anything at all");
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.calls()[0].request.url.toString(), "http://127.0.0.1:8787/heartbeat");
    Json body = Json::parse(http.calls()[0].request.body);
    EXPECT_EQ(body["meetingCode"], "ABC-123");
    EXPECT_EQ(body["clientId"], service.session().clientID);
    // The session has no distribution here, so the key is left out rather than sent empty.
    EXPECT_FALSE(body.contains("distribution"));
}

TEST_F(PlatformServiceTest, ErrorAnswersBecomeFailuresWithThePlatformText) {
    service.session().url = QUrl("http://127.0.0.1:8787/");
    struct Case {
        int status;
        std::string body;
        std::string endpoint;
        std::string description;
    };
    // 5xx gives QL-MAC-103, 409 on heartbeat gives QL-MAC-104 with its own text, and any other
    // non-200 (even 201) gives QL-MAC-203. The text is the body's "error" only when that is a
    // string; otherwise, as with {"error":5}, it falls back to "Servizio non disponibile.".
    const Case cases[] = {
        {404, R"({"error":"X"})", "resolve", "QL-MAC-203 · X"},
        {503, "", "resolve", "QL-MAC-103 · Servizio non disponibile."},
        {500, "<html>oops</html>", "token", "QL-MAC-103 · Servizio non disponibile."},
        {400, R"({"error":5})", "token", "QL-MAC-203 · Servizio non disponibile."},
        {400, R"(["error"])", "token", "QL-MAC-203 · Servizio non disponibile."},
        {400, R"({"message":"X"})", "token", "QL-MAC-203 · Servizio non disponibile."},
        {201, R"({"error":"Creato"})", "token", "QL-MAC-203 · Creato"},
        {409, R"({"error":"X"})", "heartbeat", "QL-MAC-104 · Sessione scaduta. Verifico nuovamente la sala."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http.answerNext(c.status, c.body);
        std::exception_ptr error;
        EXPECT_FALSE(request(c.endpoint, error));
        try {
            std::rethrow_exception(error);
        } catch (const LinkFailure& f) {
            EXPECT_EQ(f.description(), c.description);
        } catch (...) {
            ADD_FAILURE() << "not a LinkFailure";
        }
    }
}

TEST_F(PlatformServiceTest, TransportErrorsPassUnchanged) {
    service.session().url = QUrl("http://127.0.0.1:8787/");
    // A transport failure is rethrown as the same HttpTransportError with its text intact, not
    // wrapped in a LinkFailure.
    http.failNext("Connection refused");
    std::exception_ptr error;
    request("token", error);
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError& e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }
}

TEST_F(PlatformServiceTest, ResolveNormalisesTheCodeAndPublishesTheMeeting) {
    // Trimmed and upper-cased: " ab-12\n" becomes "AB-12", which is both sent and written back to
    // the link.
    link.code = " ab-12\n";
    http.answerNext(200, assembleaAnswer);
    EXPECT_TRUE(resolve());
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.endpoint(0), "/resolve");
    EXPECT_EQ(Json::parse(http.calls()[0].request.body)["meetingCode"], "AB-12");
    EXPECT_EQ(link.code, "AB-12");
    EXPECT_EQ(link.title, "Assemblea");
    EXPECT_EQ(link.languages, (std::vector<Language>{{"en", "English"}, {"fr", "Français"}}));
    EXPECT_EQ(link.messages, (std::vector<QString>{"Verifica sala e caricamento lingue…",
                                                   "Sala verificata. Prepara gli ingressi e le uscite, poi collega la regia."}));
    // Busy goes up before the request and down after it; a success also empties the session's
    // address and code.
    EXPECT_EQ(link.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(service.session().url.isEmpty());
    EXPECT_TRUE(service.session().code.empty());
}

TEST_F(PlatformServiceTest, ResolveRefusesBadCodesWithoutARequest) {
    // Too long (81 characters), an inner space, an underscore and whitespace alone are each
    // refused before busy is raised or anything is sent.
    for (QString code : {QString(81, 'A'), QString("AB 12"), QString("AB_12"), QString("  \n")}) {
        link.code = code;
        EXPECT_FALSE(resolve());
        EXPECT_EQ(link.message, "Inserisci un codice riunione valido.");
        EXPECT_EQ(link.code, code); // keeps what the operator typed
    }
    EXPECT_TRUE(http.calls().empty());
    EXPECT_TRUE(link.busyChanges.empty());
}

TEST_F(PlatformServiceTest, ResolveRefusesAnUnusablePlatformResource) {
    const std::string resources[] = {"{}", "not json", ResourceDir::platformFor("http://10.0.0.1/"),
                                     ResourceDir::platformFor("ftp://h/")};
    for (const auto& json : resources) {
        ResourceDir dir(json);
        PlatformService other(http, dir.locator());
        link.code = "AB";
        bool result = true;
        auto t = spawn(ex, [&]() -> Task<void> { result = co_await other.resolve(link); });
        ex.runUntilIdle();
        EXPECT_FALSE(result) << json;
        EXPECT_EQ(link.message, "Configurazione della piattaforma mancante o non valida.");
    }
    // A directory that does not exist is refused too, with no call and no busy change.
    PlatformService missing(http, ResourceLocator("/nonexistent-quorvel"));
    bool result = true;
    auto t = spawn(ex, [&]() -> Task<void> { result = co_await missing.resolve(link); });
    ex.runUntilIdle();
    EXPECT_FALSE(result);
    EXPECT_TRUE(http.calls().empty());
    EXPECT_TRUE(link.busyChanges.empty());
}

TEST_F(PlatformServiceTest, ResolveFailuresKeepTheOldMeetingAndEmptyTheSession) {
    link.code = "AB";
    link.title = "Vecchia";
    link.languages = {{"de", "Deutsch"}};
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Failed statuses keep their platform text. A 200 with an empty title or no languages counts
    // as incomplete data, while missing fields, non-JSON or wrongly typed entries count as an
    // invalid answer.
    const Case cases[] = {
        {404, R"({"error":"X"})", "QL-MAC-203 · X"},
        {503, "", "QL-MAC-103 · Servizio non disponibile."},
        {200, R"({"meeting":{"title":"","languages":[{"code":"en","label":"English"}]}})", "Dati della sala incompleti."},
        {200, R"({"meeting":{"title":"T","languages":[]}})", "Dati della sala incompleti."},
        {200, R"({"meeting":{"title":"T"}})", "Risposta della piattaforma non valida."},
        {200, "not json", "Risposta della piattaforma non valida."},
        {200, R"({"meeting":{"title":"T","languages":[{"code":1,"label":"L"}]}})",
         "Risposta della piattaforma non valida."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http.answerNext(c.status, c.body);
        EXPECT_FALSE(resolve());
        EXPECT_EQ(link.message.toStdString(), c.message);
        EXPECT_NE(link.message, "Verifica sala e caricamento lingue…");
        EXPECT_FALSE(link.busy_);
        // A failure leaves the earlier meeting and the typed code in place but empties the
        // session.
        EXPECT_EQ(link.title, "Vecchia");
        EXPECT_EQ(link.languages, (std::vector<Language>{{"de", "Deutsch"}}));
        EXPECT_EQ(link.code, "AB");
        EXPECT_TRUE(service.session().url.isEmpty());
        EXPECT_TRUE(service.session().code.empty());
    }
}

TEST_F(PlatformServiceTest, ResolveDoesNothingWhileBusyOrActive) {
    link.code = "AB";
    auto first = startResolve();
    ex.runUntilIdle();
    // The first resolve is still waiting on its one unanswered call, so the link stays busy.
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_TRUE(link.busy_);
    // A second "Entra" while the first waits: false at once, nothing sent.
    bool second = true;
    auto t = spawn(ex, [&]() -> Task<void> { second = co_await service.resolve(link); });
    ex.runUntilIdle();
    EXPECT_TRUE(t.isFinished());
    EXPECT_FALSE(second);
    EXPECT_EQ(http.calls().size(), 1u);
    // Answering recorded call 0 lets the first resolve finish.
    http.respond(0, 200, assembleaAnswer);
    ex.runUntilIdle();
    EXPECT_TRUE(first.isFinished());

    // An active link makes resolve return false without sending anything.
    link.active = true;
    EXPECT_FALSE(resolve());
    EXPECT_EQ(http.calls().size(), 1u);
}

TEST_F(PlatformServiceTest, ResolveSendsTheDistributionKeptFromAnEarlierLink) {
    // Only the language code and the third field are sent: {"en", 3, "quorvel"} goes out as
    // {"en":"quorvel"}, without the number.
    service.session().distribution = std::vector<ExternalInput>{{"en", 3, "quorvel"}};
    link.code = "AB";
    http.answerNext(200, assembleaAnswer);
    EXPECT_TRUE(resolve());
    EXPECT_EQ(Json::parse(http.calls()[0].request.body)["distribution"], (Json{{"en", "quorvel"}}));
}

} // namespace
