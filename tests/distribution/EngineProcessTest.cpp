// The engine as a real child process over real pipes: only its status lines and exit status are seen.
#include "core/protocol/EngineProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

// The exact status lines the engine writes, each ending in a line feed; the tests compare output
// against them byte for byte.
const std::string kReady = "{\"state\": \"ready\"}\n";
const std::string kLive = "{\"state\": \"live\"}\n";
const std::string kError = "{\"state\": \"error\"}\n";
const std::string kPass = "PASS: bundled native RTC and three independent audio sources\n";

// Runs a program with its standard input and output on pipes and its standard error discarded. The
// destructor closes both pipes, then kills with SIGKILL and reaps any child not already reaped by
// `finish`, so a failed assertion leaves no process behind.
struct Child {
    pid_t pid = -1;
    int in = -1;  // the engine's standard input
    int out = -1; // the engine's standard output
    std::string output;

    Child(const std::string& program, std::vector<std::string> args) {
        int inPipe[2], outPipe[2];
        // Both pipes close on exec; only the copies on 0 and 1 made by `dup2` survive it. The
        // input pipe is then enlarged to 1 MiB so a 70000-byte line fits without the test blocking
        // on an engine that has stopped reading.
        EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
        ::fcntl(inPipe[1], F_SETPIPE_SZ, 1 << 20);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(inPipe[0], 0);
            ::dup2(outPipe[1], 1);
            // Standard error goes to /dev/null, so `output` holds nothing but the status lines on
            // standard output.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            // `argv[0]` is the program path, followed by `args` in order and the terminating null
            // pointer `execv` needs.
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            // Reached only if `execv` fails; the test then sees exit status 127 instead of the
            // engine's own.
            _exit(127);
        }
        ::close(inPipe[0]);
        ::close(outPipe[1]);
        in = inPipe[1];
        out = outPipe[0];
    }
    ~Child() {
        closeInput();
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Loops over partial writes; a failed write stops quietly, leaving the exit status and output
    // to tell what happened.
    void write(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            auto w = ::write(in, bytes.data() + at, bytes.size() - at);
            if (w <= 0) return; // the engine may have gone already
            at += std::size_t(w);
        }
    }
    // Closing standard input is how the engine sees the end of its input; `in` is set to -1 so a
    // second call, as from the destructor, closes nothing.
    void closeInput() {
        if (in >= 0) ::close(in);
        in = -1;
    }
    // Reads until the output holds `text` or ends; false when neither happens within the deadline.
    bool readUntil(const std::string& text, std::chrono::seconds within = std::chrono::seconds(30)) {
        // Each `poll` waits only for the time left; a timeout or an interrupted `poll` loops back
        // to check the deadline, and a read of 0 means the engine closed its output.
        auto deadline = std::chrono::steady_clock::now() + within;
        while (output.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            auto r = ::read(out, buf, sizeof buf);
            if (r <= 0) return false;
            output.append(buf, std::size_t(r));
        }
        return true;
    }
    // Everything until the end of output, then the exit status.
    int finish(std::chrono::seconds within = std::chrono::seconds(30)) {
        // No status line contains a NUL, so this reads until end of output or the deadline; then
        // `waitpid` blocks until the child has exited.
        readUntil(std::string(1, '\0'), within); // never present: reads to the end
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Marks the child as reaped so the destructor neither kills nor waits for it again.
        pid = -1;
        return status;
    }
};

std::string fakeEngine() { return QV_FAKE_ENGINE; }

// Two languages and threshold -42; tests vary the address and hold, e.g. hold 15.5 for a refusal.
std::string config(const std::string& url = "wss://media.example", double hold = 6) {
    return protocol::encodeConfigLine(url, "token", {{"it", "quorvel"}, {"en", "system"}}, -42, hold);
}

// Builds `count` frames of `n` samples on each of 3 channels, every sample 0.1; the three row
// pointers share one buffer. With the defaults each frame is 480 samples at 48000 Hz, 10 ms.
std::string frames(int count, std::uint32_t n = 480, std::uint32_t rate = 48000) {
    std::vector<std::uint8_t> out;
    std::vector<float> row(n, 0.1f);
    const float* rows[] = {row.data(), row.data(), row.data()};
    for (int i = 0; i < count; ++i) protocol::appendFrame(out, {rate, n, 3, -42.0f, 6.0f}, rows);
    return {out.begin(), out.end()};
}

// Whether the process's main thread has blocked the interrupt signal (it then reads it on its own terms).
bool interruptBlocked(pid_t pid) {
    // SigBlk is a hexadecimal mask whose bit SIGINT − 1 is set while SIGINT is blocked; the test
    // waits for it before sending the signal, so the engine receives SIGINT only once it is
    // blocked.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    // Also false when the file cannot be read, e.g. once the process is gone.
    return false;
}

// False for a child killed by a signal, whatever `code` is.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The engine binaries under test: the scripted one always, the product one when it was built.
std::vector<std::string> engines() {
    std::vector<std::string> out{fakeEngine()};
#ifdef QV_REAL_ENGINE
    out.push_back(QV_REAL_ENGINE);
#endif
    return out;
}

} // namespace

// For every engine and refused input, the output must be exactly the error line with exit status
// 1, and the loopback listener must have no pending connection.
TEST(EngineProcess, RefusedConfigurationPrintsOnlyError) {
    // A loopback listener named in the address: a refused configuration never contacts it.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // Bound to port 0, so the kernel picks a free port; `getsockname` reads it back for the
    // address.
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::string longLine = config(url);
    longLine.insert(longLine.size() - 2, 70000, ' '); // valid JSON, but its line feed lies too far
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"not JSON", "hello\n"},
        {"hold out of range", config(url, 15.5)},
        {"host not allowed", config("ws://example.com")},
        {"line too long", longLine + frames(2)},
        {"end of input before the line feed", "{\"url\": "},
        {"nothing at all", ""},
    };
    for (const auto& engine : engines())
        for (const auto& c : cases) {
            SCOPED_TRACE(engine + ": " + c.what);
            Child child(engine, {});
            child.write(c.input);
            // Closing input right after writing gives end of input, which the "nothing at all" and
            // truncated-line cases depend on.
            child.closeInput();
            int status = child.finish();
            EXPECT_EQ(child.output, kError);
            EXPECT_TRUE(exitedWith(status, 1));
            // The listener is non-blocking, so `accept` returns at once with an error when no
            // connection is pending.
            EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the room was contacted";
        }
    ::close(listener);
}

TEST(EngineProcess, FramingErrorsEndWithError) {
    std::string badHeader;
    {
        // A header announcing 8193 samples per channel, used as a broken end that must close the
        // run with the error line.
        auto h = protocol::encodeHeader({48000, 8193, 3, -42.0f, 6.0f});
        badHeader.assign(h.begin(), h.end());
    }
    // Good frames first (once "live" is seen), then the broken end; frames queued when the reader stops
    // are not processed, so the end comes only after "live".
    struct Case {
        const char* what;
        std::string frames, end;
    } cases[] = {
        {"end of input right after the line", "", ""},
        {"end of input inside a header", frames(3), frames(1).substr(0, 10)},
        {"end of input inside samples", frames(3), frames(1).substr(0, 100)},
        {"bad header after good frames", frames(3), badHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child(fakeEngine(), {});
        child.write(config());
        ASSERT_TRUE(child.readUntil(kReady));
        // Frames written once "ready" is seen, as the console does, after the engine has armed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // "live" is expected only when good frames were written; the first case writes none and
        // checks that "live" never appears.
        const bool live = !c.frames.empty();
        child.write(c.frames);
        if (live) {
            ASSERT_TRUE(child.readUntil(kLive));
        }
        child.write(c.end);
        child.closeInput();
        int status = child.finish();
        EXPECT_TRUE(exitedWith(status, 1));
        ASSERT_GE(child.output.size(), kError.size());
        // The output starts with "ready", ends with "error", and holds "live" in between exactly
        // when frames were sent.
        EXPECT_EQ(child.output.substr(0, kReady.size()), kReady);
        EXPECT_EQ(child.output.substr(child.output.size() - kError.size()), kError);
        EXPECT_EQ(child.output.find(kLive) != std::string::npos, live);
    }
}

TEST(EngineProcess, LivePathThroughPipes) {
    Child child(fakeEngine(), {});
    child.write(config());
    ASSERT_TRUE(child.readUntil(kReady));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Paced like the console: a burst beyond the queue's 8 frames after arming would end the run.
    for (int i = 0; i < 20; ++i) {
        child.write(frames(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(child.readUntil(kLive));
    // The audience value is itself JSON carried in a string, hence the double escaping: total 0
    // and no languages.
    ASSERT_TRUE(child.readUntil("{\"audience\": \"{\\\"total\\\": 0, \\\"byLanguage\\\": {}}\"}\n"));
    child.closeInput();
    // End of input ends even a live run with exit status 1.
    EXPECT_TRUE(exitedWith(child.finish(), 1));
    // The first and last "live" both sit right after "ready": it comes directly after ready, and
    // only once.
    EXPECT_EQ(child.output.find(kLive), kReady.size());
    EXPECT_EQ(child.output.rfind(kLive), kReady.size()) << "live only once";
}

TEST(EngineProcess, TerminationSignalEndsAtOnceWithoutALine) {
    // `--fake-connect=hold` keeps the engine connecting after "ready", so the signal arrives
    // mid-connect.
    Child child(fakeEngine(), {"--fake-connect=hold"});
    child.write(config());
    ASSERT_TRUE(child.readUntil(kReady));
    ::kill(child.pid, SIGTERM);
    int status = child.finish();
    // Killed by SIGTERM itself rather than exiting, with nothing written after "ready".
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(child.output, kReady);
}

TEST(EngineProcess, InterruptSignalCleansUpAndPrintsError) {
    {
        SCOPED_TRACE("after ready, while connecting");
        Child child(fakeEngine(), {"--fake-connect=hold"});
        child.write(config());
        ASSERT_TRUE(child.readUntil(kReady));
        ::kill(child.pid, SIGINT);
        int status = child.finish();
        EXPECT_TRUE(exitedWith(status, 1));
        EXPECT_EQ(child.output, kReady + kError);
    }
    {
        SCOPED_TRACE("while waiting for the configuration");
        Child child(fakeEngine(), {});
        // Polls every 10 ms for up to 1000 rounds, about 10 s, until the engine has blocked
        // SIGINT.
        for (int i = 0; i < 1000 && !interruptBlocked(child.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(interruptBlocked(child.pid));
        ::kill(child.pid, SIGINT);
        int status = child.finish();
        EXPECT_TRUE(exitedWith(status, 1));
        EXPECT_EQ(child.output, kError);
    }
}

TEST(EngineProcess, SelfTestPrintsOnlyItsPassLine) {
    for (const auto& engine : engines()) {
        SCOPED_TRACE(engine);
        // With no input written, the self-test must exit with status 0 and print only its pass
        // line.
        Child child(engine, {"--self-test"});
        // Standard input stays open and untouched.
        int status = child.finish();
        EXPECT_TRUE(exitedWith(status, 0));
        EXPECT_EQ(child.output, kPass);
    }
}

#ifdef QV_REAL_ENGINE
TEST(EngineProcess, RefusedConnectionPrintsReadyThenError) {
    // A loopback port with nothing listening.
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 then closing the socket yields a loopback port with nothing listening, so
    // a connection attempt there is refused.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);

    Child child(QV_REAL_ENGINE, {});
    child.write(config("ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))));
    // A longer limit than the default 30 s, to leave the engine's own connect time to run out.
    int status = child.finish(std::chrono::seconds(40));
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_EQ(child.output, kReady + kError);
}
#endif
