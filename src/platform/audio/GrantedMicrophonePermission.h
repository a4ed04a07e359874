#pragma once

#include "platform/audio/MicrophonePermission.h"

namespace qv {

// Linux has no permission prompt: access is granted, and whether the input can be used shows when the
// capture opens the device.
class GrantedMicrophonePermission : public MicrophonePermission {
public:
    Task<bool> requestAccess() override { co_return true; }
};

} // namespace qv
