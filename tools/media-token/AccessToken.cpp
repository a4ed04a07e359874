/*
 * Builds a signed JWT for a media room. The arguments are validated first and throw
 * std::invalid_argument. The header and claims are dumped as compact JSON and encoded as unpadded
 * base64url, joined by a dot. That string is signed with HMAC-SHA256 using the secret, and the
 * encoded signature is appended after a second dot. credentialsFromConfig reads the key pair from
 * a JSON text without throwing, returning nothing for anything unusable.
 */
#include "AccessToken.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qv::media {
namespace {

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray base64UrlJson(const nlohmann::json& value) {
    const std::string text = value.dump();
    return base64Url(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

std::string mintAccessToken(const ApiCredentials& credentials, const AccessGrant& grant, std::int64_t nowSeconds) {
    // All checks run before any encoding, so no partial token is produced.
    if (credentials.key.empty() || credentials.secret.empty())
        throw std::invalid_argument("access token: API key and secret are required");
    if (grant.identity.empty() || grant.room.empty())
        throw std::invalid_argument("access token: identity and room are required");
    if (grant.validFor.count() <= 0)
        throw std::invalid_argument("access token: validity must be positive");

    nlohmann::json video = {{"room", grant.room},
                            {"roomJoin", true},
                            {"canPublish", grant.canPublish},
                            {"canSubscribe", grant.canSubscribe}};
    // nbf is the given time and exp adds the validity in seconds. For example, nowSeconds 1000
    // with six hours gives exp 22600.
    nlohmann::json claims = {{"iss", credentials.key},
                             {"sub", grant.identity},
                             {"nbf", nowSeconds},
                             {"exp", nowSeconds + grant.validFor.count()},
                             {"video", video}};
    // Name, metadata and attributes become claims only when non-empty, so an unset field is absent
    // rather than an empty value.
    if (!grant.name.empty())
        claims["name"] = grant.name;
    if (!grant.metadata.empty())
        claims["metadata"] = grant.metadata;
    if (!grant.attributes.empty())
        claims["attributes"] = grant.attributes;

    const QByteArray signingInput =
        base64UrlJson({{"alg", "HS256"}, {"typ", "JWT"}}) + '.' + base64UrlJson(claims);
    const QByteArray secret(credentials.secret.data(), static_cast<qsizetype>(credentials.secret.size()));
    // The MAC covers exactly the two encoded segments and the dot between them, in that order.
    const QByteArray mac = QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return (signingInput + '.' + base64Url(mac)).toStdString();
}

std::string mintAccessToken(const ApiCredentials& credentials, const AccessGrant& grant) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return mintAccessToken(credentials, grant, now.count());
}

std::optional<ApiCredentials> credentialsFromConfig(const std::string& jsonText) {
    // With exceptions disabled, unparsable text yields a discarded value, which fails the object
    // check below.
    const nlohmann::json config = nlohmann::json::parse(jsonText, nullptr, false);
    if (!config.is_object())
        return std::nullopt;
    const auto media = config.find("media");
    if (media == config.end() || !media->is_object())
        return std::nullopt;
    const auto key = media->find("apiKey");
    const auto secret = media->find("apiSecret");
    if (key == media->end() || secret == media->end() || !key->is_string() || !secret->is_string())
        return std::nullopt;
    ApiCredentials credentials{key->get<std::string>(), secret->get<std::string>()};
    if (credentials.key.empty() || credentials.secret.empty())
        return std::nullopt;
    return credentials;
}

} // namespace qv::media
