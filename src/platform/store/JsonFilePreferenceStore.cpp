/*
 * Keeps preferences in one JSON file that is read whole on every get and setAll, under a mutex.
 * setAll merges the entries into the current contents and rewrites the file through QSaveFile.
 */
#include "platform/store/JsonFilePreferenceStore.h"

#include "core/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace qv {

JsonFilePreferenceStore::JsonFilePreferenceStore() : JsonFilePreferenceStore(defaultPath()) {}

JsonFilePreferenceStore::JsonFilePreferenceStore(QString path) : path_(std::move(path)) {}

// Empty when Qt has no writable config location. A store on an empty path returns nothing from get
// and false from setAll.
QString JsonFilePreferenceStore::defaultPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/preferences.json");
}

std::optional<std::map<std::string, std::string>> JsonFilePreferenceStore::load() const {
    std::map<std::string, std::string> values;
    if (path_.isEmpty())
        return std::nullopt;
    QFile file(path_);
    // A missing file reads as empty, so the first write creates it.
    if (!file.exists())
        return values;
    // Open and read failures return nothing, which makes setAll refuse rather than overwrite
    // unread content.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    try {
        const Json root = json::parse(bytes.toStdString());
        if (!root.is_object())
            return values;
        for (const auto& [key, value] : root.items()) {
            // A value of another type is not ours to interpret; it reads as missing.
            if (value.is_string())
                values.emplace(key, value.get<std::string>());
        }
    } catch (const std::exception&) {
        // Drops any values taken before the throw, so a bad file reads as empty rather than partly
        // read.
        values.clear();
    }
    return values;
}

std::optional<std::string> JsonFilePreferenceStore::get(const std::string& key) const {
    std::lock_guard guard(mutex_);
    const auto values = load();
    if (!values)
        return std::nullopt;
    const auto it = values->find(key);
    if (it == values->end())
        return std::nullopt;
    return it->second;
}

bool JsonFilePreferenceStore::setAll(const std::vector<Entry>& entries) {
    std::lock_guard guard(mutex_);
    auto values = load();
    if (!values)
        return false;
    for (const auto& [key, value] : entries)
        (*values)[key] = value;

    std::string text;
    try {
        Json root = Json::object();
        for (const auto& [key, value] : *values)
            root[key] = value;
        text = json::dump(root);
    } catch (const std::exception&) {
        return false; // a key or value that is not valid UTF-8
    }

    // Creates the config folder if it is missing.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so any failure
    // leaves the old file whole.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace qv
