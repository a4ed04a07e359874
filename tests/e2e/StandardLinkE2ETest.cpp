// The room link in standard mode on the local media stack: the real platform stand-in minting real
// tokens, the LiveKit core trusting the local authority, and a simulated booth as a separate process.

#include "audio/Console.h"
#include "audio/JackProbe.h"
#include "audio/ReturnAudio.h"
#include "audio/RoomRouting.h"
#include "audio/ToneLevel.h"
#include "core/AllocatorTuning.h"
#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/NetworkLink.h"
#include "link/StageFrame.h"
#include "platform/audio/GrantedMicrophonePermission.h"
#include "platform/audio/JackAudioHardware.h"
#include "platform/audio/JackCaptureHardware.h"
#include "platform/audio/JackOutputHardware.h"
#include "platform/net/QtHttpClient.h"
#include "platform/room/LiveKitClient.h"
#include "platform/store/JsonFilePreferenceStore.h"
#include "platform/video/GstCameraBackend.h"
#include "tools/DevPlatformProcess.h"
#include "ui/LinkReadouts.h"
#include "video/QtTestApp.h"
#include "video/VideoConsole.h"

#include "E2ESupport.h"

#include <QDir>
#include <cstddef>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qv::testing;
using namespace qv::e2e;
using qv::test::toneDbfs;

namespace {

// The steady clock in milliseconds (CLOCK_MONOTONIC, as the booth stamps its reports).
double steadyMs() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                      .count()) /
           1e6;
}

// A simulated booth, by default also reporting what it hears of the floor.
class Booth : public ParticipantProcess {
public:
    Booth(const std::string& room, const std::string& code, const QStringList& extra = {"--listen-floor"},
          const std::string& url = "")
        : ParticipantProcess(QV_BOOTH, room, code, extra, url) {}
};

// The private JACK server's card: its physical playback channels, recorded from the test's own output
// clients that feed them (ctest runs other JACK tests side by side on the same server).
constexpr int kPlaybackChannels = 8;
std::string playbackPort(int k) { return "system:playback_" + std::to_string(k + 1); }

double rmsDbfs(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * double(s[i]);
    return to > from && sum > 0.0 ? 10.0 * std::log10(sum / double(to - from)) : -200.0;
}

// The 20 ms blocks of a window in which the component at `hz` is at least `dbfs`: where that tone is
// heard. The clicks of a dropout on a loaded machine put it near -50 dBFS at most.
int blocksWithTone(const std::vector<float>& s, std::size_t from, std::size_t to, double hz, double rate,
                   double dbfs) {
    const std::size_t block = std::size_t(rate / 50.0);
    int n = 0;
    for (std::size_t at = from; at + block <= to; at += block)
        if (toneDbfs(s, at, at + block, hz, rate) >= dbfs) ++n;
    return n;
}

// How much of a window's level the component at `hz` carries, in dB (0: all of it). A short dropout
// under load barely moves it, unlike a count of zero crossings; another tone or noise lowers it.
double toneShareDb(const std::vector<float>& s, std::size_t from, std::size_t to, double hz, double rate) {
    return toneDbfs(s, from, to, hz, rate) - rmsDbfs(s, from, to);
}

// The stage side of the console as the application builds it, without the window: the audio console
// capturing the floor on the private JACK server and the video console running the test camera. Their
// capture sinks feed the link's media feed, as the window does when it appears.
class Stage {
public:
    Stage(Executor& ex, const std::string& prefix, OutputHardware& outputs, const std::shared_ptr<MediaFeed>& feed)
        : capture_(prefix + "-in"), preferences_(dir_.filePath("preferences.json")),
          cameras_(GstCameraBackend::Options{.offerTestSource = true}), cameraPermission_(cameras_),
          console({ex, devices_, preferences_, capture_, outputs, microphone_}),
          video({ex, cameras_, cameraPermission_, preferences_}) {
        console.capture().setSink([feed](const PcmBuffer& buffer) { feed->audio(buffer); });
        video.capture().setSink([feed, frames = framesSent](const VideoFrame& frame) {
            std::shared_ptr<VideoCapturer> capturer = feed->video();
            if (capturer && frame.hasFormat()) {
                capturer->capture(stageFrameView(frame));
                frames->fetch_add(1);
            }
        });
    }
    ~Stage() {
        video.stop();
        console.stopInput();
        video.capture().queue().sync([] {});
        console.capture().queue().sync([] {});
    }

    // Camera frames handed to the published video track.
    std::shared_ptr<std::atomic<int>> framesSent = std::make_shared<std::atomic<int>>(0);

private:
    QTemporaryDir dir_;
    JackAudioHardware devices_;
    JackCaptureHardware capture_;
    JsonFilePreferenceStore preferences_;
    GrantedMicrophonePermission microphone_;
    GstCameraBackend cameras_;
    DeviceNodePermission cameraPermission_;

public:
    Console console;
    VideoConsole video;
};

class StandardLinkE2E : public ::testing::Test {
protected:
    static constexpr PrivateStack::Ports frozenPorts{7910, 7473, 7912};
    static constexpr PrivateStack::Ports cyclePorts{7920, 7483, 7922};
    static constexpr PrivateStack::Ports fullScalePorts{7940, 7503, 7942};

    void SetUp() override {
        if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running: scripts/test starts it";
        qv::test::qtApp(); // a widget application: the video console's preview is a widget
        platform = std::make_unique<DevPlatformProcess>(
            Json{{"E2E-1", {{"title", "Assemblea"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", env("QV_MEDIA_URL")}}},
                 // ctest runs each test as a process of its own, side by side: each links a room of its own.
                 {"E2E-3", {{"title", "Assemblea in cuffia"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"audience", audience.encode()},
                            {"mediaURL", env("QV_MEDIA_URL")}}},
                 // The failure tests' meetings, each on a server of its own that it may stop.
                 {"E2E-2", {{"title", "Assemblea di riserva"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", "wss://127.0.0.1:" + std::to_string(PrivateStack::failurePorts.front)}}},
                 {"E2E-4", {{"title", "Assemblea congelata"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", "wss://127.0.0.1:" + std::to_string(frozenPorts.front)}}},
                 {"E2E-5", {{"title", "Assemblea della notte"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", "wss://127.0.0.1:" + std::to_string(cyclePorts.front)}}},
                 {"E2E-6", {{"title", "Assemblea plenaria della notte"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}},
                                                       Json{{"code", "en"}, {"label", "English"}},
                                                       Json{{"code", "fr"}, {"label", "Français"}}})},
                            {"mediaURL", "wss://127.0.0.1:" + std::to_string(fullScalePorts.front)}}}},
            mediaCredentials());
        resources = std::make_unique<ResourceDir>(ResourceDir::platformFor(platform->base().toStdString()));
        rooms = makeLiveKitRoomClient({env("QV_MEDIA_CA")});
        link = std::make_unique<NetworkLink>(
            LinkEnvironment{ex, http, resources->locator(), *rooms,
                            [this]() -> std::shared_ptr<ReturnAudio> {
                                if (!outputs) return nullptr;
                                auto made = std::make_shared<ReturnAudio>(*outputs);
                                returns.push_back(made);
                                return made;
                            },
                            nullptr});
        link->setMeetingCode("e2e-1");
    }

    void TearDown() override {
        floorRunning = false;
        if (floor.joinable()) floor.join();
        if (link) {
            auto done = spawn(ex, link->disconnect());
            runUntil([&] { return done.isFinished(); });
        }
        stage.reset(); // after the link: its source check reads the stage
    }

    // The floor as the media feed pushes it: a 440 Hz tone at -20 dBFS peak, 10 ms blocks.
    void startFloor() {
        floor = std::thread([this] {
            std::vector<float> block(480);
            double phase = 0.0;
            auto next = std::chrono::steady_clock::now();
            while (floorRunning) {
                for (float& s : block) {
                    s = float(0.1 * std::sin(phase));
                    phase = std::fmod(phase + 2.0 * M_PI * 440.0 / 48000.0, 2.0 * M_PI);
                }
                rooms->applicationAudio().push(block.data(), block.size(), 48000);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }

    static NetworkLink::Routes noOut(const std::string& code) {
        Route r;
        r.id = QUuid::createUuid();
        r.code = code;
        r.language = "Italiano";
        r.channel = 1;
        r.outputEnabled = false;
        return {{uuidText(r.id), r}};
    }

    // The booth hears the floor in "floor-audio" from the stage: 440 Hz at about -23 dBFS RMS (a -20 dBFS
    // peak sine) in a full second's report, the first one aside. The booth counts zero crossings, which a
    // dropout on a loaded machine upsets, so one good report among the next ones is enough.
    static void expectFloorHeardBy(const Booth& booth) {
        std::vector<Json> reports;
        const bool heard = runUntil([&] {
            reports.clear();
            for (const auto& l : booth.lines())
                if (l.value("event", "") == "level" && l.value("track", "") == "floor-audio" &&
                    l.value("seconds", 0.0) >= 0.9)
                    reports.push_back(l);
            for (std::size_t i = 1; i < reports.size(); ++i)
                if (std::fabs(reports[i]["frequencyHz"].get<double>() - 440.0) <= 10.0 &&
                    std::fabs(reports[i]["rmsDbfs"].get<double>() + 23.0) <= 2.0 &&
                    reports[i]["participant"].get<std::string>().rfind("stage-", 0) == 0)
                    return true;
            return false;
        });
        EXPECT_TRUE(heard) << Json(reports).dump();
    }

    // The console's capture client's input port of floor channel k (1-based).
    static std::string capturePort(jack_client_t* client, const std::string& capture, int k) {
        const std::string pattern = "^" + capture + "[^:]*:in_" + std::to_string(k) + "$";
        const char** names = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        std::string name = names && names[0] ? names[0] : "";
        if (names) jack_free(names);
        return name;
    }

    std::string returnStatus(const std::string& code) const {
        auto it = link->returnStatuses().find(code);
        return it == link->returnStatuses().end() ? "" : it->second;
    }

    // The operator's way in: the room's languages resolved, the console prepared for them, and each
    // language's autofloor row routed to its channel on the JACK card, the other row to NO OUT; the floor
    // is read from `floorChannel`. Returns the routes the link is connected with.
    NetworkLink::Routes routeLanguages(Console& console, const std::map<std::string, int>& channels, int floorChannel) {
        auto admitted = spawn(ex, link->resolve());
        EXPECT_TRUE(runUntil([&] { return admitted.isFinished(); })) << link->message().toStdString();
        EXPECT_EQ(link->languages().size(), channels.size()) << link->message().toStdString();
        std::vector<RoomRouting::Language> languages;
        for (const Language& l : link->languages()) languages.push_back({l.code, l.label});
        console.prepare(languages, link->meetingCode().toStdString());
        Configuration config = console.config();
        EXPECT_EQ(config.routes.size(), 2 * channels.size());
        for (const Route& r : std::vector<Route>(config.routes)) {
            auto channel = channels.find(r.code.value_or(""));
            EXPECT_NE(channel, channels.end()) << r.code.value_or("");
            if (channel != channels.end())
                config.routes = RoomRouting::assign(config.routes, r.id, r.autofloorOn() ? channel->second : 0);
        }
        config.inputUID = "jack:system";
        config.inputChannel = floorChannel;
        config.outputUID = "jack:system";
        console.setConfig(config);
        NetworkLink::Routes routes;
        std::map<std::string, QUuid> routeIDs;
        for (const Route& r : console.config().routes) {
            routes[uuidText(r.id)] = r;
            routeIDs[uuidText(r.id)] = r.id;
        }
        link->setRouteIDs(routeIDs);
        return routes;
    }

    // The test camera at the console's default quality (HD 720p), running.
    void startTestCamera(VideoConsole& video) {
        video.setSelectedUID(GstCameraBackend::testSourceId);
        video.setQuality(VideoQuality::hd);
        video.selectionChanged();
        spawn(ex, video.start());
        ASSERT_TRUE(runUntil([&] { return video.active() && video.levels()->reading().fps > 0; }, 15000))
            << video.message().toStdString();
        EXPECT_EQ(video.levels()->reading().width, 1280);
        EXPECT_EQ(video.levels()->reading().height, 720);
    }

    // "Collega sala" on the stage's sources, read live as the window reads them, until linked or failed.
    void connectStage(Stage& stage, const NetworkLink::Routes& routes) {
        Console* console = &stage.console;
        VideoConsole* video = &stage.video;
        link->connect(console->output(), routes, std::nullopt, -42, 6,
                      [console, video] { return console->capturing() && video->active(); });
        ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
            << link->status().toStdString();
        ASSERT_EQ(link->status().toStdString(), "Sala collegata") << link->message().toStdString();
    }

    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    std::unique_ptr<DevPlatformProcess> platform;
    std::unique_ptr<ResourceDir> resources;
    std::unique_ptr<RoomClient> rooms;
    // The listener counts the platform's heartbeat answers carry for the routed room.
    const AudienceSnapshot audience{3, {{"floor", 1}, {"it", 2}}};
    // Returns on the real JACK card; only the tests that route an output set it.
    std::unique_ptr<JackOutputHardware> outputs;
    std::vector<std::weak_ptr<ReturnAudio>> returns; // every return the link opened
    std::unique_ptr<Stage> stage;
    std::unique_ptr<NetworkLink> link;
    std::thread floor;
    std::atomic<bool> floorRunning{true};
};

TEST_F(StandardLinkE2E, LinksTheRoomReceivesTheBoothAndSendsTheFloor) {
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
        << link->status().toStdString();
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 0 ritorni alla scheda · audio 128 kbps");
    EXPECT_EQ(link->meetingTitle().toStdString(), "Assemblea");
    startFloor();

    Booth booth("E2E-1", "it");
    EXPECT_TRUE(runUntil([&] { return returnStatus("it") == "Traduzione ricevuta"; })) << returnStatus("it");

    expectFloorHeardBy(booth);

    booth.leave();
    EXPECT_EQ(booth.exitCode(), 0);
    EXPECT_TRUE(runUntil([&] { return returnStatus("it") == "In attesa"; })) << returnStatus("it");
    EXPECT_TRUE(link->connected());

    // Heartbeats went out while linked.
    int heartbeats = 0;
    for (const auto& r : platform->requests())
        if (r["endpoint"] == "heartbeat") ++heartbeats;
    EXPECT_GE(heartbeats, 1);
}

// The whole standard mode on the console model and the real JACK card: the floor is captured from a JACK
// client through the console's capture, the test camera runs, and the link publishes both. A booth
// hears the floor and sees the stage video; its 1 kHz tone reaches the output channel routed to its
// language at the level sent and no other channel, and the time from the booth's tone starting to the
// recorder hearing it is the console's mouth-to-ear latency. Under autofloor the channel carries the
// floor while no booth is present, before the booth joins and after it leaves.
TEST_F(StandardLinkE2E, ConsoleSendsTheStageAndPlaysTheBoothOnTheRoutedJackChannel) {
    constexpr double rate = 48000.0;
    constexpr int floorChannel = 2, routedChannel = 3;
    // A 20 ms block in which the other tone reaches this level carries it (both are sent at -23 dBFS).
    constexpr double heardDbfs = -35.0;
    const std::string prefix = "qve2e" + std::to_string(getpid());
    qv::test::JackProbe recorder(prefix + "-rec", kPlaybackChannels, 0, std::size_t(rate) * 40);
    if (!recorder.ok()) GTEST_SKIP() << "JACK server not running: scripts/test starts it";
    ASSERT_TRUE(recorder.activate());
    ASSERT_EQ(recorder.rate(), rate);
    outputs = std::make_unique<JackOutputHardware>(prefix + "-out");
    stage = std::make_unique<Stage>(ex, prefix, *outputs, link->sharedFeed());
    Console& console = stage->console;
    VideoConsole& video = stage->video;

    // The operator's way in: the meeting code, the room's languages, the routes made for them. Each
    // language has a row with autofloor and one without: the one with autofloor goes to OUT 3, the
    // other (the default set-up's OUT 1) to NO OUT.
    link->setMeetingCode("e2e-3");
    const NetworkLink::Routes routes = routeLanguages(console, {{"it", routedChannel}}, floorChannel);
    ASSERT_FALSE(HasFailure());

    // The floor: 440 Hz at -20 dBFS peak from a JACK client into the port that reads the floor channel
    // (the dummy driver's own capture ports read silence). 1200 samples hold exactly 11 periods.
    console.startInput();
    ASSERT_TRUE(runUntil([&] { return console.capturing(); }, 10000)) << console.inputMessage().toStdString();
    qv::test::JackProbe player(prefix + "-floor", 0, 1, 0);
    ASSERT_TRUE(player.ok());
    std::vector<float> sine(1200);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(0.1 * std::sin(2.0 * M_PI * 440.0 * double(i) / rate));
    player.setPattern(0, sine);
    ASSERT_TRUE(player.activate());
    const std::string floorPort = capturePort(player.client(), prefix + "-in", floorChannel);
    ASSERT_FALSE(floorPort.empty());
    ASSERT_EQ(jack_connect(player.client(), player.outputName(0).c_str(), floorPort.c_str()), 0);
    ASSERT_TRUE(runUntil([&] { return console.levels().input().peakDB > -21.0; }, 10000))
        << console.levels().input().peakDB;
    EXPECT_NEAR(console.levels().input().peakDB, -20.0, 0.5);
    EXPECT_NEAR(console.levels().input().rmsDB, -23.0, 0.5);

    startTestCamera(video);
    ASSERT_FALSE(HasFatalFailure());

    // "Collega sala".
    connectStage(*stage, routes);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 1 ritorni alla scheda · audio 128 kbps");
    EXPECT_EQ(link->meetingTitle().toStdString(), "Assemblea in cuffia");
    ASSERT_EQ(returns.size(), 1u);
    std::shared_ptr<ReturnAudio> ret = returns[0].lock();
    ASSERT_TRUE(ret);
    EXPECT_TRUE(ret->autofloor());
    for (int k = 0; k < kPlaybackChannels; ++k)
        EXPECT_EQ(recorder.listenTo(playbackPort(k), k, prefix + "-out"), k == routedChannel - 1 ? 1 : 0) << "channel " << k + 1;
    recorder.record();
    const std::vector<float>& heard = recorder.recording(routedChannel - 1);

    // No booth yet: the return is unoccupied and autofloor plays the floor on the routed channel.
    EXPECT_TRUE(runUntil([&] { return !ret->occupied(); }, 5000));
    ASSERT_TRUE(runUntil([&] { return recorder.recordedFrames() >= std::size_t(rate * 1.5); }, 10000));
    {
        const std::size_t from = std::size_t(rate * 0.4), to = from + std::size_t(rate);
        EXPECT_NEAR(rmsDbfs(heard, from, to), -23.0, 3.0) << "autofloor before the booth";
        EXPECT_GT(toneShareDb(heard, from, to, 440.0, rate), -1.0);
    }

    Booth booth("E2E-3", "it", {"--silent", "--listen-floor"});
    ASSERT_TRUE(runUntil([&] { return returnStatus("it") == "Traduzione ricevuta"; })) << returnStatus("it");
    EXPECT_TRUE(ret->occupied());

    // The booth hears the floor captured from JACK.
    expectFloorHeardBy(booth);
    // The stage video, published at the stage track's 1920 × 1080 with simulcast, fed by the camera's frames.
    Json videoSeen;
    EXPECT_TRUE(runUntil([&] {
        for (const auto& l : booth.lines())
            if (l.value("event", "") == "video" && l.value("track", "") == "floor-video") videoSeen = l;
        return !videoSeen.is_null();
    }));
    if (!videoSeen.is_null()) {
        EXPECT_EQ(videoSeen["width"].get<int>(), 1920) << videoSeen.dump();
        EXPECT_EQ(videoSeen["height"].get<int>(), 1080) << videoSeen.dump();
        EXPECT_TRUE(videoSeen["simulcast"].get<bool>()) << videoSeen.dump();
        EXPECT_EQ(videoSeen["participant"].get<std::string>().rfind("stage-", 0), 0u) << videoSeen.dump();
    }
    EXPECT_GT(stage->framesSent->load(), 0);

    // The booth's silent track is flowing before the tone starts, so the figure is the audio path's.
    runUntil([] { return false; }, 1500);
    booth.send("tone on");
    double toneMs = 0.0;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& l : booth.lines())
            if (l.value("event", "") == "tone" && l.value("on", false)) toneMs = l["monotonicMs"].get<double>();
        return toneMs > 0.0;
    }));
    const std::size_t toneFrame = recorder.frameAt(toneMs);
    ASSERT_TRUE(runUntil([&] { return recorder.recordedFrames() >= toneFrame + std::size_t(rate * 3.5); }, 20000));

    // While the booth is present its translation alone plays: its silence, then its tone.
    EXPECT_LT(rmsDbfs(heard, toneFrame - std::size_t(rate * 0.5), toneFrame), -60.0) << "floor under the booth";
    std::size_t onset = toneFrame;
    while (onset < recorder.recordedFrames() && std::fabs(heard[onset]) < 0.01f) ++onset;
    ASSERT_LT(onset + std::size_t(rate * 2), recorder.recordedFrames()) << "the tone never reached the channel";
    const double latencyMs = recorder.arrivalMs(onset) - toneMs;
    std::printf("mouth-to-ear latency through the console: %.1f ms\n", latencyMs);
    RecordProperty("mouthToEarMs", std::to_string(latencyMs));
    EXPECT_GT(latencyMs, 0.0);
    EXPECT_LT(latencyMs, 1000.0);
    {
        // A -20 dBFS peak sine is -23 dBFS RMS; one second, a second after the onset.
        const std::size_t from = onset + std::size_t(rate), to = from + std::size_t(rate);
        const double level = rmsDbfs(heard, from, to);
        std::printf("level on the routed channel: %.2f dBFS RMS\n", level);
        EXPECT_NEAR(level, -23.0, 3.0);
        std::printf("1 kHz share of the routed channel: %.2f dB\n", toneShareDb(heard, from, to, 1000.0, rate));
        EXPECT_GT(toneShareDb(heard, from, to, 1000.0, rate), -1.0);
        EXPECT_EQ(blocksWithTone(heard, from, to, 440.0, rate, heardDbfs), 0) << "floor under the booth's tone";
    }

    // The round-trip figure and the audience the heartbeats brought.
    EXPECT_TRUE(runUntil([&] { return link->telemetry().roundTripMilliseconds().has_value(); }, 10000));
    if (auto rtt = link->telemetry().roundTripMilliseconds()) {
        std::printf("round trip in the console: %.1f ms\n", *rtt);
        EXPECT_GE(*rtt, 0.0);
        EXPECT_LT(*rtt, 1000.0);
        // What the link panel's readout shows for it.
        const std::string shown = ui::latencyText(rtt).toStdString();
        EXPECT_EQ(shown.rfind("Ritardo RTT · ", 0), 0u) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 3), " ms") << shown;
    }
    EXPECT_EQ(link->audience().snapshot(), std::optional<AudienceSnapshot>(audience));
    int heartbeats = 0;
    for (const auto& r : platform->requests())
        if (r["endpoint"] == "heartbeat") {
            ++heartbeats;
            EXPECT_EQ(r["body"]["role"], "stage") << r.dump();
            EXPECT_EQ(r["body"]["clientId"], link->clientID()) << r.dump();
            EXPECT_EQ(r["body"]["meetingCode"], "E2E-3") << r.dump();
        }
    EXPECT_GE(heartbeats, 1);

    // The booth leaves: its track goes, then its presence; the floor takes the channel again.
    const double leavingMs = steadyMs();
    booth.leave();
    EXPECT_EQ(booth.exitCode(), 0);
    EXPECT_TRUE(runUntil([&] { return returnStatus("it") == "In attesa"; })) << returnStatus("it");
    ASSERT_TRUE(runUntil([&] { return !ret->occupied(); }, 10000));
    const double vacantMs = steadyMs();
    std::printf("booth asked to leave → return vacant: %.0f ms\n", vacantMs - leavingMs);
    EXPECT_TRUE(link->connected());
    const std::size_t vacant = recorder.frameAt(vacantMs);
    ASSERT_TRUE(runUntil([&] { return recorder.recordedFrames() >= vacant + std::size_t(rate * 2); }, 10000));
    {
        // Once the return is vacant the booth is no longer heard, only the floor.
        const std::size_t from = vacant + std::size_t(rate * 0.05), to = vacant + std::size_t(rate * 2);
        EXPECT_EQ(blocksWithTone(heard, from, to, 1000.0, rate, heardDbfs), 0) << "the booth heard after it left";
        const std::size_t settled = vacant + std::size_t(rate * 0.5);
        std::printf("autofloor on the routed channel: %.2f dBFS RMS\n", rmsDbfs(heard, settled, to));
        EXPECT_NEAR(rmsDbfs(heard, settled, to), -23.0, 3.0) << "autofloor after the booth";
        EXPECT_GT(toneShareDb(heard, settled, to, 440.0, rate), -1.0);
    }

    // Only the routed channel carried anything, all along.
    for (int k = 0; k < kPlaybackChannels; ++k)
        if (k != routedChannel - 1) {
            EXPECT_LT(rmsDbfs(recorder.recording(k), 0, recorder.recordedFrames()), -90.0) << k + 1;
        }
}

// The media server going away while linked: the recoverable code and the countdown, then, once it is
// back, the link joins again by itself. The countdown is the link's own ten seconds of real time.
TEST_F(StandardLinkE2E, ServerStoppedWhileLinkedCountsDownAndRelinksWhenBack) {
    PrivateStack stack;
    ASSERT_TRUE(stack.startServer());
    link->setMeetingCode("e2e-2");
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
        << link->status().toStdString();
    ASSERT_EQ(link->status().toStdString(), "Sala collegata") << link->message().toStdString();

    auto stopped = std::chrono::steady_clock::now();
    stack.stopServer();
    EXPECT_TRUE(runUntil([&] { return link->retrySeconds().has_value(); }, 40000)) << link->status().toStdString();
    const double detectedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count();
    std::printf("server stop seen after %.0f ms\n", detectedMs);
    EXPECT_EQ(link->errorCode().value_or(""), "QL-MAC-102");
    EXPECT_EQ(link->message().toStdString(), "QL-MAC-102 · Collegamento cloud interrotto.");
    EXPECT_EQ(link->status().toStdString().rfind("Riconnessione tra ", 0), 0u) << link->status().toStdString();
    EXPECT_FALSE(link->connected());

    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(stack.startServer());
    EXPECT_TRUE(runUntil([&] { return link->connected(); }, 45000)) << link->status().toStdString();
    const double relinkMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - restarted).count();
    std::printf("linked again %.0f ms after the server was back\n", relinkMs);
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_FALSE(link->errorCode().has_value());
    EXPECT_FALSE(link->retrySeconds().has_value());
}

double secondsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A media server that accepts connections and then never answers (stopped with SIGSTOP) while the
// console joins: the attempt fails at the connection time-out with the recoverable code, and "Ferma
// collegamento" during the next such join ends the link within a second.
TEST_F(StandardLinkE2E, FrozenServerDuringJoinIsBoundedAndStoppable) {
    PrivateStack stack(frozenPorts);
    ASSERT_TRUE(stack.startServer());
    stack.freezeServer();
    link->setMeetingCode("e2e-4");
    const auto connected = std::chrono::steady_clock::now();
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    EXPECT_TRUE(runUntil([&] { return link->retrySeconds().has_value() || !link->sessionActive(); }, 20000))
        << link->status().toStdString();
    const double failedAfter = secondsSince(connected);
    std::printf("join to a frozen server failed after %.2f s\n", failedAfter);
    EXPECT_LT(failedAfter, 11.0);
    EXPECT_GE(failedAfter, 9.5);
    EXPECT_EQ(link->errorCode().value_or(""), "QL-MAC-102");
    EXPECT_TRUE(link->retrySeconds().has_value());

    link->reconnectNow();
    ASSERT_TRUE(runUntil([&] { return link->status() == "Collegamento…"; }, 2000)) << link->status().toStdString();
    runUntil([] { return false; }, 2000); // the join is under way and hangs
    ASSERT_EQ(link->status().toStdString(), "Collegamento…");
    const auto stopping = std::chrono::steady_clock::now();
    auto done = spawn(ex, link->disconnect());
    EXPECT_TRUE(runUntil([&] { return done.isFinished(); }, 5000));
    const double stoppedAfter = secondsSince(stopping);
    std::printf("stopped during the frozen join after %.2f s\n", stoppedAfter);
    EXPECT_LT(stoppedAfter, 1.0);
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_FALSE(link->sessionActive());
}

// What the process holds, from /proc/self, and the heap in use (the allocator's blocks in use, mapped ones
// included). Under AddressSanitizer the resident size mostly shows its quarantine of freed blocks (up to
// 256 MB) and its shadow, so there the heap in use is what counts.
struct ProcessFootprint {
    long residentKiB = 0;
    long heapKiB = 0;
    int threads = 0;
    int descriptors = 0;

    static constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__)
        true;
#else
        false;
#endif
    // What must not grow from cycle to cycle.
    long measuredKiB() const { return sanitized ? heapKiB : residentKiB; }

    static ProcessFootprint now() {
        ProcessFootprint f;
#if defined(__SANITIZE_ADDRESS__)
        f.heapKiB = long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
        const struct mallinfo2 heap = mallinfo2();
        f.heapKiB = long((heap.uordblks + heap.hblkhd) / 1024);
#endif
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) f.residentKiB = std::stol(line.substr(6));
            if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
        }
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++f.descriptors;
        return f;
    }

    void print(int cycle, double seconds) const {
        std::printf("cycle %2d: %ld KiB resident, %ld KiB heap in use, %d threads, %d descriptors (%.1f s)\n", cycle,
                    residentKiB, heapKiB, threads, descriptors, seconds);
        std::fflush(stdout);
    }
};

// A long night's reconnects: the server is killed and restarted twelve times under a live link. After
// the first cycles the reconnects cost no memory (at most 2 MB a cycle between the second and the last),
// and threads and descriptors come back to what they were.
TEST_F(StandardLinkE2E, TwelveReconnectCyclesCostNoMemory) {
    PrivateStack stack(cyclePorts);
    ASSERT_TRUE(stack.startServer());
    link->setMeetingCode("e2e-5");
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected(); })) << link->status().toStdString();
    runUntil([] { return false; }, 1000);
    const ProcessFootprint baseline = ProcessFootprint::now();
    std::vector<ProcessFootprint> after;
    for (int cycle = 1; cycle <= 12; ++cycle) {
        const auto started = std::chrono::steady_clock::now();
        stack.killServer();
        ASSERT_TRUE(runUntil([&] { return link->retrySeconds().has_value(); }, 40000))
            << "cycle " << cycle << ": " << link->status().toStdString();
        ASSERT_TRUE(stack.startServer());
        link->reconnectNow();
        ASSERT_TRUE(runUntil([&] { return link->connected(); }, 40000))
            << "cycle " << cycle << ": " << link->status().toStdString();
        runUntil([] { return false; }, 1000); // the core's threads of the old room wind down
        after.push_back(ProcessFootprint::now());
        after.back().print(cycle, secondsSince(started));
    }
    const long growthKiB = after.back().measuredKiB() - after[1].measuredKiB();
    std::printf("baseline %ld KiB resident, %ld KiB heap; growth of the %s from cycle 2 to 12: %ld KiB\n",
                baseline.residentKiB, baseline.heapKiB, ProcessFootprint::sanitized ? "heap" : "resident size",
                growthKiB);
    RecordProperty("growthKiB", std::to_string(growthKiB));
    EXPECT_LE(growthKiB, 10 * 2048);
    // The live link's own threads and descriptors may differ by a few from one room to the next.
    EXPECT_LE(std::abs(after.back().threads - baseline.threads), 4);
    EXPECT_LE(std::abs(after.back().descriptors - baseline.descriptors), 4);
}

// A heartbeat whose body the network cuts off while linked (the status line, the headers with the full
// length, then a part of the body and the connection closed, as a glitch or a restarting proxy leaves
// it) is a network failure: the recoverable code and the countdown, never the catch-all that ends the
// link, and once the countdown has run the console is linked again by itself.
TEST_F(StandardLinkE2E, HeartbeatCutOffMidBodyCountsDownAndRelinks) {
    platform->setMeeting("E2E-7", {{"title", "Assemblea interrotta"},
                                   {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                                   {"mediaURL", env("QV_MEDIA_URL")}});
    link->setMeetingCode("e2e-7");
    link->connect(std::nullopt, noOut("it"), std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
        << link->status().toStdString();
    ASSERT_EQ(link->status().toStdString(), "Sala collegata") << link->message().toStdString();

    const std::size_t before = platform->requests().size();
    platform->next("heartbeat", {{"cutBodyAt", 20}});
    std::set<std::string> statuses;
    auto seen = [&] {
        statuses.insert(link->status().toStdString());
        return true;
    };
    const auto cutAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return seen() && link->retrySeconds().has_value(); }, 15000))
        << link->status().toStdString() << " · " << link->message().toStdString();
    std::printf("cut heartbeat seen after %.2f s\n", secondsSince(cutAt));
    EXPECT_EQ(link->errorCode().value_or(""), "QL-MAC-101");
    EXPECT_EQ(link->message().toStdString(),
              "QL-MAC-101 · Cloud non raggiungibile o risposta scaduta. Controlla la rete.");
    EXPECT_EQ(link->status().toStdString().rfind("Riconnessione tra ", 0), 0u) << link->status().toStdString();
    EXPECT_TRUE(link->sessionActive());
    EXPECT_FALSE(link->connected());

    // The countdown runs its ten seconds and the next attempt links the room again.
    EXPECT_TRUE(runUntil([&] { return seen() && link->connected(); }, 30000)) << link->status().toStdString();
    std::printf("linked again %.2f s after the cut\n", secondsSince(cutAt));
    EXPECT_EQ(link->status().toStdString(), "Sala collegata");
    EXPECT_FALSE(link->errorCode().has_value());
    // Still live at the next heartbeat, which is answered whole.
    const auto relinked = std::chrono::steady_clock::now();
    runUntil([&] { return seen() && secondsSince(relinked) > 6.0; }, 8000);
    EXPECT_TRUE(link->connected()) << link->status().toStdString();
    for (const std::string& status : statuses) EXPECT_EQ(status.rfind("Errore", 0), std::string::npos) << status;

    // What the platform saw from the cut on: the cut heartbeat, the attempt's "release", a new "token"
    // and heartbeats again.
    std::vector<std::string> endpoints;
    Json requests = platform->requests();
    for (std::size_t i = before; i < requests.size(); ++i) endpoints.push_back(requests[i]["endpoint"]);
    const auto release = std::find(endpoints.begin(), endpoints.end(), "release");
    ASSERT_NE(release, endpoints.end()) << Json(endpoints).dump();
    EXPECT_EQ(std::vector<std::string>(endpoints.begin(), release + 1),
              (std::vector<std::string>{"heartbeat", "release"}));
    const auto token = std::find(release, endpoints.end(), "token");
    ASSERT_NE(token, endpoints.end()) << Json(endpoints).dump();
    EXPECT_NE(std::find(token, endpoints.end(), "heartbeat"), endpoints.end()) << Json(endpoints).dump();
}

// The same night at full scale: three booths, a return for each routed to its channel of the JACK card,
// the floor and the stage video, and thirty kills of the server. Each cycle ends when every booth's
// translation is received again, so each new room holds the remote tracks, their decoders and the video
// encoder. After the first cycles a reconnect costs at most 300 KiB on average (of the resident size; of
// the heap in use under AddressSanitizer) besides what the core keeps of each booth's track; resident
// memory beyond the heap in use, which is the allocator's and not the core's, grows by at most 300 KiB a
// cycle (not measured under AddressSanitizer, whose allocator is its own); threads and descriptors come
// back to what they were.
TEST_F(StandardLinkE2E, ThirtyReconnectCyclesAtFullScaleKeepMemoryBounded) {
    constexpr int cycles = 30;
    // Ours: what a reconnect may cost besides what the core keeps.
    constexpr long perCycleKiB = 300;
    // The core keeps the remote tracks of a room that ends while they are published (about 220 KiB a
    // track a room, all of it allocated on its own threads), whatever we release.
    constexpr long corePerBoothKiB = 250;
    const std::map<std::string, int> channels{{"it", 1}, {"en", 2}, {"fr", 3}};
    const std::string prefix = "qve2e" + std::to_string(getpid());
    qv::test::JackProbe probe(prefix + "-probe", 0, 0, 0);
    if (!probe.ok()) GTEST_SKIP() << "JACK server not running: scripts/test starts it";
    PrivateStack stack(fullScalePorts);
    ASSERT_TRUE(stack.startServer());
    outputs = std::make_unique<JackOutputHardware>(prefix + "-out");
    stage = std::make_unique<Stage>(ex, prefix, *outputs, link->sharedFeed());
    link->setMeetingCode("e2e-6");
    const NetworkLink::Routes routes = routeLanguages(stage->console, channels, 2);
    ASSERT_FALSE(HasFailure());
    stage->console.startInput();
    ASSERT_TRUE(runUntil([&] { return stage->console.capturing(); }, 10000))
        << stage->console.inputMessage().toStdString();
    startTestCamera(stage->video);
    ASSERT_FALSE(HasFatalFailure());

    // The booths join the private server's room. Like any booth on the core, each joins again by itself
    // once the server is back, while the console relinks; the next cycle's booths replace them.
    std::vector<std::unique_ptr<Booth>> booths;
    auto boothsHeard = [&] {
        booths.clear();
        for (const auto& [code, channel] : channels)
            booths.push_back(std::make_unique<Booth>("E2E-6", code, QStringList{"--listen-floor"}, stack.url()));
        return runUntil([&] {
            for (const auto& [code, channel] : channels)
                if (returnStatus(code) != "Traduzione ricevuta") return false;
            return true;
        });
    };
    // The link's status, each return's, and what each booth reported of itself: the side a failure is on.
    auto statuses = [&] {
        std::string text = link->status().toStdString();
        for (const auto& [code, channel] : channels) text += " · " + code + ": " + returnStatus(code);
        for (const auto& booth : booths) {
            text += "\nbooth:";
            for (const Json& line : booth->lines())
                if (line.value("event", "") != "level") text += " " + line.dump();
        }
        return text;
    };
    connectStage(*stage, routes);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 3 ritorni alla scheda · audio 128 kbps");
    ASSERT_TRUE(boothsHeard()) << statuses();
    runUntil([] { return false; }, 1000);
    const ProcessFootprint baseline = ProcessFootprint::now();
    baseline.print(0, 0.0);

    std::vector<ProcessFootprint> after;
    const auto began = std::chrono::steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto started = std::chrono::steady_clock::now();
        stack.killServer();
        ASSERT_TRUE(runUntil([&] { return link->retrySeconds().has_value(); }, 40000))
            << "cycle " << cycle << ": " << statuses();
        ASSERT_TRUE(stack.startServer());
        link->reconnectNow();
        ASSERT_TRUE(runUntil([&] { return link->connected(); }, 40000)) << "cycle " << cycle << ": " << statuses();
        ASSERT_TRUE(boothsHeard()) << "cycle " << cycle << ": " << statuses();
        runUntil([] { return false; }, 1000); // the core's threads of the old room wind down
        after.push_back(ProcessFootprint::now());
        after.back().print(cycle, secondsSince(started));
    }
    const double cycleSeconds = secondsSince(began) / cycles;
    const long growthKiB = after.back().measuredKiB() - after[1].measuredKiB();
    const long heapGrowthKiB = after.back().heapKiB - after[1].heapKiB;
    std::printf("baseline %ld KiB resident, %ld KiB heap; from cycle 2 to %d the %s grew by %ld KiB (%.0f KiB a "
                "cycle), the heap by %ld KiB (%.0f KiB a cycle); %.1f s a cycle\n",
                baseline.residentKiB, baseline.heapKiB, cycles, ProcessFootprint::sanitized ? "heap" : "resident size",
                growthKiB, double(growthKiB) / (cycles - 2), heapGrowthKiB, double(heapGrowthKiB) / (cycles - 2),
                cycleSeconds);
    RecordProperty("growthKiB", std::to_string(growthKiB));
    RecordProperty("cycleSeconds", std::to_string(cycleSeconds));
    EXPECT_LE(growthKiB, (cycles - 2) * (perCycleKiB + long(channels.size()) * corePerBoothKiB));
    // Resident memory beyond the heap in use (what the allocator keeps of freed blocks) is ours alone.
    if (!ProcessFootprint::sanitized) {
        EXPECT_LE(growthKiB - heapGrowthKiB, (cycles - 2) * perCycleKiB);
    }
    EXPECT_LE(std::abs(after.back().threads - baseline.threads), 4);
    EXPECT_LE(std::abs(after.back().descriptors - baseline.descriptors), 4);
}

} // namespace

// The link runs in this process, so it gets the console's allocator setting as the console's main makes
// it: first, before any thread.
int main(int argc, char** argv) {
    if (qv::tuneAllocator() == qv::AllocatorTuning::threadsRunning)
        std::fprintf(stderr, "e2e_link_tests: threads ran before main, the allocator keeps glibc's setting\n");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
