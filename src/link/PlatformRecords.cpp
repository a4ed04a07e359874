/*
 * Decodes the platform's JSON answers into records. Each answer decoder parses the body, requires
 * an object and hands its "meeting" key to Meeting::decode, which decodes each language in turn.
 * An error from the json helpers is not caught here, so one bad field fails the whole answer.
 */
#include "link/PlatformRecords.h"

namespace qv {

Language Language::decode(const Json& value) {
    json::requireObject(value);
    return Language{json::requireString(value, "code"), json::requireString(value, "label")};
}

Meeting Meeting::decode(const Json& value) {
    json::requireObject(value);
    Meeting m;
    m.title = json::requireString(value, "title");
    // "languages" must be present, and asArray decodes each of its elements with Language::decode
    // in order.
    m.languages = json::asArray(json::require(value, "languages"), Language::decode);
    m.externalAudioVersion = json::optionalInt(value, "externalAudioVersion");
    return m;
}

Access Access::decode(const std::string& body) {
    Json j = json::parse(body);
    json::requireObject(j);
    return Access{json::requireString(j, "token"), json::requireString(j, "url"),
                  Meeting::decode(json::require(j, "meeting"))};
}

Resolution Resolution::decode(const std::string& body) {
    Json j = json::parse(body);
    json::requireObject(j);
    return Resolution{Meeting::decode(json::require(j, "meeting"))};
}

Heartbeat Heartbeat::decode(const std::string& body) {
    Json j = json::parse(body);
    json::requireObject(j);
    Heartbeat h{Meeting::decode(json::require(j, "meeting")), std::nullopt};
    // Only a found "audience" is decoded; otherwise the field stays none.
    if (const Json* a = json::optional(j, "audience")) h.audience = AudienceSnapshot::decode(*a);
    return h;
}

} // namespace qv
