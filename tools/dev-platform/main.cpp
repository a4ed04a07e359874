// dev-platform: a local stand-in for the platform HTTP service, for tests and the demo.
//   dev-platform --meetings FILE [--port N] [--record FILE]
// Listens on 127.0.0.1 only. --port 0 picks a free port. Prints "listening <port>" once ready.

#include "DevPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Local stand-in for the platform HTTP service (127.0.0.1 only).");
    parser.addHelpOption();
    QCommandLineOption meetingsOption("meetings", "JSON file of meetings by code.", "file");
    QCommandLineOption portOption("port", "Port on 127.0.0.1 (0: any free port).", "port", "8787");
    QCommandLineOption recordOption("record", "Append every request as a JSON line to this file.", "file");
    parser.addOptions({meetingsOption, portOption, recordOption});
    parser.process(app);

    // Without --meetings the server starts with no meetings and no media credentials.
    devplatform::Json meetings = devplatform::Json::object();
    std::optional<qv::media::ApiCredentials> media;
    if (parser.isSet(meetingsOption)) {
        QFile file(parser.value(meetingsOption));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "dev-platform: cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        const std::string text = file.readAll().toStdString();
        // Parses without exceptions, so invalid JSON becomes a non-object and is reported below
        // with exit code 2.
        devplatform::Json j = devplatform::Json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("meetings") || !j["meetings"].is_object()) {
            std::fprintf(stderr, "dev-platform: %s is not {\"meetings\": {...}}\n", qPrintable(file.fileName()));
            return 2;
        }
        meetings = j["meetings"];
        // The whole file text is parsed again for credentials. A "media" key that is present but
        // unusable stops startup rather than silently falling back to placeholder tokens.
        if (j.contains("media")) {
            media = qv::media::credentialsFromConfig(text);
            if (!media) {
                std::fprintf(stderr, "dev-platform: \"media\" needs a non-empty \"apiKey\" and \"apiSecret\"\n");
                return 2;
            }
        }
    }
    bool ok = false;
    // The default is 8787. toUInt rejects signs and non-digits, and values above 65535 are caught
    // here before the quint16 cast could truncate them.
    uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "dev-platform: bad port\n");
        return 2;
    }
    devplatform::DevPlatform platform(meetings, parser.value(recordOption));
    if (media) platform.setMediaCredentials(*media);
    // Failing to bind exits with 1, while bad arguments or config exit with 2.
    if (!platform.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "dev-platform: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // The bound port is printed, which matters with --port 0. The flush lets a parent process
    // reading a pipe see the line before exec() blocks.
    std::printf("listening %u\n", static_cast<unsigned>(platform.port()));
    std::fflush(stdout);
    return app.exec();
}
