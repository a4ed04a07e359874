#include "ui/Studio.h"

#include "audio/Console.h"
#include "audio/ReturnAudio.h"
#include "core/Uptime.h"
#include "core/qt/QtExecutor.h"
#include "link/NetworkLink.h"
#include "platform/audio/GrantedMicrophonePermission.h"
#include "platform/audio/JackAudioHardware.h"
#include "platform/audio/JackCaptureHardware.h"
#include "platform/audio/JackOutputHardware.h"
#include "platform/net/QtHttpClient.h"
#include "platform/process/PosixProcess.h"
#include "platform/room/LiveKitClient.h"
#include "platform/store/JsonFilePreferenceStore.h"
#include "platform/video/GstCameraBackend.h"
#include "ui/ContentView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace qv::ui {

namespace {

using std::chrono::milliseconds;

// How long quitting waits for the link to leave the room (engine stop, platform "release").
constexpr milliseconds kLeaveLimit{8000};
// When the exit is due, from the end of the event loop: an engine terminated while the link left the room
// still gets its whole kill bound.
constexpr milliseconds kExitLimit = kLeaveLimit + PosixProcessLauncher::kBounds.kill;
// How long a child killed when the exit was due may take to be reaped.
constexpr milliseconds kReapGrace{1000};

// SIGINT and SIGTERM close the window like the operator would, so the link still leaves the room
// and the JACK clients close cleanly; the handler only writes a byte to a pipe the loop watches.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(quitPipe[1], &byte, 1);
}

bool watchQuitSignals() {
    if (quitPipe[0] < 0 && ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

GstCameraBackend::Options cameraOptions() {
    GstCameraBackend::Options options;
    // The demo on a machine without a camera offers GStreamer's test pattern.
    options.offerTestSource = envFlag("QV_TEST_CAMERA");
    return options;
}

LiveKitClientOptions roomOptions() {
    LiveKitClientOptions options;
    if (const char* anchors = std::getenv("QV_MEDIA_TRUST_ANCHORS")) options.trustAnchorFile = anchors;
    return options;
}

} // namespace

struct Studio::Parts {
    Parts(QApplication& app, ResourceLocator locator)
        : executor(&app), resources(std::move(locator)),
          console({executor, devices, preferences, capture, output, microphone}), cameras(cameraOptions()),
          cameraPermission(cameras), http(executor), rooms(makeLiveKitRoomClient(roomOptions())),
          window(std::make_unique<ContentView>(
              console,
              StudioServices{executor,
                             {executor, cameras, cameraPermission, preferences},
                             LinkEnvironment{executor, http, resources, *rooms,
                                             [this] { return std::make_shared<ReturnAudio>(output); },
                                             nullptr},
                             [] { return uptimeSeconds(); },
                             [](const QUrl& url) { QDesktopServices::openUrl(url); }})) {}

    QtExecutor executor;
    ResourceLocator resources;
    JsonFilePreferenceStore preferences;
    JackAudioHardware devices;
    JackCaptureHardware capture;
    JackOutputHardware output;
    GrantedMicrophonePermission microphone;
    Console console;
    GstCameraBackend cameras;
    DeviceNodePermission cameraPermission;
    QtHttpClient http;
    std::unique_ptr<RoomClient> rooms;
    std::unique_ptr<ContentView> window;
};

Studio::Studio(QApplication& app, ResourceLocator resources)
    : parts_(std::make_unique<Parts>(app, std::move(resources))) {}

Studio::~Studio() {
    parts_->window.reset();
    shutdownLiveKit();
}

ContentView& Studio::window() { return *parts_->window; }

int Studio::run() {
    ContentView& window = *parts_->window;
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (watchQuitSignals()) {
        quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
            char drained[16];
            while (::read(quitPipe[0], drained, sizeof drained) > 0) {
            }
            window.close();
        });
    }
    window.show();
    const int status = QApplication::exec();
    const auto ended = std::chrono::steady_clock::now();

    // A loop ended otherwise than by the window closing still leaves the room the same way.
    if (!window.closing()) window.close();
    TaskHandle<void> closing = window.closing();
    if (closing && !closing.isFinished()) {
        QEventLoop loop;
        closing.onFinished([&loop] { loop.quit(); });
        QTimer::singleShot(kLeaveLimit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // No engine outlives the console, however the link fared: the reaper ends and reaps every child.
    const auto left = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - ended);
    ChildReaper::program()->finish(std::max(milliseconds(0), kExitLimit - left), kReapGrace);
    return status;
}

} // namespace qv::ui
