#pragma once

#include <algorithm>

namespace qv {

// How much audio the core's sources still hold. The core does not say; it plays each source at 10 ms
// a tick on the machine's clock whenever it holds audio, and idles while empty. So what was handed,
// less the time since, never below zero, is what still waits. All tracks get the same spans at the
// same moments, so one estimate serves every source.
class SourceBacklog {
public:
    // seconds of audio handed to every source at time now (the executor's clock).
    void handed(double now, double seconds) {
        queued_ = queued(now) + seconds;
        last_ = now;
    }
    double queued(double now) const { return std::max(0.0, queued_ - (now - last_)); }

private:
    double queued_ = 0.0;
    double last_ = 0.0;
};

} // namespace qv
