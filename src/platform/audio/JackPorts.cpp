#include "platform/audio/JackPorts.h"

#include <mutex>

namespace qv::jack {

namespace {
void quiet(const char*) {}
} // namespace

std::string uidOf(const std::string& clientName) { return "jack:" + clientName; }

std::optional<std::string> clientOfUid(const std::string& uid) {
    static const std::string prefix = "jack:";
    if (uid.size() <= prefix.size() || uid.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return uid.substr(prefix.size());
}

jack_client_t* openClient(const std::string& name, int& status) {
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
    jack_status_t s = static_cast<jack_status_t>(0);
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &s);
    status = client ? 0 : static_cast<int>(s);
    return client;
}

std::vector<std::string> physicalPorts(jack_client_t* client, const std::string& deviceClient, Direction direction) {
    std::vector<std::string> ports;
    if (!client)
        return ports;
    const unsigned long flags =
        JackPortIsPhysical | (direction == Direction::capture ? JackPortIsOutput : JackPortIsInput);
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!names)
        return ports; // nothing matches: no ports, not a failure
    const std::string prefix = deviceClient + ":";
    for (const char** p = names; *p; ++p) {
        const std::string name(*p);
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            ports.push_back(name);
    }
    jack_free(names);
    return ports;
}

} // namespace qv::jack
