/*
 * Checks that a captured block is 32-bit little-endian float linear PCM, finds the audio buffer
 * that carries the requested channel, meters that channel with AudioMeter and, when asked, copies
 * it into a mono float buffer. The two public read overloads differ only in where that copy goes.
 * The sink overload passes it to the sink and then drops it. The other overload leaves it in the
 * caller's optional. A block that fails a check yields a reading whose error is set.
 */
#include "audio/InputBufferReader.h"

#include "audio/AudioMeter.h"

#include <limits>
#include <string>

namespace qv::InputBufferReader {

namespace {

// Every field other than error keeps its silent default, so a failed block meters as silence.
MeterReading failed(std::string text) {
    MeterReading r;
    r.error = std::move(text);
    return r;
}

// The reader; the mono buffer is made only when `mono` is given.
MeterReading readInto(const CaptureSampleBuffer& buffer, int channel, std::optional<PcmBuffer>* mono,
                      double now) {
    using D = CaptureStreamDescription;
    const auto& f = buffer.format;
    if (!f || f->formatID != D::linearPCM || !(f->formatFlags & D::flagFloat) || (f->formatFlags & D::flagBigEndian) ||
        f->bitsPerChannel != 32 || channel < 0 || static_cast<std::uint32_t>(channel) >= f->channelsPerFrame)
        return failed("La scheda non fornisce il canale o il formato audio richiesto.");

    const std::int64_t frames = buffer.sampleCount;
    const std::size_t size = buffer.bufferListSize();
    if (buffer.listSizeStatus != 0 || size < 24)
        return failed("Impossibile determinare la dimensione del buffer audio (" +
                      std::to_string(buffer.listSizeStatus) + ", " + std::to_string(size) + " byte).");
    if (buffer.listStatus != 0)
        return failed("Impossibile leggere il buffer audio (" + std::to_string(buffer.listStatus) + ", " +
                      std::to_string(size) + " byte).");

    // Walks the buffers and subtracts each buffer's channel count until the channel falls inside
    // one. For example, channel 3 with two stereo buffers gives 3 ≥ 2 and then remaining 1 < 2, so
    // the second buffer is chosen with offset 1 and stride 2.
    std::int64_t remaining = channel;
    const CaptureAudioBuffer* carrier = nullptr;
    for (const auto& b : buffer.buffers) {
        if (remaining < static_cast<std::int64_t>(b.channels)) {
            carrier = &b;
            break;
        }
        remaining -= b.channels;
    }
    if (!carrier)
        return failed("Canale assente nel buffer audio.");
    const std::int64_t offset = remaining;
    const std::int64_t stride = carrier->channels;
    // A huge sample count must not overflow the size check.
    const bool fits = frames >= 0 && (stride == 0 || frames <= std::numeric_limits<std::int64_t>::max() / 4 / stride);
    // The carrier must hold frames × stride × 4 bytes; for example, 512 frames at stride 2 need
    // 4096 bytes.
    if (stride == 0 || !carrier->data || !fits ||
        static_cast<std::int64_t>(carrier->byteSize) < frames * stride * 4)
        return failed("Buffer audio incompleto.");

    // Points at the channel's first sample; sample i lies at samples[i * stride].
    const float* samples = static_cast<const float*>(carrier->data) + offset;
    MeterReading reading = AudioMeter::measure(samples, frames, stride);
    reading.sampleRate = f->sampleRate;
    reading.channels = static_cast<int>(f->channelsPerFrame);
    reading.receivedAt = now;

    if (mono) {
        auto format = PcmFormat::mono(f->sampleRate);
        std::optional<PcmBuffer>& out = *mono;
        // If the count exceeds 32 bits or the format cannot be made, `out` is not assigned here,
        // and the callers pass it in empty.
        if (format && frames <= std::numeric_limits<std::uint32_t>::max())
            out = PcmBuffer::make(*format, static_cast<std::uint32_t>(frames));
        if (out) {
            out->setFrameLength(static_cast<std::uint32_t>(frames));
            float* dst = out->floatData(0);
            for (std::int64_t i = 0; dst && i < frames; ++i)
                dst[i] = samples[i * stride];
        }
    }
    return reading;
}

} // namespace

MeterReading read(const CaptureSampleBuffer& buffer, int channel, const Sink* sink, double now) {
    // A null pointer and an empty function both skip the mono copy entirely.
    if (!sink || !*sink)
        return readInto(buffer, channel, nullptr, now);
    std::optional<PcmBuffer> mono;
    MeterReading reading = readInto(buffer, channel, &mono, now);
    // The sink is called only when the copy was made, so an error reading never reaches it.
    if (mono)
        (*sink)(*mono);
    return reading;
}

MeterReading read(const CaptureSampleBuffer& buffer, int channel, std::optional<PcmBuffer>& mono,
                  double now) {
    // Emptied first so a failed read cannot leave an earlier buffer here, which matters when one
    // optional is reused across channels.
    mono.reset();
    return readInto(buffer, channel, &mono, now);
}

} // namespace qv::InputBufferReader
