#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// One audio device as the device list reports it. `id` is the identity of a list entry; `uid` is what
// the configuration stores.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    int inputs = 0;
    int outputs = 0;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

} // namespace qv

template <>
struct std::hash<qv::AudioDevice> {
    std::size_t operator()(const qv::AudioDevice& d) const noexcept {
        std::size_t h = std::hash<std::uint32_t>{}(d.id);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(d.uid));
        mix(std::hash<std::string>{}(d.name));
        mix(std::hash<int>{}(d.inputs));
        mix(std::hash<int>{}(d.outputs));
        return h;
    }
};
