/*
 * Builds the console's device list and per-device channel counts from one hardware snapshot per
 * call. list throws on a failing snapshot, fills absent texts with empty strings and orders by NFC
 * name. channels takes its own snapshot and turns every failure into 0. Both count channels
 * through sum.
 */
#include "audio/AudioDevices.h"

#include "audio/AudioFailure.h"

#include <QString>

#include <algorithm>
#include <string>

namespace qv::AudioDevices {

namespace {

int sum(const std::optional<std::vector<int>>& streams) {
    if (!streams)
        return 0;
    long long total = 0;
    for (const int c : *streams)
        total += std::max(c, 0);
    // Negative stream counts add nothing and the total is capped at 1 << 30, so two streams of
    // 2^30 each return 1073741824 instead of overflowing the int.
    return static_cast<int>(std::min<long long>(total, 1 << 30));
}

std::string nfc(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

} // namespace

std::vector<AudioDevice> list(AudioHardware& hardware) {
    std::vector<HardwareDevice> snapshot;
    const std::int32_t status = hardware.snapshot(snapshot);
    if (status != 0)
        throw AudioFailure("Impossibile leggere i dispositivi (" + std::to_string(status) + ").");

    struct Entry {
        AudioDevice device;
        std::string key; // UTF-8 of the NFC name: byte order is code-point order
    };
    std::vector<Entry> entries;
    entries.reserve(snapshot.size());
    for (const auto& d : snapshot) {
        // An absent uid or name becomes an empty string, and an absent stream list counts 0
        // channels.
        AudioDevice device{d.id, d.uid.value_or(""), d.name.value_or(""), sum(d.inputStreams), sum(d.outputStreams)};
        std::string key = nfc(device.name);
        entries.push_back(Entry{std::move(device), std::move(key)});
    }
    // Stable, so devices with equal names keep the snapshot's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::vector<AudioDevice> devices;
    devices.reserve(entries.size());
    for (auto& e : entries)
        devices.push_back(std::move(e.device));
    return devices;
}

int channels(AudioHardware& hardware, std::uint32_t id, AudioScope scope) {
    std::vector<HardwareDevice> snapshot;
    if (hardware.snapshot(snapshot) != 0)
        return 0;
    for (const auto& d : snapshot) {
        if (d.id == id)
            return sum(scope == AudioScope::input ? d.inputStreams : d.outputStreams);
    }
    return 0;
}

} // namespace qv::AudioDevices
