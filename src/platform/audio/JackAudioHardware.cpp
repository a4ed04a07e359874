#include "platform/audio/JackAudioHardware.h"

#include "platform/audio/JackPorts.h"

namespace qv {

std::int32_t JackAudioHardware::snapshot(std::vector<HardwareDevice>& devices) {
    devices.clear();
    int status = 0;
    // Never starts a server: with none running, the list cannot be read.
    jack_client_t* client = jack::openClient("quorvel-devices", status);
    if (client == nullptr)
        return status != 0 ? static_cast<std::int32_t>(status) : static_cast<std::int32_t>(JackFailure);
    for (const auto& d : jackPhysicalDevices(client)) {
        HardwareDevice device;
        device.id = jackDeviceID(d.client);
        device.uid = jackDeviceUID(d.client);
        device.name = d.client;
        // JACK has one "stream" per client and direction.
        device.inputStreams = std::vector<int>{};
        if (!d.capturePorts.empty())
            device.inputStreams->push_back(static_cast<int>(d.capturePorts.size()));
        device.outputStreams = std::vector<int>{};
        if (!d.playbackPorts.empty())
            device.outputStreams->push_back(static_cast<int>(d.playbackPorts.size()));
        devices.push_back(std::move(device));
    }
    jack::closeClient(client);
    return 0;
}

} // namespace qv
