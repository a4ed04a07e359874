#pragma once

// LiveKit room access tokens: JWTs signed with HS256 by an API key's secret, carrying the room grant.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qv::media {

// The signing pair of a LiveKit server, read from a configuration (never built into code).
struct ApiCredentials {
    std::string key;
    std::string secret;
};

struct AccessGrant {
    std::string identity; // the participant identity ("sub")
    std::string room;     // the room it may join
    std::string name;     // display name; empty: none
    std::string metadata; // participant metadata text; empty: none
    std::map<std::string, std::string> attributes;
    bool canPublish = true;
    bool canSubscribe = true;
    std::chrono::seconds validFor{6 * 3600};
};

// The signed token. `nowSeconds` is Unix time; the token is valid from then for `grant.validFor`.
// Throws std::invalid_argument for an empty key, secret, identity or room, or a non-positive validity.
std::string mintAccessToken(const ApiCredentials& credentials, const AccessGrant& grant, std::int64_t nowSeconds);

// The same, valid from the current time.
std::string mintAccessToken(const ApiCredentials& credentials, const AccessGrant& grant);

// The credentials in a JSON configuration's object `{"media": {"apiKey": "...", "apiSecret": "..."}}`;
// none when the object is missing or either value is not a non-empty string.
std::optional<ApiCredentials> credentialsFromConfig(const std::string& jsonText);

} // namespace qv::media
