/*
 * Reads CLOCK_MONOTONIC and joins seconds and nanoseconds into one double.
 */
#include "core/Uptime.h"

#include <time.h>

namespace qv {

double uptimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace qv
