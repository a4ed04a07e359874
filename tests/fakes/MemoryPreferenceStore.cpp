/*
 * Backs the preference store with the public `values` map: get looks keys up there, and each
 * setAll is counted as an attempt before `failWrites` can refuse it.
 */
#include "fakes/MemoryPreferenceStore.h"

namespace qv::fakes {

std::optional<std::string> MemoryPreferenceStore::get(const std::string& key) const {
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

bool MemoryPreferenceStore::setAll(const std::vector<Entry>& entries) {
    ++writes;
    if (failWrites)
        return false;
    for (const auto& [key, value] : entries)
        values[key] = value;
    return true;
}

} // namespace qv::fakes
