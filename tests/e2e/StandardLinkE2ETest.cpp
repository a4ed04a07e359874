// The room link in standard mode on the local media stack: the real platform stand-in minting real
// tokens, the LiveKit core trusting the local authority, and a simulated booth as a separate process.

#include "audio/ReturnAudio.h"
#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/NetworkLink.h"
#include "platform/audio/JackOutputHardware.h"
#include "platform/net/QtHttpClient.h"
#include "platform/room/LiveKitClient.h"
#include "tools/DevPlatformProcess.h"

#include "E2ESupport.h"

#include <QDir>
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

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qv::testing;
using namespace qv::e2e;

namespace {

// A simulated booth, by default also reporting what it hears of the floor.
class Booth : public ParticipantProcess {
public:
    Booth(const std::string& room, const std::string& code, const QStringList& extra = {"--listen-floor"})
        : ParticipantProcess(QV_BOOTH, room, code, extra) {}
};

// A JACK client of the test recording what reaches each physical playback channel from the test's own
// output clients (ctest runs other JACK tests side by side on the same server). Each cycle is stamped
// with the steady clock, so a sound's arrival can be timed against another process's clock.
class PlaybackRecorder {
public:
    static constexpr int channels = 8;

    PlaybackRecorder(const std::string& name, std::size_t frames) : capacity_(frames) {
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_) return;
        for (int k = 0; k < channels; ++k) {
            ins_.push_back(jack_port_register(client_, ("rec_" + std::to_string(k + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            recorded_.emplace_back(frames, 0.0f);
        }
        stamps_.assign(frames / 16 + 1, Stamp{});
        jack_set_process_callback(client_, &PlaybackRecorder::process, this);
    }
    ~PlaybackRecorder() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    PlaybackRecorder(const PlaybackRecorder&) = delete;
    PlaybackRecorder& operator=(const PlaybackRecorder&) = delete;

    bool ok() const { return client_ != nullptr; }
    bool activate() { return jack_activate(client_) == 0; }
    double rate() const { return jack_get_sample_rate(client_); }

    // Connects input k to every port of a client named `prefix`… that feeds system:playback_<k+1>.
    int listenTo(int k, const std::string& prefix) {
        const std::string playback = "system:playback_" + std::to_string(k + 1);
        jack_port_t* port = jack_port_by_name(client_, playback.c_str());
        if (!port) return 0;
        int n = 0;
        if (const char** sources = jack_port_get_all_connections(client_, port)) {
            for (const char** s = sources; *s; ++s)
                if (std::string(*s).rfind(prefix, 0) == 0 &&
                    jack_connect(client_, *s, jack_port_name(ins_[static_cast<std::size_t>(k)])) == 0)
                    ++n;
            jack_free(sources);
        }
        return n;
    }

    void record() { armed_.store(true); }
    std::size_t recordedFrames() const { return count_.load(); }
    const std::vector<float>& recording(int k) const { return recorded_[static_cast<std::size_t>(k)]; }

    // Steady-clock milliseconds at which recorded frame `frame` arrived.
    double arrivalMs(std::size_t frame) const {
        const std::size_t n = stampCount_.load();
        for (std::size_t i = n; i-- > 0;)
            if (stamps_[i].frame <= frame)
                return double(stamps_[i].nanoseconds) / 1e6 + double(frame - stamps_[i].frame) * 1000.0 / rate();
        return 0.0;
    }

private:
    struct Stamp {
        std::size_t frame = 0;
        std::int64_t nanoseconds = 0;
    };

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<PlaybackRecorder*>(arg);
        if (!self->armed_.load()) return 0;
        const std::size_t at = self->count_.load();
        const std::size_t n = std::min<std::size_t>(frames, self->capacity_ - at);
        if (n == 0) return 0;
        const std::size_t s = self->stampCount_.load();
        if (s < self->stamps_.size()) {
            self->stamps_[s] = {at, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()};
            self->stampCount_.store(s + 1);
        }
        for (std::size_t k = 0; k < self->ins_.size(); ++k) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ins_[k], frames));
            std::copy(in, in + n, self->recorded_[k].begin() + static_cast<std::ptrdiff_t>(at));
        }
        self->count_.store(at + n);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::size_t capacity_;
    std::vector<jack_port_t*> ins_;
    std::vector<std::vector<float>> recorded_;
    std::vector<Stamp> stamps_;
    std::atomic<std::size_t> stampCount_{0};
    std::atomic<bool> armed_{false};
    std::atomic<std::size_t> count_{0};
};

double rmsDbfs(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * double(s[i]);
    return to > from && sum > 0.0 ? 10.0 * std::log10(sum / double(to - from)) : -200.0;
}

class StandardLinkE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running: scripts/test starts it";
        qtApp();
        platform = std::make_unique<DevPlatformProcess>(
            Json{{"E2E-1", {{"title", "Assemblea"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", env("QV_MEDIA_URL")}}},
                 // ctest runs each test as a process of its own, side by side: each links a room of its own.
                 {"E2E-3", {{"title", "Assemblea in cuffia"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", env("QV_MEDIA_URL")}}},
                 // The failure test's meeting, on a server of its own that it may stop.
                 {"E2E-2", {{"title", "Assemblea di riserva"},
                            {"languages", Json::array({Json{{"code", "it"}, {"label", "Italiano"}}})},
                            {"mediaURL", "wss://127.0.0.1:" + std::to_string(PrivateStack::failurePorts.front)}}}},
            mediaCredentials());
        resources = std::make_unique<ResourceDir>(ResourceDir::platformFor(platform->base().toStdString()));
        rooms = makeLiveKitRoomClient({env("QV_MEDIA_CA")});
        link = std::make_unique<NetworkLink>(
            LinkEnvironment{ex, http, resources->locator(), *rooms,
                            [this]() -> std::shared_ptr<ReturnAudio> {
                                return outputs ? std::make_shared<ReturnAudio>(*outputs) : nullptr;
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

    std::string returnStatus(const std::string& code) const {
        auto it = link->returnStatuses().find(code);
        return it == link->returnStatuses().end() ? "" : it->second;
    }

    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    std::unique_ptr<DevPlatformProcess> platform;
    std::unique_ptr<ResourceDir> resources;
    std::unique_ptr<RoomClient> rooms;
    // Returns on the real JACK card; only the tests that route an output set it.
    std::unique_ptr<JackOutputHardware> outputs;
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

    // The booth hears the floor: 440 Hz at about -23 dBFS RMS (a -20 dBFS peak sine).
    Json heard;
    EXPECT_TRUE(runUntil([&] {
        int full = 0;
        for (const auto& l : booth.lines())
            if (l.value("event", "") == "level" && l.value("track", "") == "floor-audio" &&
                l.value("seconds", 0.0) >= 0.9 && ++full >= 2)
                heard = l;
        return !heard.is_null();
    }));
    if (!heard.is_null()) {
        EXPECT_NEAR(heard["frequencyHz"].get<double>(), 440.0, 10.0) << heard.dump();
        EXPECT_NEAR(heard["rmsDbfs"].get<double>(), -23.0, 2.0) << heard.dump();
        EXPECT_EQ(heard["participant"].get<std::string>().rfind("stage-", 0), 0u) << heard.dump();
    }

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

// The console's return on the real JACK card: a booth's 1 kHz tone reaches the output channel routed to
// its language at the level sent, no other channel, and the time from the booth's tone starting to the
// recorder hearing it is the console's mouth-to-ear latency.
TEST_F(StandardLinkE2E, BoothIsHeardOnTheRoutedJackChannel) {
    const std::string prefix = "qve2e" + std::to_string(getpid());
    PlaybackRecorder recorder(prefix + "-rec", 48000 * 12);
    if (!recorder.ok()) GTEST_SKIP() << "JACK server not running: scripts/test starts it";
    ASSERT_TRUE(recorder.activate());
    outputs = std::make_unique<JackOutputHardware>(prefix + "-out");

    Route r;
    r.id = QUuid::createUuid();
    r.code = "it";
    r.language = "Italiano";
    r.channel = 3;
    const AudioDevice card{1, "jack:system", "system", 8, 8};
    link->setMeetingCode("e2e-3");
    link->connect(card, {{uuidText(r.id), r}}, std::nullopt, -42, 6, [] { return true; });
    ASSERT_TRUE(runUntil([&] { return link->connected() || link->errorCode().has_value(); }))
        << link->status().toStdString();
    ASSERT_EQ(link->status().toStdString(), "Sala collegata") << link->message().toStdString();
    EXPECT_EQ(link->message().toStdString(), "Palco inviato · 1 ritorni alla scheda · audio 128 kbps");
    for (int k = 0; k < PlaybackRecorder::channels; ++k)
        EXPECT_EQ(recorder.listenTo(k, prefix + "-out"), k == 2 ? 1 : 0) << "channel " << k + 1;

    Booth booth("E2E-3", "it", {"--silent"});
    ASSERT_TRUE(runUntil([&] { return returnStatus("it") == "Traduzione ricevuta"; })) << returnStatus("it");
    // The booth's silent track is flowing before the tone starts, so the figure is the audio path's.
    runUntil([] { return false; }, 1500);
    recorder.record();
    booth.send("tone on");
    double toneMs = 0.0;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& l : booth.lines())
            if (l.value("event", "") == "tone" && l.value("on", false)) toneMs = l["monotonicMs"].get<double>();
        return toneMs > 0.0;
    }));
    ASSERT_TRUE(runUntil([&] { return recorder.recordedFrames() >= 48000 * 6; }, 20000));

    const std::vector<float>& heard = recorder.recording(2);
    std::size_t onset = 0;
    while (onset < recorder.recordedFrames() && std::fabs(heard[onset]) < 0.01f) ++onset;
    ASSERT_LT(onset + 48000 * 2, recorder.recordedFrames()) << "the tone never reached channel 3";
    const double latencyMs = recorder.arrivalMs(onset) - toneMs;
    std::printf("mouth-to-ear latency through the console: %.1f ms\n", latencyMs);
    RecordProperty("mouthToEarMs", std::to_string(latencyMs));
    EXPECT_GT(latencyMs, 0.0);
    EXPECT_LT(latencyMs, 1000.0);

    // A -20 dBFS peak sine is -23 dBFS RMS; one second, a second after the onset.
    const std::size_t from = onset + 48000;
    const double level = rmsDbfs(heard, from, from + 48000);
    std::printf("level on the routed channel: %.2f dBFS RMS\n", level);
    EXPECT_NEAR(level, -23.0, 3.0);
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < from + 48000; ++i)
        if ((heard[i - 1] < 0.0f) != (heard[i] < 0.0f)) ++crossings;
    EXPECT_NEAR(double(crossings) / 2.0, 1000.0, 10.0);
    for (int k = 0; k < PlaybackRecorder::channels; ++k)
        if (k != 2) {
            EXPECT_LT(rmsDbfs(recorder.recording(k), 0, recorder.recordedFrames()), -90.0) << k + 1;
        }

    booth.leave();
    EXPECT_EQ(booth.exitCode(), 0);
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

} // namespace
