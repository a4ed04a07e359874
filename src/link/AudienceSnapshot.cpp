/*
 * Converts listener counts to and from JSON; decoding requires total and a byLanguage object, and
 * encoding writes both back.
 */
#include "link/AudienceSnapshot.h"

namespace qv {

AudienceSnapshot AudienceSnapshot::decode(const Json& value) {
    json::requireObject(value);
    AudienceSnapshot s;
    s.total = json::requireInt(value, "total");
    const Json& counts = json::requireObject(json::require(value, "byLanguage"));
    // Keys are copied as they stand, so codes outside the room's languages survive the round trip.
    for (auto it = counts.begin(); it != counts.end(); ++it) s.byLanguage[it.key()] = json::asInt(it.value());
    return s;
}

Json AudienceSnapshot::encode() const {
    Json counts = Json::object();
    for (const auto& [code, n] : byLanguage) counts[code] = n;
    return Json{{"total", total}, {"byLanguage", counts}};
}

} // namespace qv
