/*
 * Runs the core's tracks behind the room interfaces. A remote audio track opens a decoded stream
 * only when it gets its first renderer and sends each PCM block to a copy of its renderer list.
 * Local tracks keep the sid they are given once published. A local video track returns its last
 * statistics at once and refreshes them in the background, one request at a time. The capturer
 * copies each frame into packed planes and hands them to the core in one blocking request.
 */
#include "platform/room/livekit/LiveKitTracks.h"

#include "platform/room/livekit/LiveKitRoom.h"

#include <algorithm>
#include <cstring>

namespace qv::lk {

// The route exists only while a stream is open, so it is removed only then.
LkRemoteAudioTrack::~LkRemoteAudioTrack() {
    if (stream_) client_.removeAudioStreamRoute(stream_.id());
}

// Null and already registered renderers are ignored. The 48 kHz mono stream is opened only when
// none is open and the track has a handle. The lock is held across the blocking request.
void LkRemoteAudioTrack::addRenderer(std::shared_ptr<AudioRenderer> renderer) {
    if (!renderer) return;
    std::lock_guard lock(mutex_);
    if (std::find(renderers_.begin(), renderers_.end(), renderer) != renderers_.end()) return;
    renderers_.push_back(std::move(renderer));
    if (stream_ || !handle_) return;
    proto::FfiRequest req;
    auto* r = req.mutable_new_audio_stream();
    r->set_track_handle(handle_.id());
    r->set_type(proto::AUDIO_STREAM_NATIVE);
    r->set_sample_rate(kRate);
    r->set_num_channels(1);
    try {
        auto res = client_.request(req);
        std::uint64_t id = res.new_audio_stream().stream().handle().id();
        // An id of 0 leaves no stream. A later, different renderer will try to open one again.
        if (id == 0) return;
        stream_ = FfiHandle(client_, id);
        // The route holds a weak reference, so a block routed after the track is gone is dropped.
        client_.addAudioStreamRoute(id, [weak = weak_from_this()](const AudioPcm& pcm) {
            if (auto self = weak.lock()) self->deliver(pcm);
        });
    } catch (const MediaError&) {
        // No stream: the renderer stays registered and hears nothing, like a silent booth.
    }
}

void LkRemoteAudioTrack::removeRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    std::lock_guard lock(mutex_);
    std::erase(renderers_, renderer);
    // The route is removed before the handle is released, so the client stops routing blocks for a
    // stream that is ending.
    if (renderers_.empty() && stream_) {
        client_.removeAudioStreamRoute(stream_.id());
        stream_.reset(); // ends the decoded stream; frames still queued are dropped unclaimed
    }
}

void LkRemoteAudioTrack::deliver(const AudioPcm& pcm) {
    // Renderers are copied under the lock and called outside it. A renderer can then add or remove
    // renderers without deadlocking on the non-recursive mutex, and a slow renderer does not hold
    // the list.
    std::vector<std::shared_ptr<AudioRenderer>> renderers;
    {
        std::lock_guard lock(mutex_);
        renderers = renderers_;
    }
    for (auto& r : renderers) r->render(pcm);
}

std::string LkLocalAudioTrack::sid() const {
    std::lock_guard lock(mutex_);
    return sid_;
}

void LkLocalAudioTrack::setSid(std::string sid) {
    std::lock_guard lock(mutex_);
    sid_ = std::move(sid);
}

std::string LkLocalVideoTrack::sid() const {
    std::lock_guard lock(mutex_);
    return sid_;
}

void LkLocalVideoTrack::setSid(std::string sid) {
    std::lock_guard lock(mutex_);
    sid_ = std::move(sid);
}

void LkLocalVideoTrack::setStatisticsEnabled(bool enabled, Completion<void> done) {
    {
        std::lock_guard lock(mutex_);
        statisticsEnabled_ = enabled;
    }
    // The completion goes to client_.post rather than being called here.
    client_.post([done] { done({}); });
}

// Returns the cached value and starts at most one refresh; the answer is seen only by a later
// call. For example, the first call returns nothing and sends get_stats, and once the callback has
// stored the result the next call returns it.
std::optional<TrackStatistics> LkLocalVideoTrack::statistics() {
    std::lock_guard lock(mutex_);
    auto last = statistics_;
    if (refreshing_ || !track_) return last;
    refreshing_ = true;
    proto::FfiRequest req;
    auto* r = req.mutable_get_stats();
    r->set_track_handle(track_.id());
    // Takes a pointer, not an optional: g++ 12 at -O3 warns (falsely) that an empty optional of
    // vectors is moved uninitialised, which fails the optimised build.
    auto finish = [weak = weak_from_this()](TrackStatistics* stats) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->refreshing_ = false;
        // A failed refresh leaves the previous statistics in place and only allows a new request.
        if (stats) self->statistics_ = std::move(*stats);
    };
    try {
        client_.requestAsync(
            req, [r](std::uint64_t id) { r->set_request_async_id(id); },
            [finish](const proto::FfiEvent& e) {
                const auto& cb = e.get_stats();
                // Only an error with text counts as a failure.
                if (cb.has_error() && !cb.error().empty()) {
                    finish(nullptr);
                } else {
                    TrackStatistics stats = toStatistics(cb.stats());
                    finish(&stats);
                }
            },
            [finish](const MediaError&) { finish(nullptr); });
    } catch (const MediaError&) {
        // The send threw, so no callback will clear the flag; it is cleared here so the next call
        // can retry.
        refreshing_ = false;
    }
    return last;
}

void LkVideoCapturer::capture(const VideoFrameView& frame) {
    // Rejects empty sizes and missing planes. I420 also needs a third plane, NV12 does not.
    if (frame.width <= 0 || frame.height <= 0 || !frame.planes[0] || !frame.planes[1]) return;
    const bool nv12 = frame.format == VideoPixelFormat::nv12;
    if (!nv12 && !frame.planes[2]) return;
    const std::size_t w = std::size_t(frame.width), h = std::size_t(frame.height);
    // Chroma size rounds up. A 641×481 frame gives 321×241 chroma samples, so NV12's interleaved
    // plane is 642 bytes wide.
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Plane widths in bytes and heights, tightly packed one after the other.
    struct Plane {
        std::size_t bytes, rows;
    };
    std::vector<Plane> planes = nv12 ? std::vector<Plane>{{w, h}, {cw * 2, ch}}
                                     : std::vector<Plane>{{w, h}, {cw, ch}, {cw, ch}};
    // A stride narrower than the packed row width would make the row copy read past the source
    // row, so such a frame is dropped.
    for (std::size_t i = 0; i < planes.size(); ++i)
        if (frame.strides[i] < static_cast<int>(planes[i].bytes)) return;

    std::lock_guard lock(mutex_);
    if (!source_) return;
    std::size_t total = 0;
    // For 640×480 I420 this is 307200 + 76800 + 76800 = 460800 bytes.
    for (auto& p : planes) total += p.bytes * p.rows;
    buffer_.resize(total);
    proto::FfiRequest req;
    auto* r = req.mutable_capture_video_frame();
    r->set_source_handle(source_.id());
    r->set_timestamp_us(frame.timestampUs);
    r->set_rotation(proto::VIDEO_ROTATION_0);
    auto* info = r->mutable_buffer();
    info->set_type(nv12 ? proto::NV12 : proto::I420);
    info->set_width(static_cast<std::uint32_t>(w));
    info->set_height(static_cast<std::uint32_t>(h));
    info->set_data_ptr(reinterpret_cast<std::uint64_t>(buffer_.data()));
    // The frame stride is the luma width. Each plane's own stride and size are given in its
    // component below.
    info->set_stride(static_cast<std::uint32_t>(w));
    std::uint8_t* out = buffer_.data();
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const auto* in = frame.planes[i];
        for (std::size_t row = 0; row < planes[i].rows; ++row)
            std::memcpy(out + row * planes[i].bytes, in + row * std::size_t(frame.strides[i]), planes[i].bytes);
        auto* c = info->add_components();
        c->set_data_ptr(reinterpret_cast<std::uint64_t>(out));
        c->set_stride(static_cast<std::uint32_t>(planes[i].bytes));
        c->set_size(static_cast<std::uint32_t>(planes[i].bytes * planes[i].rows));
        out += planes[i].bytes * planes[i].rows;
    }
    try {
        // mutex_ is held here, so a concurrent capture cannot resize buffer_ while the core reads
        // it.
        client_.request(req); // the core converts the buffer before it answers
    } catch (const MediaError&) {
        // A refused frame is a lost frame; the next one may pass.
    }
}

} // namespace qv::lk
