// quorvel-booth: a simulated interpreter booth in a LiveKit room, on our own room client.
//   quorvel-booth --url URL --credentials FILE --room ROOM --language CODE [--identity booth-CODE-…]
//                 [--tone-hz 1000] [--tone-dbfs -20] [--silent] [--listen-floor] [--ca FILE] [--seconds N]
// Joins as "booth-…" with the attribute "zrv.language" = CODE and publishes "translation-CODE" from a
// tone generator. Standard input takes "tone on" and "tone off". With --listen-floor it subscribes to
// "floor-audio" and reports what it hears, and the size of the subscribed "floor-video". Reports are JSON
// lines on standard output; SIGTERM leaves.

#include "SimulatedParticipant.h"

#include "platform/room/LiveKitClient.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qv;

namespace {

// Read by the tone thread, written by the standard-input reader (which outlives main's scope).
std::atomic<bool> toneOn{true};


} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated interpreter booth publishing a tone as its translation.");
    parser.addHelpOption();
    sim::SessionOptions common(parser);
    QCommandLineOption toneHz("tone-hz", "Tone frequency.", "hz", "1000");
    QCommandLineOption toneDbfs("tone-dbfs", "Tone peak level in dBFS.", "dbfs", "-20");
    QCommandLineOption silent("silent", "Start with the tone off (\"tone on\" on standard input starts it).");
    QCommandLineOption listenFloor("listen-floor", "Subscribe to floor-audio and report its level.");
    parser.addOptions({toneHz, toneDbfs, silent, listenFloor});
    parser.process(app);
    const sim::Session session = common.parse(parser, "quorvel-booth", "booth");
    const double hz = parser.value(toneHz).toDouble();
    const double amplitude = std::pow(10.0, parser.value(toneDbfs).toDouble() / 20.0);

    toneOn = !parser.isSet(silent);
    sim::installStopHandlers();
    int status = 0;
    {
        auto client = makeLiveKitRoomClient({session.trustAnchors});
        auto listener = std::make_shared<sim::MeteringListener>("floor-audio");
        std::shared_ptr<Room> room;
        std::atomic<bool> running{true};
        std::thread tone;
        try {
            if (auto error = client->prepareApplicationAudio()) throw *error;
            media::AccessGrant grant;
            grant.identity = session.identity;
            grant.room = session.room;
            grant.attributes["zrv.language"] = session.language;
            grant.canSubscribe = parser.isSet(listenFloor);
            const auto token = media::mintAccessToken(sim::readCredentials(session.credentialsPath), grant);

            room = client->createRoom(listener);
            sim::join(*room, session.url, token);
            sim::report(nlohmann::json{{"event", "joined"}, {"identity", session.identity}}.dump());

            const std::string trackName = "translation-" + session.language;
            auto track = sim::waitFor<std::shared_ptr<LocalAudioTrack>>(
                [&](Completion<std::shared_ptr<LocalAudioTrack>> done) {
                    room->createAudioTrack(trackName, AudioCaptureOptions{}, done);
                });
            AudioPublishOptions publish;
            publish.name = trackName;
            publish.stream = "booth";
            sim::waitFor<void>([&](Completion<void> done) { room->publishAudio(track, publish, done); });
            sim::report(nlohmann::json{{"event", "published"}, {"track", trackName}}.dump());

            // The tone, in 10 ms blocks at 48 kHz, paced by the clock.
            tone = std::thread([&] {
                constexpr int rate = 48000, block = 480;
                std::vector<float> samples(block);
                double phase = 0.0;
                bool wasOn = false;
                auto next = std::chrono::steady_clock::now();
                while (running) {
                    const bool on = toneOn;
                    if (on != wasOn) {
                        sim::report(nlohmann::json{{"event", "tone"}, {"on", on}, {"monotonicMs", sim::monotonicMs()}}.dump());
                        wasOn = on;
                    }
                    for (float& s : samples) {
                        s = on ? float(amplitude * std::sin(phase)) : 0.0f;
                        phase = std::fmod(phase + 2.0 * M_PI * hz / rate, 2.0 * M_PI);
                    }
                    client->applicationAudio().push(samples.data(), samples.size(), rate);
                    next += std::chrono::milliseconds(10);
                    std::this_thread::sleep_until(next);
                }
            });
            std::thread([] {
                std::string line;
                while (std::getline(std::cin, line)) {
                    if (line == "tone on") toneOn = true;
                    else if (line == "tone off") toneOn = false;
                }
            }).detach();
            status = sim::stayInRoom(*listener, session, std::chrono::seconds(1), "quorvel-booth");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-booth: %s\n", e.what());
            status = 1;
        }
        running = false;
        if (tone.joinable()) tone.join();
        sim::leave(room);
    }
    shutdownLiveKit();
    return status;
}
