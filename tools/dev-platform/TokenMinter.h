#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace devplatform {

// The one place where the stand-in makes a media access token for a "token" answer.
// A meeting may fix its token (also "" to test the console's refusal); otherwise a placeholder is made.
std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId);

} // namespace devplatform
