#pragma once

#include "core/Task.h"

namespace qv {

// The operating system's microphone permission for the application.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    // Asks for access and answers on the awaiting task's executor.
    virtual Task<bool> requestAccess() = 0;
};

} // namespace qv
