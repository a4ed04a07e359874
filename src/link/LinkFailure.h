#pragma once

#include <exception>
#include <string>

namespace qv {

// Every fault of the room link as the operator sees it: a "QL-MAC-nnn" code, an Italian detail, and
// whether the link may try again on its own. Thrown as an error and stored by the link.
class LinkFailure : public std::exception {
public:
    LinkFailure(std::string code, std::string detail, bool recoverable);

    const std::string& code() const { return code_; }
    const std::string& detail() const { return detail_; }
    bool recoverable() const { return recoverable_; }

    // code + " · " + detail, the text every view shows for this failure.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const LinkFailure& a, const LinkFailure& b) {
        return a.code_ == b.code_ && a.detail_ == b.detail_ && a.recoverable_ == b.recoverable_;
    }

    // The failure for a platform answer whose status is not 200.
    static LinkFailure http(int status, const std::string& endpoint, const std::string& detail);

    // The fixed rows of the code table.
    static LinkFailure cloudUnreachable();      // 101
    static LinkFailure linkInterrupted();       // 102
    static LinkFailure sourcesNotReady();       // 202, before an attempt
    static LinkFailure inputInterrupted();      // 202, during an attempt or on lost capture
    static LinkFailure roomAccessRefused();     // 203, from the media room
    static LinkFailure languagesChanged();      // 204
    static LinkFailure routesInvalid();         // 205, routes against the output card
    static LinkFailure outputUnavailable();     // 205, a return failed to open
    static LinkFailure invalidAccess();         // 206
    static LinkFailure externalUnsupported();   // 207
    static LinkFailure distributionFailed();    // 208, engine error or not live in time
    static LinkFailure distributionInterrupted(); // 208, engine left "live"
    static LinkFailure unrecoverable();         // 299

private:
    std::string code_;
    std::string detail_;
    bool recoverable_;
    std::string description_;
};

namespace linktext {
// Detail of a platform error answer without a usable "error" text.
inline constexpr const char* serviceUnavailable = "Servizio non disponibile.";
// Shown with the code "QL-MAC-206" when the platform resource is unusable at connect time; no failure is raised.
inline constexpr const char* platformCode = "QL-MAC-206";
inline constexpr const char* platformInvalid = "QL-MAC-206 · Configurazione della piattaforma non valida.";
} // namespace linktext

} // namespace qv
