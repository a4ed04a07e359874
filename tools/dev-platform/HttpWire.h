#pragma once

#include <QByteArray>

#include <map>
#include <optional>
#include <string>

namespace devplatform {

// One HTTP/1.1 request as read off a connection.
struct WireRequest {
    std::string method;
    std::string path;                          // without the query
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

struct WireAnswer {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers; // extra headers (Content-Type and Content-Length are set)
};

enum class ParseState { incomplete, complete, malformed, tooLarge };

// Reads one request from the start of buffer; on complete, fills request.
ParseState parseRequest(const QByteArray& buffer, WireRequest& request);

// The bytes of an answer; the connection closes after it.
QByteArray formatAnswer(const WireAnswer& answer);

} // namespace devplatform
