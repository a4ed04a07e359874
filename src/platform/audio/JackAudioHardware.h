#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/JackDeviceSnapshot.h"

namespace qv {

// The device list on JACK: a device is a JACK client that owns physical ports, with uid
// "jack:<client name>", one input per physical capture port and one output per physical playback port.
// Each snapshot opens a short-lived, never activated client, so open streams are left alone.
class JackAudioHardware : public AudioHardware {
public:
    std::int32_t snapshot(std::vector<HardwareDevice>& devices) override;
};

} // namespace qv
