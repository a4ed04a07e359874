/*
 * Tests InputBufferReader::read, which takes one capture buffer and a channel index and returns a
 * MeterReading, and can hand that channel to a sink as a mono PcmBuffer. Each case builds a valid
 * buffer with FakeCaptureHardware::interleaved, then edits one field to push read down one failure
 * path. The checks cover the error text, that the sink is not called on failure and, on success,
 * the copied samples, peak, rate and channel count. The last test picks a channel out of the
 * second of two non-interleaved buffers.
 */
#include "audio/InputBufferReader.h"

#include "fakes/FakeCaptureHardware.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using test::FakeCaptureHardware;
using D = CaptureStreamDescription;

// Every format or channel refusal is expected to produce this same text, so all of those cases
// share one comparison.
const char* notProvided = "La scheda non fornisce il canale o il formato audio richiesto.";

// Channel c of frame i holds (c + 1) * 0.1 + i * 1e-4, so channel 1 runs 0.2, 0.2001, 0.2002 and
// each sample shows both its channel and its frame.
CaptureSampleBuffer stereo(int frames = 64) {
    return FakeCaptureHardware::interleaved(48000.0, 2, frames, [](int i, int c) { return (c + 1) * 0.1f + i * 1e-4f; });
}

TEST(InputBufferReaderTest, RefusesFormatsAndChannelsItCannotRead) {
    struct Case {
        const char* what;
        void (*edit)(CaptureSampleBuffer&);
        int channel;
    };
    // Each case breaks exactly one condition of a valid stereo float buffer; channels count from 0
    // here, so 2 is the first index past the card.
    const Case cases[] = {
        {"no format description", [](CaptureSampleBuffer& b) { b.format.reset(); }, 0},
        {"not linear PCM", [](CaptureSampleBuffer& b) { b.format->formatID = 0x61616320; }, 0},
        {"integer samples", [](CaptureSampleBuffer& b) { b.format->formatFlags = 0; }, 0},
        {"big-endian", [](CaptureSampleBuffer& b) { b.format->formatFlags |= D::flagBigEndian; }, 0},
        {"24-bit", [](CaptureSampleBuffer& b) { b.format->bitsPerChannel = 24; }, 0},
        {"negative channel", [](CaptureSampleBuffer&) {}, -1},
        {"channel past the card", [](CaptureSampleBuffer&) {}, 2},
    };
    for (const auto& c : cases) {
        CaptureSampleBuffer b = stereo();
        c.edit(b);
        bool sinkCalled = false;
        const InputBufferReader::Sink sink = [&](const PcmBuffer&) { sinkCalled = true; };
        const MeterReading r = InputBufferReader::read(b, c.channel, &sink);
        EXPECT_EQ(r.error, std::optional<std::string>(notProvided)) << c.what;
        // A refused read still reports the -80 dB floor and a receivedAt of 0, the same values as
        // no reading at all.
        EXPECT_EQ(r.peakDB, -80.0);
        EXPECT_EQ(r.receivedAt, 0.0);
        EXPECT_FALSE(sinkCalled) << c.what;
    }
}

TEST(InputBufferReaderTest, BufferListFailuresCarryTheirNumbers) {
    struct Case {
        void (*edit)(CaptureSampleBuffer&);
        std::string text;
    };
    // The numbers in parentheses are the status, then the list size in bytes; the unedited buffer
    // reports 24 bytes, so shrinking it to 16 fails even though the status is 0.
    const Case cases[] = {
        {[](CaptureSampleBuffer& b) { b.listSizeStatus = -50; },
         "Impossibile determinare la dimensione del buffer audio (-50, 24 byte)."},
        {[](CaptureSampleBuffer& b) { b.listSize = 16; },
         "Impossibile determinare la dimensione del buffer audio (0, 16 byte)."},
        {[](CaptureSampleBuffer& b) { b.listStatus = -12731; }, "Impossibile leggere il buffer audio (-12731, 24 byte)."},
        {[](CaptureSampleBuffer& b) { b.format->channelsPerFrame = 4; }, ""}, // channel 1 is still in the buffer
        {[](CaptureSampleBuffer& b) { b.buffers[0].byteSize -= 4; }, "Buffer audio incompleto."},
        {[](CaptureSampleBuffer& b) { b.buffers[0].data = nullptr; }, "Buffer audio incompleto."},
        {[](CaptureSampleBuffer& b) { b.buffers[0].channels = 0; }, "Canale assente nel buffer audio."},
        {[](CaptureSampleBuffer& b) { b.buffers.clear(); }, "Canale assente nel buffer audio."},
    };
    for (const auto& c : cases) {
        CaptureSampleBuffer b = stereo();
        c.edit(b);
        // A null sink is allowed: read still meters the channel without handing it on.
        const MeterReading r = InputBufferReader::read(b, 1, nullptr);
        EXPECT_EQ(r.error.value_or(""), c.text);
    }
}

TEST(InputBufferReaderTest, InterleavedStereoReadsTheSecondChannel) {
    const CaptureSampleBuffer b = stereo(64);
    std::vector<float> got;
    const InputBufferReader::Sink sink = [&](const PcmBuffer& m) {
        EXPECT_EQ(m.format(), *PcmFormat::mono(48000.0));
        EXPECT_EQ(m.frameLength(), 64u);
        got.assign(m.floatData(0), m.floatData(0) + m.frameLength());
    };
    const MeterReading r = InputBufferReader::read(b, 1, &sink);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(got.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(got[i], 0.2f + i * 1e-4f);
    // The peak is the last frame's value, 0.2 + 63 * 1e-4 = 0.2063, which is about -13.71 dB.
    EXPECT_NEAR(r.peakDB, 20 * std::log10(0.2f + 63 * 1e-4f), 1e-6);
    EXPECT_EQ(r.sampleRate, 48000.0);
    // channels reports the card's channel count, not the single channel handed to the sink.
    EXPECT_EQ(r.channels, 2);
    EXPECT_GT(r.receivedAt, 0.0);
}

TEST(InputBufferReaderTest, ChannelInTheSecondOfTwoBuffers) {
    // Two non-interleaved buffers of two channels each; channel index 3 is the second buffer's offset 1.
    std::vector<float> first(2 * 8, 0.9f);
    // The first buffer holds only 0.9 and offset 0 of the second holds 0.5, so picking the wrong
    // buffer or the wrong offset fails the check below.
    std::vector<float> second(2 * 8);
    for (int i = 0; i < 8; ++i) {
        second[2 * i] = 0.5f;
        second[2 * i + 1] = 0.01f * i;
    }
    CaptureSampleBuffer b;
    b.format = D{44100.0, D::linearPCM, D::flagFloat | D::flagNonInterleaved, 32, 4};
    b.sampleCount = 8;
    // Each byteSize is 2 channels × 8 frames × 4 bytes = 64.
    b.buffers = {{2, first.data(), 64}, {2, second.data(), 64}};
    std::vector<float> got;
    const InputBufferReader::Sink sink = [&](const PcmBuffer& m) {
        got.assign(m.floatData(0), m.floatData(0) + m.frameLength());
    };
    const MeterReading r = InputBufferReader::read(b, 3, &sink);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], 0.01f * i);
    EXPECT_EQ(r.channels, 4);
}

} // namespace
} // namespace qv
