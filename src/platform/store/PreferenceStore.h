#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The user's key-value preferences: each key holds one text value. A write reports whether the value
// was durably kept; a failed write leaves every stored value as it was.
class PreferenceStore {
public:
    using Entry = std::pair<std::string, std::string>;

    virtual ~PreferenceStore() = default;

    // The text stored under key, or nothing when the key is missing.
    virtual std::optional<std::string> get(const std::string& key) const = 0;

    // Stores every entry at once: either all of them are kept, or none is. Returns false on failure.
    [[nodiscard]] virtual bool setAll(const std::vector<Entry>& entries) = 0;

    [[nodiscard]] bool set(const std::string& key, const std::string& value) { return setAll({{key, value}}); }
};

} // namespace qv
