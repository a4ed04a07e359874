// Input capture on the private JACK server (dummy driver, 8 in / 8 out).
#include "JackProbe.h"
#include "audio/AudioFailure.h"
#include "audio/InputCapture.h"
#include "core/VirtualExecutor.h"
#include "platform/audio/JackCaptureHardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::JackProbe;
using test::jackPrefix;

// Fixture that hands a JACK capture hardware, named with a per-run prefix, to InputCapture, with a
// VirtualExecutor driving the coroutine that starts it.
struct CaptureJackTest : ::testing::Test {
    std::string inputs = jackPrefix() + "-in";
    JackCaptureHardware hw{inputs};
    VirtualExecutor ex;
    InputCapture capture{hw};

    // Spawns the start coroutine and alternates executor runs with an empty task on the capture
    // queue, for up to 100 rounds. It returns an empty string on success, the AudioFailure message
    // on refusal, or "pending" if start never finished.
    std::string start(int channel, std::vector<int> external = {}) {
        std::string failure = "pending";
        spawn(ex, [&, channel, external]() -> Task<void> {
            try {
                co_await capture.start("jack:system", channel, external);
                failure = "";
            } catch (const AudioFailure& f) {
                failure = f.message();
            }
        });
        for (int i = 0; i < 100 && failure == "pending"; ++i) {
            ex.runUntilIdle();
            capture.queue().sync([] {});
        }
        ex.runUntilIdle();
        return failure;
    }

    // The capture client's input port of channel k (1-based).
    std::string capturePort(jack_client_t* c, int k) {
        // Matches any client name beginning with the inputs prefix that has a port in_k, then
        // takes the first match and frees the list with jack_free.
        const std::string pattern = "^" + inputs + "[^:]*:in_" + std::to_string(k) + "$";
        const char** names = jack_get_ports(c, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        std::string name = names && names[0] ? names[0] : "";
        if (names)
            jack_free(names);
        return name;
    }

    // Polls every 5 ms for up to 2000 tries, about 10 s, and returns the final result of done.
    template <class Pred> bool waitUntil(Pred done) {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(5ms);
        return done();
    }
};

TEST_F(CaptureJackTest, FloorChannelArrivesAsMonoBuffersAndIsMetered) {
    std::mutex m;
    std::vector<PcmBuffer> got;
    // The sink may be called off the test thread, so buffers are stored under the mutex.
    capture.setSink([&](const PcmBuffer& b) {
        std::lock_guard g(m);
        got.push_back(b);
    });
    ASSERT_EQ(start(2), "");

    // 1 kHz at −20 dBFS into channel 2; 48 samples per period, so a sample lands on each crest.
    JackProbe player(jackPrefix() + "-play", 0, 1, 0);
    ASSERT_TRUE(player.ok());
    std::vector<float> sine(48);
    for (int i = 0; i < 48; ++i)
        sine[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * i / 48.0));
    player.setPattern(0, sine);
    ASSERT_TRUE(player.activate());
    // Finds channel 2's input on the capture client and wires the player's single output to it.
    const std::string port = capturePort(player.client(), 2);
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(jack_connect(player.client(), player.outputName(0).c_str(), port.c_str()), 0);

    std::size_t connectedAt = 0;
    {
        std::lock_guard g(m);
        // Buffers counted so far may predate the connection, so the wait asks for 40 more, and the
        // reading is restarted so it covers only the sine.
        connectedAt = got.size();
    }
    capture.takeReading(); // a new interval from here on
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(m);
        return got.size() >= connectedAt + 40;
    }));
    const MeterReading reading = capture.takeReading().reading;
    capture.stop();
    capture.queue().sync([] {});

    std::lock_guard g(m);
    // Only the last 20 buffers, delivered well after the connection, are checked. Each must be 480
    // mono frames at 48 kHz peaking at 0.1.
    for (std::size_t i = got.size() - 20; i < got.size(); ++i) {
        const PcmBuffer& b = got[i];
        ASSERT_EQ(b.format(), *PcmFormat::mono(48000.0));
        ASSERT_EQ(b.frameLength(), 480u);
        float peak = 0.0f;
        for (std::uint32_t j = 0; j < b.frameLength(); ++j)
            peak = std::max(peak, std::fabs(b.floatData(0)[j]));
        EXPECT_NEAR(peak, 0.1f, 1e-6);
    }
    // A sine of amplitude 0.1 has RMS 0.1/√2 ≈ 0.0707, about −23.01 dB. channels reports the
    // card's 8 inputs, not the single forwarded channel.
    EXPECT_NEAR(reading.peakDB, -20.0, 0.1);
    EXPECT_NEAR(reading.rmsDB, -23.01, 0.2);
    EXPECT_EQ(reading.channels, 8);
    EXPECT_EQ(reading.sampleRate, 48000.0);
    EXPECT_FALSE(reading.error);
}

TEST_F(CaptureJackTest, ExternalModeDeliversFloorThenLanguagesInOrder) {
    std::mutex m;
    std::vector<float> latest;
    bool whole = true;
    // Each callback replaces latest with the first sample of every buffer in list order and checks
    // that every frame equals it, since each player output is a constant.
    capture.setExternalSink([&](const std::vector<PcmBuffer>& list) {
        std::lock_guard g(m);
        latest.clear();
        whole = true;
        for (const auto& b : list) {
            latest.push_back(b.floatData(0)[0]);
            for (std::uint32_t j = 0; j < b.frameLength(); ++j)
                whole = whole && b.floatData(0)[j] == latest.back();
        }
    });
    // Floor channel 2, then external channels 7 and 4 in that order. Delivery must follow this
    // order, not channel-number order.
    ASSERT_EQ(start(2, {7, 4}), "");

    JackProbe player(jackPrefix() + "-play", 0, 3, 0);
    ASSERT_TRUE(player.ok());
    const int channels[] = {2, 7, 4};
    const float values[] = {0.2f, 0.7f, 0.4f};
    // A distinct constant per channel lets the order of values in a delivered list identify the
    // order of channels.
    for (int k = 0; k < 3; ++k)
        player.setPattern(k, {values[k]});
    ASSERT_TRUE(player.activate());
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(jack_connect(player.client(), player.outputName(k).c_str(),
                               capturePort(player.client(), channels[k]).c_str()),
                  0);

    const std::vector<float> expected{0.2f, 0.7f, 0.4f};
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(m);
        return latest == expected && whole;
    }));
    const auto take = capture.takeReading();
    capture.stop();
    capture.queue().sync([] {});
    // One reading per channel, floor first. Index 1 is therefore channel 7 at 0.7, peak
    // 20·log10(0.7) ≈ −3.10 dB.
    ASSERT_EQ(take.externalReadings.size(), 3u);
    EXPECT_NEAR(take.externalReadings[1].peakDB, 20 * std::log10(0.7), 0.01);
}

// A sink that stalls the queue does not make the capture queue audio without limit: the ring keeps
// about a third of a second and drops the rest, so the backlog delivered after the stall is bounded.
TEST_F(CaptureJackTest, StalledQueueDropsBlocksInsteadOfQueueingThem) {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point stallEnd;
    // Only the first call stalls and later calls merely timestamp, so the arrivals right after the
    // stall show how much backlog was kept.
    capture.setSink([&](const PcmBuffer&) {
        bool first = false;
        {
            std::lock_guard g(m);
            first = arrivals.empty();
            arrivals.push_back(Clock::now());
        }
        if (first) {
            std::this_thread::sleep_for(600ms); // 60 blocks of audio pass meanwhile
            std::lock_guard g(m);
            stallEnd = Clock::now();
        }
    });
    ASSERT_EQ(start(1), "");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(m);
        return arrivals.size() >= 60;
    }));
    capture.stop();
    capture.queue().sync([] {});
    std::lock_guard g(m);
    int burst = 0;
    // Counts buffers delivered within 20 ms after the stall ended, which is the backlog flushed at
    // once.
    for (const auto& t : arrivals)
        burst += t >= stallEnd && t < stallEnd + 20ms;
    RecordProperty("burst", burst);
    EXPECT_GE(burst, 10);
    EXPECT_LE(burst, 40); // the ring holds 34 blocks of 10 ms
}

TEST_F(CaptureJackTest, UnknownCardIsRefused) {
    // A first start on a real card must succeed. It is then stopped so the second start begins
    // from a stopped capture.
    EXPECT_EQ(start(1, {}), "");
    capture.stop();
    capture.queue().sync([] {});
    std::string failure = "pending";
    // Same settle loop as start(), written inline because the card name differs.
    spawn(ex, [&]() -> Task<void> {
        try {
            co_await capture.start("jack:nessuna-scheda", 1, {});
            failure = "";
        } catch (const AudioFailure& f) {
            failure = f.message();
        }
    });
    for (int i = 0; i < 100 && failure == "pending"; ++i) {
        ex.runUntilIdle();
        capture.queue().sync([] {});
    }
    // An unknown card must be refused with the user-facing AudioFailure message.
    EXPECT_EQ(failure,
              "Ingresso non disponibile per l\u2019acquisizione. Aggiorna i dispositivi e riseleziona la scheda.");
}

} // namespace
} // namespace qv
