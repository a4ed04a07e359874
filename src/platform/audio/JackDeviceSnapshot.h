#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The physical ports of one JACK client in jack_get_ports order, the order the outputs and the capture
// also use: channel k (1-based) is entry k − 1.
struct JackPhysicalDevice {
    std::string client;
    std::vector<std::string> capturePorts;  // physical ports that deliver audio (the device's inputs)
    std::vector<std::string> playbackPorts; // physical ports that take audio (the device's outputs)
};

// One jack_get_ports snapshot of the physical audio ports (MIDI ports are no channels), grouped by
// owning client in order of first appearance; a port that vanishes during the scan is skipped.
std::vector<JackPhysicalDevice> jackPhysicalDevices(jack_client_t* client);

// "jack:<client name>"
std::string jackDeviceUID(const std::string& client);

// A stable 32-bit list key for a client name (FNV-1a, never 0).
std::uint32_t jackDeviceID(const std::string& client);

// Silences libjack's own messages to stderr: the console keeps no log.
void jackSilenceMessages();

} // namespace qv
