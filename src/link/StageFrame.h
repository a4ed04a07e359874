#pragma once

#include "platform/room/RoomClient.h"
#include "platform/video/VideoFrame.h"

namespace qv {

// A camera frame as the media client takes it: the same NV12 planes, borrowed for the call.
inline VideoFrameView stageFrameView(const VideoFrame& f) {
    VideoFrameView v;
    v.format = VideoPixelFormat::nv12;
    v.width = f.width();
    v.height = f.height();
    v.planes[0] = f.luma();
    v.planes[1] = f.chroma();
    v.strides[0] = f.lumaStride();
    v.strides[1] = f.chromaStride();
    v.timestampUs = f.timestampMicros();
    return v;
}

} // namespace qv
