/*
 * Reads the platform resource into its two addresses and checks the API address before it is used.
 * load turns a missing file, unreadable text or a decoding error into none. forAdmission checks
 * the scheme and host, forConnection adds limits on top of it, and endpoint appends an endpoint
 * name to an address that has passed those checks.
 */
#include "link/Platform.h"

#include "core/StrictJson.h"

#include <QFile>

namespace qv {

Platform Platform::decode(const std::string& text) {
    Json j = json::parse(text);
    json::requireObject(j);
    return Platform{json::requireString(j, "apiURL"), json::requireString(j, "consoleURL")};
}

std::optional<Platform> Platform::load(const ResourceLocator& resources) {
    QFile file(resources.platformResource());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    try {
        return decode(file.readAll().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace platformaddress {

std::optional<QUrl> forAdmission(const std::string& apiURL) {
    QString text = QString::fromStdString(apiURL);
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // QUrl lower-cases the scheme; the rule wants it exactly as written.
    QString scheme = text.left(text.indexOf(':'));
    if (scheme == "https") return url;
    if (scheme == "http" && (url.host() == "localhost" || url.host() == "127.0.0.1")) return url;
    return std::nullopt;
}

std::optional<QUrl> forConnection(const std::string& apiURL) {
    auto url = forAdmission(apiURL);
    if (!url) return std::nullopt;
    if (!url->userName().isEmpty() || !url->password().isEmpty() || url->hasQuery() || url->hasFragment())
        return std::nullopt;
    QString text = QString::fromStdString(apiURL);
    // "user@" with an empty name still names a user.
    if (url->authority().contains('@') || text.section('/', 2, 2).contains('@')) return std::nullopt;
    if (!url->path().isEmpty() && url->path() != "/") return std::nullopt;
    return url;
}

QUrl endpoint(const QUrl& base, const std::string& endpoint) {
    QUrl url = base;
    QString path = url.path();
    // Base path "" and base path "/" both give "/resolve" for the endpoint "resolve".
    if (!path.endsWith('/')) path += '/';
    url.setPath(path + QString::fromStdString(endpoint));
    return url;
}

} // namespace platformaddress
} // namespace qv
