#pragma once

namespace qv {

// Raises the calling thread above the default priority, as far as the system allows: the nice value
// `wanted` (negative) where the process may set it (root or CAP_SYS_NICE), otherwise the lowest nice
// value RLIMIT_NICE permits, otherwise none. Never real-time scheduling: the raised thread allocates and
// takes locks. Returns the nice value the thread now runs at.
int raiseThreadPriority(int wanted = -10);

// Gives up real-time scheduling for the whole process, for good: RLIMIT_RTPRIO goes to 0 and the
// capability that overrides it (CAP_SYS_NICE) is dropped, so that no thread of the process, ours or a
// library's, can enter a real-time class afterwards. False when the capability could not be dropped.
bool forgoRealtimeScheduling();

// The nice value of the calling thread.
int threadNiceValue();

} // namespace qv
