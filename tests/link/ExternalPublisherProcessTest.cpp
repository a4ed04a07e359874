// The driver over real pipes with the scripted stand-in engine, on real threads.
#include "link/ExternalPublisher.h"
#include "platform/process/PosixProcess.h"

#include "platform/process/ChildProcesses.h"
#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace qv {
namespace {

using Channel = ExternalPublisher::Channel;
using testing::eventually;

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.never-in-arguments-environment-or-logs";

class ExternalPublisherProcessTest : public ::testing::Test {
protected:
    ExternalPublisherProcessTest() {
        std::filesystem::create_directories(files.dir / "Resources" / "Distribution");
        std::filesystem::create_symlink(files.program(), files.dir / "Resources" / "Distribution" / "QuorvelDistribution");
    }

    void start() {
        publisher.start("wss://media.example:443", kToken, {{"en", "system"}}, {"en"}, -42, 6);
    }
    bool becomes(const std::string& state) {
        return eventually([&] { return publisher.state() == state; });
    }
    // A frame of the floor and one language, frames samples each.
    std::vector<float> floor, language;
    void send(std::uint32_t frames, float value) {
        floor.assign(frames, value);
        language.assign(frames, -value);
        Channel channels[] = {{48000, frames, floor.data()}, {48000, frames, language.data()}};
        publisher.send(channels);
    }

    testing::ScriptedEngineHarness files;
    ExternalPublisher publisher{files.dir / "Resources"};
};

TEST_F(ExternalPublisherProcessTest, TheTokenTravelsOnlyInTheConfigurationLine) {
    files.script("facts " + files.file("facts").string() + "\nenv " + files.file("env").string() +
                 "\nconfig " + files.file("config").string() + "\nout {\"state\": \"ready\"}\ndrain\n");
    start();
    ASSERT_TRUE(becomes("ready"));
    auto config = nlohmann::json::parse(files.read("config"));
    EXPECT_EQ(config["token"], kToken);
    EXPECT_EQ(files.read("facts").substr(0, 7), "argc 1\n");
    EXPECT_EQ(files.read("env").find(kToken), std::string::npos);
    publisher.stop();
    EXPECT_EQ(publisher.state(), "stopped");
}

TEST_F(ExternalPublisherProcessTest, FramesWrittenWhileReadyReachTheEngineInOrder) {
    files.script("config " + files.file("config").string() + "\nout {\"state\": \"ready\"}\nframes 3 " +
                 files.file("frames").string() + "\nout {\"state\": \"live\"}\ndrain\n");
    start();
    ASSERT_TRUE(becomes("ready"));
    for (int i = 1; i <= 3; ++i) send(480, 0.125f * static_cast<float>(i));
    ASSERT_TRUE(becomes("live"));
    std::string frames = files.read("frames");
    const std::size_t frameBytes = 20 + 2 * 480 * 4;
    ASSERT_EQ(frames.size(), 3 * frameBytes);
    for (int i = 0; i < 3; ++i) {
        float first, last;
        std::memcpy(&first, frames.data() + i * frameBytes + 20, 4);
        std::memcpy(&last, frames.data() + (i + 1) * frameBytes - 4, 4);
        EXPECT_EQ(first, 0.125f * static_cast<float>(i + 1));
        EXPECT_EQ(last, -0.125f * static_cast<float>(i + 1));
    }
}

TEST_F(ExternalPublisherProcessTest, AnEngineThatEndsOrFloodsItsOutputGivesError) {
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        // Each reads its configuration line first, as the engine does: a write to an engine that has
        // already gone fails the start instead.
        {"exit with error line", "config /dev/null\nout {\"state\": \"ready\"}\nout {\"state\": \"error\"}\nexit 1\n"},
        {"exit without a line", "config /dev/null\nexit 0\n"},
        {"output past 8192 bytes", "config /dev/null\nout {\"state\": \"ready\"}\nflood 9000\nstall\n"},
    };
    for (const auto& c : cases) {
        files.script(c.script);
        start();
        EXPECT_TRUE(becomes("error")) << c.name;
        publisher.stop();
    }
}

TEST_F(ExternalPublisherProcessTest, AStalledEngineFillsTheEightSlotsAndStopStillReturns) {
    // The engine never reads: the pipe fills with the first frame, the next seven wait for their write.
    files.script("out {\"state\": \"ready\"}\nstall\n");
    start();
    ASSERT_TRUE(becomes("ready"));
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) send(8192, 0.5f); // 64 KiB each
    EXPECT_EQ(publisher.state(), "ready");
    send(8192, 0.5f);
    EXPECT_EQ(publisher.state(), "error");
    publisher.stop(); // ends the engine, so the blocked write fails and the queued ones are skipped
    publisher.drainWrites();
    EXPECT_EQ(publisher.state(), "stopped");

    // A new engine after the stalled one: the stale writes never reach it and all slots are back.
    files.script("config " + files.file("config").string() + "\nout {\"state\": \"ready\"}\nframes 8 " +
                 files.file("frames").string() + "\nout {\"state\": \"live\"}\ndrain\n");
    start();
    ASSERT_TRUE(becomes("ready"));
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) send(16, 0.25f);
    ASSERT_TRUE(becomes("live"));
    EXPECT_EQ(files.read("frames").size(), 8u * (20 + 2 * 16 * 4));
    EXPECT_EQ(nlohmann::json::parse(files.read("config"))["token"], kToken);
}

TEST_F(ExternalPublisherProcessTest, DestroyingTheDriverEndsARunningEngine) {
    files.script("out {\"state\": \"ready\"}\nstall\n");
    {
        ExternalPublisher driver{files.dir / "Resources"};
        driver.start("wss://m", kToken, {{"en", "system"}}, {"en"}, -42, 6);
        ASSERT_TRUE(eventually([&] { return driver.state() == "ready"; }));
        std::vector<float> block(8192, 0.1f);
        Channel channels[] = {{48000, 8192, block.data()}, {48000, 8192, block.data()}};
        for (int i = 0; i < 3; ++i) driver.send(channels);
    } // must not hang on the blocked write
    SUCCEED();
}

// This process's children and their states.
std::map<pid_t, char> children() {
    std::map<pid_t, char> states;
    for (const auto& [pid, child] : testing::childProcesses()) states[pid] = child.state;
    return states;
}

// An engine frozen with SIGSTOP while frames flow: its stuck write gives "error" within the write bound,
// stop() returns at once and frees the writer, the next engine gets slots of its own and goes live while
// the old one is still stopped, and the old one is killed and reaped after the kill bound.
TEST_F(ExternalPublisherProcessTest, AFrozenEngineNeverBlocksTheNextOne) {
    ExternalPublisher driver{files.dir / "Resources",
                             std::make_shared<PosixProcessLauncher>(PosixProcessLauncher::Bounds{
                                 std::chrono::milliseconds(300), std::chrono::milliseconds(2000)})};
    files.script("config /dev/null\nout {\"state\": \"ready\"}\ndrain\n");
    driver.start("wss://m", kToken, {{"en", "system"}}, {"en"}, -42, 6);
    ASSERT_TRUE(eventually([&] { return driver.state() == "ready"; }));
    auto running = children();
    ASSERT_EQ(running.size(), 1u);
    const pid_t frozen = running.begin()->first;
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return children()[frozen] == 'T'; }));

    // Two 64 KiB frames: the pipe takes the first, the second waits for room and gives up at the bound.
    std::vector<float> block(8192, 0.1f);
    Channel channels[] = {{48000, 8192, block.data()}, {48000, 8192, block.data()}};
    driver.send(channels);
    driver.send(channels);
    EXPECT_TRUE(eventually([&] { return driver.state() == "error"; }));
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) driver.send(channels); // "error": dropped

    const auto stopping = std::chrono::steady_clock::now();
    driver.stop();
    driver.drainWrites();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(250));

    files.script("config /dev/null\nout {\"state\": \"ready\"}\nframes 8 " + files.file("frames").string() +
                 "\nout {\"state\": \"live\"}\ndrain\n");
    driver.start("wss://m", kToken, {{"en", "system"}}, {"en"}, -42, 6);
    ASSERT_TRUE(eventually([&] { return driver.state() == "ready"; }));
    std::vector<float> small(16, 0.25f);
    Channel few[] = {{48000, 16, small.data()}, {48000, 16, small.data()}};
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) driver.send(few);
    EXPECT_TRUE(eventually([&] { return driver.state() == "live"; })) << driver.state();
    EXPECT_EQ(files.read("frames").size(), 8u * (20 + 2 * 16 * 4));
    // Unless the machine was too slow to tell, the old engine was still frozen meanwhile.
    if (std::chrono::steady_clock::now() - stopping < std::chrono::milliseconds(1500)) {
        EXPECT_EQ(children()[frozen], 'T');
    }

    // The frozen engine was killed after the bound and reaped: only the new one is left.
    EXPECT_TRUE(eventually([&] { return children().count(frozen) == 0; }));
    driver.stop();
    EXPECT_TRUE(eventually([&] { return children().empty(); }));
}

} // namespace
} // namespace qv
