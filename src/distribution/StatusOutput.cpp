#include "distribution/StatusOutput.h"

#include "distribution/EngineConfig.h"

#include <poll.h>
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

void writeDiagnostic(int fd, std::string_view line) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    // A short line into a pipe with room goes in whole; anything else is dropped, never retried.
    [[maybe_unused]] auto w = ::write(fd, line.data(), line.size());
}

} // namespace qv
