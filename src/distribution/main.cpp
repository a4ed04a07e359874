#include "core/AllocatorTuning.h"
#include "distribution/EngineProgram.h"
#include "platform/room/LiveKitClient.h"

int main(int argc, char** argv) {
    qv::tuneAllocator(); // first, while this is the only thread
    qv::engineMain(
        argc, argv, [] { return qv::makeLiveKitEngineClient(); },
        [] { qv::shutdownLiveKit(std::chrono::milliseconds(1000)); });
}
