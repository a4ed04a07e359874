// The real LiveKit core, loaded from beside this program: sources, tracks and refused joins on loopback.
#include "platform/room/LiveKitClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Waits for a completion; the bound only keeps a broken core from hanging the suite.
template <class T> struct Waiter {
    // Each Waiter backs exactly one completion: `completion()` moves this promise out, and the
    // future is taken first in the member initialiser, so it stays readable after the move.
    std::promise<MediaResult<T>> promise;
    std::future<MediaResult<T>> future = promise.get_future();
    Completion<T> completion() {
        // Shared ownership lets the returned callable be copied freely while all copies still set
        // the same single promise.
        auto p = std::make_shared<std::promise<MediaResult<T>>>(std::move(promise));
        return [p](MediaResult<T> r) { p->set_value(std::move(r)); };
    }
    MediaResult<T> get() {
        // After 30 seconds the wait throws, and gtest reports the uncaught exception as a failure
        // of the running test instead of blocking forever.
        if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no completion");
        return future.get();
    }
};

// `sin_port` stays zero from the value initialisation, so the kernel picks a free loopback port.
// The function returns -1 when bind or listen fails.
int listenOnLoopback() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Without SO_REUSEADDR, a port just closed by an earlier test could still be held in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The kernel-chosen port is read back with getsockname and converted from network byte order.
int portOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Answers every request with one fixed HTTP status line, as a server refusing the WebSocket upgrade.
class RefusingServer {
public:
    // `fd_` is declared after `status_` and before `port_`, so the socket exists before `portOf`
    // runs. The thread starts last, after every field it reads is set.
    explicit RefusingServer(std::string status) : status_(std::move(status)), fd_(listenOnLoopback()) {
        port_ = portOf(fd_);
        thread_ = std::thread([this] { serve(); });
    }
    // `stop_` is set first. `shutdown` then wakes the `accept` blocked in `serve`, so it returns
    // negative and the loop ends before `join` is called.
    ~RefusingServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    // Connections are served one at a time. The request is read until the blank line ending the
    // headers, or until EOF, an error or the receive timeout; only then is it counted and
    // answered.
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            // The two-second receive timeout stops a client that never finishes its headers from
            // stalling the loop.
            timeval tv{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, std::size_t(n));
            }
            ++requests_;
            // Content-Length 13 is the byte length of the body "invalid token".
            std::string answer = "HTTP/1.1 " + status_ + "\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
                                 "Connection: close\r\n\r\ninvalid token";
            ssize_t ignored = write(c, answer.data(), answer.size());
            (void)ignored;
            close(c);
        }
    }

    std::string status_;
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic, because the test thread reads the count while the serve thread increments it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Each source gets a mono 10 ms frame at 48 kHz. After `close`, a second frame must be refused.
// The five-second bound covers all three rounds together.
TEST(LiveKitCore, LoadsAndThreeNativeSourcesEachTakeATenMillisecondFrame) {
    auto client = makeLiveKitEngineClient();
    // 480 samples = 48000 Hz × 0.01 s for one channel.
    std::vector<std::int16_t> silence(480, 0);
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        auto source = client->createAudioSource({});
        Waiter<void> w;
        source->captureFrame(silence, 48000, 1, w.completion());
        auto r = w.get();
        EXPECT_TRUE(r.ok()) << (r.error() ? r.error()->message() : "");
        source->close();
        Waiter<void> refused;
        source->captureFrame(silence, 48000, 1, refused.completion());
        EXPECT_FALSE(refused.get().ok()) << "a closed source takes nothing";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(LiveKitCore, AFrameOfAnotherRateIsRefused) {
    auto client = makeLiveKitEngineClient();
    auto source = client->createAudioSource({});
    // 441 samples is also 10 ms, but at 44100 Hz; the test expects the source to refuse this rate.
    std::vector<std::int16_t> frame(441, 0);
    Waiter<void> w;
    source->captureFrame(frame, 44100, 1, w.completion());
    EXPECT_FALSE(w.get().ok());
}

TEST(LiveKitCore, AJoinToAClosedLoopbackPortFailsAsARecoverableNetworkError) {
    // A free port is found by binding, then closed at once, so the connect below meets a refused
    // connection rather than a timeout.
    int fd = listenOnLoopback();
    int port = portOf(fd);
    close(fd); // nothing listens there now
    auto client = makeLiveKitRoomClient();
    ASSERT_FALSE(client->prepareApplicationAudio());
    auto room = client->createRoom({});
    Waiter<void> w;
    auto started = std::chrono::steady_clock::now();
    room->connect("ws://127.0.0.1:" + std::to_string(port), "token", ConnectOptions{}, w.completion());
    auto r = w.get();
    ASSERT_TRUE(r.error());
    // A refused TCP connection is expected to map to the `network` kind, which the test's name
    // calls recoverable.
    EXPECT_EQ(r.error()->kind(), MediaErrorKind::network) << r.error()->message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(room->connectionState(), ConnectionState::disconnected);
    Waiter<void> left;
    room->disconnect(left.completion());
    // A disconnect on a room whose join failed must still complete, and succeed.
    EXPECT_TRUE(left.get().ok()) << "leaving a room never joined completes at once";
}

TEST(LiveKitCore, ARefusedUpgradeMapsToAKindThatEndsTheLink) {
    struct Row {
        const char* status;
        MediaErrorKind kind;
    } rows[] = {{"401 Unauthorized", MediaErrorKind::validation},
                {"403 Forbidden", MediaErrorKind::insufficientPermissions}};
    auto client = makeLiveKitRoomClient();
    // A fresh server per row keeps the request counts apart. Each status line must map to the kind
    // in its row.
    for (const auto& row : rows) {
        RefusingServer server(row.status);
        auto room = client->createRoom({});
        Waiter<void> w;
        room->connect("ws://127.0.0.1:" + std::to_string(server.port()), "token", ConnectOptions{}, w.completion());
        auto r = w.get();
        ASSERT_TRUE(r.error()) << row.status;
        EXPECT_EQ(r.error()->kind(), row.kind) << r.error()->message();
        // At least one counted request shows the core really reached the server, so the error came
        // from the refusal and not from a failed connection.
        EXPECT_GE(server.requests(), 1);
    }
}

TEST(LiveKitCore, ConsoleTracksAreMadeWithoutAServerAndTakeFrames) {
    auto client = makeLiveKitRoomClient();
    auto room = client->createRoom({});
    Waiter<std::shared_ptr<LocalAudioTrack>> audio;
    room->createAudioTrack("floor-audio", AudioCaptureOptions{}, audio.completion());
    auto a = audio.get();
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value()->name(), "floor-audio");
    std::vector<float> floor(960, 0.1f);
    // 960 samples at 48 kHz is 20 ms of mono audio.
    client->applicationAudio().push(floor.data(), floor.size(), 48000); // not published: dropped quietly

    Waiter<std::shared_ptr<LocalVideoTrack>> video;
    room->createVideoTrack("floor-video", VideoTrackOptions{}, video.completion());
    auto v = video.get();
    ASSERT_TRUE(v.ok());
    auto capturer = v.value()->capturer();
    ASSERT_TRUE(capturer);
    // An NV12 1080p frame: a full-size Y plane and an interleaved UV plane at half height, filled
    // with limited-range black (Y 16, UV 128).
    std::vector<std::uint8_t> y(1920 * 1080, 16), uv(1920 * 540, 128);
    VideoFrameView frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.planes[0] = y.data();
    frame.planes[1] = uv.data();
    frame.strides[0] = 1920;
    frame.strides[1] = 1920;
    for (int i = 0; i < 3; ++i) {
        // 33333 µs apart, which spaces the frames at about 30 per second.
        frame.timestampUs = i * 33333;
        capturer->capture(frame);
    }
    EXPECT_FALSE(v.value()->statistics()) << "no statistics before the first fetch";
    Waiter<void> published;
    room->publishVideo(v.value(), VideoPublishOptions{}, published.completion());
    // The track was made without joining, so publishing it must fail with `stateMismatch`.
    EXPECT_EQ(published.get().error()->kind(), MediaErrorKind::stateMismatch) << "not joined";
}

} // namespace
} // namespace qv
