#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class AudioScope { input, output };

// One device of one snapshot of the audio hardware. A field that could not be read is absent.
struct HardwareDevice {
    std::uint32_t id = 0; // stable for one device across snapshots; only a list key
    std::optional<std::string> uid;
    std::optional<std::string> name;
    // Channel count of each stream, per direction; absent when that direction could not be read.
    std::optional<std::vector<int>> inputStreams;
    std::optional<std::vector<int>> outputStreams;
};

// The audio hardware's device list. Reading it never disturbs streams that are open.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Takes one snapshot of every device, in the hardware's own order. Returns 0, or the status of a
    // failure to read the device list at all (devices is then left empty).
    virtual std::int32_t snapshot(std::vector<HardwareDevice>& devices) = 0;
};

} // namespace qv
