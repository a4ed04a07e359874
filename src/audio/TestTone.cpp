/*
 * Plays the burst on one channel of a hardware output. play starts a render closure that computes
 * each sample with sample(), writes it to the chosen buffer and zero to the others, and reports
 * each block's peak and sum of squares to the current mailbox. stop releases the output and swaps
 * in a fresh mailbox, so readings of an old burst never reach the new one.
 */
#include "audio/TestTone.h"

#include "audio/AudioFailure.h"

#include <cmath>

namespace qv {

TestTone::TestTone(OutputHardware& hardware) : hardware_(hardware), mailbox_(std::make_shared<MeterMailbox>()) {}

TestTone::~TestTone() {
    if (output_)
        output_->stop();
}

float TestTone::sample(std::uint64_t n, double rate) {
    const double t = static_cast<double>(n) / rate;
    // e is the distance to the nearer end of the burst in fade units. At 48 kHz, n = 240 gives t =
    // 0.005 and e = 0.5. Past 1 s, e goes negative and the gain is 0, so the output keeps running
    // in silence.
    const double e = std::fmin(t / fadeSeconds, (1.0 - t) / fadeSeconds);
    const double gain = e < 0.0 ? 0.0 : (e < 1.0 ? e : 1.0);
    return static_cast<float>(std::sin(t * angularRate) * amplitude * gain);
}

void TestTone::play(const AudioDevice& device, int channel) {
    // Stopping first means a failed channel check leaves the tone silent, with the fresh mailbox
    // that stop made.
    stop();
    if (channel < 1 || channel > device.outputs)
        throw AudioFailure("Canale non disponibile.");
    auto output = std::make_unique<HardwareOutput>(hardware_, device, channel);
    const double rate = output->format().sampleRate;
    // Output channel 1 is buffer 0 of the list.
    const std::uint32_t index = static_cast<std::uint32_t>(channel - 1);
    // The frame counter belongs to the render thread alone.
    output->start([n = std::uint64_t{0}, rate, index, mailbox = mailbox_](std::uint32_t frames,
                                                                          OutputBufferList& list) mutable {
        double peak = 0.0;
        double squareSum = 0.0;
        for (std::uint32_t i = 0; i < frames; ++i, ++n) {
            const float s = sample(n, rate);
            for (std::uint32_t b = 0; b < list.count; ++b) {
                OutputBuffer& buffer = list.buffers[b];
                // Buffers without data, or shorter than the block, are skipped rather than written
                // past their end.
                if (buffer.data && i < buffer.byteSize / sizeof(float))
                    buffer.data[i] = b == index ? s : 0.0f;
            }
            const double x = s;
            peak = std::fmax(peak, std::fabs(x));
            squareSum += x * x;
        }
        // Each frame is metered once, however many buffers it was written to.
        mailbox->accumulate(peak, squareSum, frames);
        return 0;
    });
    output_ = std::move(output);
}

void TestTone::stop() {
    if (output_) {
        output_->stop();
        output_.reset();
    }
    mailbox_ = std::make_shared<MeterMailbox>();
}

} // namespace qv
