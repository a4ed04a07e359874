/*
 * Tests AudioDevices::list and AudioDevices::channels against FakeAudioHardware. The cases cover
 * an empty list, field copying, sorting by NFC code points with a stable order for equal names,
 * channel sums over streams, and a failing status becoming an AudioFailure whose message includes
 * that status.
 */
#include "audio/AudioDevices.h"

#include "audio/AudioFailure.h"
#include "fakes/FakeAudioHardware.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using fakes::FakeAudioHardware;

// Reduces a list to its names so a whole order can be compared at once.
std::vector<std::string> names(const std::vector<AudioDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices)
        out.push_back(d.name);
    return out;
}

TEST(AudioDevicesTest, NoDevicesIsAnEmptyList) {
    FakeAudioHardware hw;
    EXPECT_TRUE(AudioDevices::list(hw).empty());
}

TEST(AudioDevicesTest, ListReadsEveryFieldAndSortsByCodePoints) {
    FakeAudioHardware hw;
    hw.devices = {FakeAudioHardware::device(1, "Zeta", 2, 0), FakeAudioHardware::device(2, "alpha", 0, 0),
                  FakeAudioHardware::device(3, "Beta", 8, 8)};
    const auto devices = AudioDevices::list(hw);
    // Code-point order puts both uppercase names before "alpha", since 'B' (0x42) and 'Z' (0x5A)
    // are below 'a' (0x61).
    EXPECT_EQ(names(devices), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
    EXPECT_EQ(devices[0], (AudioDevice{3, "uid-Beta", "Beta", 8, 8}));
    EXPECT_EQ(devices[2], (AudioDevice{2, "uid-alpha", "alpha", 0, 0})); // listed with no channels
}

TEST(AudioDevicesTest, EqualNamesKeepHardwareOrderAndUnreadableFieldsAreEmpty) {
    FakeAudioHardware hw;
    HardwareDevice broken;
    broken.id = 9; // name, uid and both directions unreadable
    hw.devices = {FakeAudioHardware::device(5, "Same", 1, 1), FakeAudioHardware::device(4, "Same", 2, 2), broken};
    const auto devices = AudioDevices::list(hw);
    ASSERT_EQ(devices.size(), 3u);
    // The unreadable device has an empty name, which is less than any other string.
    EXPECT_EQ(devices[0], (AudioDevice{9, "", "", 0, 0})); // empty name sorts first
    // Ids 5 then 4 show that devices with equal names keep the hardware order rather than sorting
    // by id.
    EXPECT_EQ(devices[1].id, 5u);
    EXPECT_EQ(devices[2].id, 4u);
}

TEST(AudioDevicesTest, NamesCompareInNormalisedForm) {
    FakeAudioHardware hw;
    // "e" + combining acute is "é" (U+00E9) in NFC, which sorts after "f"; "\U0001F3B5" sorts after U+FFFD
    // by code point although UTF-16 would put it before.
    hw.devices = {FakeAudioHardware::device(1, "e\u0301", 1, 0), FakeAudioHardware::device(2, "f", 1, 0),
                  FakeAudioHardware::device(3, "\U0001F3B5", 1, 0), FakeAudioHardware::device(4, "\uFFFD", 1, 0)};
    const auto devices = AudioDevices::list(hw);
    EXPECT_EQ(names(devices), (std::vector<std::string>{"f", "e\u0301", "\uFFFD", "\U0001F3B5"}));
}

TEST(AudioDevicesTest, StreamsAddUp) {
    FakeAudioHardware hw;
    HardwareDevice d = FakeAudioHardware::device(7, "Card", 0, 0);
    d.outputStreams = std::vector<int>{2, 8};
    hw.devices = {d};
    // The two output streams of 2 and 8 channels add up to 10.
    EXPECT_EQ(AudioDevices::list(hw)[0].outputs, 10);
    EXPECT_EQ(AudioDevices::channels(hw, 7, AudioScope::output), 10);
    EXPECT_EQ(AudioDevices::channels(hw, 7, AudioScope::input), 0); // no streams in that scope
    EXPECT_EQ(AudioDevices::channels(hw, 8, AudioScope::output), 0); // unknown device
    hw.status = -1;
    // A non-zero status makes channels return 0 instead of throwing, unlike list.
    EXPECT_EQ(AudioDevices::channels(hw, 7, AudioScope::output), 0); // every failure yields 0
}

TEST(AudioDevicesTest, UnreadableListThrowsItsStatus) {
    FakeAudioHardware hw;
    hw.devices = {FakeAudioHardware::device(1, "Card", 2, 2)};
    // Both a negative and a positive status are tried, so any non-zero status counts as failure
    // and is shown in the text.
    for (const auto& [status, text] : std::vector<std::pair<int, std::string>>{
             {-50, "Impossibile leggere i dispositivi (-50)."}, {17, "Impossibile leggere i dispositivi (17)."}}) {
        hw.status = status;
        try {
            AudioDevices::list(hw);
            ADD_FAILURE() << "no failure";
        } catch (const AudioFailure& failure) {
            EXPECT_EQ(failure.message(), text);
            // what() must give the same text as message().
            EXPECT_STREQ(failure.what(), text.c_str());
        }
    }
}

} // namespace
} // namespace qv
