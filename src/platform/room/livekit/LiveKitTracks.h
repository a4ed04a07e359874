/*
 * Wraps the core's track handles in the room's track interfaces. Remote tracks hold a handle with
 * a fixed sid, name and kind. The remote audio track also keeps its renderers and the stream
 * handle that exists only while it has renderers. Local tracks own their source or capturer and
 * the track handle, and take their sid later through setSid. The capturer owns the video source
 * handle and a reused frame buffer.
 */
#pragma once

// Local and remote tracks of the core.

#include "platform/room/RoomClient.h"
#include "platform/room/livekit/FfiClient.h"
#include "platform/room/livekit/LiveKitAudio.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::lk {

// A remote track of any kind, with metadata fixed at construction. Its members are protected for
// subclasses.
class LkRemoteTrack : public RemoteTrack {
public:
    LkRemoteTrack(FfiClient& client, FfiHandle handle, std::string sid, std::string name, TrackKind kind)
        : client_(client), handle_(std::move(handle)), sid_(std::move(sid)), name_(std::move(name)), kind_(kind) {}
    std::string sid() const override { return sid_; }
    std::string name() const override { return name_; }
    TrackKind kind() const override { return kind_; }

protected:
    FfiClient& client_;
    FfiHandle handle_;
    const std::string sid_, name_;
    const TrackKind kind_;
};

// A subscribed audio track. Its decoded stream exists while it has renderers.
class LkRemoteAudioTrack : public RemoteAudioTrack, public std::enable_shared_from_this<LkRemoteAudioTrack> {
public:
    LkRemoteAudioTrack(FfiClient& client, FfiHandle handle, std::string sid, std::string name)
        : client_(client), handle_(std::move(handle)), sid_(std::move(sid)), name_(std::move(name)) {}
    ~LkRemoteAudioTrack() override;
    std::string sid() const override { return sid_; }
    std::string name() const override { return name_; }
    TrackKind kind() const override { return TrackKind::audio; }
    void addRenderer(std::shared_ptr<AudioRenderer> renderer) override;
    void removeRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;

    // The sample rate asked for when the decoded stream is opened; the stream is always mono.
    static constexpr int kRate = 48000;

private:
    // Called from the client's stream route with each decoded block.
    void deliver(const AudioPcm& pcm);

    FfiClient& client_;
    FfiHandle handle_;
    const std::string sid_, name_;
    // Guards renderers_ and stream_.
    std::mutex mutex_;
    std::vector<std::shared_ptr<AudioRenderer>> renderers_;
    // Empty until the first renderer opens a stream; reset when the last renderer is removed.
    FfiHandle stream_;
};

class LkLocalAudioTrack : public LocalAudioTrack {
public:
    // Holding the source shared keeps it alive as long as the track.
    LkLocalAudioTrack(std::string name, std::shared_ptr<LkAudioSource> source, FfiHandle track)
        : name_(std::move(name)), source_(std::move(source)), track_(std::move(track)) {}
    std::string name() const override { return name_; }
    std::string sid() const override;
    // sid_ stays empty until this is called.
    void setSid(std::string sid);
    // The raw handle id, for requests that name this track.
    std::uint64_t trackHandle() const { return track_.id(); }
    const std::shared_ptr<LkAudioSource>& source() const { return source_; }

private:
    const std::string name_;
    std::shared_ptr<LkAudioSource> source_;
    FfiHandle track_;
    mutable std::mutex mutex_;
    std::string sid_;
};

// Pushes camera frames into a native video source.
class LkVideoCapturer : public VideoCapturer {
public:
    LkVideoCapturer(FfiClient& client, FfiHandle source) : client_(client), source_(std::move(source)) {}
    void capture(const VideoFrameView& frame) override;

private:
    FfiClient& client_;
    std::mutex mutex_;
    // An empty handle turns capture into a no-op.
    FfiHandle source_;
    std::vector<std::uint8_t> buffer_; // the frame copied into tight, contiguous planes
};

class LkLocalVideoTrack : public LocalVideoTrack, public std::enable_shared_from_this<LkLocalVideoTrack> {
public:
    LkLocalVideoTrack(FfiClient& client, std::string name, std::shared_ptr<LkVideoCapturer> capturer, FfiHandle track)
        : client_(client), name_(std::move(name)), capturer_(std::move(capturer)), track_(std::move(track)) {}
    std::string name() const override { return name_; }
    std::string sid() const override;
    void setSid(std::string sid);
    void start() override {} // frames flow as soon as they are pushed
    std::shared_ptr<VideoCapturer> capturer() override { return capturer_; }
    void setStatisticsEnabled(bool enabled, Completion<void> done) override;
    // Never waits: returns the cached value and may start a refresh.
    std::optional<TrackStatistics> statistics() override;
    std::uint64_t trackHandle() const { return track_.id(); }

private:
    FfiClient& client_;
    const std::string name_;
    std::shared_ptr<LkVideoCapturer> capturer_;
    FfiHandle track_;
    mutable std::mutex mutex_;
    std::string sid_;
    bool statisticsEnabled_ = false;
    // True while a get_stats request is outstanding, so at most one runs.
    bool refreshing_ = false;
    // The last successful result; empty until one arrives.
    std::optional<TrackStatistics> statistics_;
};

} // namespace qv::lk
