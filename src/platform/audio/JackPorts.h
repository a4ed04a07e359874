#pragma once

#include <jack/jack.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::jack {

// A device is a JACK client that owns physical ports; its uid is "jack:<client name>".
std::string uidOf(const std::string& clientName);
// The client name of a "jack:" uid, or nothing for any other uid.
std::optional<std::string> clientOfUid(const std::string& uid);

// Opens a client on the default server (JACK_DEFAULT_SERVER), never starting one. Silences libjack's
// own messages first: the console keeps no log. Null on failure, with `status` telling why.
jack_client_t* openClient(const std::string& name, int& status);

enum class Direction { capture, playback };
// The physical ports of one device in one direction, full names, in channel order (channel k is entry
// k − 1). Capture ports are JACK output ports, playback ports JACK input ports.
std::vector<std::string> physicalPorts(jack_client_t* client, const std::string& deviceClient, Direction direction);

} // namespace qv::jack
