#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// A remote participant as the engine sees it.
struct RemoteParticipantInfo {
    std::string identity;
    std::string metadata;
};

// Listeners per language, languages in the order first met.
struct AudienceCount {
    std::int64_t total = 0;
    std::vector<std::pair<std::string, std::int64_t>> byLanguage;
};

// Counts participants whose identity begins with "listener-"; the language is the metadata's non-empty
// string member "language", else "unknown".
AudienceCount audienceSnapshot(const std::vector<RemoteParticipantInfo>& participants);

} // namespace qv
