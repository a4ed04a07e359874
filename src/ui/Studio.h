#pragma once

#include "link/ResourceLocator.h"

#include <memory>

class QApplication;

namespace qv::ui {

class ContentView;

// The console program: the main executor, the real platform backends, the console and its window, built
// once for the program's life. run() is the one way the program ends, whatever ends its event loop.
class Studio {
public:
    // resources: where the engine and the platform resource are (the application's directory).
    // Throws std::exception when a backend cannot start.
    Studio(QApplication& app, ResourceLocator resources);
    // Destroys the window, disposes the media core, then everything else.
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    ContentView& window();

    // Shows the window and runs the event loop; SIGINT and SIGTERM close the window as the operator
    // would. Once the loop has ended, by whatever means: the window is closed if it is not yet, the link
    // has up to 8 s to leave the room, and every child process still running (the engine) is ended:
    // it gets the termination signal if it has not had it, and the kill signal 2 s after that or 10 s
    // after the loop's end, whichever comes first; it is reaped before run() returns, which is at most
    // 11 s after the loop's end (1 s for the kernel to hand back a killed child). Returns the loop's status.
    int run();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace qv::ui
