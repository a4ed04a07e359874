// The console program as ZRVRegia builds it (qv::ui::Studio), on the real backends and with the same run
// to the end of its exit, driven into a live external distribution through its window's own actions.
// It prints "live <engine pid>" once the engine is live and then ends like the real program: by a signal,
// or by the line "close" on its standard input (the operator closes the window) or "quit" (the event loop
// ends with the window still open). At its end it prints how each of its children ended:
// "ended <pid> signal <n>" or "ended <pid> exit <n>".
// A step that does not come about prints "stuck <what>: " and what the link and the console show.
//   studio-exit-driver RESOURCES MEETING_CODE
#include "audio/Console.h"
#include "core/AllocatorTuning.h"
#include "link/NetworkLink.h"
#include "link/ResourceLocator.h"
#include "platform/process/ChildEndings.h"
#include "platform/process/ChildProcesses.h"
#include "ui/ContentView.h"
#include "ui/Studio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The engine processes this program started, by pid.
std::set<pid_t> engines() {
    std::set<pid_t> found;
    for (const auto& [pid, child] : qv::testing::childProcesses())
        if (child.name.rfind("QuorvelDistrib", 0) == 0) found.insert(pid);
    return found;
}

// One step of the operator's way to a live distribution: an action, then what shows it worked.
struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done;
};

} // namespace

int main(int argc, char** argv) {
    qv::tuneAllocator(); // as ZRVRegia does, first
    if (argc != 3) {
        std::fprintf(stderr, "usage: studio-exit-driver RESOURCES MEETING_CODE\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("ZRVRegia");
    QApplication::setOrganizationName("Quorvel");
    qv::ui::Studio studio(app, qv::ResourceLocator(QString::fromLocal8Bit(argv[1])));
    qv::testing::ChildEndings::install();

    qv::ui::ContentView& window = studio.window();
    const QString code = QString::fromLocal8Bit(argv[2]);
    std::vector<Step> steps{
        {"admission",
         [&] {
             window.setMeetingCode(code);
             window.enter();
         },
         [&] { return window.navigation().admitted(); }},
        // Set up before the start, as the operator does: a change of the card stops the capture.
        {"set-up",
         [&] {
             window.setDistribution(true);
             window.setInputUID("jack:system");
         },
         [&] {
             const qv::Configuration& c = window.console().config();
             return c.externalModeOn() && c.inputUID == "jack:system";
         }},
        {"capture", [&] { window.startInput(); }, [&] { return window.console().capturing(); }},
        {"distribution", [&] { window.connectRoom(); },
         [&] {
             qv::NetworkLink& link = window.network();
             return link.connected() && link.externalPublisher().state() == "live";
         }},
    };

    std::size_t next = 0;
    bool acted = false;
    QElapsedTimer sinceAct;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (next == steps.size()) return;
        Step& step = steps[next];
        if (!acted) {
            step.act();
            acted = true;
            sinceAct.start();
            return;
        }
        if (step.done()) {
            ++next;
            acted = false;
            if (next == steps.size()) {
                const auto running = engines();
                std::printf("live %d\n", running.size() == 1 ? int(*running.begin()) : -1);
                std::fflush(stdout);
            }
        } else if (sinceAct.elapsed() > 60000) {
            std::string devices;
            for (const auto& d : window.console().devices()) devices += " " + d.uid;
            std::printf("stuck %s: %s · %s · %s · devices%s\n", step.what,
                        window.network().status().toStdString().c_str(),
                        window.network().message().toStdString().c_str(),
                        window.console().inputMessage().toStdString().c_str(), devices.c_str());
            std::fflush(stdout);
            next = steps.size();
        }
    });
    poll.start(50);

    std::string input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char bytes[64];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        input.append(bytes, std::size_t(n));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            const std::string command = input.substr(0, end);
            if (command == "close") window.close();
            if (command == "quit") QCoreApplication::exit(0); // unlike quit(), closes no window
        }
    });

    const int status = studio.run();
    poll.stop();
    for (const auto& [pid, ending] : qv::testing::ChildEndings::all())
        std::printf("ended %d %s %d\n", int(pid), ending.signalled ? "signal" : "exit", ending.value);
    std::fflush(stdout);
    return status;
}
