/*
 * Counts participants whose identity starts with "listener-", grouped by the language read from
 * each one's JSON metadata.
 */
#include "distribution/Audience.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {
std::string languageOf(const std::string& metadata) {
    // Parsing does not throw; empty metadata is parsed as an empty object. Bad JSON, a non-object,
    // or a missing, non-string or empty "language" all give "unknown".
    auto j = nlohmann::json::parse(metadata.empty() ? std::string("{}") : metadata, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
        auto it = j.find("language");
        if (it != j.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    }
    return "unknown";
}
} // namespace

AudienceCount audienceSnapshot(const std::vector<RemoteParticipantInfo>& participants) {
    AudienceCount count;
    for (const auto& p : participants) {
        if (p.identity.rfind("listener-", 0) != 0) continue;
        std::string language = languageOf(p.metadata);
        // A linear search keeps first-met order: fr, de, fr gives [(fr,2),(de,1)] and total 3.
        auto it = std::find_if(count.byLanguage.begin(), count.byLanguage.end(),
                               [&](const auto& entry) { return entry.first == language; });
        if (it == count.byLanguage.end())
            count.byLanguage.emplace_back(std::move(language), 1);
        else
            ++it->second;
        ++count.total;
    }
    return count;
}

} // namespace qv
