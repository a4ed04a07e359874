#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Any reason a run of the engine ends. The engine prints no message: only its status lines.
class EngineFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class DistributionMode { System, Quorvel, Dry };

// The configuration line once it has passed every check.
struct EngineConfig {
    std::string url;
    std::string token;
    std::map<std::string, DistributionMode> modes;
    std::vector<std::string> codes; // channel order: channel i + 1 is codes[i]
    double threshold = -42.0;
    double hold = 6.0;
};

// Two or three lower-case letters, then any number of "-" + one or more lower-case letters or digits.
bool isLanguageCode(std::string_view code);
// "wss" to any host, or "ws" to exactly 127.0.0.1 or localhost; scheme and host without regard to case.
bool isAllowedAddress(std::string_view url);

// Parses and checks the configuration line (without its line feed). Throws EngineFailure.
EngineConfig parseConfig(std::string_view line);

} // namespace qv
