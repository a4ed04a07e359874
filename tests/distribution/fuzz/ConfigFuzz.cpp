// libFuzzer target: the configuration line's checks and the ASCII-only status string writer.
#include "core/protocol/EngineProtocol.h"
#include "distribution/EngineConfig.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto config = qv::parseConfig(text);
        // What passed must hold every rule.
        if (config.codes.empty() || config.codes.size() > 32 || config.codes.size() != config.modes.size()) std::abort();
        for (const auto& code : config.codes)
            if (!qv::isLanguageCode(code)) std::abort();
        if (!qv::isAllowedAddress(config.url)) std::abort();
    } catch (const qv::EngineFailure&) {
    }
    std::string out;
    qv::protocol::appendJsonString(out, text);
    for (unsigned char c : out)
        if (c < 0x20 || c > 0x7E) std::abort();
    return 0;
}
