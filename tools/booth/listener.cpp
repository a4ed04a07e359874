// quorvel-listener: a simulated audience member in a LiveKit room, on our own room client.
//   quorvel-listener --url URL --credentials FILE --room ROOM --language CODE [--identity listener-…]
//                    [--ca FILE] [--interval-ms 1000] [--seconds N]
// Joins as "listener-…" with the metadata {"language": CODE}, subscribes to every audio track and
// reports each one's level and pitch as JSON lines on standard output; SIGTERM leaves.

#include "SimulatedParticipant.h"

#include "platform/room/LiveKitClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace qv;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated listener reporting the level of every audio track it hears.");
    parser.addHelpOption();
    QCommandLineOption url("url", "Media server address (wss://…).", "url");
    QCommandLineOption credentials("credentials", "JSON file with {\"media\": {\"apiKey\", \"apiSecret\"}}.", "file");
    QCommandLineOption room("room", "Room (the meeting code).", "room");
    QCommandLineOption language("language", "Language the listener follows (its metadata).", "code");
    QCommandLineOption identity("identity", "Identity (must begin with listener-).", "identity");
    QCommandLineOption ca("ca", "Trust anchors (PEM) for the server's certificate.", "file");
    QCommandLineOption interval("interval-ms", "Time between level reports.", "ms", "1000");
    QCommandLineOption seconds("seconds", "Leave after this many seconds (0: until SIGTERM).", "n", "0");
    parser.addOptions({url, credentials, room, language, identity, ca, interval, seconds});
    parser.process(app);

    const std::string code = parser.value(language).toStdString();
    if (code.empty() || !parser.isSet(url) || !parser.isSet(room) || !parser.isSet(credentials)) {
        std::fprintf(stderr, "quorvel-listener: --url, --credentials, --room and --language are required\n");
        return 2;
    }
    const auto every = std::chrono::milliseconds(std::max(50, parser.value(interval).toInt()));
    const double lifetime = parser.value(seconds).toDouble();
    std::string id = parser.isSet(identity) ? parser.value(identity).toStdString()
                                            : "listener-" + code + "-" + std::to_string(getpid());

    sim::installStopHandlers();
    int status = 0;
    {
        auto client = makeLiveKitRoomClient({parser.value(ca).toStdString()});
        auto listener = std::make_shared<sim::MeteringListener>("");
        std::shared_ptr<Room> theRoom;
        try {
            if (auto error = client->prepareApplicationAudio()) throw *error;
            media::AccessGrant grant;
            grant.identity = id;
            grant.room = parser.value(room).toStdString();
            grant.metadata = nlohmann::json{{"language", code}}.dump();
            grant.canPublish = false;
            const std::string token = media::mintAccessToken(sim::readCredentials(parser.value(credentials).toStdString()), grant);

            theRoom = client->createRoom(listener);
            sim::join(*theRoom, parser.value(url).toStdString(), token);
            sim::report(nlohmann::json{{"event", "joined"}, {"identity", id}}.dump());

            const auto start = std::chrono::steady_clock::now();
            auto nextReport = start + every;
            while (!sim::stopRequested && !listener->lost()) {
                if (lifetime > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(lifetime))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (std::chrono::steady_clock::now() >= nextReport) {
                    listener->reportLevels();
                    nextReport += every;
                }
            }
            if (listener->lost()) {
                std::fprintf(stderr, "quorvel-listener: the room connection was lost\n");
                status = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-listener: %s\n", e.what());
            status = 1;
        }
        if (theRoom) {
            try {
                sim::waitFor<void>([&](Completion<void> done) { theRoom->disconnect(done); });
            } catch (const std::exception&) {
            }
            sim::report(nlohmann::json{{"event", "left"}}.dump());
        }
    }
    shutdownLiveKit();
    return status;
}
