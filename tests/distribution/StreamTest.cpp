/*
 * Tests for the engine's input side over real pipes: the reader that takes a line and then frames,
 * frame decoding and its limits, the frame reader's queueing before and after arming, and the
 * diagnostic writer. Each test writes bytes made by protocol::appendFrame or encodeHeader into one
 * end of a pipe. It reads them back through InputStream, readFrame or readFrames on the other end.
 * Failures are expected as EngineFailure, which the throws helper catches. Several tests leave a
 * write end open on purpose, so a reader that reads too far waits instead of passing.
 */
#include "core/protocol/EngineProtocol.h"
#include "distribution/EngineConfig.h"
#include "distribution/FrameReader.h"
#include "distribution/StatusOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace qv;

namespace {
// A real pipe whose write end the test fills, then closes.
struct Pipe {
    // fds[0] is the read end and fds[1] the write end. closeWrite sets fds[1] to -1, so the
    // destructor never closes the write end twice.
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds[0]);
        closeWrite();
    }
    void write(const std::string& s) { write(s.data(), s.size()); }
    // Loops until all n bytes are in, since a pipe write can be partial. A failed write stops the
    // loop, because ASSERT_GT returns from this function. Large payloads block until the reader
    // drains them, which is why most tests write from a second thread.
    void write(const void* p, std::size_t n) {
        auto* b = static_cast<const char*>(p);
        while (n > 0) {
            auto w = ::write(fds[1], b, n);
            ASSERT_GT(w, 0);
            b += w;
            n -= std::size_t(w);
        }
    }
    void closeWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// Each sample is base + channel + k/1024, so any value read back shows where it came from. For
// example, channel 2 at index 1 with base 0 is 2 + 1/1024.
std::vector<std::uint8_t> frame(protocol::FrameHeader h, float base = 0.0f) {
    std::vector<std::vector<float>> rows(h.channelCount, std::vector<float>(h.frameCount));
    std::vector<const float*> ptrs;
    for (std::uint32_t c = 0; c < h.channelCount; ++c) {
        for (std::uint32_t k = 0; k < h.frameCount; ++k) rows[c][k] = base + float(c) + float(k) / 1024.0f;
        ptrs.push_back(rows[c].data());
    }
    std::vector<std::uint8_t> out;
    protocol::appendFrame(out, h, ptrs.data());
    return out;
}

// Only EngineFailure counts as a throw. Any other exception propagates and fails the test.
bool throws(const std::function<void()>& f) {
    try {
        f();
        return false;
    } catch (const EngineFailure&) {
        return true;
    }
}
} // namespace

TEST(EngineStream, LineThenFramesBackToBack) {
    Pipe pipe;
    std::thread writer([&] {
        std::string bytes = "{\"a\": 1}\n";
        // The header fields are read back in order below: frame count second, then channel count,
        // threshold and hold.
        auto f1 = frame({48000, 480, 3, -42, 6}, 0.0f), f2 = frame({48000, 8192, 3, -30, 3}, 0.5f);
        bytes.append(f1.begin(), f1.end());
        bytes.append(f2.begin(), f2.end());
        pipe.write(bytes); // one write: the line reader must leave the frames in place
        pipe.closeWrite();
    });
    InputStream in(pipe.fds[0]);
    EXPECT_EQ(in.readLine(protocol::kConfigLineLimit), std::optional<std::string>("{\"a\": 1}"));
    Frame f;
    readFrame(in, 3, f);
    EXPECT_EQ(f.frameCount, 480u);
    EXPECT_EQ(f.channel(2)[1], 2.0f + 1.0f / 1024.0f);
    readFrame(in, 3, f);
    EXPECT_EQ(f.frameCount, 8192u);
    EXPECT_EQ(f.threshold, -30.0f);
    EXPECT_EQ(f.hold, 3.0f);
    EXPECT_EQ(f.channel(1)[8191], 0.5f + 1.0f + 8191.0f / 1024.0f);
    EXPECT_TRUE(throws([&] { readFrame(in, 3, f); })) << "end of input between frames";
    writer.join();
}

TEST(EngineStream, LineLimitCountsTheLineFeed) {
    struct Case {
        std::size_t jsonBytes;
        bool accepted;
    } cases[] = {{65535, true}, {65536, false}, {70000, false}};
    for (const auto& c : cases) {
        Pipe pipe;
        std::string line(c.jsonBytes, ' ');
        line += "\nrest";
        std::thread writer([&] {
            pipe.write(line);
            pipe.closeWrite();
        });
        InputStream in(pipe.fds[0]);
        auto got = in.readLine(protocol::kConfigLineLimit);
        EXPECT_EQ(got.has_value(), c.accepted) << c.jsonBytes;
        // An accepted line must leave the bytes after its feed unread in the stream.
        if (got) {
            char rest[4];
            in.exact(rest, 4);
            EXPECT_EQ(std::string(rest, 4), "rest");
        }
        writer.join();
    }
}

TEST(EngineStream, EndOfInputAnywhereFails) {
    auto f = frame({48000, 480, 3, -42, 6});
    struct Case {
        std::size_t bytes;
        const char* what;
    } cases[] = {{0, "before the line"}, {5, "inside the line"}, {8 + 10, "inside a header"}, {8 + 20 + 100, "inside samples"}};
    for (const auto& c : cases) {
        Pipe pipe;
        std::string all = "{\"a\":1}\n" + std::string(f.begin(), f.end());
        pipe.write(all.data(), c.bytes);
        pipe.closeWrite();
        InputStream in(pipe.fds[0]);
        Frame out;
        EXPECT_TRUE(throws([&] {
            // If readLine returned an empty optional at end of input, the lambda would not throw
            // and the case would fail. So end of input before or inside the line must raise
            // EngineFailure.
            if (!in.readLine(protocol::kConfigLineLimit)) return;
            readFrame(in, 3, out);
        })) << c.what;
    }
}

TEST(EngineStream, BadHeaderIsRefusedBeforeItsSamples) {
    Pipe pipe;
    // 8193 frames is one more than the 8192 that the first test reads back successfully.
    auto bad = protocol::encodeHeader({48000, 8193, 3, -42, 6});
    pipe.write(bad.data(), bad.size());
    // The write end stays open. If readFrame went on to read samples after the header, it would
    // swallow MARK and then wait.
    pipe.write("MARK"); // would be samples; must stay unread
    InputStream in(pipe.fds[0]);
    Frame f;
    EXPECT_TRUE(throws([&] { readFrame(in, 3, f); }));
    char mark[4];
    in.exact(mark, 4);
    EXPECT_EQ(std::string(mark, 4), "MARK");
}

TEST(EngineStream, InterruptionEndsAWaitingRead) {
    Pipe input, wake;
    // The second descriptor is a wake pipe. The input pipe stays open and empty, so only the byte
    // on the wake pipe can end the read, and it must end by throwing.
    InputStream in(input.fds[0], wake.fds[0]);
    std::thread t([&] { wake.write("x"); });
    EXPECT_TRUE(throws([&] { in.readLine(protocol::kConfigLineLimit); }));
    t.join();
}

TEST(EngineReader, DropsOldestBeforeArmingAndDiesWhenFullAfter) {
    Pipe pipe;
    std::string bytes;
    for (int i = 0; i < 12; ++i) {
        auto f = frame({48000, 4, 2, -42, 6}, float(i) * 10);
        bytes.append(f.begin(), f.end());
    }
    pipe.write(bytes);
    pipe.closeWrite();
    InputStream in(pipe.fds[0]);
    FrameQueue queue;
    OneWayFlag dead, armed;
    // Unarmed, a full queue of 8 loses its oldest frame for each new one. Of 12 frames with bases
    // 0 to 110, frames 0 to 3 are dropped, leaving base 40 at the front, and end of input then
    // sets dead.
    readFrames(in, 2, queue, dead, armed);
    EXPECT_TRUE(dead.isSet());
    ASSERT_EQ(queue.size(), 8u);
    EXPECT_EQ(queue.tryTake()->channel(0)[0], 40.0f) << "the four oldest were dropped";

    Pipe after;
    bytes.clear();
    for (int i = 0; i < 9; ++i) {
        auto f = frame({48000, 4, 2, -42, 6}, float(i));
        bytes.append(f.begin(), f.end());
    }
    after.write(bytes);
    after.write("never read"); // the reader stops at the full queue, before this
    InputStream in2(after.fds[0]);
    FrameQueue queue2;
    OneWayFlag dead2, armed2;
    armed2.set();
    // Armed, the ninth frame finds the queue full, so the reader sets dead and stops with frames 0
    // to 7 kept. The write end is left open, so reading on would block rather than pass.
    readFrames(in2, 2, queue2, dead2, armed2);
    EXPECT_TRUE(dead2.isSet());
    EXPECT_EQ(queue2.size(), 8u);
    EXPECT_EQ(queue2.tryTake()->channel(0)[0], 0.0f);
}

TEST(EngineReader, AQueueEmptiedAndArmedWhileTheReaderFindsItFullTakesTheFrame) {
    // The main loop makes room in a full queue and arms while the reader's put is under way: the reader
    // must see that room, never a "full queue after arming". Many trials, each a fresh queue and flag,
    // with the main side's step at a different moment each time.
    constexpr int kTrials = 5000;
    // trial hands trial i to the reader and done hands it back, so both threads work on the same
    // queue and flag one trial at a time. spin only burns time.
    std::atomic<int> trial{-1}, done{-1}, spin{0};
    std::vector<std::unique_ptr<FrameQueue>> queues;
    std::vector<std::unique_ptr<OneWayFlag>> flags;
    for (int i = 0; i < kTrials; ++i) {
        queues.push_back(std::make_unique<FrameQueue>());
        flags.push_back(std::make_unique<OneWayFlag>());
        // Each queue is filled to kCapacity, so every offer starts against a full queue.
        for (std::size_t k = 0; k < FrameQueue::kCapacity; ++k) queues.back()->tryPut(Frame{});
    }
    int refused = 0;
    std::thread reader([&] {
        for (int i = 0; i < kTrials; ++i) {
            while (trial.load(std::memory_order_acquire) < i) std::this_thread::yield();
            if (!offerFrame(*queues[i], Frame{}, *flags[i])) ++refused;
            done.store(i, std::memory_order_release);
        }
    });
    for (int i = 0; i < kTrials; ++i) {
        trial.store(i, std::memory_order_release);
        // The delay varies per trial, so the take and the arming land at different points inside
        // the reader's offerFrame. For example, trial 1 spins 7919 % 200 = 119 times.
        for (int d = (i * 7919) % 200; d > 0; --d) spin.fetch_add(1, std::memory_order_relaxed);
        // Room is made before arming, so by the time the flag reads as set, the queue already has
        // space. Any refusal counts as a failure.
        queues[i]->tryTake();
        flags[i]->set();
        while (done.load(std::memory_order_acquire) < i) std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(refused, 0);
}

TEST(EngineLog, ALineGoesInWholeAndAFullPipeNeverHoldsTheLoop) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    writeDiagnostic(fds[1], "dropped 10.0 ms\n");
    char got[64] = {};
    // One read of up to 64 bytes must return all 16 bytes, so the line went in whole.
    ASSERT_EQ(::read(fds[0], got, sizeof got), 16);
    EXPECT_STREQ(got, "dropped 10.0 ms\n");

    // Nobody reads: fill the pipe, then the line is left out at once instead of waiting.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0); // blocking again, as standard error is
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        writeDiagnostic(fds[1], "dropped 10.0 ms\n");
        returned = true;
    });
    // Allows about one second (200 waits of 5 ms) for writeDiagnostic to give up on the full pipe
    // and return.
    for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned);
    ::close(fds[0]); // frees a writer that did block, so the test itself ends
    writer.join();
    ::close(fds[1]);
}
