// The driver with the real distribution engine over real pipes. The engine never reaches a room here:
// it either refuses its configuration or fails to connect to a closed loopback port.
#include "link/ExternalPublisher.h"

#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

using Channel = ExternalPublisher::Channel;
using testing::eventually;

// A loopback port that nothing listens on: bound once to learn a free number, then closed.
int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// The distinct states the driver passes through until it reaches `last`, polled on this thread.
std::vector<std::string> statesUntil(const ExternalPublisher& publisher, const std::string& last,
                                     const std::function<void(const std::string&)>& onState = {}) {
    std::vector<std::string> seen;
    eventually([&] {
        std::string state = publisher.state();
        if (seen.empty() || seen.back() != state) {
            seen.push_back(state);
            if (onState) onState(state);
        }
        return state == last;
    });
    return seen;
}

TEST(ExternalPublisherEngine, ARefusedConfigurationGivesError) {
    ExternalPublisher publisher{QV_ENGINE_RESOURCES};
    // -10 dBFS lies outside the engine's threshold range.
    publisher.start("ws://127.0.0.1:" + std::to_string(closedPort()), "token", {{"en", "system"}}, {"en"}, -10, 6);
    auto seen = statesUntil(publisher, "error");
    EXPECT_EQ(seen.back(), "error");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ready"), 0);
    publisher.stop();
}

TEST(ExternalPublisherEngine, AClosedLoopbackPortGoesStartingThenReadyThenError) {
    ExternalPublisher publisher{QV_ENGINE_RESOURCES};
    publisher.start("ws://127.0.0.1:" + std::to_string(closedPort()), "token", {{"en", "system"}, {"fr", "dry"}},
                    {"en", "fr"}, -42, 6);
    std::vector<float> block(480, 0.01f);
    Channel channels[] = {{48000, 480, block.data()}, {48000, 480, block.data()}, {48000, 480, block.data()}};
    int sent = 0;
    auto seen = statesUntil(publisher, "error", [&](const std::string& state) {
        if (state == "ready")
            for (; sent < 4; ++sent) publisher.send(channels); // frames flow from "ready" on
    });
    // "starting" may already be over when the first poll comes; "ready" lasts the connection attempt.
    if (!seen.empty() && seen.front() == "starting") seen.erase(seen.begin());
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "error"}));
    EXPECT_EQ(sent, 4);
    publisher.stop();
    EXPECT_EQ(publisher.state(), "stopped");
}

} // namespace
} // namespace qv
