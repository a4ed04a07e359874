#pragma once

#include "platform/store/PreferenceStore.h"

#include <map>

namespace qv::fakes {

// In-memory preferences. Tests read and seed `values` directly and can make writes fail.
class MemoryPreferenceStore : public PreferenceStore {
public:
    std::optional<std::string> get(const std::string& key) const override;
    [[nodiscard]] bool setAll(const std::vector<Entry>& entries) override;

    std::map<std::string, std::string> values;
    bool failWrites = false; // every write reports failure and keeps nothing
    int writes = 0;          // write attempts, failed ones included
};

} // namespace qv::fakes
