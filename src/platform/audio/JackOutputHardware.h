#pragma once

#include "platform/audio/OutputUnit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

// Output units on JACK: one JACK client per card for the whole process, opened on first use and closed
// when no unit uses it any more. Each unit is an output port of that client, connected to the card's
// physical playback port of the chosen channel; the client's one process callback renders every
// started unit into its own port, and several units on one channel mix in the server.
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
    // Units one card's client holds at once; a further one fails to initialise.
    static constexpr std::size_t maxUnitsPerCard = 128;

    class Clients;

private:
    std::shared_ptr<Clients> clients_;
};

} // namespace qv
