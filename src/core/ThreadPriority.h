#pragma once

namespace qv {

// Raises the calling thread above the default priority, as far as the system allows: the nice value
// `wanted` (negative) where the process may set it (root or CAP_SYS_NICE), otherwise the lowest nice
// value RLIMIT_NICE permits, otherwise none. Never real-time scheduling: the raised thread allocates and
// takes locks. Returns the nice value the thread now runs at.
int raiseThreadPriority(int wanted = -10);

// Puts the calling thread under real-time FIFO scheduling at `priority`, where the system allows it
// (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO of at least `priority`); the threads it starts afterwards
// inherit it. False, with nothing changed, where it does not.
bool enterRealtimeScheduling(int priority);

// The nice value of the calling thread.
int threadNiceValue();

} // namespace qv
