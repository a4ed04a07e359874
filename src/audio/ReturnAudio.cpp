#include "audio/ReturnAudio.h"

#include "audio/AudioFailure.h"
#include "audio/AudioMeter.h"
#include "core/Uptime.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qv {

ReturnAudio::ReturnAudio(OutputHardware& hardware, ConverterFactory makeConverter)
    : hardware_(hardware), makeConverter_(std::move(makeConverter)), ring_(std::make_shared<AudioRing>()),
      meter_(std::make_shared<MeterMailbox>()) {}

ReturnAudio::~ReturnAudio() { stop(); }

void ReturnAudio::setOccupied(bool occupied) {
    std::lock_guard guard(conversionLock_);
    if (occupied != occupied_) {
        occupied_ = occupied;
        ring_->clear(); // ring lock taken inside the conversion lock
    }
}

bool ReturnAudio::occupied() {
    std::lock_guard guard(conversionLock_);
    return occupied_;
}

void ReturnAudio::start(const AudioDevice& device, int channel) {
    stop();
    auto output = std::make_unique<HardwareOutput>(hardware_, device, channel);
    auto mono = PcmFormat::mono(output->format().sampleRate);
    if (!mono)
        throw AudioFailure("Formato di ritorno non disponibile."); // `output` stops and goes away
    {
        std::lock_guard guard(conversionLock_);
        monoFormat_ = mono;
    }
    const std::uint32_t index = static_cast<std::uint32_t>(channel - 1);
    output->start([index, ring = ring_, meter = meter_](std::uint32_t frames, OutputBufferList& list) {
        const bool plays = index < list.count && list.buffers[index].data && frames > 0;
        // Every other channel gets silence. Backends may hand one discard buffer for all of them, so
        // a buffer just zeroed is not zeroed again.
        const float* zeroed = nullptr;
        for (std::uint32_t b = 0; b < list.count; ++b) {
            OutputBuffer& buffer = list.buffers[b];
            if (!buffer.data || buffer.data == zeroed || (plays && b == index))
                continue;
            std::memset(buffer.data, 0, buffer.byteSize);
            zeroed = buffer.data;
        }
        double peak = 0.0;
        double squareSum = 0.0;
        if (plays) {
            OutputBuffer& buffer = list.buffers[index];
            float* out = buffer.data;
            const std::uint32_t room = buffer.byteSize / sizeof(float);
            const std::uint32_t n = frames < room ? frames : room;
            if (!ring->tryRead(out, n)) {
                std::memset(out, 0, buffer.byteSize);
                return 0; // busy ring: one callback of silence, not metered
            }
            // tryRead wrote n samples (zeros past the backlog); the rest of the buffer is silence.
            std::memset(out + n, 0, buffer.byteSize - n * sizeof(float));
            const AudioMeter::BlockLevels levels = AudioMeter::blockLevels(out, n);
            peak = levels.peak;
            squareSum = levels.squareSum;
        } else {
            // Nothing to play into: leave the ring's samples for later, but still honour a busy ring.
            float none = 0.0f;
            if (!ring->tryRead(&none, 0))
                return 0;
        }
        meter->accumulate(peak, squareSum, frames);
        return 0;
    });
    output_ = std::move(output);
}

void ReturnAudio::stop() {
    if (output_) {
        output_->stop();
        output_.reset();
    }
    {
        std::lock_guard guard(conversionLock_);
        monoFormat_.reset();
        converter_.reset();
        converted_.reset();
    }
    ring_->clear();
    meter_->consume(uptimeSeconds());
}

std::optional<std::uint32_t> ReturnAudio::outputCapacity(double outputRate, double inputRate,
                                                         std::uint32_t frames) {
    if (!std::isfinite(inputRate) || inputRate <= 0.0 || !std::isfinite(outputRate) || outputRate <= 0.0)
        return std::nullopt;
    const double capacity = std::ceil(outputRate * static_cast<double>(frames) / inputRate) + 64.0;
    if (!(capacity <= static_cast<double>(std::numeric_limits<std::uint32_t>::max())))
        return std::nullopt;
    return static_cast<std::uint32_t>(capacity);
}

void ReturnAudio::renderBuffer(const PcmBuffer& buffer, bool original) {
    std::lock_guard guard(conversionLock_);
    const bool passes = original ? (autofloor_ && !occupied_) : occupied_;
    if (!passes || !monoFormat_)
        return;
    if (!converter_ || !(converter_->inputFormat() == buffer.format())) {
        converter_.reset();
        converter_ = makeConverter_(buffer.format(), *monoFormat_);
        if (!converter_)
            return;
    }
    // A rate of 0, or a size beyond 32 bits, cannot be converted: drop the buffer.
    const auto capacity = outputCapacity(monoFormat_->sampleRate, buffer.format().sampleRate, buffer.frameLength());
    if (!capacity)
        return;
    // One output buffer is kept and grown as needed: same result, no allocation per buffer.
    if (!converted_ || converted_->format() != *monoFormat_ || converted_->frameCapacity() < *capacity) {
        converted_ = PcmBuffer::make(*monoFormat_, *capacity);
        if (!converted_)
            return;
    }
    PcmBuffer* out = &*converted_;
    if (!converter_->convert(buffer, *out, *capacity))
        return;
    const float* samples = out->floatData(0);
    if (!samples)
        return;
    const auto limit = static_cast<std::int64_t>(monoFormat_->sampleRate * 0.12);
    ring_->append(samples, out->frameLength(), limit);
}

} // namespace qv
