// ZRVRegia: the control-room console.

#include "core/AllocatorTuning.h"
#include "link/ResourceLocator.h"
#include "ui/Studio.h"
#include "ui/UiKit.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    qv::tuneAllocator(); // first, while this is the only thread
    QApplication app(argc, argv);
    QApplication::setApplicationName("ZRVRegia");
    QApplication::setOrganizationName("Quorvel");
    qv::ui::applyDarkPalette(app);

    // Declared after app, so the studio is destroyed before the application object.
    std::unique_ptr<qv::ui::Studio> studio;
    try {
        studio = std::make_unique<qv::ui::Studio>(app, qv::ResourceLocator::application());
    } catch (const std::exception& e) {
        // A failed construction reports its message and exits with status 1 before any event loop
        // runs.
        std::fprintf(stderr, "ZRVRegia: %s\n", e.what());
        return 1;
    }
    // Whatever run returns becomes the process exit code.
    return studio->run();
}
