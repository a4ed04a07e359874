#pragma once

#include "core/StrictJson.h"

#include <QUuid>

#include <optional>
#include <string>

namespace qv {

// One row of the output matrix: which room language plays on which physical output channel.
struct Route {
    QUuid id;
    std::optional<std::string> code; // absent in rows made before a room was prepared
    std::string language;
    int channel = 0; // 1-based output channel; 0 means none assigned
    std::optional<bool> autofloor;     // absent counts as off
    std::optional<bool> outputEnabled; // false is "NO OUT"; absent counts as on

    // The one enabled test every routing rule, the test tone and the link use.
    bool enabled() const { return outputEnabled.value_or(true); }
    bool autofloorOn() const { return autofloor.value_or(false); }

    friend bool operator==(const Route&, const Route&) = default;

    Json toJson() const;
    // Throws DecodeError on a missing required key or a wrong type.
    static Route fromJson(const Json& value);
};

// A UUID in its 36-character hyphenated form, upper-case.
std::string uuidText(const QUuid& id);
// Reads the 36-character hyphenated form in either case; throws DecodeError otherwise.
QUuid uuidFromText(const std::string& text);

} // namespace qv
