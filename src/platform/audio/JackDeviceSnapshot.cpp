#include "platform/audio/JackDeviceSnapshot.h"

#include <cstring>
#include <mutex>

namespace qv {

namespace {
void ignoreMessage(const char*) {}
} // namespace

void jackSilenceMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(ignoreMessage);
        jack_set_info_function(ignoreMessage);
    });
}

std::string jackDeviceUID(const std::string& client) { return "jack:" + client; }

std::uint32_t jackDeviceID(const std::string& client) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : client) {
        h ^= c;
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

std::vector<JackPhysicalDevice> jackPhysicalDevices(jack_client_t* client) {
    std::vector<JackPhysicalDevice> devices;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical);
    if (names == nullptr)
        return devices; // nothing matched: no devices, not a failure
    for (const char** n = names; *n != nullptr; ++n) {
        jack_port_t* port = jack_port_by_name(client, *n);
        if (port == nullptr)
            continue; // vanished since the snapshot
        const int flags = jack_port_flags(port);
        const char* shortName = jack_port_short_name(port);
        const std::size_t fullLength = std::strlen(*n);
        const std::size_t shortLength = shortName ? std::strlen(shortName) : 0;
        if ((flags & JackPortIsPhysical) == 0 || shortLength + 1 > fullLength)
            continue;
        // The owner is the full name without ":<short name>"; client names may hold ':' themselves.
        const std::string owner(*n, fullLength - shortLength - 1);
        auto it = devices.begin();
        while (it != devices.end() && it->client != owner)
            ++it;
        if (it == devices.end()) {
            devices.push_back(JackPhysicalDevice{owner, {}, {}});
            it = devices.end() - 1;
        }
        // A physical port that is an output of the graph delivers captured audio.
        if (flags & JackPortIsOutput)
            it->capturePorts.emplace_back(*n);
        else if (flags & JackPortIsInput)
            it->playbackPorts.emplace_back(*n);
    }
    jack_free(names);
    return devices;
}

} // namespace qv
