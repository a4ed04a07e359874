#pragma once

#include "audio/AudioDevice.h"
#include "platform/audio/AudioHardware.h"

#include <cstdint>
#include <vector>

namespace qv {

// The console's list of audio devices, read from the hardware on the calling thread.
namespace AudioDevices {

// Every device, sorted stably by the code-point order of its NFC name. Throws AudioFailure
// "Impossibile leggere i dispositivi (<status>)." only when the list itself cannot be read; a device
// whose details fail is listed with empty texts and 0 channels.
std::vector<AudioDevice> list(AudioHardware& hardware);

// Channel count of one device in one direction, read now; every failure yields 0.
int channels(AudioHardware& hardware, std::uint32_t id, AudioScope scope);

} // namespace AudioDevices
} // namespace qv
