#pragma once

#include "platform/store/PreferenceStore.h"

#include <QString>

#include <map>
#include <mutex>

namespace qv {

// Preferences as one JSON object of text values in a file of the user's configuration folder. Each
// write re-reads the file, applies the change and replaces the file atomically, so several stores on
// one file never drop each other's keys. A file that cannot be parsed reads as empty and is rewritten
// whole by the next successful write; a file that exists but cannot be read is never overwritten.
class JsonFilePreferenceStore : public PreferenceStore {
public:
    // The file under QStandardPaths::AppConfigLocation.
    JsonFilePreferenceStore();
    explicit JsonFilePreferenceStore(QString path);

    std::optional<std::string> get(const std::string& key) const override;
    [[nodiscard]] bool setAll(const std::vector<Entry>& entries) override;

    const QString& path() const { return path_; }
    static QString defaultPath();

private:
    // Empty map for a missing or unparseable file; nothing when the file exists but cannot be read.
    std::optional<std::map<std::string, std::string>> load() const;

    QString path_;
    mutable std::mutex mutex_;
};

} // namespace qv
