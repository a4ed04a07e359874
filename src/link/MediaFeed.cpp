/*
 * Passes capture output to the media room under one mutex that guards the capturer, the audio
 * switch and the floor returns. audio copies the switch and the returns under the lock, then
 * pushes outside it, so rendering never holds the lock against the setters.
 */
#include "link/MediaFeed.h"

#include <cmath>

namespace qv {

void MediaFeed::audio(const PcmBuffer& buffer) {
    bool enabled;
    std::vector<std::shared_ptr<ReturnAudio>> returns;
    {
        std::lock_guard guard(lock_);
        enabled = audioEnabled_;
        // The shared_ptr copies keep each return alive while it renders, even if setFloorReturns
        // replaces the list meanwhile.
        if (enabled) returns = floorReturns_;
    }
    if (!enabled) return;
    // The floor is mono: its first channel goes to the published track.
    const PcmFormat& format = buffer.format();
    const float* samples = buffer.floatData(0);
    // Only mono float buffers with frames reach the mixer; the rate is rounded, e.g. 44099.6 to
    // 44100. Returns get every buffer regardless.
    if (mixer_ && samples && format.channelsPerBuffer() == 1 && buffer.frameLength() > 0)
        mixer_->push(samples, buffer.frameLength(), static_cast<int>(std::lround(format.sampleRate)));
    for (const auto& ret : returns) ret->renderFloor(buffer);
}

std::shared_ptr<VideoCapturer> MediaFeed::video() const {
    std::lock_guard guard(lock_);
    return video_;
}

void MediaFeed::setVideo(std::shared_ptr<VideoCapturer> capturer) {
    std::lock_guard guard(lock_);
    video_ = std::move(capturer);
}

void MediaFeed::setAudioEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    audioEnabled_ = enabled;
}

void MediaFeed::setFloorReturns(std::vector<std::shared_ptr<ReturnAudio>> returns) {
    std::vector<std::shared_ptr<ReturnAudio>> old;
    {
        std::lock_guard guard(lock_);
        // The old list ends up in old and is destroyed when the function returns, after the lock
        // is released.
        old.swap(floorReturns_);
        floorReturns_ = std::move(returns);
    }
    // old returns are released outside the lock
}

void MediaFeed::switchOff() {
    std::shared_ptr<VideoCapturer> old;
    {
        std::lock_guard guard(lock_);
        // The capturer is moved out under the lock and released after it; the returns stay set.
        old.swap(video_);
        audioEnabled_ = false;
    }
}

bool MediaFeed::audioEnabled() const {
    std::lock_guard guard(lock_);
    return audioEnabled_;
}

std::size_t MediaFeed::floorReturnCount() const {
    std::lock_guard guard(lock_);
    return floorReturns_.size();
}

} // namespace qv
