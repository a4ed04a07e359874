#pragma once

#include <stdexcept>
#include <string>

namespace qv {

// The one error of the audio, capture, video, platform-client and engine-driver code. It carries only the
// operator's Italian text, which is also its description.
class AudioFailure : public std::runtime_error {
public:
    explicit AudioFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace qv
