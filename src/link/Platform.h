#pragma once

#include "link/ResourceLocator.h"

#include <QUrl>

#include <optional>
#include <string>

namespace qv {

// The platform resource "platform.json" the application carries.
struct Platform {
    std::string apiURL;
    std::string consoleURL;

    // Strict decoding; throws DecodeError.
    static Platform decode(const std::string& text);
    // Finds, reads and decodes the resource; none when any step fails.
    static std::optional<Platform> load(const ResourceLocator& resources);
};

namespace platformaddress {
// "apiURL" as admission accepts it: a URL with a host, "https", or "http" only on localhost/127.0.0.1.
std::optional<QUrl> forAdmission(const std::string& apiURL);
// As connection accepts it: the admission rule, and no user, password, query or fragment, path "" or "/".
std::optional<QUrl> forConnection(const std::string& apiURL);
// base with endpoint appended as its last path component, with exactly one "/" before it.
QUrl endpoint(const QUrl& base, const std::string& endpoint);
} // namespace platformaddress

} // namespace qv
