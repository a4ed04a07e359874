/*
 * Drives ExternalPublisher through a fake process launcher so every step can be observed. start
 * writes one JSON configuration line to the child's input, and status lines printed on the child's
 * output set the state. send packs audio into a 20-byte little-endian header followed by each
 * channel's samples in turn. Frame writes pass through a writer queue limited to kWriteSlots
 * pending frames. A ninth pending frame, a buffer that cannot be framed or a failed write gives
 * "error". The fixture puts an executable file where the publisher expects the engine, and each
 * start hands back the fake child so the test can feed it.
 */
#include "link/ExternalPublisher.h"

#include "audio/AudioFailure.h"
#include "fakes/FakeProcess.h"
#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace qv {
namespace {

using Channel = ExternalPublisher::Channel;

// The codes are not sorted, so the configuration check shows the given order is kept as it is.
const std::map<std::string, std::string> kModes{{"en", "system"}, {"fr", "dry"}};
const std::vector<std::string> kCodes{"fr", "en"};
const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.secret-room-token";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ExternalPublisherTest : public ::testing::Test {
protected:
    // The engine file must exist and be executable before start;
    // StartFailuresLeaveTheDriverStopped removes or damages it to show the refusals.
    ExternalPublisherTest() {
        std::filesystem::create_directories(resources() / "Distribution");
        std::ofstream(engine()) << "#!/bin/sh\n";
        ::chmod(engine().c_str(), 0755);
    }

    std::filesystem::path resources() const { return files.dir / "Resources"; }
    std::filesystem::path engine() const { return resources() / "Distribution" / "QuorvelDistribution"; }

    // Returns the child the launcher recorded last, which is the one this start launched, so the
    // test can write to its output and read its input.
    fake::FakeChildProcess& start(double threshold = -42, double hold = 6) {
        publisher.start("wss://media.example:443", kToken, kModes, kCodes, threshold, hold);
        return launcher->last();
    }
    // Printing a ready line on the fake output changes the state at once, which is why the check
    // needs no waiting.
    fake::FakeChildProcess& ready() {
        auto& child = start();
        child.out().print("{\"state\": \"ready\"}\n");
        EXPECT_EQ(publisher.state(), "ready");
        return child;
    }
    // One mono block per channel; the first is the floor.
    void sendFrame(double rate = 48000, std::uint32_t frames = 4) {
        // Three channels, the floor plus one for each of the two codes, all pointing at the same
        // samples.
        std::vector<float> samples(frames, 0.25f);
        Channel channels[] = {{rate, frames, samples.data()}, {rate, frames, samples.data()}, {rate, frames, samples.data()}};
        publisher.send(channels);
    }

    testing::ScriptedEngineHarness files;
    // Shared with the publisher, so tests can set launch, prepare and write failures and inspect
    // every child launched.
    std::shared_ptr<fake::FakeProcessLauncher> launcher = std::make_shared<fake::FakeProcessLauncher>();
    ExternalPublisher publisher{resources(), launcher};
};

TEST_F(ExternalPublisherTest, StartLaunchesTheEngineAndWritesTheConfigurationLineFirst) {
    EXPECT_EQ(publisher.state(), "stopped");
    auto& child = start();
    EXPECT_EQ(publisher.state(), "starting");
    EXPECT_EQ(child.executable, engine());
    EXPECT_EQ(child.launches, 1);
    EXPECT_TRUE(child.out().hasHandler());
    auto writes = child.in().writes();
    // Before any status line arrives, the configuration line is the only write on the child's
    // input.
    ASSERT_EQ(writes.size(), 1u);
    const std::string& line = writes[0];
    ASSERT_EQ(line.find('\n'), line.size() - 1); // one line, ended by its line feed
    auto config = nlohmann::json::parse(line);
    EXPECT_EQ(config["url"], "wss://media.example:443");
    EXPECT_EQ(config["token"], kToken);
    EXPECT_EQ(config["modes"], nlohmann::json({{"en", "system"}, {"fr", "dry"}}));
    EXPECT_EQ(config["codes"], nlohmann::json({"fr", "en"}));
    // threshold and hold travel as JSON numbers, so the int -42 given to start compares equal to
    // -42.0.
    EXPECT_EQ(config["threshold"], -42.0);
    EXPECT_EQ(config["hold"], 6.0);
}

// Threshold is stored only within -60 to -20 and hold only within 2 to 15, both ends included.
// Values outside these ranges, NaN and infinities are not stored, and the defaults -42 and 6
// remain.
TEST_F(ExternalPublisherTest, AutofloorIsStoredOnlyWithinTheEngineRanges) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double threshold, hold;
        bool stored;
    } cases[] = {{-10, 6, false}, {-20, 15, true},  {-60, 2, true},    {-60.1, 6, false}, {-19.9, 6, false},
                 {-42, 1.9, false}, {-42, 15.1, false}, {nan, 6, false}, {-42, inf, false}, {-inf, 6, false}};
    for (const auto& c : cases) {
        // A fresh publisher for each case, so every refusal is checked against the defaults and
        // not against an earlier case's values.
        ExternalPublisher fresh{resources(), launcher};
        fresh.updateAutofloor(c.threshold, c.hold);
        EXPECT_EQ(fresh.threshold(), c.stored ? c.threshold : -42) << c.threshold << " " << c.hold;
        EXPECT_EQ(fresh.hold(), c.stored ? c.hold : 6) << c.threshold << " " << c.hold;
    }
}

TEST_F(ExternalPublisherTest, ARefusedThresholdReachesTheConfigurationWhileFramesCarryTheStoredOne) {
    publisher.updateAutofloor(-30, 8);
    // start passes -10 to the configuration as given, even though updateAutofloor would refuse it,
    // while the stored pair stays at -30 and 8.
    auto& child = start(-10, 6);
    auto config = nlohmann::json::parse(child.in().writes().at(0));
    EXPECT_EQ(config["threshold"], -10.0);
    EXPECT_EQ(publisher.threshold(), -30);
    child.out().print("{\"state\": \"ready\"}\n");
    sendFrame();
    // Frames go through the writer queue, so the test waits for the second write before reading
    // it.
    child.in().waitForWrites(2);
    const std::string frame = child.in().writes().at(1);
    // Offset 12 is where the threshold and hold fields begin in the 20-byte header, so these 8
    // bytes are the stored pair, not start's arguments.
    EXPECT_EQ(frame.substr(12, 8), std::string("\x00\x00\xf0\xc1\x00\x00\x00\x41", 8)); // -30.0f, 8.0f
}

TEST_F(ExternalPublisherTest, FrameBytesAreTheLittleEndianHeaderAndTheFirstChannelOfEachBufferPlanar) {
    auto& child = ready();
    // Stores the defaults explicitly so the header's threshold and hold fields are known.
    publisher.updateAutofloor(-42, 6);
    const float floor[] = {0.5f, -0.25f, 1.0f};
    const float en[] = {0.0f, 2.0f, -1.5f};
    // A fractional rate is cut to its whole part in the header, and each entry's samples follow
    // the previous entry's in full.
    Channel channels[] = {{44100.7, 3, floor}, {44100.7, 3, en}};
    publisher.send(channels);
    child.in().waitForWrites(2);
    const std::uint8_t golden[] = {
        0x44, 0xac, 0x00, 0x00, // 44100 Hz, the whole part of the rate
        0x03, 0x00, 0x00, 0x00, // 3 samples per channel
        0x02, 0x00, 0x00, 0x00, // 2 channels
        0x00, 0x00, 0x28, 0xc2, // -42.0f
        0x00, 0x00, 0xc0, 0x40, // 6.0f
        0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbe, 0x00, 0x00, 0x80, 0x3f, // floor
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xc0, 0xbf, // en
    };
    EXPECT_EQ(bytes(child.in().writes().at(1)), std::vector<std::uint8_t>(std::begin(golden), std::end(golden)));
    EXPECT_EQ(publisher.state(), "ready");
}

TEST_F(ExternalPublisherTest, CaptureBuffersSendTheirFirstChannelAndInt16BuffersGiveError) {
    auto& child = ready();
    // The stereo buffer holds two channels in one float block, and only its first channel, the
    // left samples 2 and -1.5, reaches the frame.
    auto mono = PcmBuffer::make(*PcmFormat::mono(48000), 2);
    auto stereo = PcmBuffer::make(*PcmFormat::make(48000, 2, SampleType::float32, true), 2);
    auto shorts = PcmBuffer::make(*PcmFormat::make(48000, 1, SampleType::int16, false), 2);
    mono->setFrameLength(2);
    stereo->setFrameLength(2);
    shorts->setFrameLength(2);
    mono->floatData(0)[0] = 0.5f;
    mono->floatData(0)[1] = 1.0f;
    float* lr = stereo->floatData(0);
    lr[0] = 2.0f, lr[1] = -1.0f, lr[2] = -1.5f, lr[3] = -1.0f; // left 2, -1.5; right -1, -1
    publisher.send(std::vector<PcmBuffer>{*mono, *stereo});
    // drainWrites waits for the queued frame to reach the child before writes are counted.
    publisher.drainWrites();
    ASSERT_EQ(child.in().writes().size(), 2u);
    // Offset 8 is the channel count: two buffers give two channels, however many channels each
    // buffer holds.
    EXPECT_EQ(child.in().writes()[1].substr(8, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(child.in().writes()[1].substr(20), std::string("\0\0\0\x3f\0\0\x80\x3f\0\0\0\x40\0\0\xc0\xbf", 16));

    // An int16 buffer cannot be framed. The send gives error before anything is queued, so the
    // write count stays at two.
    publisher.send(std::vector<PcmBuffer>{*mono, *shorts});
    EXPECT_EQ(publisher.state(), "error");
    EXPECT_EQ(child.in().writes().size(), 2u);
}

TEST_F(ExternalPublisherTest, MismatchedBuffersGiveErrorWriteNothingAndReturnTheirSlot) {
    auto& child = ready();
    child.in().hold(); // no write completes: every slot taken stays taken
    std::vector<float> a(4, 0.1f), b(5, 0.1f);
    struct Case {
        const char* name;
        Channel second;
    } cases[] = {{"frame length", {48000, 5, b.data()}},
                 {"sample rate", {44100, 4, a.data()}},
                 {"no float data", {48000, 4, nullptr}}};
    // Each case first sets the state back to live, so the error it checks comes from this send
    // alone.
    for (const auto& c : cases) {
        child.out().print("{\"state\": \"live\"}\n");
        Channel channels[] = {{48000, 4, a.data()}, c.second};
        publisher.send(channels);
        EXPECT_EQ(publisher.state(), "error") << c.name;
    }
    // All 8 slots are still free: 8 frames go out without "error".
    child.out().print("{\"state\": \"live\"}\n");
    // With writes still held, eight sends can stay live only if none of the three refused sends
    // kept a slot.
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) sendFrame();
    EXPECT_EQ(publisher.state(), "live");
    child.in().release();
}

TEST_F(ExternalPublisherTest, BuffersAreDroppedOutsideReadyAndLive) {
    auto& child = start();
    sendFrame(); // "starting"
    child.out().print("{\"state\": \"error\"}\n");
    // After the engine's own error status, frames are still dropped rather than written.
    sendFrame();
    child.out().print("{\"state\": \"live\"}\n");
    // An empty channel list in live writes nothing and does not change the state.
    publisher.send(std::span<const Channel>()); // nothing to frame
    EXPECT_EQ(publisher.state(), "live");
    publisher.stop();
    sendFrame();
    EXPECT_EQ(publisher.state(), "stopped");
    EXPECT_EQ(child.in().writes().size(), 1u); // the configuration line alone
}

TEST_F(ExternalPublisherTest, ANinthPendingFrameGivesErrorAndWritesResumeOnceSlotsReturn) {
    auto& child = ready();
    // Held writes never complete, so each send keeps its slot until release.
    child.in().hold();
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) sendFrame();
    EXPECT_EQ(publisher.state(), "ready");
    // The ninth send finds every slot taken, so it is refused at once and gives error.
    sendFrame();
    EXPECT_EQ(publisher.state(), "error");
    child.in().release();
    publisher.drainWrites();
    EXPECT_EQ(child.in().writes().size(), 1u + ExternalPublisher::kWriteSlots); // the ninth was never queued
    // Every completed write gave its slot back: a new burst of 8 fits.
    child.out().print("{\"state\": \"live\"}\n");
    child.in().hold();
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) sendFrame();
    EXPECT_EQ(publisher.state(), "live");
    child.in().release();
}

TEST_F(ExternalPublisherTest, AFailedFrameWriteGivesErrorAndReturnsTheSlot) {
    auto& child = ready();
    // The write fails inside the writer, after send has returned, so the error is only certain
    // once drainWrites has run.
    child.in().failWrites();
    sendFrame();
    publisher.drainWrites();
    EXPECT_EQ(publisher.state(), "error");
    child.in().failWrites(false);
    child.out().print("{\"state\": \"live\"}\n");
    child.in().hold();
    // Eight held sends staying live shows that the failed write gave its slot back.
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) sendFrame();
    EXPECT_EQ(publisher.state(), "live");
    child.in().release();
}

TEST_F(ExternalPublisherTest, StatusLinesReplaceTheStateAndOtherLinesChangeNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string state;
    } cases[] = {
        {"two lines in one read, in order", {"{\"state\": \"live\"}\n{\"state\": \"ready\"}\n"}, "ready"},
        {"a line split across reads", {"{\"state\": \"li", "ve\"}\n"}, "live"},
        {"unfinished line", {"{\"state\": \"live\"}"}, "starting"},
        {"not JSON", {"state: live\n"}, "starting"},
        {"not all strings", {"{\"state\": \"live\", \"n\": 1}\n"}, "starting"},
        {"state not a string", {"{\"state\": 1}\n"}, "starting"},
        {"an array", {"[\"state\", \"live\"]\n"}, "starting"},
        {"the audience line", {"{\"audience\": \"{\\\"total\\\": 3, \\\"byLanguage\\\": {\\\"en\\\": 3}}\"}\n"}, "starting"},
        {"an unknown state word", {"{\"state\": \"paused\"}\n"}, "paused"},
        {"the engine's own error", {"{\"state\": \"error\"}\n"}, "error"},
        {"8192 bytes pending is within the bound", {std::string(8192, 'x')}, "starting"},
        {"the bound is checked before lines are split", {std::string(8192, 'x'), "\n{\"state\": \"live\"}\n"}, "error"},
        {"past the bound for good", {std::string(8193, 'x'), "\n{\"state\": \"live\"}\n"}, "error"},
    };
    // Each case starts a new child. Only a line with a string "state" changes the state, and
    // unknown words are taken as they are. In the last three cases, 8192 pending bytes is allowed,
    // but 8192 bytes followed by "\n{...}" goes past the bound before the line can be split, so
    // the result is error instead of live.
    for (const auto& c : cases) {
        auto& child = start();
        for (const auto& read : c.reads) child.out().print(read);
        EXPECT_EQ(publisher.state(), c.state) << c.name;
    }
}

TEST_F(ExternalPublisherTest, TheEndOfOutputAFailedReadOrTheEnginesExitGiveError) {
    auto& ended = ready();
    // End of output, a failed read and the child's exit each give error; ready() starts a new
    // child for each one.
    ended.out().end();
    EXPECT_EQ(publisher.state(), "error");
    auto& failed = ready();
    failed.out().fail();
    EXPECT_EQ(publisher.state(), "error");
    auto& exited = ready();
    exited.exit();
    EXPECT_EQ(publisher.state(), "error");
}

TEST_F(ExternalPublisherTest, StopTerminatesClosesAndRemovesTheOutputHandler) {
    auto& child = ready();
    publisher.stop();
    EXPECT_EQ(publisher.state(), "stopped");
    EXPECT_EQ(child.terminations, 1);
    EXPECT_FALSE(child.out().hasHandler());
    // stop closes both pipes and removes the output handler, so nothing the old child does
    // afterwards can reach the publisher.
    EXPECT_TRUE(child.in().closed());
    EXPECT_TRUE(child.out().closed());
    publisher.stop(); // twice, and with no engine: only "stopped"
    EXPECT_EQ(child.terminations, 1);
    EXPECT_EQ(publisher.state(), "stopped");

    auto& gone = ready();
    gone.exit();
    publisher.stop(); // an engine that ended already is not signalled
    EXPECT_EQ(gone.terminations, 0);
}

TEST_F(ExternalPublisherTest, StaleWorkOfAStoppedEngineChangesNothing) {
    auto& old = ready();
    old.in().hold();
    sendFrame(); // blocks in its write
    sendFrame(); // waits behind it on the writer queue
    // Waits until the first write is really blocked, so stop arrives with one write in progress
    // and one queued behind it.
    old.in().waitForBlocked(1);
    // Output reads counted before stop; the late output and callback below must not add any.
    int reads = old.out().reads();
    publisher.stop();
    old.exit();              // its termination comes after stop()
    old.out().print("{\"state\": \"live\"}\n");
    old.out().lateCallback(); // and a readability callback already under way
    EXPECT_EQ(publisher.state(), "stopped");
    EXPECT_EQ(old.out().reads(), reads);

    auto& next = start();
    // The old child's exit arriving after the next start must leave the new child's state alone.
    old.exit();
    EXPECT_EQ(publisher.state(), "starting");
    EXPECT_EQ(next.in().writes().size(), 1u);
    next.out().print("{\"state\": \"ready\"}\n");
    // The old engine's two slots are back: the blocked write failed on its closed pipe, the queued one
    // was skipped. Eight frames fit.
    publisher.drainWrites();
    next.in().hold();
    for (int i = 0; i < ExternalPublisher::kWriteSlots; ++i) sendFrame();
    EXPECT_EQ(publisher.state(), "ready");
    next.in().release();
    EXPECT_EQ(old.in().writes().size(), 1u); // the stale frames never reached any pipe
}

TEST_F(ExternalPublisherTest, StartFailuresLeaveTheDriverStopped) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::filesystem::path resources;
        std::string text;
    } cases[] = {
        {"no resources folder", [] {}, "", "Motore distribuzione non disponibile."},
        {"resources folder missing", [] {}, files.dir / "Nowhere", "Motore distribuzione non disponibile."},
        {"engine missing", [&] { std::filesystem::remove(engine()); }, resources(),
         "Motore distribuzione non incluso in questa app."},
        {"engine not executable", [&] { std::ofstream(engine()) << "x"; ::chmod(engine().c_str(), 0644); },
         resources(), "Motore distribuzione non incluso in questa app."},
        {"engine is a folder", [&] {
             std::filesystem::remove(engine());
             std::filesystem::create_directories(engine());
         }, resources(),
         "Motore distribuzione non incluso in questa app."},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Each case first restores an executable engine, because earlier cases remove it or
        // replace it.
        std::filesystem::remove_all(engine(), ignored);
        std::ofstream(engine()) << "#!/bin/sh\n";
        ::chmod(engine().c_str(), 0755);
        c.arrange();
        // An empty or missing resources folder gives one message; a missing, non-executable or
        // folder engine gives the other.
        ExternalPublisher driver{c.resources, launcher};
        try {
            driver.start("wss://m", kToken, kModes, kCodes, -42, 6);
            ADD_FAILURE() << c.name << " started";
        } catch (const AudioFailure& e) {
            EXPECT_EQ(e.message(), c.text) << c.name;
        }
        EXPECT_EQ(driver.state(), "stopped") << c.name;
    }
    // No case reaches the launcher: each failure is caught before a child is created.
    EXPECT_TRUE(launcher->children.empty());
}

TEST_F(ExternalPublisherTest, LaunchAndConfigurationWriteFailuresStopAndThrow) {
    // The launch error still leaves a recorded child, whose output handler must be gone and input
    // closed afterwards.
    launcher->nextLaunchError = ENOEXEC;
    EXPECT_THROW(start(), AudioFailure);
    EXPECT_EQ(publisher.state(), "stopped");
    EXPECT_FALSE(launcher->last().out().hasHandler());
    EXPECT_TRUE(launcher->last().in().closed());

    launcher->nextLaunchError = 0;
    // A failed configuration write terminates the launched child once and closes its output before
    // the throw.
    launcher->failWrites = true;
    try {
        start();
        ADD_FAILURE() << "started";
    } catch (const AudioFailure& e) {
        EXPECT_EQ(e.message(), "Invio della configurazione al motore distribuzione non riuscito.");
    }
    EXPECT_EQ(publisher.state(), "stopped");
    EXPECT_EQ(launcher->last().terminations, 1);
    EXPECT_TRUE(launcher->last().out().closed());

    // A failure while preparing the launch, here EMFILE for too many open files, also throws and
    // leaves the driver stopped.
    launcher->prepareError = EMFILE;
    EXPECT_THROW(start(), AudioFailure);
    EXPECT_EQ(publisher.state(), "stopped");
}

} // namespace
} // namespace qv
