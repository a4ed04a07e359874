#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// LiveKit's quality levels, plus unknown for a value the client does not recognise.
enum class ConnectionQuality { unknown, lost, poor, good, excellent };

// The core reports only these three; there is no "connecting" or "disconnecting".
enum class ConnectionState { disconnected, connected, reconnecting };

enum class TrackKind { unknown, audio, video };

enum class TrackSource { unknown, camera, microphone, screenShare, screenShareAudio };

// A participant as the room last described it.
struct ParticipantInfo {
    std::string sid;
    std::string identity;
    std::string name;
    std::string metadata;
    std::map<std::string, std::string> attributes;
    friend bool operator==(const ParticipantInfo&, const ParticipantInfo&) = default;
};

// One statistic set of a published track (WebRTC statistics names in the comments).
struct CandidatePairStatistics {
    std::string id;
    std::int64_t timestamp = 0;
    std::optional<double> currentRoundTripTime; // seconds; "currentRoundTripTime"
};

struct TransportStatistics {
    std::string id;
    std::int64_t timestamp = 0;
    std::string selectedCandidatePairId; // empty: none selected
};

struct RemoteInboundStatistics {
    std::string id;
    std::int64_t timestamp = 0;
    std::optional<double> roundTripTime; // seconds; remote-inbound-rtp "roundTripTime"
};

struct TrackStatistics {
    std::vector<CandidatePairStatistics> candidatePairs;
    std::vector<TransportStatistics> transports;
    std::vector<RemoteInboundStatistics> remoteInbound;
};

} // namespace qv
