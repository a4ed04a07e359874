#include "distribution/StatusOutput.h"

#include "distribution/EngineConfig.h"

#include <unistd.h>

#include <cerrno>

namespace qv {

void FdStatusOutput::write(std::string_view line) {
    while (!line.empty()) {
        ssize_t w = ::write(fd_, line.data(), line.size());
        if (w < 0 && errno == EINTR) continue;
        // A closed reader (EPIPE, with SIGPIPE ignored) ends the run like any failure.
        if (w <= 0) throw EngineFailure("standard output failed");
        line.remove_prefix(std::size_t(w));
    }
}

} // namespace qv
