/*
 * Chooses the token string for a meeting's "token" answer: a fixed one from the meeting config, a
 * readable placeholder, or, given credentials, a signed access token.
 */
#include "TokenMinter.h"

namespace devplatform {

std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId) {
    // Any string is returned as is, including an empty one; a non-string "token" falls through to
    // the placeholder.
    if (auto it = meetingConfig.find("token"); it != meetingConfig.end() && it->is_string())
        return it->get<std::string>();
    // For example, code "ABC" and client "7" give "dev-token-ABC-stage-7".
    return "dev-token-" + meetingCode + "-stage-" + clientId;
}

std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId, const std::optional<qv::media::ApiCredentials>& credentials) {
    // A "token" key of any type, or an empty client id, bypasses signing and uses the overload
    // above.
    if (!credentials || meetingConfig.contains("token") || clientId.empty())
        return mintToken(meetingConfig, meetingCode, clientId);
    qv::media::AccessGrant grant;
    grant.identity = "stage-" + clientId;
    grant.room = meetingCode;
    // The token is valid for six hours and allows both publishing and subscribing, the AccessGrant
    // defaults.
    grant.validFor = std::chrono::hours(6);
    return qv::media::mintAccessToken(*credentials, grant);
}

} // namespace devplatform
