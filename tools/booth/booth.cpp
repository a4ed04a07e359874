// quorvel-booth: a simulated interpreter booth in a LiveKit room, on our own room client.
//   quorvel-booth --url URL --credentials FILE --room ROOM --language CODE [--identity booth-CODE-…]
//                 [--tone-hz 1000] [--tone-dbfs -20] [--silent] [--listen-floor] [--ca FILE] [--seconds N]
// Joins as "booth-…" with the attribute "zrv.language" = CODE and publishes "translation-CODE" from a
// tone generator. Standard input takes "tone on" and "tone off". With --listen-floor it subscribes to
// "floor-audio" and reports what it hears. Reports are JSON lines on standard output; SIGTERM leaves.

#include "SimulatedParticipant.h"

#include "platform/room/LiveKitClient.h"

#include <QCommandLineParser>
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

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated interpreter booth publishing a tone as its translation.");
    parser.addHelpOption();
    QCommandLineOption url("url", "Media server address (wss://…).", "url");
    QCommandLineOption credentials("credentials", "JSON file with {\"media\": {\"apiKey\", \"apiSecret\"}}.", "file");
    QCommandLineOption room("room", "Room (the meeting code).", "room");
    QCommandLineOption language("language", "Language code the booth serves.", "code");
    QCommandLineOption identity("identity", "Identity (must begin with booth-).", "identity");
    QCommandLineOption toneHz("tone-hz", "Tone frequency.", "hz", "1000");
    QCommandLineOption toneDbfs("tone-dbfs", "Tone peak level in dBFS.", "dbfs", "-20");
    QCommandLineOption silent("silent", "Start with the tone off (\"tone on\" on standard input starts it).");
    QCommandLineOption listenFloor("listen-floor", "Subscribe to floor-audio and report its level.");
    QCommandLineOption ca("ca", "Trust anchors (PEM) for the server's certificate.", "file");
    QCommandLineOption seconds("seconds", "Leave after this many seconds (0: until SIGTERM).", "n", "0");
    parser.addOptions({url, credentials, room, language, identity, toneHz, toneDbfs, silent, listenFloor, ca, seconds});
    parser.process(app);

    const std::string code = parser.value(language).toStdString();
    if (code.empty() || !parser.isSet(url) || !parser.isSet(room) || !parser.isSet(credentials)) {
        std::fprintf(stderr, "quorvel-booth: --url, --credentials, --room and --language are required\n");
        return 2;
    }
    const double hz = parser.value(toneHz).toDouble();
    const double amplitude = std::pow(10.0, parser.value(toneDbfs).toDouble() / 20.0);
    const double lifetime = parser.value(seconds).toDouble();
    std::string id = parser.isSet(identity) ? parser.value(identity).toStdString()
                                            : "booth-" + code + "-" + std::to_string(getpid());

    sim::installStopHandlers();
    int status = 0;
    {
        auto client = makeLiveKitRoomClient({parser.value(ca).toStdString()});
        auto listener = std::make_shared<sim::MeteringListener>("floor-audio");
        std::shared_ptr<Room> theRoom;
        std::atomic<bool> toneOn{!parser.isSet(silent)};
        std::atomic<bool> running{true};
        std::thread tone;
        try {
            if (auto error = client->prepareApplicationAudio()) throw *error;
            media::AccessGrant grant;
            grant.identity = id;
            grant.room = parser.value(room).toStdString();
            grant.attributes["zrv.language"] = code;
            grant.canSubscribe = parser.isSet(listenFloor);
            const std::string token = media::mintAccessToken(sim::readCredentials(parser.value(credentials).toStdString()), grant);

            theRoom = client->createRoom(listener);
            sim::join(*theRoom, parser.value(url).toStdString(), token);
            sim::report(nlohmann::json{{"event", "joined"}, {"identity", id}}.dump());

            const std::string trackName = "translation-" + code;
            auto track = sim::waitFor<std::shared_ptr<LocalAudioTrack>>(
                [&](Completion<std::shared_ptr<LocalAudioTrack>> done) {
                    theRoom->createAudioTrack(trackName, AudioCaptureOptions{}, done);
                });
            AudioPublishOptions publish;
            publish.name = trackName;
            publish.stream = "booth";
            sim::waitFor<void>([&](Completion<void> done) { theRoom->publishAudio(track, publish, done); });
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
                        sim::report(nlohmann::json{{"event", "tone"}, {"on", on}, {"monotonicMs", monotonicMs()}}.dump());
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
            std::thread([&] {
                std::string line;
                while (std::getline(std::cin, line)) {
                    if (line == "tone on") toneOn = true;
                    else if (line == "tone off") toneOn = false;
                }
            }).detach();

            const auto start = std::chrono::steady_clock::now();
            auto nextReport = start + std::chrono::seconds(1);
            while (!sim::stopRequested && !listener->lost()) {
                if (lifetime > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(lifetime))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() >= nextReport) {
                    listener->reportLevels();
                    nextReport += std::chrono::seconds(1);
                }
            }
            if (listener->lost()) {
                std::fprintf(stderr, "quorvel-booth: the room connection was lost\n");
                status = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-booth: %s\n", e.what());
            status = 1;
        }
        running = false;
        if (tone.joinable()) tone.join();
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
