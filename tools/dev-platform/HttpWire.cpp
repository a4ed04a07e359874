/*
 * Turns raw connection bytes into one WireRequest and a WireAnswer back into response bytes, for a
 * server that answers once and then closes. parseRequest can be called again on a growing buffer.
 * It reports incomplete until the blank line ending the headers and all Content-Length body bytes
 * have arrived. formatAnswer always writes a JSON content type, the body length and Connection:
 * close, then any extra headers.
 */
#include "HttpWire.h"

#include <QList>

#include <cctype>

namespace devplatform {

namespace {
constexpr qsizetype maxHeaderBytes = 64 * 1024;
constexpr long long maxBodyBytes = 1024 * 1024;

// Codes outside this list still get a well-formed status line, with the generic phrase "Status".
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

ParseState parseRequest(const QByteArray& buffer, WireRequest& request) {
    qsizetype end = buffer.indexOf("\r\n\r\n");
    // The size limit is checked only while the header terminator is still missing, so a client
    // that never ends its headers is cut off once 64 KiB is buffered.
    if (end < 0) return buffer.size() > maxHeaderBytes ? ParseState::tooLarge : ParseState::incomplete;
    // Lines are split on LF alone; the trimmed() calls below strip the CR left at each line end.
    QList<QByteArray> lines = buffer.left(end).split('\n');
    QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // Needs exactly three space-separated parts, so a doubled space gives an empty fourth part and
    // is malformed.
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return ParseState::malformed;
    WireRequest r;
    r.method = first[0].toStdString();
    QByteArray target = first[1];
    qsizetype q = target.indexOf('?');
    r.path = (q < 0 ? target : target.left(q)).toStdString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i].trimmed();
        qsizetype colon = line.indexOf(':');
        // A line with no colon, or with an empty name before it, is malformed; a repeated header
        // name keeps its last value.
        if (colon <= 0) return ParseState::malformed;
        r.headers[lower(line.left(colon).trimmed().toStdString())] = line.mid(colon + 1).trimmed().toStdString();
    }
    long long length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        bool ok = false;
        length = QByteArray::fromStdString(it->second).toLongLong(&ok);
        if (!ok || length < 0) return ParseState::malformed;
        if (length > maxBodyBytes) return ParseState::tooLarge;
    }
    // The body starts four bytes after the terminator. For example, with end = 10 and
    // Content-Length 6, a 20-byte buffer is complete (20 - 14 = 6), while 19 bytes is still
    // incomplete; any bytes beyond the length are ignored.
    if (buffer.size() - (end + 4) < length) return ParseState::incomplete;
    r.body = buffer.mid(end + 4, length).toStdString();
    request = std::move(r);
    return ParseState::complete;
}

QByteArray formatAnswer(const WireAnswer& answer) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reason(answer.status) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + QByteArray::number(static_cast<qsizetype>(answer.body.size())) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers)
        out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    out += "\r\n";
    out += QByteArray::fromStdString(answer.body);
    return out;
}

} // namespace devplatform
