/*
 * Tests JackAudioHardware's device listing through AudioDevices against the JACK server named by
 * JACK_DEFAULT_SERVER, and skips when it is unset. Devices are identified by uids of the form
 * "jack:" plus a client name. Their input and output counts come from physical audio ports. Tests
 * open their own JACK clients to add or churn ports, then list again to see the effect. The last
 * test points the variable at a server that does not exist and restores it afterwards.
 */
#include "audio/AudioDevices.h"
#include "platform/audio/JackAudioHardware.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace qv {
namespace {

// Runs against the private JACK server that scripts/test starts (dummy driver, 8 in / 8 out).
class JackAudioHardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)
            GTEST_SKIP() << "no private JACK server (run through scripts/test)";
        jackSilenceMessages();
    }

    // JackNoStartServer makes the call fail instead of starting a server of its own. The EXPECT
    // records the failure but still returns null, so callers follow up with ASSERT_NE.
    static jack_client_t* openClient(const char* name) {
        jack_status_t status{};
        jack_client_t* c = jack_client_open(name, JackNoStartServer, &status);
        EXPECT_NE(c, nullptr) << "status " << status;
        return c;
    }

    // The returned pointer points into the given vector and is valid only while that vector lives.
    static const AudioDevice* find(const std::vector<AudioDevice>& devices, const std::string& uid) {
        for (const auto& d : devices)
            if (d.uid == uid)
                return &d;
        return nullptr;
    }
};

TEST_F(JackAudioHardwareTest, ListsTheServerCardWithItsChannels) {
    JackAudioHardware hw;
    const auto devices = AudioDevices::list(hw);
    const AudioDevice* system = find(devices, "jack:system");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->name, "system");
    EXPECT_EQ(system->inputs, 8);
    EXPECT_EQ(system->outputs, 8);
    EXPECT_EQ(AudioDevices::channels(hw, system->id, AudioScope::input), 8);
    EXPECT_EQ(AudioDevices::channels(hw, system->id, AudioScope::output), 8);
    // The id is stable from one listing to the next.
    EXPECT_EQ(find(AudioDevices::list(hw), "jack:system")->id, system->id);
}

TEST_F(JackAudioHardwareTest, ClientWithPhysicalLookingPortsIsListedBesideTheCard) {
    jack_client_t* other = openClient("quorvel-fake-card");
    ASSERT_NE(other, nullptr);
    // The name is read back from the client, since the server may hand out a different name than
    // the one requested.
    const std::string otherName = jack_get_client_name(other);
    // Physical output ports carry capture, so they count as the device's inputs (2), and physical
    // input ports count as its outputs (3).
    for (const char* port : {"in_1", "in_2"})
        ASSERT_NE(jack_port_register(other, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical, 0), nullptr);
    for (const char* port : {"out_1", "out_2", "out_3"})
        ASSERT_NE(jack_port_register(other, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical, 0), nullptr);
    // Neither an ordinary port nor a physical MIDI port is a channel.
    ASSERT_NE(jack_port_register(other, "plain", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0), nullptr);
    // Ports that are not physical, or that are MIDI, add to neither count.
    ASSERT_NE(jack_port_register(other, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsPhysical, 0), nullptr);

    JackAudioHardware hw;
    const auto devices = AudioDevices::list(hw);
    const AudioDevice* system = find(devices, "jack:system");
    const AudioDevice* fake = find(devices, "jack:" + otherName);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(system->inputs, 8);
    EXPECT_EQ(system->outputs, 8);
    EXPECT_EQ(fake->inputs, 2);
    EXPECT_EQ(fake->outputs, 3);
    EXPECT_NE(fake->id, system->id);
    jack_client_close(other);

    // After the client closes, a fresh listing no longer shows it.
    EXPECT_EQ(find(AudioDevices::list(hw), "jack:" + otherName), nullptr);
}

TEST_F(JackAudioHardwareTest, PortsComingAndGoingDuringListingNeverBreakIt) {
    jack_client_t* churn = openClient("quorvel-churn");
    ASSERT_NE(churn, nullptr);
    std::atomic<bool> done{false};
    // The worker keeps registering and unregistering a physical port while the main thread lists,
    // so ports can vanish in the middle of a listing.
    std::thread worker([&] {
        while (!done.load()) {
            jack_port_t* p = jack_port_register(churn, "flicker", JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsInput | JackPortIsPhysical, 0);
            if (p != nullptr)
                jack_port_unregister(churn, p);
        }
    });
    JackAudioHardware hw;
    for (int i = 0; i < 30; ++i) {
        std::vector<AudioDevice> devices;
        ASSERT_NO_THROW(devices = AudioDevices::list(hw));
        const AudioDevice* system = find(devices, "jack:system");
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->inputs, 8);
        EXPECT_EQ(system->outputs, 8);
        for (const auto& d : devices) {
            EXPECT_FALSE(d.uid.empty());
            // Every entry must have a uid and at least one channel.
            EXPECT_GE(d.inputs + d.outputs, 1); // no phantom entry
        }
    }
    // The flag is set and the worker joined before the client closes, because the worker still
    // uses churn.
    done = true;
    worker.join();
    jack_client_close(churn);
}

TEST(JackAudioHardwareNoServerTest, UnreachableServerIsTheListingFailure) {
    // A server name nobody runs: the listing fails with the operator's text and a status.
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    // getenv's pointer may not survive setenv, so the old value is copied first.
    const std::string keep = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", "quorvel-no-such-server", 1);
    JackAudioHardware hw;
    std::vector<HardwareDevice> devices;
    const std::int32_t status = hw.snapshot(devices);
    // The variable is restored right after snapshot, so later tests in this process reach the real
    // server again.
    if (saved)
        setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_NE(status, 0);
    // A failed listing reports a nonzero status and leaves the vector empty.
    EXPECT_TRUE(devices.empty());
}

} // namespace
} // namespace qv
