/*
 * Converts an external input to and from a three-key JSON object; decoding requires code, channel
 * and mode, and the json helpers throw otherwise.
 */
#include "audio/ExternalInput.h"

namespace qv {

Json ExternalInput::toJson() const {
    return Json{{"code", code}, {"channel", channel}, {"mode", mode}};
}

ExternalInput ExternalInput::fromJson(const Json& value) {
    json::requireObject(value);
    return ExternalInput{json::requireString(value, "code"), json::requireInt(value, "channel"),
                         json::requireString(value, "mode")};
}

} // namespace qv
