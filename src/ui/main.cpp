// ZRVRegia: the control-room console.

#include "audio/Console.h"
#include "audio/ReturnAudio.h"
#include "core/Uptime.h"
#include "core/qt/QtExecutor.h"
#include "link/NetworkLink.h"
#include "link/ResourceLocator.h"
#include "platform/audio/GrantedMicrophonePermission.h"
#include "platform/audio/JackAudioHardware.h"
#include "platform/audio/JackCaptureHardware.h"
#include "platform/audio/JackOutputHardware.h"
#include "platform/net/QtHttpClient.h"
#include "platform/room/LiveKitClient.h"
#include "platform/store/JsonFilePreferenceStore.h"
#include "platform/video/GstCameraBackend.h"
#include "ui/ContentView.h"
#include "ui/UiKit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How long quitting waits for the link to leave the room (engine stop, platform "release").
constexpr int quitLimitMs = 8000;

// SIGINT and SIGTERM close the window like the operator would, so the link still leaves the room
// and the JACK clients close cleanly; the handler only writes a byte to a pipe the loop watches.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(quitPipe[1], &byte, 1);
}

bool watchQuitSignals() {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("ZRVRegia");
    QApplication::setOrganizationName("Quorvel");
    qv::ui::applyDarkPalette(app);

    qv::QtExecutor executor(&app);
    qv::ResourceLocator resources = qv::ResourceLocator::application();
    qv::JsonFilePreferenceStore preferences;
    qv::JackAudioHardware devices;
    qv::JackCaptureHardware capture;
    qv::JackOutputHardware output;
    qv::GrantedMicrophonePermission microphone;
    qv::Console console({executor, devices, preferences, capture, output, microphone});

    qv::GstCameraBackend::Options cameraOptions;
    // The demo on a machine without a camera offers GStreamer's test pattern.
    cameraOptions.offerTestSource = envFlag("QV_TEST_CAMERA");
    std::unique_ptr<qv::GstCameraBackend> cameras;
    try {
        cameras = std::make_unique<qv::GstCameraBackend>(cameraOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZRVRegia: %s\n", e.what());
        return 1;
    }
    qv::DeviceNodePermission cameraPermission(*cameras);

    qv::QtHttpClient http(executor);
    qv::LiveKitClientOptions roomOptions;
    if (const char* anchors = std::getenv("QV_MEDIA_TRUST_ANCHORS")) roomOptions.trustAnchorFile = anchors;
    std::unique_ptr<qv::RoomClient> rooms = qv::makeLiveKitRoomClient(roomOptions);

    qv::LinkEnvironment link{executor, http, resources, *rooms,
                             [&output] { return std::make_shared<qv::ReturnAudio>(output); }, nullptr};
    qv::ui::StudioServices services{executor,
                                    {executor, *cameras, cameraPermission, preferences},
                                    link,
                                    [] { return qv::uptimeSeconds(); },
                                    [](const QUrl& url) { QDesktopServices::openUrl(url); }};
    int status = 0;
    {
        qv::ui::ContentView window(console, services);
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
        status = app.exec();
        // The close hook started the link's disconnect; let it finish, within a limit.
        qv::TaskHandle<void> closing = window.closing();
        if (closing && !closing.isFinished()) {
            QEventLoop loop;
            closing.onFinished([&loop] { loop.quit(); });
            QTimer::singleShot(quitLimitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    qv::shutdownLiveKit();
    return status;
}
