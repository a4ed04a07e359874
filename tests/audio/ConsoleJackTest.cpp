// The console's capture and test tone on the private JACK server (dummy driver, 8 in / 8 out). The
// refresh test also runs on PipeWire's JACK (see CMakeLists.txt), on the private PipeWire beside it.
#include "JackProbe.h"
#include "audio/Console.h"
#include "audio/ConsoleTexts.h"
#include "core/qt/QtExecutor.h"
#include "fakes/MemoryPreferenceStore.h"
#include "platform/audio/GrantedMicrophonePermission.h"
#include "platform/audio/JackAudioHardware.h"
#include "platform/audio/JackCaptureHardware.h"
#include "platform/audio/JackOutputHardware.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::JackProbe;
using test::jackPrefix;

std::string playback(int k) { return "system:playback_" + std::to_string(k + 1); }

class ConsoleJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (onPipeWire()) {
            if (std::getenv("PIPEWIRE_REMOTE") == nullptr)
                GTEST_SKIP() << "no private PipeWire (run through scripts/test)";
            // Otherwise the test would pass on jackd2 and prove nothing about PipeWire.
            Dl_info library{};
            ASSERT_NE(dladdr(reinterpret_cast<void*>(&jack_client_open), &library), 0);
            ASSERT_NE(std::strstr(library.dli_fname, "pipewire"), nullptr) << library.dli_fname;
        } else if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
            GTEST_SKIP() << "no private JACK server (run through scripts/test)";
        }
    }

    static bool onPipeWire() {
        const char* server = std::getenv("QV_JACK_SERVER");
        return server != nullptr && std::string(server) == "pipewire";
    }

    // Runs the Qt loop until done() holds or the bound passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    int argc = 1;
    char name[16] = "console-jack";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QObject context;
    QtExecutor ex{&context};
    std::string outputs = jackPrefix() + "-cout";
    JackAudioHardware devices;
    fakes::MemoryPreferenceStore store;
    JackCaptureHardware capture{jackPrefix() + "-cin"};
    JackOutputHardware output{outputs};
    GrantedMicrophonePermission microphone;
};

TEST_F(ConsoleJackTest, CaptureRunsAndTheToneReachesTheRoutesChannelWithItsMeter) {
    JackProbe probe(jackPrefix() + "-crec", 8, 0, 96000);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.activate());

    Console console(Console::Services{ex, devices, store, capture, output, microphone});
    Configuration cfg = console.config();
    cfg.inputUID = "jack:system";
    cfg.outputUID = "jack:system";
    cfg.inputChannel = 2;
    cfg.routes[1].channel = 3; // Inglese on OUT 3
    console.setConfig(cfg);
    ASSERT_TRUE(console.output());
    ASSERT_TRUE(console.inputValid());

    console.startInput();
    ASSERT_TRUE(pumpUntil([&] { return console.capturing(); })) << console.inputMessage().toStdString();
    EXPECT_EQ(console.inputMessage().toStdString(), "Acquisizione locale · IN 2 · nessun invio in rete");
    // The card delivers (silence on the dummy driver), so the levels carry fresh data.
    ASSERT_TRUE(pumpUntil([&] { return console.levels().input().receivedAt > 0; }));

    const Route route = console.config().routes[1];
    console.test(route);
    ASSERT_TRUE(console.testing()) << console.message().toStdString();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(probe.listenTo(playback(k), k, outputs), k == 2 ? 1 : 0) << k;
    probe.record();

    double loudest = -80.0;
    pumpUntil([&] {
        const auto& outs = console.levels().outputs();
        EXPECT_LE(outs.size(), 1u);
        if (auto it = outs.find(route.id); it != outs.end())
            loudest = std::max(loudest, it->second.peakDB);
        return !console.testing();
    });
    EXPECT_GT(loudest, -40.0);
    EXPECT_FALSE(console.testing());
    EXPECT_EQ(console.message().toStdString(),
              "Test terminato. Verifica fisicamente che abbia suonato solo l’uscita assegnata.");
    EXPECT_TRUE(console.capturing()); // the test leaves the capture alone

    const auto& heard = probe.recording(2);
    const std::size_t frames = probe.recordedFrames();
    float peak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_NEAR(peak, 0.0316, 0.002); // −30 dBFS

    console.stopInput();
    EXPECT_FALSE(console.capturing());
}

// "Aggiorna dispositivi" while the input runs, and on jackd2 every other time with the test tone playing
// too: the refresh stops both, and the clients they close must not spoil the listing that follows at once.
TEST_F(ConsoleJackTest, RefreshWhileCapturingListsTheCardsAndKeepsTheChosenOnes) {
    Console console(Console::Services{ex, devices, store, capture, output, microphone});
    const std::size_t count = console.devices().size();
    auto withInputs = std::find_if(console.devices().begin(), console.devices().end(),
                                   [](const AudioDevice& d) { return d.inputs > 0; });
    auto withOutputs = std::find_if(console.devices().begin(), console.devices().end(),
                                    [](const AudioDevice& d) { return d.outputs > 0; });
    ASSERT_NE(withInputs, console.devices().end()) << console.message().toStdString();
    ASSERT_NE(withOutputs, console.devices().end()) << console.message().toStdString();
    Configuration cfg = console.config();
    cfg.inputUID = withInputs->uid;
    cfg.outputUID = withOutputs->uid;
    cfg.inputChannel = 1;
    console.setConfig(cfg);
    const std::string listed = std::to_string(count) + ConsoleTexts::devicesFoundSuffix;

    // PipeWire's libjack (0.3.65) can free one of its own mappings twice when a client closes just after
    // another one began to play, even with every call on one thread: a fault of the library, kept out of
    // this test.
    const bool withTone = !onPipeWire();
    constexpr int rounds = 60;
    int fine = 0;
    std::string faults;
    for (int round = 0; round < rounds; ++round) {
        // A failed round left no cards: a plain refresh lists them again, as a second press would.
        if (!console.inputValid())
            console.refresh();
        ASSERT_TRUE(console.inputValid()) << console.message().toStdString();
        console.startInput();
        ASSERT_TRUE(pumpUntil([&] { return console.capturing(); })) << console.inputMessage().toStdString();
        if (round % 2 == 1 && withTone) {
            console.test(console.config().routes[0]);
            ASSERT_TRUE(console.testing()) << console.message().toStdString();
        }
        console.refresh();
        EXPECT_FALSE(console.capturing());
        EXPECT_FALSE(console.testing());
        const std::string message = console.message().toStdString();
        const bool kept = console.devices().size() == count && console.input() && console.output() &&
                          console.inputValid() && console.config().inputUID == cfg.inputUID &&
                          console.config().outputUID == cfg.outputUID;
        if (message == listed && kept)
            ++fine;
        else
            faults += "\n  round " + std::to_string(round + 1) + ": \"" + message + "\", " +
                      std::to_string(console.devices().size()) + " devices";
    }
    EXPECT_EQ(fine, rounds) << fine << " of " << rounds << " refreshes fine" << faults;
}

} // namespace
} // namespace qv
