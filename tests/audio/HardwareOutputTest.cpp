/*
 * Checks how HardwareOutput opens an output unit on one channel of a card, maps that channel and
 * starts or stops rendering, driving an output hardware object that records units, calls and the
 * callback it was given. The constructor does the channel check, unit creation and format steps,
 * and start() installs the render closure and starts the unit. Any failure throws AudioFailure
 * with a text that names the step and disposes of the unit. The tests check these texts, the
 * unitsCreated and unitsAlive counters, and the order of calls at the end.
 */
#include "audio/HardwareOutput.h"

#include "audio/AudioFailure.h"
#include "fakes/FakeOutputHardware.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using test::FakeOutputHardware;

// Listed with 8 inputs and 8 outputs. Where a test changes the channel count the card reports now,
// that count overrides the listed one.
const AudioDevice card{7, "jack:system", "Scheda Uno", 8, 8};

// Constructs and destroys an output. The result is the failure's text, or an empty string if the
// constructor succeeded.
std::string failureOf(FakeOutputHardware& hw, int channel, const AudioDevice& device = card) {
    try {
        HardwareOutput out(hw, device, channel);
    } catch (const AudioFailure& f) {
        return f.message();
    }
    return "";
}

struct Fixture : ::testing::Test {
    FakeOutputHardware hw;
    void SetUp() override { hw.channels["jack:system"] = 8; }
};

using HardwareOutputTest = Fixture;

TEST_F(HardwareOutputTest, ChannelOutsideCurrentCountFailsBeforeAnyUnit) {
    struct Case {
        int current;
        int channel;
        std::string text;
    };
    // Channels are numbered from 1, so on an 8-output card only 1 through 8 pass. A channel that
    // fails creates no unit at all.
    const Case cases[] = {
        {8, 0, "OUT 0 non disponibile su Scheda Uno: JACK rileva 8 uscite. Aggiorna l\u2019elenco dispositivi."},
        {8, 9, "OUT 9 non disponibile su Scheda Uno: JACK rileva 8 uscite. Aggiorna l\u2019elenco dispositivi."},
        {8, 1, ""},
        {8, 8, ""},
        // The listed count (8) does not count: the card reports 4 now.
        {4, 5, "OUT 5 non disponibile su Scheda Uno: JACK rileva 4 uscite. Aggiorna l\u2019elenco dispositivi."},
        {0, 1, "OUT 1 non disponibile su Scheda Uno: JACK rileva 0 uscite. Aggiorna l\u2019elenco dispositivi."},
    };
    for (const auto& c : cases) {
        FakeOutputHardware fresh;
        fresh.channels["jack:system"] = c.current;
        EXPECT_EQ(failureOf(fresh, c.channel), c.text) << c.channel;
        // Whether the constructor succeeds or fails, no unit is still alive once the output is
        // gone.
        EXPECT_EQ(fresh.unitsCreated, c.text.empty() ? 1 : 0);
        EXPECT_EQ(fresh.unitsAlive, 0);
    }
}

TEST_F(HardwareOutputTest, MissingComponentAndMissingInstance) {
    hw.component = false;
    EXPECT_EQ(failureOf(hw, 1), "Uscita audio JACK non disponibile.");
    hw.component = true;
    hw.yieldNoInstance = true;
    EXPECT_EQ(failureOf(hw, 1), "Creazione uscita audio non riuscita.");
}

TEST_F(HardwareOutputTest, EveryStepFailureNamesItsStepAndDisposesTheUnit) {
    const char* initSteps[] = {"Creazione uscita",         "Abilitazione uscita",
                               "Disabilitazione ingresso", "Selezione scheda",
                               "Lettura formato fisico",   "Configurazione formato uscita",
                               "Mappatura uscite fisiche"};
    for (const char* step : initSteps) {
        FakeOutputHardware fresh;
        fresh.channels["jack:system"] = 8;
        // The status code goes into the text as a plain decimal number after the step name.
        fresh.failures[step] = -10851;
        EXPECT_EQ(failureOf(fresh, 2), std::string(step) + ": errore audio JACK -10851.");
        EXPECT_EQ(fresh.unitsAlive, 0) << step;
    }
    const char* startSteps[] = {"Configurazione callback", "Inizializzazione uscita", "Avvio uscita"};
    for (const char* step : startSteps) {
        FakeOutputHardware fresh;
        fresh.channels["jack:system"] = 8;
        fresh.failures[step] = 1852797029;
        HardwareOutput out(fresh, card, 2);
        try {
            out.start([](std::uint32_t, OutputBufferList&) { return 0; });
            ADD_FAILURE() << step;
        } catch (const AudioFailure& f) {
            EXPECT_EQ(f.message(), std::string(step) + ": errore audio JACK 1852797029.");
        }
        EXPECT_EQ(fresh.unitsAlive, 0) << step;
        EXPECT_FALSE(out.isOpen());
        // After a failed start the output stays closed, so a second start with no failure set is
        // refused as closed.
        fresh.failures.clear();
        try {
            out.start([](std::uint32_t, OutputBufferList&) { return 0; });
            ADD_FAILURE() << step;
        } catch (const AudioFailure& f) {
            EXPECT_EQ(f.message(), "Uscita audio chiusa.");
        }
    }
}

TEST_F(HardwareOutputTest, PhysicalFormatDecidesMapAndRate) {
    hw.physical = {44100.0, 16};
    HardwareOutput out(hw, card, 3);
    ASSERT_NE(hw.current(), nullptr);
    // There are 16 map slots for the output channels. The card's 8 channels map to 0–7, and the
    // remaining slots get −1.
    const std::vector<std::int32_t> map = {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(hw.current()->map, map);
    EXPECT_EQ(hw.current()->clientChannels, 8);
    EXPECT_EQ(hw.current()->clientRate, 44100.0);
    EXPECT_EQ(hw.current()->channel, 3);
    EXPECT_EQ(hw.current()->uid, "jack:system");
    EXPECT_EQ(out.format(), (PcmFormat{44100.0, 8, SampleType::float32, false}));

    hw.physical = {48000.0, 4};
    // The physical format is refused if it has fewer channels than the 8 outputs detected, or a
    // rate of 0.
    EXPECT_EQ(failureOf(hw, 1), "Scheda Uno: formato fisico 4 canali / 48000.0 Hz, uscite rilevate 8.");
    hw.physical = {0.0, 8};
    EXPECT_EQ(failureOf(hw, 1), "Scheda Uno: formato fisico 8 canali / 0.0 Hz, uscite rilevate 8.");
    EXPECT_EQ(hw.unitsAlive, 1); // only `out`
}

TEST_F(HardwareOutputTest, StartWhileRunningIsRefusedBeforeTheClosureIsReplaced) {
    HardwareOutput out(hw, card, 2);
    int first = 0;
    int second = 0;
    out.start([&](std::uint32_t, OutputBufferList&) { return ++first, 0; });
    // The real-time thread renders while the second start is under way.
    std::vector<std::vector<float>> buffers(8);
    // Renders through the running unit while the second start is in its callback step, which shows
    // that the first closure is still the one installed.
    hw.duringStep = [&](const std::string& step) {
        if (step == "Configurazione callback")
            hw.render(64, buffers);
    };
    try {
        out.start([&](std::uint32_t, OutputBufferList&) { return ++second, 0; });
        ADD_FAILURE() << "a running output took a second start";
    } catch (const AudioFailure& f) {
        EXPECT_EQ(f.message(), "Configurazione callback: errore audio JACK -1.");
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(hw.unitsAlive, 0);
}

TEST_F(HardwareOutputTest, CallbackPassesThroughAndStopIsFinal) {
    HardwareOutput out(hw, card, 1);
    std::uint32_t seenFrames = 0;
    std::uint32_t seenCount = 0;
    out.start([&](std::uint32_t frames, OutputBufferList& list) {
        seenFrames = frames;
        seenCount = list.count;
        return 42;
    });
    std::vector<std::vector<float>> buffers(8);
    EXPECT_EQ(hw.render(256, buffers), 42);
    EXPECT_EQ(seenFrames, 256u);
    EXPECT_EQ(seenCount, 8u);

    // No buffer list: nothing is called.
    seenFrames = 0;
    // Called with a null buffer list, the callback returns 0 and never reaches the closure.
    EXPECT_EQ(hw.current()->callback(hw.current()->context, 128, nullptr), 0);
    EXPECT_EQ(seenFrames, 0u);

    out.stop();
    // Calling stop() again is harmless, and the last three recorded calls are stop, uninitialize
    // and dispose.
    out.stop();
    EXPECT_EQ(hw.unitsAlive, 0);
    const std::vector<std::string> tail = {"stop", "uninitialize", "dispose"};
    EXPECT_EQ(std::vector<std::string>(hw.calls.end() - 3, hw.calls.end()), tail);
}

} // namespace
} // namespace qv
