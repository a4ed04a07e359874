#include "core/ThreadPriority.h"
#include "distribution/EngineProgram.h"
#include "platform/room/LiveKitClient.h"

// The engine keeps glibc's allocator as it is: a new engine serves each attempt, so no reconnect adds to
// its memory, and few heaps for its sixty-odd media threads would make them wait on each other.
//
// Where the system allows it, the media core runs its audio threads under FIFO scheduling at priority 49:
// at 32 languages that is 126 threads waking every 10 ms, and an ordinary thread waits behind them, at
// times for tens of milliseconds. The engine's loop and the threads that bring the core's answers back to
// it are ordinary threads, and such a wait fills the 8-frame queue. So the engine runs at that same
// priority from its first instruction, every thread it and the core start inheriting it, and as an
// ordinary process where the system refuses (the core's audio threads are then ordinary too).
int main(int argc, char** argv) {
    qv::enterRealtimeScheduling(49);
    qv::engineMain(
        argc, argv, [] { return qv::makeLiveKitEngineClient(); },
        [] { qv::shutdownLiveKit(std::chrono::milliseconds(1000)); });
}
