// quorvel-listener: a simulated audience member in a LiveKit room, on our own room client.
//   quorvel-listener --url URL --credentials FILE --room ROOM --language CODE [--identity listener-…]
//                    [--ca FILE] [--interval-ms 1000] [--seconds N] [--onsets] [--clicks TRACK]
// Joins as "listener-…" with the metadata {"language": CODE}, subscribes to every audio track and
// reports each one's level and pitch as JSON lines on standard output, and with --onsets each moment
// sound returns after a gap of 20 ms or more, with --clicks each click heard on the tracks whose name
// begins with TRACK; SIGTERM leaves.

#include "SimulatedParticipant.h"

#include "platform/room/LiveKitClient.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace qv;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated listener reporting the level of every audio track it hears.");
    parser.addHelpOption();
    sim::SessionOptions common(parser);
    QCommandLineOption interval("interval-ms", "Time between level reports.", "ms", "1000");
    parser.addOption(interval);
    QCommandLineOption onsets("onsets", "Also report when sound returns after a gap of 20 ms or more.");
    parser.addOption(onsets);
    QCommandLineOption clicks("clicks", "Also report each click heard (a burst of energy above 3 kHz) on the tracks "
                                        "whose name begins with TRACK.",
                              "track");
    parser.addOption(clicks);
    parser.process(app);
    const sim::Session session = common.parse(parser, "quorvel-listener", "listener");
    const auto every = std::chrono::milliseconds(std::max(50, parser.value(interval).toInt()));

    sim::installStopHandlers();
    int status = 0;
    {
        auto client = makeLiveKitRoomClient({session.trustAnchors});
        auto listener =
            std::make_shared<sim::MeteringListener>("", parser.isSet(onsets), parser.value(clicks).toStdString());
        std::shared_ptr<Room> room;
        try {
            if (auto error = client->prepareApplicationAudio()) throw *error;
            media::AccessGrant grant;
            grant.identity = session.identity;
            grant.room = session.room;
            grant.metadata = nlohmann::json{{"language", session.language}}.dump();
            grant.canPublish = false;
            const auto token = media::mintAccessToken(sim::readCredentials(session.credentialsPath), grant);

            room = client->createRoom(listener);
            sim::join(*room, session.url, token);
            sim::report(nlohmann::json{{"event", "joined"}, {"identity", session.identity}}.dump());
            status = sim::stayInRoom(*listener, session, every, "quorvel-listener");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-listener: %s\n", e.what());
            status = 1;
        }
        sim::leave(room);
    }
    shutdownLiveKit();
    return status;
}
