#pragma once

#include <optional>
#include <string>

namespace qv {

// One level measurement. A default-constructed reading is the silent reading: the initial and reset
// value of every level display, and what an empty block or an empty mailbox yields.
struct MeterReading {
    double peakDB = -80.0;
    double rmsDB = -80.0;
    bool clipped = false;
    double sampleRate = 0.0; // 0 when the producer does not know it
    int channels = 0;        // 0 when the producer does not know it
    double receivedAt = 0.0; // uptime seconds when the data was taken; 0 means no data arrived
    std::optional<std::string> error;

    static MeterReading silent() { return MeterReading{}; }
};

} // namespace qv
