#pragma once

#include "audio/PcmBuffer.h"
#include "audio/ReturnAudio.h"
#include "platform/room/RoomClient.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// The hand-over point between the capture queues and the media room. The link sets the three targets
// under the lock; capture pushes every floor buffer and camera frame here, room or not.
class MediaFeed final {
public:
    // mixer: the media client's application-audio input (what "floor-audio" carries); may be null.
    explicit MediaFeed(ApplicationAudio* mixer = nullptr) : mixer_(mixer) {}

    // One floor buffer, on the capture queue. Never fails.
    void audio(const PcmBuffer& buffer);

    // The pushed-frame capturer, copied under the lock (the window's video sink calls it per frame).
    std::shared_ptr<VideoCapturer> video() const;

    void setVideo(std::shared_ptr<VideoCapturer> capturer);
    void setAudioEnabled(bool enabled);
    void setFloorReturns(std::vector<std::shared_ptr<ReturnAudio>> returns);
    // No capturer, audio off; the returns are kept.
    void switchOff();

    bool audioEnabled() const;
    std::size_t floorReturnCount() const;

private:
    mutable std::mutex lock_;
    ApplicationAudio* mixer_;
    std::shared_ptr<VideoCapturer> video_;
    bool audioEnabled_ = false;
    std::vector<std::shared_ptr<ReturnAudio>> floorReturns_;
};

} // namespace qv
