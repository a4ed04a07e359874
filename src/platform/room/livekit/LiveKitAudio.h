#pragma once

// Native audio sources of the core: the engine's sources and the console's floor source.

#include "core/Resampler.h"
#include "platform/room/EngineRoom.h"
#include "platform/room/RoomClient.h"
#include "platform/room/livekit/FfiClient.h"


#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::lk {

class LkAudioSource : public EngineAudioSource {
public:
    // A NATIVE source (no capture device). Throws MediaError when the core refuses it.
    static std::shared_ptr<LkAudioSource> create(FfiClient& client, int sampleRate, int channels,
                                                 int queueMilliseconds, const AudioCaptureOptions& options);
    LkAudioSource(FfiClient& client, FfiHandle handle, int sampleRate, int channels)
        : client_(client), handle_(std::move(handle)), sampleRate_(sampleRate), channels_(channels) {}

    void captureFrame(std::span<const std::int16_t> samples, int sampleRate, int channels,
                      Completion<void> done) override;
    void close() override;

    std::uint64_t handle() const; // 0 once closed
    int sampleRate() const { return sampleRate_; }

private:
    FfiClient& client_;
    mutable std::mutex mutex_;
    FfiHandle handle_;
    const int sampleRate_;
    const int channels_;
};

// The console's application audio: float mono at the capture rate, converted to 16-bit 48 kHz 10 ms
// frames for the current floor source.
class FloorAudio : public ApplicationAudio {
public:
    ~FloorAudio() override;
    void push(const float* samples, std::size_t frames, int sampleRate) override;
    void setTarget(const std::shared_ptr<LkAudioSource>& source);
    void clearTarget(const LkAudioSource* source); // only if it is still the target

    static constexpr int kRate = 48000;
    static constexpr std::size_t kChunk = 480; // 10 ms
    static constexpr int kMaxInFlight = 20;   // 200 ms: beyond that the core is stalled, drop

private:
    void resetConversion();

    std::mutex mutex_;
    std::weak_ptr<LkAudioSource> target_;
    std::unique_ptr<Resampler> resampler_;
    int resamplerRate_ = 0;
    std::vector<float> resampled_;
    std::vector<std::int16_t> carry_;
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace qv::lk
