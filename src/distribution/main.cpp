#include "distribution/EngineProgram.h"
#include "platform/room/LiveKitClient.h"

// The engine keeps glibc's allocator as it is: a new engine serves each attempt, so no reconnect adds to
// its memory, and few heaps for its sixty-odd media threads would make them wait on each other.
int main(int argc, char** argv) {
    qv::engineMain(
        argc, argv, [] { return qv::makeLiveKitEngineClient(); },
        [] { qv::shutdownLiveKit(std::chrono::milliseconds(1000)); });
}
