/*
 * Builds the calls sent to the platform and runs the admission step. PlatformService keeps one
 * PlatformSession, and request reads that session's address and code to form every call. resolve
 * sets the address and code only for the length of its own "resolve" call and clears them on
 * success and on failure. The free functions normalise and check meeting codes and compare a
 * meeting's languages with the route codes.
 */
#include "link/PlatformService.h"

#include "audio/AudioFailure.h"
#include "core/StrictJson.h"
#include "link/LinkFailure.h"

#include <QUuid>

#include <set>
#include <utility>

namespace qv {

std::string newClientID() {
    // Without braces a UUID has 36 characters, and it is upper-cased here.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string requestBody(const PlatformSession& session) {
    Json body = {{"role", "stage"}, {"clientId", session.clientID}, {"meetingCode", session.code}};
    if (session.distribution) {
        Json modes = Json::object();
        // Each input's code maps to its mode, so a later input with the same code overwrites an
        // earlier one.
        for (const auto& input : *session.distribution) modes[input.code] = input.mode;
        body["distribution"] = modes;
    }
    return json::dump(body);
}

namespace {

// The detail of an error answer: its string "error", else the fixed text.
std::string errorDetail(const std::string& body) {
    // Text that does not parse, a non-object answer and a non-string "error" all give the fixed
    // text: {"error":42} gives serviceUnavailable.
    try {
        Json j = Json::parse(body);
        if (j.is_object()) {
            auto it = j.find("error");
            if (it != j.end() && it->is_string()) return it->get<std::string>();
        }
    } catch (const Json::exception&) {
    }
    return linktext::serviceUnavailable;
}

} // namespace

PlatformService::PlatformService(HttpClient& http, ResourceLocator resources)
    : http_(http), resources_(std::move(resources)) {
    session_.clientID = newClientID();
}

Task<std::string> PlatformService::request(std::string endpoint) {
    // An empty address means no session, and resolve sets the address before calling here.
    if (session_.url.isEmpty()) throw AudioFailure("Configura il server prima di collegarti.");
    HttpRequest call{platformaddress::endpoint(session_.url, endpoint), requestBody(session_)};
    HttpAnswer answer = co_await postJson(http_, std::move(call));
    // Only exactly 200 counts as success, so 204 throws a LinkFailure.
    if (answer.status == 200) co_return std::move(answer.body);
    throw LinkFailure::http(answer.status, endpoint, errorDetail(answer.body));
}

QString normalizedMeetingCode(const QString& typed) { return typed.trimmed().toUpper(); }

bool validMeetingCode(const QString& code) {
    // The size counts UTF-16 units, so 80 characters pass and 81 fail.
    if (code.isEmpty() || code.size() > 80) return false;
    for (QChar c : code) {
        char16_t u = c.unicode();
        // Lower-case letters fail, which is why codes are normalised first: "ab-1" fails and
        // "AB-1" passes.
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')) return false;
    }
    return true;
}

void checkMeeting(const Meeting& meeting) {
    // A title made only of spaces counts as empty.
    bool complete = !QString::fromStdString(meeting.title).trimmed().isEmpty() && !meeting.languages.empty();
    std::set<std::string> codes;
    for (const auto& language : meeting.languages) {
        // A repeated code, such as two "it" entries, makes the meeting incomplete.
        if (language.code.empty() || language.label.empty() || !codes.insert(language.code).second)
            complete = false;
    }
    if (!complete) throw AudioFailure("Dati della sala incompleti.");
}

void validateMeetingCodes(const Meeting& meeting, const std::vector<std::string>& routeCodes) {
    std::set<std::string> languages;
    for (const auto& language : meeting.languages)
        if (!languages.insert(language.code).second) throw LinkFailure::languagesChanged();
    if (languages.empty()) throw LinkFailure::languagesChanged();
    // Route codes are compared as a set, so two routes coded "en" match a meeting whose only
    // language is "en".
    if (languages != std::set<std::string>(routeCodes.begin(), routeCodes.end()))
        throw LinkFailure::languagesChanged();
}

void validateMeeting(const Meeting& meeting, const std::map<std::string, Route>& routes) {
    std::vector<std::string> codes;
    // Routes without a code are skipped.
    for (const auto& [key, route] : routes)
        if (route.code) codes.push_back(*route.code);
    validateMeetingCodes(meeting, codes);
}

void validateMeeting(const Meeting& meeting, const std::vector<Route>& routes) {
    std::vector<std::string> codes;
    for (const auto& route : routes)
        if (route.code) codes.push_back(*route.code);
    validateMeetingCodes(meeting, codes);
}

Task<bool> PlatformService::resolve(AdmissionModel& link) {
    // A second press while busy or connected returns false and leaves the message as it is.
    if (link.busy() || link.sessionActive()) co_return false;

    std::optional<QUrl> address;
    // A missing or undecodable resource and a refused address lead to the same message.
    if (auto platform = Platform::load(resources_)) address = platformaddress::forAdmission(platform->apiURL);
    if (!address) {
        link.setMessage("Configurazione della piattaforma mancante o non valida.");
        co_return false;
    }

    QString code = normalizedMeetingCode(link.meetingCode());
    if (!validMeetingCode(code)) {
        link.setMessage("Inserisci un codice riunione valido.");
        co_return false;
    }

    link.setBusy(true);
    link.setMessage("Verifica sala e caricamento lingue…");
    // request reads the address and code from the session, so they must be set before the call.
    session_.url = *address;
    session_.code = code.toStdString();

    std::optional<Meeting> meeting;
    QString failure;
    try {
        Resolution resolution = Resolution::decode(co_await request("resolve"));
        checkMeeting(resolution.meeting);
        meeting = std::move(resolution.meeting);
    } catch (const DecodeError&) {
        // The decoder's text is English and technical: the operator reads the one of any other bad answer.
        failure = "Risposta della piattaforma non valida.";
    } catch (const std::exception& e) {
        // LinkFailure and AudioFailure describe themselves; transport errors give their own text.
        failure = QString::fromStdString(e.what());
    }
    // The address and code are cleared whatever the outcome, so a later request throws until they
    // are set again.
    session_.url = QUrl();
    session_.code.clear();

    if (!meeting) {
        link.setMessage(failure);
        link.setBusy(false);
        co_return false;
    }
    // The normalised form is written back, so " ab-1 " appears as "AB-1".
    link.setMeetingCode(code);
    link.setMeetingTitle(QString::fromStdString(meeting->title));
    link.setLanguages(meeting->languages);
    link.setMessage("Sala verificata. Prepara gli ingressi e le uscite, poi collega la regia.");
    link.setBusy(false);
    co_return true;
}

} // namespace qv
