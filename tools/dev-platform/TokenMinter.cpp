#include "TokenMinter.h"

namespace devplatform {

std::string mintToken(const nlohmann::json& meetingConfig, const std::string& meetingCode,
                      const std::string& clientId) {
    if (auto it = meetingConfig.find("token"); it != meetingConfig.end() && it->is_string())
        return it->get<std::string>();
    return "dev-token-" + meetingCode + "-stage-" + clientId;
}

} // namespace devplatform
