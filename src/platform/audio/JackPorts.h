#pragma once

#include <jack/jack.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::jack {

// The client name of a "jack:" uid (see jackDeviceUID), or nothing for any other uid.
std::optional<std::string> clientOfUid(const std::string& uid);

// Opens a client on the default server (JACK_DEFAULT_SERVER), never starting one, with libjack's own
// messages silenced. Null on failure, with `status` telling why.
jack_client_t* openClient(const std::string& name, int& status);

// Every open, activation, deactivation and close of our clients goes through these and one lock of the
// whole process, so none overlaps another: PipeWire's libjack fails an open while another thread closes a
// client. Never called on the real-time thread (deactivation waits for its cycle).
int activateClient(jack_client_t* client);
void deactivateClient(jack_client_t* client);
void closeClient(jack_client_t* client);

enum class Direction { capture, playback };
// The physical ports of one device in one direction, in the channel order of the device list (channel
// k is entry k − 1).
std::vector<std::string> physicalPorts(jack_client_t* client, const std::string& deviceClient, Direction direction);

} // namespace qv::jack
