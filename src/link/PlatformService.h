#pragma once

#include "audio/ExternalInput.h"
#include "audio/Route.h"
#include "core/Task.h"
#include "link/Platform.h"
#include "link/PlatformRecords.h"
#include "link/ResourceLocator.h"
#include "platform/net/HttpClient.h"

#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What every platform request sends, kept by the link for its whole run.
struct PlatformSession {
    QUrl url;                 // empty: none; every endpoint is appended to it
    std::string code;         // sent as "meetingCode"
    std::string clientID;     // upper-case UUID, made once per run
    // Present once a link was made with external inputs, and kept after it ends.
    std::optional<std::vector<ExternalInput>> distribution;
};

// A new random client id in its 36-character upper-case form.
std::string newClientID();

// The request body, the same for every endpoint, as compact JSON.
std::string requestBody(const PlatformSession& session);

// The link's published fields that admission reads and writes (main thread).
class AdmissionModel {
public:
    virtual ~AdmissionModel() = default;
    virtual bool busy() const = 0;
    virtual void setBusy(bool busy) = 0;
    virtual bool sessionActive() const = 0;
    virtual QString meetingCode() const = 0;
    virtual void setMeetingCode(const QString& code) = 0;
    virtual void setMeetingTitle(const QString& title) = 0;
    virtual void setLanguages(const std::vector<Language>& languages) = 0;
    virtual void setMessage(const QString& message) = 0;
};

// The platform service as the console uses it. Main thread only.
class PlatformService {
public:
    PlatformService(HttpClient& http, ResourceLocator resources);

    PlatformSession& session() { return session_; }
    const PlatformSession& session() const { return session_; }
    const ResourceLocator& resources() const { return resources_; }

    // Sends one call and returns the body of a 200 answer. Throws AudioFailure with no session address,
    // LinkFailure for any other status, and HttpTransportError unchanged.
    Task<std::string> request(std::string endpoint);

    // The admission step of "Entra": true when the meeting exists and its languages are published.
    Task<bool> resolve(AdmissionModel& link);

private:
    HttpClient& http_;
    ResourceLocator resources_;
    PlatformSession session_;
};

// The meeting code as typed, trimmed of white space and line breaks and upper-cased.
QString normalizedMeetingCode(const QString& typed);
// "^[A-Z0-9-]{1,80}$"
bool validMeetingCode(const QString& code);
// Throws AudioFailure "Dati della sala incompleti." unless the meeting is complete.
void checkMeeting(const Meeting& meeting);

// Throws the "QL-MAC-204" LinkFailure unless the meeting's language codes are distinct, not none, and
// the same set as routeCodes (the codes of the routes that have one).
void validateMeetingCodes(const Meeting& meeting, const std::vector<std::string>& routeCodes);

// The same over the link's routes (their keys play no part), or over a plain list of routes.
void validateMeeting(const Meeting& meeting, const std::map<std::string, Route>& routes);
void validateMeeting(const Meeting& meeting, const std::vector<Route>& routes);

} // namespace qv
