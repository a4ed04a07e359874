// The console's driver takes the real engine to "live" in a room of the local media stack: the
// configuration line carries a real token, and the frames written from "ready" on reach the room.
// Skipped when the stack is not running (scripts/test starts it).
#include "link/ExternalPublisher.h"

#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

using Channel = ExternalPublisher::Channel;
using testing::eventually;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A room token from the media-token tool with the stack's credentials.
std::string mintToken(const std::string& room) {
    std::string command = std::string(QV_MEDIA_TOKEN) + " --credentials " + QV_MEDIA_CREDENTIALS + " --room " +
                          room + " --identity distribution-" + room + " --valid-for 120";
    std::string token;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out)) token += buffer;
        ::pclose(out);
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return token;
}

TEST(ExternalPublisherLive, FramesFromReadyOnTakeTheEngineLive) {
    if (env("QV_MEDIA_STACK").empty()) GTEST_SKIP() << "media stack not running";
    // The engine inherits the console's environment: this is how it trusts the stack's authority.
    ::setenv("SSL_CERT_FILE", env("QV_MEDIA_CA").c_str(), 1);
    std::string room = "driver-live-" + std::to_string(::getpid());
    std::string token = mintToken(room);
    ASSERT_FALSE(token.empty());

    ExternalPublisher publisher{QV_ENGINE_RESOURCES};
    publisher.start(env("QV_MEDIA_URL"), token, {{"en", "system"}, {"fr", "quorvel"}}, {"en", "fr"}, -42, 6);
    ASSERT_TRUE(eventually([&] { return publisher.state() == "ready"; }, std::chrono::seconds(30)))
        << publisher.state();

    // Capture's pace: one 10 ms delivery of floor, en and fr at a time, as the capture queue would.
    std::atomic<bool> feeding{true};
    std::thread capture([&] {
        std::vector<float> floor(480), en(480), fr(480);
        for (std::uint32_t n = 0; feeding; ++n) {
            for (std::size_t i = 0; i < 480; ++i) {
                double t = double(n * 480 + i) / 48000;
                floor[i] = float(0.1 * std::sin(2 * M_PI * 440 * t));
                en[i] = float(0.1 * std::sin(2 * M_PI * 700 * t));
                fr[i] = float(0.1 * std::sin(2 * M_PI * 1000 * t));
            }
            Channel channels[] = {{48000, 480, floor.data()}, {48000, 480, en.data()}, {48000, 480, fr.data()}};
            publisher.send(channels);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    bool live = eventually([&] { return publisher.state() == "live" || publisher.state() == "error"; },
                           std::chrono::seconds(30));
    std::string reached = publisher.state();
    feeding = false;
    capture.join();
    EXPECT_TRUE(live);
    EXPECT_EQ(reached, "live");
    publisher.stop();
    EXPECT_EQ(publisher.state(), "stopped");
}

} // namespace
} // namespace qv
