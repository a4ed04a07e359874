// The console's 1080p stage video under each allocator setting: the test camera (videotestsrc through
// our GStreamer backend and VideoCapture) pushed at 30 fps into the media core's video source, published
// to the local media server when one runs (QV_MEDIA_URL, QV_MEDIA_CA: scripts/bench starts it), else
// into the source alone. Each setting runs in a child process of its own, set before its first thread
// as the programs' main does; the settings alternate in pairs within one run, so a change of load on
// the machine falls on all of them alike. Per setting: minor page faults a second (ru_minflt) and CPU
// time in cores, over the same number of seconds each after a warm-up, and the CPU against the default's
// in the same round (the median over the rounds).
//
//   QV_BENCH_ALLOCATOR_OPTIONS  settings to compare, blank-separated (default "default media"):
//                               "default" (glibc's own), "media" (the programs' setting), "former"
//                               (fixed 128 KiB thresholds), or limits such as "mmap=4M,trim=32M,arenas=4"
//   QV_BENCH_ALLOCATOR_PAIRS    rounds over the settings, the order reversed every other round (default 3)
//   QV_BENCH_ALLOCATOR_SECONDS  seconds measured per child (default 20)

#include "core/AllocatorTuning.h"
#include "core/VirtualExecutor.h"
#include "link/StageFrame.h"
#include "media-token/AccessToken.h"
#include "platform/room/LiveKitClient.h"
#include "platform/video/GstCameraBackend.h"
#include "video/VideoCapture.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::size_t parseSize(const std::string& text) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    const std::string unit = text.substr(used);
    const double scale = unit.empty() ? 1 : unit == "K" ? 1024.0 : unit == "M" ? 1024.0 * 1024 : 0;
    if (scale == 0) throw std::invalid_argument("unknown unit in " + text);
    return std::size_t(value * scale);
}

// "default" is none: glibc left alone.
std::optional<AllocatorLimits> limitsNamed(const std::string& name) {
    if (name == "default") return std::nullopt;
    if (name == "media") return mediaAllocatorLimits();
    if (name == "former") return AllocatorLimits{128 * 1024, 128 * 1024, 0};
    AllocatorLimits limits;
    std::stringstream items(name);
    for (std::string item; std::getline(items, item, ',');) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("not key=value: " + item);
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "mmap") limits.mmapThreshold = parseSize(value);
        else if (key == "trim") limits.trimThreshold = parseSize(value);
        else if (key == "arenas") limits.arenaMax = std::stoi(value);
        else throw std::invalid_argument("unknown limit " + key);
    }
    return limits;
}

struct NoListener : RoomListener {
    void qualityUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, bool, ConnectionQuality) override {}
    void trackSubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&) override {}
    void trackUnsubscribed(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&) override {}
    void muteUpdated(const std::shared_ptr<Room>&, const ParticipantInfo&, const RemoteTrackPublication&, bool) override {}
    void connectionStateUpdated(const std::shared_ptr<Room>&, ConnectionState, ConnectionState) override {}
};

// Waits for a media-client completion; throws its error.
template <class T> T completion(const std::function<void(Completion<T>)>& start) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<MediaResult<T>> result;
    start([&](MediaResult<T> r) {
        std::lock_guard lock(mutex);
        result.emplace(std::move(r));
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }))
        throw std::runtime_error("the media core did not answer");
    if (!result->ok()) throw *result->error();
    if constexpr (!std::is_void_v<T>) return std::move(*result).value();
}

double cpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One child: the stage video for `seconds` under `setting`; prints "result <faults/s> <cores> <fps> <room>".
int runChild(const std::string& setting, double seconds) {
    // First of all, before any thread: as the programs' main does.
    const std::optional<AllocatorLimits> limits = limitsNamed(setting);
    if (limits && tuneAllocator(*limits) != AllocatorTuning::applied) {
        std::fprintf(stderr, "video_allocator_bench: the setting %s could not be applied\n", setting.c_str());
        return 2;
    }
    const std::string url = envOr("QV_MEDIA_URL", "");
    auto client = makeLiveKitRoomClient({envOr("QV_MEDIA_CA", "")});
    auto listener = std::make_shared<NoListener>();
    std::shared_ptr<Room> room = client->createRoom(listener);
    if (!url.empty()) {
        std::ifstream file(QV_MEDIA_CREDENTIALS);
        std::stringstream text;
        text << file.rdbuf();
        const auto credentials = media::credentialsFromConfig(text.str());
        if (!credentials) throw std::runtime_error("no media credentials in " QV_MEDIA_CREDENTIALS);
        media::AccessGrant grant;
        grant.identity = "console-bench-" + std::to_string(getpid());
        grant.room = "bench-video-" + std::to_string(getpid());
        ConnectOptions options;
        options.reconnectAttempts = 1;
        completion<void>([&](Completion<void> done) {
            room->connect(url, media::mintAccessToken(*credentials, grant), options, done);
        });
    }
    auto track = completion<std::shared_ptr<LocalVideoTrack>>([&](Completion<std::shared_ptr<LocalVideoTrack>> done) {
        room->createVideoTrack("floor-video", VideoTrackOptions{}, done);
    });
    track->start();
    if (!url.empty())
        completion<void>([&](Completion<void> done) { room->publishVideo(track, VideoPublishOptions{}, done); });
    std::shared_ptr<VideoCapturer> capturer = track->capturer();

    GstCameraBackend backend({.offerTestSource = true});
    VideoCapture capture(backend);
    std::atomic<long> frames{0};
    capture.setSink([&](const VideoFrame& frame) {
        if (!frame.hasFormat()) return;
        capturer->capture(stageFrameView(frame));
        frames.fetch_add(1);
    });
    VirtualExecutor ex;
    std::shared_ptr<VideoCaptureSession> session;
    spawn(ex, [&]() -> Task<void> { session = co_await capture.start(GstCameraBackend::testSourceId, VideoQuality::fullHD); });
    ex.runUntilIdle();
    capture.queue().sync([] {});
    ex.runUntilIdle();
    if (!session) throw std::runtime_error("the test camera did not start");

    std::this_thread::sleep_for(std::chrono::seconds(3)); // the encoder and the allocator settle
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const long framesBefore = frames.load();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    getrusage(RUSAGE_SELF, &after);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long framesAfter = frames.load();

    capture.stop();
    capture.queue().sync([] {});
    if (!url.empty()) completion<void>([&](Completion<void> done) { room->disconnect(done); });
    std::printf("result %.1f %.4f %.2f %s\n", double(after.ru_minflt - before.ru_minflt) / wall,
                (cpuSeconds(after) - cpuSeconds(before)) / wall, double(framesAfter - framesBefore) / wall,
                url.empty() ? "source" : "published");
    std::fflush(stdout);
    // The core's threads are not joined: leave at once, the figures are out.
    _exit(0);
}

struct Figures {
    double faultsPerSecond = 0, cores = 0, fps = 0;
    std::string room;
};

std::optional<Figures> spawnChild(const std::string& setting, double seconds) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string secondsText = std::to_string(seconds);
        execl("/proc/self/exe", "video_allocator_bench", "--child", setting.c_str(), secondsText.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream line(text.substr(std::min(text.find("result "), text.size())));
    std::string word;
    Figures f;
    if (!(line >> word >> f.faultsPerSecond >> f.cores >> f.fps >> f.room) || word != "result") return std::nullopt;
    return f;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void BM_StageVideoAllocatorSettings(benchmark::State& state) {
    std::vector<std::string> settings;
    std::stringstream names(envOr("QV_BENCH_ALLOCATOR_OPTIONS", "default media"));
    for (std::string name; names >> name;) {
        try {
            limitsNamed(name);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        settings.push_back(name);
    }
    const int pairs = std::stoi(envOr("QV_BENCH_ALLOCATOR_PAIRS", "3"));
    const double seconds = std::stod(envOr("QV_BENCH_ALLOCATOR_SECONDS", "20"));
    std::map<std::string, std::vector<Figures>> runs;
    for (auto _ : state) {
        std::printf("load average before: %s\n", loadAverage().c_str());
        for (int round = 0; round < pairs; ++round) {
            std::vector<std::string> order = settings;
            if (round % 2) std::reverse(order.begin(), order.end());
            for (const std::string& setting : order) {
                const auto f = spawnChild(setting, seconds);
                if (!f) {
                    state.SkipWithError(("the child for " + setting + " failed").c_str());
                    return;
                }
                std::printf("round %d %-28s %9.1f faults/s %6.3f cores %5.1f fps (%s)\n", round + 1, setting.c_str(),
                            f->faultsPerSecond, f->cores, f->fps, f->room.c_str());
                std::fflush(stdout);
                runs[setting].push_back(*f);
            }
        }
        std::printf("load average after: %s\n", loadAverage().c_str());
    }
    auto mean = [&](const std::string& setting, double Figures::*field) {
        double sum = 0;
        for (const Figures& f : runs[setting]) sum += f.*field;
        return sum / double(runs[setting].size());
    };
    // The CPU of a setting against the default's in the same round, the median over the rounds: a burst
    // of load from elsewhere moves one round, not the figure.
    auto medianRatio = [&](const std::string& setting) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < runs[setting].size(); ++i)
            ratios.push_back(runs[setting][i].cores / runs["default"][i].cores);
        std::sort(ratios.begin(), ratios.end());
        const std::size_t n = ratios.size();
        return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    };
    const bool hasDefault = runs.count("default") > 0;
    std::printf("%-28s %12s %8s %12s %14s\n", "setting", "faults/s", "cores", "vs default", "median round");
    for (const std::string& setting : settings) {
        const double cores = mean(setting, &Figures::cores);
        const double ratio = hasDefault ? cores / mean("default", &Figures::cores) : 1;
        const double median = hasDefault ? medianRatio(setting) : 1;
        std::printf("%-28s %12.1f %8.3f %+11.1f%% %+13.1f%%\n", setting.c_str(), mean(setting, &Figures::faultsPerSecond),
                    cores, 100 * (ratio - 1), 100 * (median - 1));
        state.counters[setting + "_faults_s"] = mean(setting, &Figures::faultsPerSecond);
        state.counters[setting + "_cores"] = cores;
        if (hasDefault && setting != "default") {
            state.counters[setting + "_cpu_vs_default"] = ratio;
            state.counters[setting + "_cpu_vs_default_median"] = median;
        }
    }
}
BENCHMARK(BM_StageVideoAllocatorSettings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        try {
            return runChild(argv[2], std::stod(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "video_allocator_bench: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
