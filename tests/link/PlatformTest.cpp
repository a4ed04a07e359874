/*
 * Tests the link layer's platform checks: which platform addresses are admitted or allowed to
 * connect, how endpoint URLs are joined, how the platform resource file is loaded, and how the
 * JSON records are strictly decoded. It also covers building the request body, client IDs,
 * meeting-code normalisation, and checking a meeting against the routes. Each test calls free
 * functions or static decoders directly and shares no state with the others, apart from the
 * meetingJson fragment.
 */
#include "audio/AudioFailure.h"
#include "audio/Route.h"
#include "link/LinkFailure.h"
#include "link/Platform.h"
#include "link/PlatformRecords.h"
#include "link/PlatformService.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include <map>

using namespace qv;

namespace {

TEST(PlatformAddress, AdmissionAndConnectionRules) {
    struct Case {
        const char* apiURL;
        bool admitted;
        bool connects;
    };
    const Case cases[] = {
        {"http://localhost:8080", true, true},
        {"http://127.0.0.1:8787/", true, true},
        {"http://10.0.0.1/", false, false},
        {"http://127.0.0.2/", false, false},
        {"http://example.com/", false, false},
        {"https://h/", true, true},
        {"https://h", true, true},
        {"https://h/api", true, false},
        {"https://h/?x=1", true, false},
        {"https://h/#top", true, false},
        {"https://user@h/", true, false},
        {"https://user:secret@h/", true, false},
        {"HTTPS://h/", false, false}, // the scheme must be exactly "https"
        {"ftp://h/", false, false},
        {"https:///path", false, false},
        {"https://h/a b", false, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Tags any failure in this iteration with the address, so the failing row can be
        // identified.
        SCOPED_TRACE(c.apiURL);
        EXPECT_EQ(platformaddress::forAdmission(c.apiURL).has_value(), c.admitted);
        EXPECT_EQ(platformaddress::forConnection(c.apiURL).has_value(), c.connects);
    }
}

TEST(PlatformAddress, EndpointIsTheLastPathComponentWithOneSlash) {
    auto at = [](const char* base) {
        return platformaddress::endpoint(QUrl(base, QUrl::StrictMode), "resolve").toString().toStdString();
    };
    EXPECT_EQ(at("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/resolve");
    EXPECT_EQ(at("http://127.0.0.1:8080"), "http://127.0.0.1:8080/resolve");
    EXPECT_EQ(at("https://h/api"), "https://h/api/resolve");
    EXPECT_EQ(at("https://h/api/?k=1"), "https://h/api/resolve?k=1");
}

// load returns nothing when the file is missing, is not JSON, is not an object, or lacks either
// URL as a string. Unknown keys such as "extra" are ignored.
TEST(PlatformResource, LoadsOnlyAStrictRecord) {
    QTemporaryDir dir;
    ResourceLocator resources(dir.path());
    EXPECT_FALSE(Platform::load(resources)); // missing
    // Truncate makes each write replace the whole file, so a shorter record never keeps the tail
    // of an earlier, longer one.
    auto write = [&](const char* text) {
        QFile f(resources.platformResource());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    for (const char* bad : {"not json", R"({"apiURL":"https://h/"})", R"({"apiURL":1,"consoleURL":"x"})",
                            R"({"apiURL":null,"consoleURL":"x"})", "[]"}) {
        write(bad);
        EXPECT_FALSE(Platform::load(resources)) << bad;
    }
    write(R"({"apiURL":"https://h/","consoleURL":"https://h/c","extra":true})");
    auto platform = Platform::load(resources);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->apiURL, "https://h/");
    EXPECT_EQ(platform->consoleURL, "https://h/c");
}

TEST(PlatformResource, ShippedDefaultPointsAtTheLocalStandInAndLandsBesideTheConsole) {
    // Both the resource directory and the application directory must ship a record whose apiURL
    // passes forConnection and names the loopback host.
    for (const char* dir : {QV_RESOURCES_DIR, QV_APP_DIR}) {
        SCOPED_TRACE(dir);
        auto platform = Platform::load(ResourceLocator(dir));
        ASSERT_TRUE(platform);
        ASSERT_TRUE(platformaddress::forConnection(platform->apiURL));
        EXPECT_EQ(platformaddress::forConnection(platform->apiURL)->host(), "127.0.0.1");
    }
    // enginePath is a fixed relative path joined under the locator's base directory.
    EXPECT_EQ(ResourceLocator("/opt/q").enginePath(), "/opt/q/Distribution/QuorvelDistribution");
}

// The meeting object is left unclosed so that each test can append its own fields, such as
// externalAudioVersion, and then close it.
const char* meetingJson = R"({"title":"Assemblea","languages":[{"code":"en","label":"English"},{"code":"fr","label":"Français"}])";

TEST(PlatformRecords, DecodeStrictly) {
    std::string m = meetingJson;
    // The appended text puts externalAudioVersion inside the meeting and then closes it; the
    // top-level key "x" is ignored.
    Access a = Access::decode(R"({"token":"t","url":"wss://x","meeting":)" + m + R"(,"externalAudioVersion":1},"x":0})");
    EXPECT_EQ(a.token, "t");
    EXPECT_EQ(a.url, "wss://x");
    EXPECT_EQ(a.meeting.title, "Assemblea");
    EXPECT_EQ(a.meeting.languages, (std::vector<Language>{{"en", "English"}, {"fr", "Français"}}));
    EXPECT_EQ(a.meeting.externalAudioVersion, 1);

    // A null or absent externalAudioVersion both decode to nullopt, while the string "1" or the
    // number 1.5 is refused below.
    EXPECT_EQ(Resolution::decode(R"({"meeting":)" + m + R"(,"externalAudioVersion":null}})").meeting.externalAudioVersion,
              std::nullopt);
    EXPECT_EQ(Resolution::decode(R"({"meeting":)" + m + "}}").meeting.externalAudioVersion, std::nullopt);

    const std::string refused[] = {
        "",
        "not json",
        "[]",
        R"({"meeting":null})",
        R"({"meeting":{"languages":[]}})",
        R"({"meeting":{"title":5,"languages":[]}})",
        R"({"meeting":{"title":"T","languages":[{"code":"en"}]}})",
        R"({"meeting":{"title":"T","languages":[{"code":"en","label":null}]}})",
        R"({"meeting":{"title":"T","languages":{}}})",
        R"({"meeting":{"title":"T","languages":[],"externalAudioVersion":"1"}})",
        R"({"meeting":{"title":"T","languages":[],"externalAudioVersion":1.5}})",
    };
    // Every body in the list must throw DecodeError; none may yield a partially filled record.
    for (const auto& body : refused) EXPECT_THROW(Resolution::decode(body), DecodeError) << body;
    // Access needs token as a string: leaving it out and setting it to null are both refused.
    EXPECT_THROW(Access::decode(R"({"url":"wss://x","meeting":)" + m + "}}"), DecodeError);
    EXPECT_THROW(Access::decode(R"({"token":null,"url":"wss://x","meeting":)" + m + "}}"), DecodeError);
}

TEST(PlatformRecords, HeartbeatAudienceIsOptionalButCompleteWhenPresent) {
    // m holds the meeting key with the outer object still open, so each case appends its own tail
    // and the closing brace.
    std::string m = std::string(R"({"meeting":)") + meetingJson + "}";
    EXPECT_FALSE(Heartbeat::decode(m + "}").audience);
    EXPECT_FALSE(Heartbeat::decode(m + R"(,"audience":null})").audience);
    // byLanguage is an arbitrary string-to-int map, so "floor" sits beside the language codes.
    auto h = Heartbeat::decode(m + R"(,"audience":{"total":12,"byLanguage":{"floor":4,"en":5,"fr":3}}})");
    ASSERT_TRUE(h.audience);
    EXPECT_EQ(h.audience->total, 12);
    EXPECT_EQ(h.audience->byLanguage, (std::map<std::string, int>{{"floor", 4}, {"en", 5}, {"fr", 3}}));
    // An audience that is present must carry both total and byLanguage, with integer counts; a
    // string count such as "5" is refused.
    EXPECT_THROW(Heartbeat::decode(m + R"(,"audience":{"total":12}})"), DecodeError);
    EXPECT_THROW(Heartbeat::decode(m + R"(,"audience":{"byLanguage":{}}})"), DecodeError);
    EXPECT_THROW(Heartbeat::decode(m + R"(,"audience":{"total":1,"byLanguage":{"en":"5"}}})"), DecodeError);
}

TEST(PlatformRequest, BodyCarriesDistributionOnlyWithExternalInputs) {
    PlatformSession s;
    s.clientID = "0A1B2C3D-0000-4000-8000-00000000000F";
    s.code = "ABC-123";
    // Without a distribution, the body holds only role, clientId and meetingCode.
    EXPECT_EQ(Json::parse(requestBody(s)),
              (Json{{"role", "stage"}, {"clientId", s.clientID}, {"meetingCode", "ABC-123"}}));
    s.distribution.emplace();
    // Even an empty distribution adds the key, as an empty object.
    EXPECT_EQ(Json::parse(requestBody(s))["distribution"], Json::object());
    s.distribution = std::vector<ExternalInput>{{"en", 3, "system"}, {"fr", 4, "dry"}};
    // Each ExternalInput contributes its code mapped to its third field, and the number is left
    // out. For example, {"en",3,"system"} becomes "en":"system".
    EXPECT_EQ(Json::parse(requestBody(s))["distribution"], (Json{{"en", "system"}, {"fr", "dry"}}));
}

TEST(PlatformRequest, ClientIDIsAnUpperCaseUUID) {
    std::string id = newClientID();
    // 36 characters is the hyphenated UUID form with no braces.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(id)).isNull());
    EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);
}

TEST(MeetingCode, NormalisationAndPattern) {
    // Normalisation trims surrounding whitespace, including \t, \r and \n, and upper-cases the
    // rest.
    EXPECT_EQ(normalizedMeetingCode(" ab-12\n"), "AB-12");
    EXPECT_EQ(normalizedMeetingCode("\t x \r\n"), "X");
    EXPECT_TRUE(validMeetingCode("AB-12"));
    // Length must be 1 to 80: 80 letters pass and 81 fail. A space, an underscore, a dot or an
    // accented letter also fails.
    EXPECT_TRUE(validMeetingCode(QString(80, 'A')));
    EXPECT_FALSE(validMeetingCode(QString(81, 'A')));
    for (const char* bad : {"", "AB 12", "AB_12", "ÀB", "AB.12"}) EXPECT_FALSE(validMeetingCode(QString::fromUtf8(bad))) << bad;
}

TEST(MeetingCheck, RefusesIncompleteMeetings) {
    Meeting good{"Assemblea", {{"en", "English"}, {"fr", "Français"}}, std::nullopt};
    EXPECT_NO_THROW(checkMeeting(good));
    // Only the title is treated as blank when it is whitespace, so a single-space label still
    // passes.
    Meeting untrimmedLabel{"A", {{"en", " "}}, std::nullopt}; // labels are not trimmed
    EXPECT_NO_THROW(checkMeeting(untrimmedLabel));
    // The refused meetings are: a blank title, no languages, a duplicate code, an empty code and
    // an empty label.
    const Meeting bad[] = {
        {" \n", {{"en", "English"}}, std::nullopt},
        {"A", {}, std::nullopt},
        {"A", {{"en", "English"}, {"en", "Inglese"}}, std::nullopt},
        {"A", {{"", "English"}}, std::nullopt},
        {"A", {{"en", ""}}, std::nullopt},
    };
    for (const auto& m : bad) {
        // try/catch is used instead of EXPECT_THROW so the fixed message can be checked too;
        // ADD_FAILURE is reached only when nothing was thrown.
        try {
            checkMeeting(m);
            ADD_FAILURE() << "accepted " << m.title;
        } catch (const AudioFailure& e) {
            EXPECT_EQ(e.message(), "Dati della sala incompleti.");
        }
    }
}

// Each route gets a fresh random id, so routes with the same code still get distinct map keys.
Route route(std::optional<std::string> code) {
    Route r;
    r.id = QUuid::createUuid();
    r.code = std::move(code);
    return r;
}

// validateMeeting compares the set of distinct route codes with the meeting's codes, regardless of
// order. Routes without a code are skipped.
TEST(ValidateMeeting, ComparesTheSetsOfCodes) {
    std::map<std::string, Route> routes;
    // The two "en" routes collapse into one code, so {"fr","en"} still matches.
    for (auto code : {"en", "fr", "en"}) { // a language with an autofloor and a plain row
        Route r = route(code);
        routes[r.id.toString().toStdString()] = r;
    }
    Route uncoded = route(std::nullopt);
    routes["x"] = uncoded; // routes without a code play no part

    auto meeting = [](std::vector<std::string> codes) {
        Meeting m{"T", {}, std::nullopt};
        for (auto& c : codes) m.languages.push_back({c, "L"});
        return m;
    };
    EXPECT_NO_THROW(validateMeeting(meeting({"fr", "en"}), routes));
    // The rejected cases are: a missing code, an extra code, a code repeated in the meeting, and
    // no codes at all. Each is reported as the unrecoverable languagesChanged failure.
    for (auto codes : std::vector<std::vector<std::string>>{{"en"}, {"en", "fr", "de"}, {"en", "fr", "fr"}, {}}) {
        try {
            validateMeeting(meeting(codes), routes);
            ADD_FAILURE() << "accepted " << codes.size() << " codes";
        } catch (const LinkFailure& f) {
            EXPECT_EQ(f, LinkFailure::languagesChanged());
            EXPECT_FALSE(f.recoverable());
        }
    }
    // Empty against empty is still refused, so a meeting with no languages never matches.
    EXPECT_THROW(validateMeeting(meeting({}), std::map<std::string, Route>{}), LinkFailure);
    std::vector<Route> list = {route("en"), route(std::nullopt), route("fr")};
    // The same rule holds for a plain vector of routes.
    EXPECT_NO_THROW(validateMeeting(meeting({"en", "fr"}), list));
    EXPECT_THROW(validateMeeting(meeting({"en"}), list), LinkFailure);
}

} // namespace
