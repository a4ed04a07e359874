#pragma once

#include "media-token/AccessToken.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace devplatform {

// The one place where the stand-in makes a media access token for a "token" answer.
// A meeting may fix its token (also "" to test the console's refusal); otherwise a placeholder is made.
std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId);

// With the media server's credentials (the meetings file's "media" object) and no fixed token, a real
// access token instead: identity "stage-<clientId>", room = the meeting code, join, publish and subscribe.
std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId, const std::optional<qv::media::ApiCredentials>& credentials);

} // namespace devplatform
