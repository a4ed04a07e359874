/*
 * Converts routes and their ids to and from JSON. Ids travel as upper-case hyphenated text,
 * optional fields are written only when set, and reading goes through the strict json helpers,
 * which throw DecodeError.
 */
#include "audio/Route.h"

#include <cctype>

namespace qv {

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QUuid uuidFromText(const std::string& text) {
    // QUuid also takes braces and other shapes; only the plain hyphenated form is ours.
    bool shaped = text.size() == 36;
    for (std::size_t i = 0; shaped && i < text.size(); ++i) {
        // Hyphens must sit at positions 8, 13, 18 and 23; every other position must be a hex digit
        // of either case.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        shaped = hyphen ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    const QUuid id = shaped ? QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size()))) : QUuid();
    // A null result counts as a failure unless the text is exactly the all-zero form.
    if (!shaped || (id.isNull() && text != "00000000-0000-0000-0000-000000000000"))
        throw DecodeError("expected a UUID");
    return id;
}

Json Route::toJson() const {
    Json o = Json::object();
    o["id"] = uuidText(id);
    // Absent optionals are left out rather than written as null.
    if (code)
        o["code"] = *code;
    o["language"] = language;
    o["channel"] = channel;
    if (autofloor)
        o["autofloor"] = *autofloor;
    if (outputEnabled)
        o["outputEnabled"] = *outputEnabled;
    return o;
}

Route Route::fromJson(const Json& value) {
    json::requireObject(value);
    Route r;
    r.id = uuidFromText(json::requireString(value, "id"));
    r.code = json::optionalString(value, "code");
    r.language = json::requireString(value, "language");
    r.channel = json::requireInt(value, "channel");
    r.autofloor = json::optionalBool(value, "autofloor");
    r.outputEnabled = json::optionalBool(value, "outputEnabled");
    return r;
}

} // namespace qv
