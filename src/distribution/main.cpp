#include "core/ThreadPriority.h"
#include "distribution/EngineProgram.h"
#include "distribution/StatusOutput.h"
#include "platform/room/LiveKitClient.h"

#include <unistd.h>

// The engine keeps glibc's allocator as it is: a new engine serves each attempt, so no reconnect adds to
// its memory, and few heaps for its sixty-odd media threads would make them wait on each other.
//
// And it keeps every thread under ordinary scheduling. Where it may (as root, or under a real-time
// limit), the media core puts the audio threads behind every track under FIFO scheduling: at 32
// languages 63 encoder threads waking every 10 ms (and as many again while the sources had the core's
// own queues), behind which the engine's own loop, an ordinary thread that feeds them, was held for up
// to 100 ms at a time with 3 ms of it spent running, long enough to fill its 8-frame queue; and on a
// venue's machine they would sit above the console's own audio server. The engine needs no privilege:
// it gives that one up before any thread starts, and runs as it does for an ordinary user.
int main(int argc, char** argv) {
    // Not fatal: the engine runs as it would without the privilege, only the core's threads may take it.
    if (!qv::forgoRealtimeScheduling())
        qv::writeDiagnostic(STDERR_FILENO,
                            "could not give up real-time scheduling: the media core may take it\n");
    qv::engineMain(
        argc, argv, [] { return qv::makeLiveKitEngineClient(); },
        [] { qv::shutdownLiveKit(std::chrono::milliseconds(1000)); });
}
