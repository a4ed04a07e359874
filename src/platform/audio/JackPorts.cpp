/*
 * Wraps libjack's client open, activate, deactivate and close so each runs under one process-wide
 * mutex, and maps a device uid and direction to that device's physical port names via the device
 * snapshot. Callers open a client, activate it, and later deactivate and close it, all through
 * these functions.
 */
#include "platform/audio/JackPorts.h"

#include "platform/audio/JackDeviceSnapshot.h"

#include <mutex>

namespace qv::jack {

namespace {
// A function-local static is constructed once and thread-safely on first use, so every thread
// locks the same mutex.
std::mutex& lifecycle() {
    static std::mutex m;
    return m;
}
} // namespace

std::optional<std::string> clientOfUid(const std::string& uid) {
    // The prefix is the uid built for an empty client name, so it always matches what
    // jackDeviceUID prepends.
    const std::string prefix = jackDeviceUID("");
    // A uid equal to the bare prefix yields nothing too, so a returned client name is never empty.
    if (uid.size() <= prefix.size() || uid.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return uid.substr(prefix.size());
}

jack_client_t* openClient(const std::string& name, int& status) {
    jackSilenceMessages();
    jack_status_t s = static_cast<jack_status_t>(0);
    std::lock_guard guard(lifecycle());
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &s);
    // On success status is 0; on failure it holds the jack_status_t bits that libjack reported.
    status = client ? 0 : static_cast<int>(s);
    return client;
}

int activateClient(jack_client_t* client) {
    std::lock_guard guard(lifecycle());
    return jack_activate(client);
}

void deactivateClient(jack_client_t* client) {
    std::lock_guard guard(lifecycle());
    jack_deactivate(client);
}

void closeClient(jack_client_t* client) {
    std::lock_guard guard(lifecycle());
    jack_client_close(client);
}

std::vector<std::string> physicalPorts(jack_client_t* client, const std::string& deviceClient, Direction direction) {
    if (!client)
        return {};
    for (auto& device : jackPhysicalDevices(client))
        if (device.client == deviceClient)
            return direction == Direction::capture ? std::move(device.capturePorts) : std::move(device.playbackPorts);
    return {};
}

} // namespace qv::jack
