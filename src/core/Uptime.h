#pragma once

namespace qv {

// Seconds of monotonic uptime (CLOCK_MONOTONIC): excludes suspend and is never 0 on a running machine,
// so a timestamp of 0 can keep meaning "no data".
double uptimeSeconds();

} // namespace qv
