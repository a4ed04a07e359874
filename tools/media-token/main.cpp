// media-token: prints a room access token for the local media stack.
//   media-token --credentials FILE --room ROOM --identity ID [--name N] [--metadata TEXT]
//               [--attribute KEY=VALUE]... [--valid-for SECONDS]
// FILE is a JSON configuration holding {"media": {"apiKey": ..., "apiSecret": ...}}, such as the
// dev-platform's meetings file.

#include "media-token/AccessToken.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Prints a LiveKit access token signed with the configured API secret.");
    parser.addHelpOption();
    QCommandLineOption credentials("credentials", "JSON file with {\"media\": {\"apiKey\", \"apiSecret\"}}.", "file");
    QCommandLineOption room("room", "Room to join.", "room");
    QCommandLineOption identity("identity", "Participant identity.", "identity");
    QCommandLineOption name("name", "Display name.", "name");
    QCommandLineOption metadata("metadata", "Participant metadata text.", "text");
    QCommandLineOption attribute("attribute", "Participant attribute (repeatable).", "key=value");
    QCommandLineOption validFor("valid-for", "Validity in seconds.", "seconds", "21600");
    parser.addOptions({credentials, room, identity, name, metadata, attribute, validFor});
    parser.process(app);

    QFile file(parser.value(credentials));
    // If --credentials is not given, the file name is empty and cannot open; both cases share one
    // message and exit code 2.
    if (!parser.isSet(credentials) || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "media-token: cannot read the credentials file\n");
        return 2;
    }
    const auto pair = qv::media::credentialsFromConfig(file.readAll().toStdString());
    if (!pair) {
        std::fprintf(stderr, "media-token: %s has no media.apiKey and media.apiSecret\n", qPrintable(file.fileName()));
        return 2;
    }
    qv::media::AccessGrant grant;
    // A missing --room or --identity leaves an empty string here, which mintAccessToken rejects
    // with exit code 2.
    grant.room = parser.value(room).toStdString();
    grant.identity = parser.value(identity).toStdString();
    grant.name = parser.value(name).toStdString();
    grant.metadata = parser.value(metadata).toStdString();
    // Each repeated --attribute is split at its first '='. So "a=b=c" gives key "a" and value
    // "b=c", "k=" gives an empty value, and a repeated key keeps its last value.
    for (const QString& entry : parser.values(attribute)) {
        const qsizetype eq = entry.indexOf('=');
        // No '=' at all (-1), or an empty key (0), is rejected.
        if (eq <= 0) {
            std::fprintf(stderr, "media-token: attribute %s is not KEY=VALUE\n", qPrintable(entry));
            return 2;
        }
        grant.attributes[entry.left(eq).toStdString()] = entry.mid(eq + 1).toStdString();
    }
    bool ok = false;
    // The default 21600 is six hours. Non-numeric text clears ok, and a zero or negative number
    // passes here but is rejected by mintAccessToken.
    grant.validFor = std::chrono::seconds(parser.value(validFor).toLongLong(&ok));
    // Routing the parse failure through the same catch gives both kinds of error one message
    // format and exit code 2.
    try {
        if (!ok)
            throw std::invalid_argument("bad --valid-for");
        // Only the token goes to stdout, on a single line, so it can be captured directly by a
        // script.
        std::printf("%s\n", qv::media::mintAccessToken(*pair, grant).c_str());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "media-token: %s\n", e.what());
        return 2;
    }
    return 0;
}
