#pragma once

#include "platform/audio/OutputUnit.h"

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

// Output units on JACK: each unit is a JACK client of its own with one output port, connected to the
// device's physical playback port of the chosen channel, so several units on one card mix in the server.
class JackOutputHardware : public OutputHardware {
public:
    explicit JackOutputHardware(std::string clientName = "quorvel-uscita");
    ~JackOutputHardware() override;
    JackOutputHardware(const JackOutputHardware&) = delete;
    JackOutputHardware& operator=(const JackOutputHardware&) = delete;

    int outputChannels(const std::string& uid) override;
    bool hasComponent() override;
    std::int32_t createUnit(std::unique_ptr<OutputUnit>& unit) override;

    // The largest period a unit plays; longer periods are played as silence.
    static constexpr std::uint32_t maxFrames = 8192;

private:
    // The client the next unit will own, opened early to count ports and to tell whether a server runs.
    jack_client_t* pendingClient(int& status);

    std::string clientName_;
    std::mutex mutex_;
    jack_client_t* pending_ = nullptr;
    // Set by libjack when the server goes away, so a dead pending client is replaced, not reused.
    std::shared_ptr<std::atomic<bool>> pendingLost_;
};

} // namespace qv
