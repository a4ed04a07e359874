// Hardware output, returns and the test tone on the private JACK server (dummy driver, 8 in / 8 out).
#include "AllocationCounter.h"
#include "JackProbe.h"
#include "ToneLevel.h"
#include "audio/AudioMeter.h"
#include "audio/ReturnAudio.h"
#include "audio/TestTone.h"
#include "platform/audio/JackOutputHardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::JackProbe;
using test::jackPrefix;

const AudioDevice card{1, "jack:system", "system", 8, 8};

std::string playback(int k) { return "system:playback_" + std::to_string(k + 1); }

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(5ms);
    return done();
}

struct OutputJackTest : ::testing::Test {
    std::string outputs = jackPrefix() + "-out";
    JackOutputHardware hw{outputs};
};

TEST_F(OutputJackTest, ToneIsHeardOnItsChannelOnly) {
    JackProbe probe(jackPrefix() + "-rec", 8, 0, 96000);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.activate());
    TestTone tone(hw);
    tone.play(card, 3);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(probe.listenTo(playback(k), k, outputs), k == 2 ? 1 : 0) << k;
    probe.record();
    ASSERT_TRUE(probe.waitFor(72000)); // 1.5 s: the whole burst and silence after it
    const MeterReading metered = tone.mailbox()->consume(1.0);
    tone.stop();

    const std::vector<float>& s = probe.recording(2);
    std::size_t first = 0;
    while (first < s.size() && s[first] == 0.0f)
        ++first;
    std::size_t last = s.size() - 1;
    while (last > first && s[last] == 0.0f)
        --last;
    ASSERT_LT(first, s.size());
    const double seconds = static_cast<double>(last - first + 1) / probe.rate();
    EXPECT_GT(seconds, 0.9);
    EXPECT_LE(seconds, 1.0);

    // The steady part: half a second ending well before the fade-out.
    const std::size_t from = last - 24000 - 960;
    const MeterReading steady = AudioMeter::measure(s.data() + from, 24000, 1);
    EXPECT_NEAR(steady.peakDB, -30.0, 0.5);
    EXPECT_NEAR(steady.rmsDB, -33.01, 0.5);
    // Pitch from the median period between rising zero crossings (interpolated between samples), so a
    // cycle the loaded server dropped does not shift it the way a crossing count would.
    std::vector<double> rises;
    for (std::size_t i = from + 1; i < from + 24000; ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
            rises.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
    ASSERT_GT(rises.size(), 100u);
    std::vector<double> periods;
    for (std::size_t i = 1; i < rises.size(); ++i)
        periods.push_back(rises[i] - rises[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    EXPECT_NEAR(probe.rate() / periods[periods.size() / 2], 440.0, 1.0);
    EXPECT_NEAR(metered.peakDB, -30.0, 0.5);

    for (int k = 0; k < 8; ++k) {
        if (k == 2)
            continue;
        for (float v : probe.recording(k))
            ASSERT_EQ(v, 0.0f) << "channel " << k + 1;
    }
}

TEST_F(OutputJackTest, TwoReturnsOnOneCardEachPlayOnTheirOwnChannel) {
    JackProbe probe(jackPrefix() + "-rec", 8, 0, 24000);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.activate());
    ReturnAudio two(hw);
    ReturnAudio five(hw);
    two.start(card, 2);
    five.start(card, 5);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(probe.listenTo(playback(k), k, outputs), (k == 1 || k == 4) ? 1 : 0) << k;

    // Feed at the pace of the media client: 10 ms blocks, float mono on one, int16 stereo on the other.
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        auto plain = PcmBuffer::make(*PcmFormat::mono(48000.0), 480);
        plain->setFrameLength(480);
        std::fill(plain->floatData(0), plain->floatData(0) + 480, 0.25f);
        auto stereo = PcmBuffer::make(*PcmFormat::make(48000.0, 2, SampleType::int16, true), 480);
        stereo->setFrameLength(480);
        for (int i = 0; i < 480; ++i) {
            stereo->int16Data(0)[2 * i] = 16384;
            stereo->int16Data(0)[2 * i + 1] = -32768;
        }
        auto next = std::chrono::steady_clock::now();
        while (!done.load()) {
            two.render(*plain);
            five.render(*stereo);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(100ms);
    probe.record();
    const bool recorded = probe.waitFor(24000);
    done = true;
    feeder.join();
    ASSERT_TRUE(recorded);

    auto share = [&](int k, float value) {
        std::size_t hits = 0;
        for (float v : probe.recording(k)) {
            EXPECT_TRUE(v == 0.0f || v == value) << "channel " << k + 1 << ": " << v;
            hits += v == value;
        }
        return static_cast<double>(hits) / probe.recording(k).size();
    };
    EXPECT_GT(share(1, 0.25f), 0.8);
    EXPECT_GT(share(4, 0.5f), 0.8);
    for (int k : {0, 2, 3, 5, 6, 7})
        EXPECT_EQ(share(k, 1.0f), 0.0);
    EXPECT_GT(two.meter().consume(1.0).receivedAt, 0.0);
}

TEST_F(OutputJackTest, StopEndsTheCallbackBeforeItsCapturesAreDestroyed) {
    for (int round = 0; round < 10; ++round) {
        auto used = std::make_unique<std::vector<float>>(JackOutputHardware::maxFrames, 0.01f);
        std::atomic<int> calls{0};
        HardwareOutput out(hw, card, 1 + round % 8);
        float* samples = used->data();
        out.start([samples, &calls](std::uint32_t frames, OutputBufferList& list) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                samples[i] += 1e-6f;
                list.buffers[0].data[i] = samples[i];
            }
            calls.fetch_add(1);
            return 0;
        });
        ASSERT_TRUE(waitUntil([&] { return calls.load() >= 2; }));
        out.stop();
        used.reset(); // a callback after stop would now touch freed memory
        const int after = calls.load();
        std::this_thread::sleep_for(15ms);
        EXPECT_EQ(calls.load(), after);
    }
    // A return destroyed while it plays stops its output first.
    {
        ReturnAudio r(hw);
        r.start(card, 4);
        std::this_thread::sleep_for(20ms);
    }
}

// Eight outputs play continuous tones, one per channel, while a ninth unit starts and stops 20 times on
// the same card: none of the eight may drop or click. Each 10 ms block of each tone keeps its windowed
// level, and the recording continues the sine sample by sample (a missed, repeated or zeroed period
// breaks the recurrence s[n+1] = 2·cos ω·s[n] − s[n−1]). The server runs without real-time priority, so
// a loaded machine makes it late (an xrun) and click whatever the units do: a round with an xrun is run
// again, up to four times.
TEST_F(OutputJackTest, StartingAndStoppingANinthUnitLeavesTheOthersUntouched) {
    constexpr int units = 8;
    constexpr int rounds = 4;
    constexpr double amplitude = 0.25;
    JackProbe probe(jackPrefix() + "-rec", units, 0, std::size_t(48000) * 8);
    ASSERT_TRUE(probe.ok());
    std::atomic<int> xruns{0};
    jack_set_xrun_callback(
        probe.client(), [](void* n) { return static_cast<std::atomic<int>*>(n)->fetch_add(1), 0; }, &xruns);
    ASSERT_TRUE(probe.activate());
    const double rate = probe.rate();
    auto hz = [](int k) { return 300.0 + 110.0 * k; };
    std::vector<std::unique_ptr<HardwareOutput>> tones;
    for (int k = 0; k < units; ++k) {
        tones.push_back(std::make_unique<HardwareOutput>(hw, card, k + 1));
        const double step = 2.0 * M_PI * hz(k) / rate;
        auto tone = [k, step, n = std::uint64_t(0)](std::uint32_t frames, OutputBufferList& list) mutable {
            for (std::uint32_t b = 0; b < list.count; ++b)
                if (b != static_cast<std::uint32_t>(k))
                    std::fill(list.buffers[b].data, list.buffers[b].data + frames, 0.0f);
            float* out = list.buffers[k].data;
            for (std::uint32_t i = 0; i < frames; ++i, ++n)
                out[i] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(n)));
            return 0;
        };
        tones.back()->start(std::move(tone));
    }
    for (int k = 0; k < units; ++k)
        ASSERT_EQ(probe.listenTo(playback(k), k, outputs), 1) << k;
    std::this_thread::sleep_for(50ms);
    probe.record();
    std::this_thread::sleep_for(50ms);

    const std::size_t block = std::size_t(rate / 100.0);
    std::size_t from = 0;
    std::size_t to = 0;
    int round = 0;
    for (; round < rounds; ++round) {
        const int xrunsBefore = xruns.load();
        from = probe.recordedFrames();
        for (int i = 0; i < 20; ++i) {
            ReturnAudio ninth(hw);
            ninth.start(card, 1 + i % units);
            std::this_thread::sleep_for(20ms);
            ninth.stop();
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(50ms);
        to = probe.recordedFrames();
        if (xruns.load() == xrunsBefore)
            break;
    }
    tones.clear();
    if (round == rounds)
        GTEST_SKIP() << "the JACK server reported xruns in every round: the machine is too loaded to tell";
    ASSERT_GT(to, from + block * 50);

    const double expected = 20.0 * std::log10(amplitude / std::sqrt(2.0));
    for (int k = 0; k < units; ++k) {
        const std::vector<float>& s = probe.recording(k);
        int quiet = 0;
        int broken = 0;
        std::size_t firstBad = to;
        const double c = 2.0 * std::cos(2.0 * M_PI * hz(k) / rate);
        for (std::size_t at = from; at + block <= to; at += block) {
            quiet += std::abs(test::toneDbfs(s, at, at + block, hz(k), rate, 100.0) - expected) > 1.0;
            bool continues = true;
            for (std::size_t i = std::max<std::size_t>(at, 1); i + 1 < at + block; ++i)
                continues = continues && std::abs(s[i + 1] - (c * s[i] - s[i - 1])) < 1e-4;
            broken += !continues;
            if (!continues)
                firstBad = std::min(firstBad, at);
        }
        EXPECT_EQ(quiet, 0) << "channel " << k + 1 << ": 10 ms blocks off the tone's level";
        EXPECT_EQ(broken, 0) << "channel " << k + 1 << ": 10 ms blocks with a click, the first at frame "
                             << firstBad << " of " << from << "…" << to;
    }
}

TEST_F(OutputJackTest, RealtimeThreadAllocatesNothing) {
    struct Marks {
        std::array<std::uint64_t, 300> at{};
        std::atomic<int> n{0};
    };
    auto marks = std::make_unique<Marks>();
    HardwareOutput out(hw, card, 6);
    out.start([m = marks.get()](std::uint32_t frames, OutputBufferList& list) {
        const int i = m->n.load();
        if (i < static_cast<int>(m->at.size())) {
            m->at[static_cast<std::size_t>(i)] = test::allocationsOnThisThread();
            m->n.store(i + 1);
        }
        for (std::uint32_t b = 0; b < list.count; ++b)
            std::fill(list.buffers[b].data, list.buffers[b].data + frames, 0.0f);
        return 0;
    });
    ASSERT_TRUE(waitUntil([&] { return marks->n.load() == 300; }));
    out.stop();
    // Everything the thread ran between two callbacks, our code and libjack's, allocated nothing.
    for (std::size_t i = 10; i + 1 < marks->at.size(); ++i)
        ASSERT_EQ(marks->at[i + 1], marks->at[i]) << "cycle " << i;
}

} // namespace
} // namespace qv
