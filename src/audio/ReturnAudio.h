#pragma once

#include "audio/AudioDevice.h"
#include "audio/AudioRing.h"
#include "audio/HardwareOutput.h"
#include "audio/MeterMailbox.h"
#include "audio/MonoConverter.h"
#include "audio/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// Plays one room language on one output channel for one room attempt: the booth's translation while a
// booth is present, or the floor under autofloor while none is. Incoming buffers are converted to mono
// at the output rate into the ring, which the output's real-time closure plays and meters.
class ReturnAudio {
public:
    using ConverterFactory =
        std::function<std::unique_ptr<MonoConverter>(const PcmFormat& input, const PcmFormat& output)>;

    explicit ReturnAudio(OutputHardware& hardware, ConverterFactory makeConverter = MonoConverter::create);
    ~ReturnAudio();
    ReturnAudio(const ReturnAudio&) = delete;
    ReturnAudio& operator=(const ReturnAudio&) = delete;

    // Set once by the link, before start and before any other thread can reach the return.
    void setLanguage(std::string code) { language_ = std::move(code); }
    const std::string& language() const { return language_; }
    void setAutofloor(bool on) { autofloor_ = on; }
    bool autofloor() const { return autofloor_; }

    // The occupancy rule: a change empties the ring, under the conversion lock.
    void setOccupied(bool occupied);
    bool occupied();

    // Main thread. Throws AudioFailure.
    void start(const AudioDevice& device, int channel);
    // Main thread. Never fails; may be repeated.
    void stop();

    // A decoded translation buffer from the media client's audio thread.
    void render(const PcmBuffer& buffer) { renderBuffer(buffer, false); }
    // A floor buffer from the capture queue.
    void renderFloor(const PcmBuffer& buffer) { renderBuffer(buffer, true); }

    AudioRing& ring() { return *ring_; }
    MeterMailbox& meter() { return *meter_; }
    bool isPlaying() const { return output_ != nullptr; }

    // Frames of output room for a buffer of `frames` at `inputRate`: ceil(out × frames / in) + 64. Nothing
    // when the input rate is not positive or the count would not fit in 32 bits.
    static std::optional<std::uint32_t> outputCapacity(double outputRate, double inputRate, std::uint32_t frames);

private:
    void renderBuffer(const PcmBuffer& buffer, bool original);

    OutputHardware& hardware_;
    ConverterFactory makeConverter_;
    std::string language_;
    bool autofloor_ = false;
    bool occupied_ = true; // guarded by conversionLock_
    std::unique_ptr<HardwareOutput> output_;
    std::unique_ptr<MonoConverter> converter_; // guarded by conversionLock_
    std::optional<PcmFormat> monoFormat_;      // guarded by conversionLock_
    std::optional<PcmBuffer> converted_;       // guarded by conversionLock_
    std::mutex conversionLock_;
    // Shared with the render closure, which must not hold the return itself.
    std::shared_ptr<AudioRing> ring_;
    std::shared_ptr<MeterMailbox> meter_;
};

} // namespace qv
