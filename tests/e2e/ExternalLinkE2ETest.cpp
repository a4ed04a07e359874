// The room link in external-distribution mode on the local media stack: the console's capture takes the
// floor and the venue's language channels from the JACK card and hands them to the real engine program,
// which the link starts and watches; a simulated listener in the room reports what it hears.

#include "audio/InputCapture.h"
#include "core/qt/QtExecutor.h"
#include "link/AdmissionFixture.h"
#include "link/NetworkLink.h"
#include "platform/audio/JackCaptureHardware.h"
#include "platform/net/QtHttpClient.h"
#include "platform/process/ChildProcesses.h"
#include "platform/room/LiveKitClient.h"
#include "tools/DevPlatformProcess.h"

#include "E2ESupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

using namespace qv;
using namespace qv::testing;
using namespace qv::e2e;

namespace {

// A JACK client of the test playing one sine per output port into the console's capture client, as the
// venue's desk feeds the card's inputs. Each port's pitch and level can change while it plays.
class ToneSource {
public:
    static constexpr int ports = 8;

    explicit ToneSource(const std::string& name) {
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_) return;
        for (int k = 0; k < ports; ++k)
            outs_[std::size_t(k)] = jack_port_register(client_, ("out_" + std::to_string(k + 1)).c_str(),
                                                       JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &ToneSource::process, this);
    }
    ~ToneSource() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;

    bool ok() const { return client_ != nullptr; }
    bool activate() { return jack_activate(client_) == 0; }

    // Channel k (1-based) plays `hz` at `peakDbfs`; no tone: silence.
    void set(int channel, std::optional<std::pair<double, double>> tone) {
        Voice& v = voices_[std::size_t(channel - 1)];
        v.hz.store(tone ? tone->first : 0.0);
        v.amplitude.store(tone ? std::pow(10.0, tone->second / 20.0) : 0.0);
    }

    // Connects output k to input k of the client whose name begins with `prefix`; how many were joined.
    int feed(const std::string& prefix) {
        int joined = 0;
        const char** inputs =
            jack_get_ports(client_, ("^" + prefix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (!inputs) return 0;
        for (int k = 0; k < ports && inputs[k]; ++k)
            if (jack_connect(client_, jack_port_name(outs_[std::size_t(k)]), inputs[k]) == 0) ++joined;
        jack_free(inputs);
        return joined;
    }

private:
    struct Voice {
        std::atomic<double> hz{0.0};
        std::atomic<double> amplitude{0.0};
        double phase = 0.0; // real-time thread only
    };

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<ToneSource*>(arg);
        for (std::size_t k = 0; k < ports; ++k) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->outs_[k], frames));
            Voice& v = self->voices_[k];
            const double step = 2.0 * M_PI * v.hz.load() / self->rate_;
            const double a = v.amplitude.load();
            for (jack_nframes_t i = 0; i < frames; ++i) {
                out[i] = float(a * std::sin(v.phase));
                v.phase = std::fmod(v.phase + step, 2.0 * M_PI);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, ports> outs_{};
    std::array<Voice, ports> voices_;
    double rate_ = 48000.0;
};

// A simulated listener: it subscribes to every track and reports each one's level and pitch twice a second.
class Listener : public ParticipantProcess {
public:
    Listener(const std::string& room, const std::string& language)
        : ParticipantProcess(QV_LISTENER, room, language, {"--interval-ms", "500"}) {}

    // Only the tracks of this participant count. An engine that was stopped leaves the room without a
    // word, so the server keeps its silent tracks there for a while.
    void follow(const std::string& identity) { identity_ = identity; }

    // The reports of `track` after line `from` that cover most of their window.
    std::vector<Json> levels(const std::string& track, std::size_t from = 0) const {
        std::vector<Json> found;
        for (std::size_t i = from; i < lines().size(); ++i) {
            const Json& l = lines()[i];
            if (l.value("event", "") == "level" && l.value("track", "") == track &&
                l.value("seconds", 0.0) >= 0.4 && l.value("participant", "") == identity_)
                found.push_back(l);
        }
        return found;
    }
    Json lastLevel(const std::string& track, std::size_t from = 0) const {
        auto found = levels(track, from);
        return found.empty() ? Json() : found.back();
    }
    // Whether the last `count` reports of `track` all show `hz` at about `rmsDbfs`. Opus keeps level and
    // pitch; a report hit by a network glitch is outlived by waiting for the next ones.
    bool hears(const std::string& track, double hz, double rmsDbfs, std::size_t from = 0,
               std::size_t count = 2) const {
        auto found = levels(track, from);
        if (found.size() < count) return false;
        return std::all_of(found.end() - std::ptrdiff_t(count), found.end(), [&](const Json& l) {
            return std::fabs(l.value("frequencyHz", 0.0) - hz) <= hz * 0.03 &&
                   std::fabs(l.value("rmsDbfs", -200.0) - rmsDbfs) <= 2.0;
        });
    }
    bool everHeard(const std::string& track) const {
        return std::any_of(lines().begin(), lines().end(),
                           [&](const Json& l) { return l.value("track", "") == track; });
    }

private:
    std::string identity_;
};

// One language of the meeting, with the card channel and the tone the desk plays on it.
struct DeskLanguage {
    std::string code;
    std::string label;
    std::string mode;
    double hz;
};

class ExternalLinkE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running: scripts/test starts it";
        qtApp();
        prefix = "qvext" + std::to_string(getpid());
        tones = std::make_unique<ToneSource>(prefix + "-desk");
        if (!tones->ok()) GTEST_SKIP() << "JACK server not running: scripts/test starts it";
        ASSERT_TRUE(tones->activate());
        // The engine inherits the console's environment: this is how it trusts the stack's authority.
        ::setenv("SSL_CERT_FILE", env("QV_MEDIA_CA").c_str(), 1);
        rooms = makeLiveKitRoomClient({env("QV_MEDIA_CA")});
        hardware = std::make_unique<JackCaptureHardware>(prefix + "-in");
        capture = std::make_unique<InputCapture>(*hardware);
    }

    void TearDown() override {
        if (link) {
            auto done = spawn(ex, link->disconnect());
            runUntil([&] { return done.isFinished(); });
        }
        if (capture) capture->stop();
    }

    // The platform stand-in with one meeting on `mediaURL` (plus `more` of its answer), the console's
    // resources beside the real engine, the link and the capture feeding the engine as the window wires it.
    void prepare(const std::string& code, const std::vector<DeskLanguage>& languages,
                 const std::string& mediaURL, Json more = Json::object()) {
        Json list = Json::array();
        for (const auto& l : languages)
            list.push_back(Json{{"code", l.code}, {"label", l.label}});
        more.update(Json{{"title", "Assemblea con interpretariato in sala"},
                         {"languages", list},
                         {"externalAudioVersion", 1},
                         {"mediaURL", mediaURL}});
        platform = std::make_unique<DevPlatformProcess>(Json{{code, more}}, mediaCredentials());
        const std::filesystem::path dir = resourceDir.path().toStdString();
        std::filesystem::create_directories(dir / "Distribution");
        std::filesystem::create_symlink(QV_ENGINE, dir / "Distribution" / "QuorvelDistribution");
        std::ofstream(dir / "platform.json") << ResourceDir::platformFor(platform->base().toStdString());
        link = std::make_unique<NetworkLink>(LinkEnvironment{ex, http, ResourceLocator(resourceDir.path()),
                                                             *rooms, [] { return nullptr; }, nullptr});
        link->setMeetingCode(QString::fromStdString(code));
        std::shared_ptr<ExternalPublisher> publisher = link->sharedPublisher();
        capture->setExternalSink(
            [publisher](const std::vector<PcmBuffer>& buffers) { publisher->send(buffers); });

        // The floor on channel 1 at 440 Hz, language k on channel k + 1; every tone -20 dBFS peak.
        tones->set(1, std::pair{440.0, -20.0});
        std::vector<int> channels;
        for (std::size_t k = 0; k < languages.size(); ++k) {
            const int channel = int(k) + 2;
            tones->set(channel, std::pair{languages[k].hz, -20.0});
            channels.push_back(channel);
            inputs.push_back({languages[k].code, channel, languages[k].mode});
            Route r;
            r.id = QUuid::createUuid();
            r.code = languages[k].code;
            r.language = languages[k].label;
            r.channel = 1;
            r.outputEnabled = false; // every route is NO OUT in this mode
            routes[uuidText(r.id)] = r;
        }
        auto started = spawn(ex, capture->start("jack:system", 1, channels));
        ASSERT_TRUE(runUntil([&] { return started.isFinished(); }, 10000));
        ASSERT_EQ(tones->feed(prefix + "-in"), ToneSource::ports);
    }

    // Links, waits for the engine to be live and prints the times from connect to the driver's "live"
    // (polled every 20 ms) and to the link's "Distribuzione collegata" (its own 100 ms checks).
    void linkAndWaitLive() {
        const auto from = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        };
        link->connect(std::nullopt, routes, inputs, -42, 2, [] { return true; });
        double engineMs = 0.0;
        EXPECT_TRUE(runUntil(
            [&] {
                if (engineMs == 0.0 && link->externalPublisher().state() == "live") engineMs = since();
                return link->connected() || link->retrySeconds() || !link->sessionActive();
            },
            40000))
            << link->status().toStdString();
        const double linkedMs = since();
        std::printf("time to live, %zu languages: engine %.0f ms, link %.0f ms after connect\n",
                    inputs.size(), engineMs, linkedMs);
        RecordProperty("engineLiveMs", std::to_string(engineMs));
        RecordProperty("linkLiveMs", std::to_string(linkedMs));
    }

    int requestsTo(const std::string& endpoint) const {
        int n = 0;
        for (const auto& r : platform->requests())
            n += r["endpoint"] == endpoint;
        return n;
    }

    std::string prefix;
    QObject context;
    QtExecutor ex{&context};
    QtHttpClient http{ex};
    QTemporaryDir resourceDir;
    std::unique_ptr<ToneSource> tones;
    std::unique_ptr<RoomClient> rooms;
    std::unique_ptr<JackCaptureHardware> hardware;
    std::unique_ptr<InputCapture> capture;
    std::unique_ptr<DevPlatformProcess> platform;
    std::unique_ptr<NetworkLink> link;
    std::vector<ExternalInput> inputs;
    NetworkLink::Routes routes;
};

// Floor, autofloored language, its raw channel and a system-mode language all reach a listener at the
// level the desk plays; when the interpreter falls silent, the language track carries the floor.
TEST_F(ExternalLinkE2E, ListenerHearsTheFloorAndTheLanguagesThroughTheEngine) {
    const std::string room = "EXT-1";
    // The platform counts the listener; the link shows what its heartbeats bring back.
    prepare(room, {{"it", "Italiano", "quorvel", 1000.0}, {"en", "English", "system", 700.0}},
            env("QV_MEDIA_URL"), Json{{"audience", {{"total", 1}, {"byLanguage", {{"it", 1}}}}}});
    Listener listener(room, "it");
    ASSERT_TRUE(runUntil([&] { return !listener.lines().empty(); })) << "the listener never joined";
    // The engine joins with the identity of the console's token.
    listener.follow("stage-" + link->clientID());

    linkAndWaitLive();
    ASSERT_TRUE(link->connected()) << link->message().toStdString();
    EXPECT_EQ(link->status().toStdString(), "Distribuzione collegata");
    EXPECT_EQ(link->message().toStdString(), "Originale + 2 lingue inviati · video spento · uscite NO OUT");
    EXPECT_EQ(link->externalPublisher().state(), "live");
    EXPECT_FALSE(link->errorCode().has_value());

    // A -20 dBFS peak sine is -23 dBFS RMS.
    for (const auto& [track, hz] : std::vector<std::pair<std::string, double>>{{"floor-audio", 440.0},
                                                                               {"external-it", 1000.0},
                                                                               {"external-raw-it", 1000.0},
                                                                               {"external-en", 700.0}})
        EXPECT_TRUE(runUntil([&] { return listener.hears(track, hz, -23.0); }))
            << track << ": " << listener.lastLevel(track).dump();
    EXPECT_FALSE(listener.everHeard("external-raw-en")) << "a system-mode language has no raw track";

    // The interpreter falls silent: after the hold (2 s) external-it fades to the floor, the raw track
    // carries the silence, and the other language is untouched.
    const std::size_t mark = listener.lines().size();
    tones->set(2, std::nullopt);
    EXPECT_TRUE(runUntil([&] { return listener.hears("external-it", 440.0, -23.0, mark); }))
        << listener.lastLevel("external-it", mark).dump();
    EXPECT_TRUE(runUntil([&] {
        Json raw = listener.lastLevel("external-raw-it", mark);
        return !raw.is_null() && raw["rmsDbfs"].get<double>() < -60.0;
    })) << listener.lastLevel("external-raw-it", mark).dump();
    EXPECT_TRUE(runUntil([&] { return listener.hears("external-en", 700.0, -23.0, mark); }))
        << listener.lastLevel("external-en", mark).dump();
    EXPECT_TRUE(link->connected());

    // The platform learnt the distribution with the token request and got heartbeats while live.
    Json distribution;
    for (const auto& r : platform->requests())
        if (r["endpoint"] == "token") distribution = r["body"].value("distribution", Json());
    EXPECT_GE(requestsTo("heartbeat"), 1);
    // A loaded machine can end an engine run (its queue holds 80 ms of frames); the link then starts a
    // new engine by itself. How often that happened is worth seeing, not failing on.
    std::printf("engine attempts: %d\n", requestsTo("token"));
    EXPECT_EQ(distribution, (Json{{"it", "quorvel"}, {"en", "system"}}));
    EXPECT_EQ(link->audience().snapshot(), (AudienceSnapshot{1, {{"it", 1}}}));

    auto done = spawn(ex, link->disconnect());
    ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
    EXPECT_EQ(link->status().toStdString(), "Non collegato");
    EXPECT_EQ(link->externalPublisher().state(), "stopped");
    listener.leave();
    EXPECT_EQ(listener.exitCode(), 0);
}

// The media server dies while the engine distributes: the engine leaves "live", the link counts down
// with the recoverable code, and once the server is back the next attempt takes a new engine live by
// itself. The card's 8 inputs carry the floor and 7 languages, the most this card can take.
TEST_F(ExternalLinkE2E, ServerKilledWhileDistributingCountsDownAndRelinksWhenBack) {
    PrivateStack stack({7900, 7463, 7902});
    ASSERT_TRUE(stack.startServer());
    const std::vector<DeskLanguage> languages{
        {"it", "Italiano", "quorvel", 1000.0},  {"en", "English", "system", 700.0},
        {"fr", "Français", "dry", 800.0},       {"de", "Deutsch", "quorvel", 900.0},
        {"es", "Español", "quorvel", 600.0},    {"pt", "Português", "quorvel", 500.0},
        {"nl", "Nederlands", "quorvel", 1100.0}};
    prepare("EXT-2", languages, stack.url());

    linkAndWaitLive();
    ASSERT_TRUE(link->connected()) << link->message().toStdString();
    EXPECT_EQ(link->message().toStdString(), "Originale + 7 lingue inviati · video spento · uscite NO OUT");

    const auto killed = std::chrono::steady_clock::now();
    stack.killServer();
    EXPECT_TRUE(runUntil([&] { return link->retrySeconds().has_value(); }, 40000))
        << link->status().toStdString();
    std::printf("server loss seen after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
    EXPECT_EQ(link->errorCode().value_or(""), "QL-MAC-208");
    EXPECT_EQ(link->message().toStdString(),
              "QL-MAC-208 · Distribuzione interrotta. Riconnessione del flusso audio.");
    EXPECT_EQ(link->status().toStdString().rfind("Riconnessione tra ", 0), 0u)
        << link->status().toStdString();
    EXPECT_FALSE(link->connected());
    // The closed attempt stopped its engine and told the platform.
    EXPECT_EQ(link->externalPublisher().state(), "stopped");
    // Every attempt so far (one, unless load ended an engine run before) asked for a token and released.
    EXPECT_EQ(requestsTo("release"), requestsTo("token"));

    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(stack.startServer());
    EXPECT_TRUE(runUntil([&] { return link->connected(); }, 60000)) << link->status().toStdString();
    std::printf(
        "distributing again %.0f ms after the server was back\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - restarted).count());
    EXPECT_EQ(link->status().toStdString(), "Distribuzione collegata");
    EXPECT_EQ(link->externalPublisher().state(), "live");
    EXPECT_FALSE(link->errorCode().has_value());
    EXPECT_FALSE(link->retrySeconds().has_value());
    EXPECT_EQ(requestsTo("token"), requestsTo("release") + 1);
}

// The engine processes this test started, by pid ("QuorvelDistribu" is the name's first 15 characters).
std::map<pid_t, char> engines() {
    std::map<pid_t, char> found;
    for (const auto& [pid, child] : childProcesses())
        if (child.name.rfind("QuorvelDistrib", 0) == 0) found[pid] = child.state;
    return found;
}

// An engine frozen while it distributes (SIGSTOP, as a process stuck in I/O looks to the console): the
// link fails with the recoverable distribution code, the next attempt takes a new engine live while the
// old one may still be stopped, and no engine process is left once the link has ended.
TEST_F(ExternalLinkE2E, FrozenEngineFailsTheAttemptAndTheNextEngineGoesLive) {
    prepare("EXT-3", {{"it", "Italiano", "quorvel", 1000.0}}, env("QV_MEDIA_URL"));
    linkAndWaitLive();
    ASSERT_TRUE(link->connected()) << link->message().toStdString();
    auto running = engines();
    ASSERT_EQ(running.size(), 1u);
    const pid_t frozen = running.begin()->first;
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);

    EXPECT_TRUE(runUntil([&] { return link->retrySeconds().has_value(); }, 15000)) << link->status().toStdString();
    EXPECT_EQ(link->errorCode().value_or(""), "QL-MAC-208");
    EXPECT_EQ(link->externalPublisher().state(), "stopped");

    link->reconnectNow();
    EXPECT_TRUE(runUntil([&] { return link->connected(); }, 40000)) << link->status().toStdString();
    EXPECT_EQ(link->status().toStdString(), "Distribuzione collegata");
    auto now = engines();
    EXPECT_EQ(now.size() - now.count(frozen), 1u) << "a new engine runs";

    auto done = spawn(ex, link->disconnect());
    ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
    // The stopped engine is killed after the driver's bound, and every engine is reaped.
    EXPECT_TRUE(runUntil([&] { return engines().empty(); }, 10000));
    for (const auto& [pid, state] : engines()) ::kill(pid, SIGKILL);
}

} // namespace
