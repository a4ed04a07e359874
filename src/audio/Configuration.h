#pragma once

#include "audio/ExternalInput.h"
#include "audio/Route.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The persisted console set-up.
struct Configuration {
    std::optional<std::vector<Route>> standardRoutes; // parked while external distribution is on
    std::optional<bool> externalMode;
    std::optional<std::vector<ExternalInput>> externalInputs;
    std::optional<double> externalThreshold; // dBFS; absent counts as −42
    std::optional<double> externalHold;      // seconds; absent counts as 6
    std::string inputUID;                    // empty: none chosen
    std::optional<int> inputChannel;         // absent counts as 1
    std::string outputUID;                   // empty: none chosen
    std::vector<Route> routes;

    bool externalModeOn() const { return externalMode.value_or(false); }
    int floorChannel() const { return inputChannel.value_or(1); }

    friend bool operator==(const Configuration&, const Configuration&) = default;

    // Italiano on OUT 1 and Inglese on OUT 2, each with a fresh id; floor channel 1; no cards.
    static Configuration defaultConfiguration();

    // Compact JSON, absent optional fields left out. Throws DecodeError when a text is not valid UTF-8.
    std::string toJson() const;
    // Nothing when the text is not JSON, lacks a required key or has a wrong type anywhere.
    static std::optional<Configuration> fromJson(const std::string& text);
};

} // namespace qv
