// The engine program on the scripted media client, for tests over real pipes where no room exists.
// --fake-connect=ok|fail|hold scripts the room's connection.
#include "distribution/EngineProgram.h"
#include "fakes/FakeEngineMedia.h"

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string connect = "ok";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--fake-connect=", 15) == 0) connect = argv[i] + 15;
    qv::engineMain(argc, argv, [connect] {
        auto client = std::make_unique<qv::FakeEngineMediaClient>();
        client->onCreateRoom = [connect](qv::FakeEngineRoom& room) {
            if (connect == "fail") room.connectOutcome = qv::FakeEngineOutcome::fail(qv::MediaErrorKind::network);
            if (connect == "hold") room.connectOutcome = qv::FakeEngineOutcome::held();
        };
        return client;
    });
}
