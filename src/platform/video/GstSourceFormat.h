#pragma once

#include "platform/video/CameraBackend.h"

#include <gst/gst.h>

namespace qv {

// What to ask of a camera's source pad for one capture size.
struct SourceChoice {
    bool found = false; // the camera offers the size
    bool jpeg = false;  // MJPEG, to be decoded, rather than raw
    int width = 0;
    int height = 0;
};

// Picks raw or MJPEG at size, whichever allows the higher frame rate (raw on a tie). For the largest
// size, the structure offering the most pixels wins first. Other formats (H.264, …) are not used.
SourceChoice chooseSourceFormat(const GstCaps* caps, CaptureSize size);

} // namespace qv
